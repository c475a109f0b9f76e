// The sink every file writer appends to: a file behind a 64 KiB write
// buffer, or a growing block of memory.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/win_types.h"
#include "z3az/types.h"

namespace z3az {

class DataBuffer;

// Copies n bytes for the stream's small writes: fixed-size moves (the last
// one overlapping the one before) instead of a copy loop whose start-up
// costs more than the few bytes it moves; a library copy for large writes.
inline void CopyStreamBytes(uint8_t* destination, const uint8_t* source, uint32_t n) {
    if (n > 64) {
        std::memcpy(destination, source, n);
    } else if (n >= 16) {
        for (uint32_t i = 0; i + 16 < n; i += 16) std::memcpy(destination + i, source + i, 16);
        std::memcpy(destination + n - 16, source + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(destination, source, 8);
        std::memcpy(destination + n - 8, source + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(destination, source, 4);
        std::memcpy(destination + n - 4, source + n - 4, 4);
    } else if (n >= 2) {
        std::memcpy(destination, source, 2);
        std::memcpy(destination + n - 2, source + n - 2, 2);
    } else if (n == 1) {
        *destination = *source;
    }
}

// Size of the file write buffer. Files receive writes of exactly this size
// or of a multiple of it, except for the last piece a flush writes.
constexpr uint32_t WriteBlockSize = 65536;

// Initial size of the memory work buffer; it doubles as writes demand.
constexpr uint32_t MemoryStartSize = 1024;

enum StreamMode : uint32_t {
    StreamNotOpen = 0,
    StreamFile = 1,
    StreamMemory = 2,
};

// Sees every Write call before it is carried out (length in bytes);
// returning false makes that call fail with E_FAIL. For tests and tools
// that need to know how a writer feeds its stream.
typedef bool (*StreamWriteObserver)(void* context, uint32_t length);

struct OutputStream {
    HANDLE file = INVALID_HANDLE_VALUE;  // open file in StreamFile mode
    uint32_t mode = StreamNotOpen;
    DataBuffer* memory = nullptr;        // one reference, in StreamMemory mode
    uint8_t* buffer = nullptr;           // WriteBlockSize bytes, in StreamFile mode
    uint32_t buffered = 0;               // bytes waiting in buffer
    uint32_t committed = 0;              // bytes passed to the file / stored in memory
    StreamWriteObserver observer = nullptr;
    void* observerContext = nullptr;
    uint8_t* memoryBytes = nullptr;      // memory's block and its size, in StreamMemory mode
    uint32_t memorySize = 0;

    OutputStream() = default;
    OutputStream(const OutputStream&) = delete;
    OutputStream& operator=(const OutputStream&) = delete;
    ~OutputStream() { Close(); }

    // destination: an 8-bit name (FileA), a UTF-16 name (FileW); ignored for
    // Memory. The file is created or truncated, write only, not shared.
    // D3DERR_INVALIDCALL for a null name, IMAGEERR_CANNOTCREATEFILE when the
    // file cannot be opened, E_OUTOFMEMORY, E_FAIL for an unknown target or a
    // stream that is already open.
    HRESULT Open(const void* destination, uint32_t target);

    // Takes all length bytes or fails; *written (may be null) is set to length
    // on success. E_FAIL when the file refuses bytes or the stream is not
    // open, E_OUTOFMEMORY when memory cannot grow. Counts never wrap: a write
    // that would take the stream past 4 GiB - 1 bytes is refused.
    //
    // A write that fits in the file buffer or the memory block, with no
    // observer, is a copy made here; the rest goes to WriteAny. Writers
    // that make many small writes (run-length encoders) pay for a copy only.
    HRESULT Write(const void* data, uint32_t length, uint32_t* written) {
        if (data && !observer) {
            if (mode == StreamFile) {
                // buffered + committed never passes UINT32_MAX.
                if (length <= WriteBlockSize - buffered && length <= UINT32_MAX - committed - buffered) {
                    CopyStreamBytes(buffer + buffered, static_cast<const uint8_t*>(data), length);
                    buffered += length;
                    if (written) *written = length;
                    return S_OK;
                }
            } else if (mode == StreamMemory) {
                if (committed <= memorySize && length <= memorySize - committed) {
                    CopyStreamBytes(memoryBytes + committed, static_cast<const uint8_t*>(data), length);
                    committed += length;
                    if (written) *written = length;
                    return S_OK;
                }
            }
        }
        return WriteAny(data, length, written);
    }

    // Write for every case: the observer, growth of the memory block, whole
    // blocks passed to the file.
    HRESULT WriteAny(const void* data, uint32_t length, uint32_t* written);

    // Writes the buffered bytes to the file (E_FAIL, nothing changes, when
    // that fails). Nothing to do in memory mode or when not open.
    HRESULT Flush();

    // Flushes (ignoring the result), releases the memory, frees the buffer
    // and closes the file. Safe to call again.
    void Close();
};

}  // namespace z3az
