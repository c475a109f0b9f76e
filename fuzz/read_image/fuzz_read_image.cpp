// Fuzz target: the loads of the public image API, on any bytes: file-type
// detection and every reader behind it (BMP and DIB, TGA, Radiance HDR,
// PFM, PNG, JPEG, DDS), then the save of what was loaded.
//
// Checks beyond the sanitizers: a load either gives an image whose every
// picture names a catalogued format, has non-zero sizes within the pixel
// limit and bytes that can all be read, and that saves again as a DDS file;
// or fails with one of the documented codes, a message, and no image.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz_layout.h"
#include "image/pixel_format.h"
#include "z3az/data_buffer.h"
#include "z3az/image.h"

namespace {

using namespace z3az;
using namespace z3az::fuzz;

[[noreturn]] void Fail(const char* what, const char* detail = "") {
    std::fprintf(stderr, "read_image: %s %s\n", what, detail);
    std::abort();
}

// A modest limit keeps every accepted picture within the fuzzer's memory.
constexpr uint64_t kMaxPixels = uint64_t(1) << 22;

void CheckPicture(const ImageDesc& d) {
    if (d.format == 0 || FindPixelFormat(d.format).format != d.format) Fail("a format that is not catalogued");
    if (d.width == 0 || d.height == 0 || d.depth == 0) Fail("an empty picture");
    if (uint64_t(d.width) * d.height * d.depth > kMaxPixels) Fail("a picture over the pixel limit");
    if (!d.bits) Fail("a picture without bits");
    if (IsPaletted(d.format) && !d.palette) Fail("a palette format without its palette");
    const size_t rowBytes = RowBytes(d.format, d.width);
    const size_t rows = RowCount(d.format, d.height);
    const size_t rowPitch = d.rowPitch ? d.rowPitch : rowBytes;
    if (rowPitch < rowBytes) Fail("a row pitch below the row");
    const size_t slicePitch = d.slicePitch ? d.slicePitch : rowPitch * rows;
    if (d.depth > 1 && slicePitch < rowPitch * rows) Fail("slices overlap");
    const size_t last = size_t(d.depth - 1) * slicePitch + (rows - 1) * rowPitch + rowBytes - 1;
    const auto* bytes = static_cast<const uint8_t*>(d.bits);
    volatile uint8_t sum = bytes[0];
    sum = sum + bytes[last];
    if (d.palette) sum = sum + d.palette[255].peFlags;
    (void)sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    char message[256] = {};
    LoadOptions options;
    options.maxPixels = kMaxPixels;
    options.message = message;
    options.messageSize = sizeof message;
    Image* image = nullptr;
    const HRESULT hr = LoadImageFromMemory(data, size, &options, &image);
    if (FAILED(hr)) {
        if (image) Fail("a failed load returned an image");
        if (hr != IMAGEERR_INVALIDDATA && hr != IMAGEERR_UNSUPPORTED && hr != IMAGEERR_TOOLARGE &&
            hr != E_OUTOFMEMORY)
            Fail("an undocumented result", message);
        if (!message[0]) Fail("a refusal without a message");
        return 0;
    }
    if (!image) Fail("a load without an image");
    const ImageChainDesc& chain = image->chain;
    if (!chain.images || chain.levels == 0 || chain.levels > 32 || (chain.faces != 1 && chain.faces != 6))
        Fail("a chain outside the rules");
    for (uint32_t i = 0; i < chain.levels * chain.faces; ++i) CheckPicture(chain.images[i]);
    // What was loaded goes straight back to the save.
    IDataBuffer* buffer = nullptr;
    const HRESULT saved = SaveImageChain(&buffer, ImageFileDds, Memory, chain);
    if (FAILED(saved)) {
        char text[64];
        std::snprintf(text, sizeof text, "0x%08X for format 0x%08X", unsigned(saved), chain.images[0].format);
        Fail("a loaded image does not save as DDS:", text);
    }
    buffer->Release();
    FreeImage(image);
    return 0;
}
