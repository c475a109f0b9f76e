// Portable Float Maps: "PF" (three floats a pixel) or "Pf" (one), the width
// and height, the scale (negative: little-endian floats, positive:
// big-endian; its size is not applied), one whitespace byte, then the rows
// from the bottom up. The result is A32B32G32R32F, top row first, with
// alpha 1; a grey value is copied to red, green and blue. Float bits are
// kept exactly (NaNs and infinities included).
#include <cstring>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the PFM reader copies little-endian floats as they are");

namespace z3az {

namespace {

bool IsSpace(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Whitespace and '#' comments up to the next token.
void SkipSpace(const uint8_t* data, size_t size, size_t* at) {
    size_t p = *at;
    while (p < size) {
        if (IsSpace(data[p])) {
            ++p;
        } else if (data[p] == '#') {
            while (p < size && data[p] != '\n') ++p;
        } else {
            break;
        }
    }
    *at = p;
}

bool ParseCount(const uint8_t* data, size_t size, size_t* at, uint32_t* value) {
    SkipSpace(data, size, at);
    size_t p = *at;
    uint64_t v = 0;
    const size_t first = p;
    while (p < size && data[p] >= '0' && data[p] <= '9') {
        v = v * 10 + (data[p] - '0');
        if (v > 0xFFFFFFFFu) return false;
        ++p;
    }
    if (p == first || (p < size && !IsSpace(data[p]))) return false;
    *at = p;
    *value = uint32_t(v);
    return true;
}

// The scale: a decimal number, read only for its sign and whether it is 0.
// Returns -1, +1, or 0 for a token that is not a nonzero number.
int ParseScaleSign(const uint8_t* data, size_t size, size_t* at) {
    SkipSpace(data, size, at);
    size_t p = *at;
    int sign = 1;
    if (p < size && (data[p] == '-' || data[p] == '+')) sign = data[p++] == '-' ? -1 : 1;
    bool digits = false, nonzero = false;
    while (p < size && ((data[p] >= '0' && data[p] <= '9') || data[p] == '.')) {
        if (data[p] != '.') digits = true;
        if (data[p] >= '1' && data[p] <= '9') nonzero = true;
        ++p;
    }
    if (digits && p < size && (data[p] == 'e' || data[p] == 'E')) {
        ++p;
        if (p < size && (data[p] == '-' || data[p] == '+')) ++p;
        const size_t first = p;
        while (p < size && data[p] >= '0' && data[p] <= '9') ++p;
        if (p == first) return 0;
    }
    if (!digits || !nonzero || p >= size || !IsSpace(data[p])) return 0;
    *at = p;
    return sign;
}

}  // namespace

HRESULT ReadPfm(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return context.Fail(D3DERR_INVALIDCALL, "PFM: no place for the image");
    *image = nullptr;
    if (!data || size < 3 || data[0] != 'P' || (data[1] != 'F' && data[1] != 'f') || !IsSpace(data[2]))
        return context.Fail(IMAGEERR_INVALIDDATA, "PFM: no PF or Pf signature");
    const uint32_t channels = data[1] == 'F' ? 3 : 1;

    size_t p = 2;
    uint32_t width = 0, height = 0;
    if (!ParseCount(data, size, &p, &width) || !ParseCount(data, size, &p, &height))
        return context.Fail(IMAGEERR_INVALIDDATA, "PFM: bad width or height");
    const int sign = ParseScaleSign(data, size, &p);
    if (sign == 0) return context.Fail(IMAGEERR_INVALIDDATA, "PFM: the scale is not a nonzero number");
    ++p;  // the one whitespace byte before the data (checked by ParseScaleSign)
    const bool bigEndian = sign > 0;

    if (width == 0 || height == 0) return context.Fail(IMAGEERR_INVALIDDATA, "PFM: bad size %ux%u", width, height);
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels * 16 > 0xFFFFFFFFu)
        return context.Fail(IMAGEERR_INVALIDDATA, "PFM: %ux%u pixels need more than 4 GiB", width, height);
    if (pixels > context.maxPixels)
        return context.Fail(IMAGEERR_TOOLARGE, "PFM: %ux%u is more than the %llu pixels allowed", width, height,
                            static_cast<unsigned long long>(context.maxPixels));
    const size_t rowBytes = size_t(width) * channels * 4;
    if (uint64_t(rowBytes) * height > size - p)
        return context.Fail(IMAGEERR_INVALIDDATA, "PFM: %ux%u pixels need more than the %zu bytes of data", width,
                            height, size - p);

    ImageLayer* layer = NewReadLayer(D3DFMT_A32B32G32R32F, width, height, 1, false);
    if (!layer) return context.Fail(E_OUTOFMEMORY, "PFM: out of memory for %ux%u pixels", width, height);

    constexpr uint32_t kOne = 0x3F800000u;  // 1.0f
    uint8_t* const base = static_cast<uint8_t*>(layer->bits);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = data + p + size_t(height - 1 - y) * rowBytes;
        uint32_t* dst = reinterpret_cast<uint32_t*>(base + size_t(y) * layer->rowPitch);
        if (channels == 3) {
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v[3];
                std::memcpy(v, src + 12 * size_t(x), 12);
                if (bigEndian) {
                    v[0] = __builtin_bswap32(v[0]);
                    v[1] = __builtin_bswap32(v[1]);
                    v[2] = __builtin_bswap32(v[2]);
                }
                dst[4 * x] = v[0];
                dst[4 * x + 1] = v[1];
                dst[4 * x + 2] = v[2];
                dst[4 * x + 3] = kOne;
            }
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                uint32_t v;
                std::memcpy(&v, src + 4 * size_t(x), 4);
                if (bigEndian) v = __builtin_bswap32(v);
                dst[4 * x] = dst[4 * x + 1] = dst[4 * x + 2] = v;
                dst[4 * x + 3] = kOne;
            }
        }
    }
    *image = layer;
    return S_OK;
}

}  // namespace z3az
