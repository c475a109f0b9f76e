// Reproducible pseudo-random bytes for test pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace z3az::test {

// `bytes` bytes from a linear congruential sequence started at `seed`.
inline std::vector<uint8_t> Noise(size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out(bytes);
    for (uint8_t& b : out) {
        seed = seed * 1103515245u + 12345u;
        b = uint8_t(seed >> 16);
    }
    return out;
}

}  // namespace z3az::test
