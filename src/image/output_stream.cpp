/*
 * Writes bytes either to a file or to a growing DataBuffer, chosen by Open through mode, which
 * every later call switches on. Write copies small writes inline, and WriteAny takes the rest: for
 * a file it fills a WriteBlockSize buffer and passes whole blocks to WriteFile, and for memory it
 * grows the block. committed counts bytes already written or stored, buffered counts bytes still
 * waiting, and their sum is kept within 32 bits. Close flushes, releases everything and returns
 * the stream to StreamNotOpen, so it can be opened again.
 */
#include "image/output_stream.h"

#include <cstring>

#include "image/data_buffer.h"
#include "platform/heap.h"
#include "platform/win_file.h"

namespace z3az {

namespace {

// A name converted to UTF-8 for systems without wide file names.
HANDLE OpenWideThroughUtf8(const WCHAR* name, HRESULT* hr) {
    // With length -1 the count includes the terminating null, so the second conversion must return
    // exactly needed. A failed conversion leaves *hr untouched, which gives
    // IMAGEERR_CANNOTCREATEFILE.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, name, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return INVALID_HANDLE_VALUE;
    char* utf8 = static_cast<char*>(Allocate(static_cast<size_t>(needed)));
    if (!utf8) {
        *hr = E_OUTOFMEMORY;
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = INVALID_HANDLE_VALUE;
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, needed, nullptr, nullptr) == needed)
        h = CreateFileA(utf8, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    Free(utf8);
    return h;
}

bool WideNamesAvailable() {
    OSVERSIONINFOA info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    // Only the NT platform id counts as having wide names. If the version query fails, the name
    // goes through UTF-8.
    return GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

}  // namespace

HRESULT OutputStream::Open(const void* destination, uint32_t target) {
    if (mode != StreamNotOpen) return E_FAIL;
    switch (target) {
        case FileA:
        case FileW: {
            // The buffer survives a failed Open, is reused by the next one, and is freed only by
            // Close.
            if (!buffer) buffer = static_cast<uint8_t*>(Allocate(WriteBlockSize));
            if (!buffer) return E_OUTOFMEMORY;
            if (!destination) return D3DERR_INVALIDCALL;
            HRESULT hr = IMAGEERR_CANNOTCREATEFILE;
            HANDLE h;
            if (target == FileA) {
                h = CreateFileA(static_cast<const char*>(destination), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                0, nullptr);
            } else if (WideNamesAvailable()) {
                h = CreateFileW(static_cast<const WCHAR*>(destination), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                0, nullptr);
            } else {
                h = OpenWideThroughUtf8(static_cast<const WCHAR*>(destination), &hr);
            }
            if (h == INVALID_HANDLE_VALUE) return hr;
            file = h;
            mode = StreamFile;
            return S_OK;
        }
        case Memory: {
            const HRESULT hr = DataBuffer::Create(MemoryStartSize, &memory);
            if (FAILED(hr)) return hr;
            // Write's inline path copies into memoryBytes up to memorySize, so these must be
            // refreshed after every change of the block.
            memoryBytes = static_cast<uint8_t*>(memory->GetPointer());
            memorySize = memory->GetSize();
            mode = StreamMemory;
            return S_OK;
        }
        default:
            return E_FAIL;
    }
}

HRESULT OutputStream::WriteAny(const void* data, uint32_t n, uint32_t* written) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    if (n != 0 && !data) return E_FAIL;
    if (observer && !observer(observerContext, n)) return E_FAIL;
    if (mode == StreamMemory) {
        const uint64_t end = uint64_t(committed) + n;
        if (end > UINT32_MAX) return E_OUTOFMEMORY;
        const uint32_t size = memory->GetSize();
        if (end > size) {
            // The block doubles, but grows at least to end. For example, size 1024, committed 1000
            // and n 100 give end 1100, and the block grows to 2048.
            uint64_t grown = uint64_t(size) * 2;
            if (grown < end) grown = end;
            if (grown > UINT32_MAX) grown = UINT32_MAX;
            const HRESULT hr = memory->Grow(static_cast<uint32_t>(grown));
            if (FAILED(hr)) return hr;
            memoryBytes = static_cast<uint8_t*>(memory->GetPointer());
            memorySize = memory->GetSize();
        }
        if (n) std::memcpy(static_cast<uint8_t*>(memory->GetPointer()) + committed, bytes, n);
        committed += n;
        if (written) *written = n;
        return S_OK;
    }
    if (mode != StreamFile) return E_FAIL;
    // The write is refused before anything is written, so the counts stay as they were.
    if (uint64_t(committed) + buffered + n > UINT32_MAX) return E_FAIL;

    constexpr uint32_t B = WriteBlockSize;
    if (buffered + n <= B) {
        if (n) std::memcpy(buffer + buffered, bytes, n);
        buffered += n;
        if (written) *written = n;
        return S_OK;
    }
    // With B 65536, buffered 60000 and n 200000, the first step tops up 5536 bytes, then 131072
    // bytes go directly, and 63392 bytes are left in the buffer.
    uint32_t taken = 0;
    if (buffered > 0) {
        // Top the buffer up to a full block and pass it on.
        if (buffered < B) std::memcpy(buffer + buffered, bytes, B - buffered);
        if (!WriteFile(file, buffer, B, nullptr, nullptr)) return E_FAIL;
        committed += B;
        taken = B - buffered;
        buffered = 0;
    }
    if (n - taken >= B) {
        // Whole blocks go straight from the caller's data.
        const uint32_t direct = (n - taken) / B * B;
        if (!WriteFile(file, bytes + taken, direct, nullptr, nullptr)) return E_FAIL;
        committed += direct;
        taken += direct;
    }
    if (n > taken) std::memcpy(buffer, bytes + taken, n - taken);
    buffered = n - taken;
    if (written) *written = n;
    return S_OK;
}

HRESULT OutputStream::Flush() {
    switch (mode) {
        case StreamFile:
            if (buffered > 0) {
                // On failure buffered is kept, so a later Flush tries the same bytes again.
                if (!WriteFile(file, buffer, buffered, nullptr, nullptr)) return E_FAIL;
                committed += buffered;
                buffered = 0;
            }
            return S_OK;
        case StreamNotOpen:
        case StreamMemory:
            return S_OK;
        default:
            return E_FAIL;
    }
}

void OutputStream::Close() {
    // This must run before the buffer is freed and the file closed, because it writes from one to
    // the other.
    Flush();
    if (memory) {
        memory->Release();
        memory = nullptr;
    }
    memoryBytes = nullptr;
    memorySize = 0;
    Free(buffer);
    buffer = nullptr;
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
    mode = StreamNotOpen;
    buffered = 0;
}

}  // namespace z3az
