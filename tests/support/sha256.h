// SHA-256 (FIPS 180-4), small and dependency-free, for tests that reduce
// output bytes to a digest.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace z3az::test {

class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    std::array<uint8_t, 32> Finish();
    // The digest of data as 64 lower-case hex digits.
    static std::string Hex(const void* data, size_t size);

private:
    void Block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buffer_[64];
    size_t used_ = 0;
    uint64_t length_ = 0;
};

}  // namespace z3az::test
