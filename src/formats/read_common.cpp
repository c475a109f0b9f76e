// What every reader shares: the failure message and the new layer a reader
// fills.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "formats/readers.h"
#include "image/pixel_format.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {

// The message is written only when both message and messageSize are set; vsnprintf cuts a long
// reason to messageSize - 1 characters and still ends it with a zero byte. The code comes back
// unchanged, so a reader can return the call's result directly.
HRESULT ReadContext::Fail(HRESULT code, const char* format, ...) {
    if (message && messageSize) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(message, messageSize, format, args);
        va_end(args);
    }
    return code;
}

ImageLayer* NewReadLayer(uint32_t format, uint32_t width, uint32_t height, uint32_t depth, bool palette) {
    // A zero side gives null, the same result a failed allocation gives.
    if (width == 0 || height == 0 || depth == 0) return nullptr;
    uint64_t row, rows;
    if (format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
        format == D3DFMT_DXT5) {
        // Block formats store 4x4 pixel blocks of 8 bytes (DXT1) or 16 bytes. For example, width
        // 10 gives (10 + 3) / 4 = 3 blocks, so a DXT1 row of blocks is 24 bytes, and height 10
        // gives 3 such rows.
        row = (uint64_t(width) + 3) / 4 * (format == D3DFMT_DXT1 ? 8 : 16);
        rows = (uint64_t(height) + 3) / 4;
    } else if (format == D3DFMT_UYVY || format == D3DFMT_YUY2 || format == D3DFMT_R8G8_B8G8 ||
               format == D3DFMT_G8R8_G8B8) {
        // Two pixels share four bytes, and an odd width is rounded up. For example, width 5 gives
        // 3 * 4 = 12 bytes.
        row = (uint64_t(width) + 1) / 2 * 4;
        rows = height;
    } else {
        const uint32_t bits = FindPixelFormat(format).bitsPerPixel;
        // Formats with no catalogued size, or with pixels narrower than a byte, get no layer.
        if (bits == 0 || bits % 8) return nullptr;
        row = uint64_t(width) * (bits / 8);
        rows = height;
    }
    const uint64_t slice = row * rows;
    const uint64_t total = slice * depth;
    // The row and slice pitches must fit the 32-bit pitch fields below. The whole size must fit a
    // size_t for Allocate.
    if (row > 0xFFFFFFFFu || slice > 0xFFFFFFFFu || total > SIZE_MAX) return nullptr;

    ImageLayer* layer = New<ImageLayer>();
    if (!layer) return nullptr;
    layer->bits = Allocate(size_t(total));
    if (!layer->bits) {
        Delete(layer);
        return nullptr;
    }
    layer->ownsBits = 1;
    std::memset(layer->bits, 0, size_t(total));
    if (palette) {
        layer->palette = static_cast<PALETTEENTRY*>(AllocateArray(256, sizeof(PALETTEENTRY)));
        if (!layer->palette) {
            Delete(layer);
            return nullptr;
        }
        layer->ownsPalette = 1;
        std::memset(layer->palette, 0, 256 * sizeof(PALETTEENTRY));
    }
    layer->format = format;
    layer->width = width;
    layer->height = height;
    layer->depth = depth;
    layer->box = {0, 0, width, height, 0, depth};
    layer->rowPitch = uint32_t(row);
    layer->slicePitch = uint32_t(slice);
    return layer;
}

}  // namespace z3az
