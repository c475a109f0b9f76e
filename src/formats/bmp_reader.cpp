// Windows bitmaps, with or without the 14-byte file header (a packed DIB
// starts at its info header): the OS/2 12- and 64-byte headers and the
// Windows 40-, 52-, 56-, 108- and 124-byte ones; 1-, 2-, 4- and 8-bit
// colour tables, RLE8 and RLE4, 16-, 24- and 32-bit BI_RGB, and
// BI_BITFIELDS (or BI_ALPHABITFIELDS) with 16- or 32-bit pixels.
//
// What each file becomes:
// - every layout the writer makes comes back in its own format (masks are
//   matched against the catalogue; an 8-bit table that is exactly the 3-3-2
//   ramp or the grey ramp gives R3G3B2 or L8), except that 32-bit BI_RGB
//   cannot tell X8R8G8B8 from A8R8G8B8: it reads as A8R8G8B8 when some
//   fourth byte is nonzero and as X8R8G8B8 otherwise (the bytes are kept
//   either way);
// - other colour tables give P8. A BMP colour table has no alpha (its
//   fourth byte is reserved, and writers store 0 there), so every entry is
//   opaque: peFlags 0xFF; entries past the table are opaque black;
// - other masks are expanded channel by channel into A8R8G8B8 (alpha 0xFF
//   when there is no alpha mask).
#include <cstring>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {

namespace {

constexpr uint32_t BI_RGB = 0;
constexpr uint32_t BI_RLE8 = 1;
constexpr uint32_t BI_RLE4 = 2;
constexpr uint32_t BI_BITFIELDS = 3;
constexpr uint32_t BI_JPEG = 4;
constexpr uint32_t BI_PNG = 5;
constexpr uint32_t BI_ALPHABITFIELDS = 6;

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

struct MaskFormat {
    uint32_t bits;
    uint32_t masks[4];  // red, green, blue, alpha
    uint32_t format;
};

// Masks that name a catalogued format exactly.
const MaskFormat kMaskFormats[] = {
    {16, {0xF800, 0x07E0, 0x001F, 0}, D3DFMT_R5G6B5},
    {16, {0x7C00, 0x03E0, 0x001F, 0}, D3DFMT_X1R5G5B5},
    {16, {0x7C00, 0x03E0, 0x001F, 0x8000}, D3DFMT_A1R5G5B5},
    {16, {0x0F00, 0x00F0, 0x000F, 0}, D3DFMT_X4R4G4B4},
    {16, {0x0F00, 0x00F0, 0x000F, 0xF000}, D3DFMT_A4R4G4B4},
    {16, {0x00E0, 0x001C, 0x0003, 0xFF00}, D3DFMT_A8R3G3B2},
    {16, {0x00FF, 0x00FF, 0x00FF, 0xFF00}, D3DFMT_A8L8},
    {16, {0xFFFF, 0xFFFF, 0xFFFF, 0}, D3DFMT_L16},
    {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}, D3DFMT_X8R8G8B8},
    {32, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}, D3DFMT_A8R8G8B8},
    {32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0}, D3DFMT_X8B8G8R8},
    {32, {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000}, D3DFMT_A8B8G8R8},
    {32, {0x000003FF, 0x000FFC00, 0x3FF00000, 0xC0000000}, D3DFMT_A2B10G10R10},
    {32, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000}, D3DFMT_A2R10G10B10},
    {32, {0x0000FFFF, 0xFFFF0000, 0, 0}, D3DFMT_G16R16},
};

// k * 255 / 7 and k * 255 / 3, rounded: the writer's R3G3B2 table.
constexpr uint8_t kRamp3[8] = {0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF};
constexpr uint8_t kRamp2[4] = {0x00, 0x55, 0xAA, 0xFF};

// One channel of a generic mask: its shift, width and, for widths up to 8,
// the 8-bit value of every field value.
struct Channel {
    uint32_t mask = 0;
    uint32_t shift = 0;
    uint32_t bits = 0;
    uint8_t expand[256] = {};

    bool Set(uint32_t m) {
        mask = m;
        if (m == 0) return true;
        while (!((m >> shift) & 1)) ++shift;
        const uint32_t field = m >> shift;
        if (field & (field + 1)) return false;  // not one run of bits
        while (bits < 32 && ((field >> bits) & 1)) ++bits;
        if (bits <= 8) {
            const uint32_t top = (1u << bits) - 1;
            for (uint32_t v = 0; v <= top; ++v) expand[v] = uint8_t((v * 255 + top / 2) / top);
        }
        return true;
    }
    uint8_t Get(uint32_t pixel, uint8_t absent) const {
        if (!mask) return absent;
        const uint32_t v = (pixel & mask) >> shift;
        return bits <= 8 ? expand[v] : uint8_t(v >> (bits - 8));
    }
};

void UnpackRow(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t bits) {
    switch (bits) {
        case 8:
            std::memcpy(dst, src, width);
            break;
        case 4:
            for (uint32_t x = 0; x + 1 < width; x += 2) {
                const uint8_t b = src[x >> 1];
                dst[x] = b >> 4;
                dst[x + 1] = b & 15;
            }
            if (width & 1) dst[width - 1] = src[width >> 1] >> 4;
            break;
        case 2:
            for (uint32_t x = 0; x < width; ++x) dst[x] = (src[x >> 2] >> (6 - 2 * (x & 3))) & 3;
            break;
        default:
            for (uint32_t x = 0; x < width; ++x) dst[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
            break;
    }
}

uint8_t RowMax(const uint8_t* row, uint32_t width) {
    uint8_t m = 0;
    for (uint32_t x = 0; x < width; ++x) m = row[x] > m ? row[x] : m;
    return m;
}

// RLE8 (bits 8) or RLE4 (bits 4) into one index byte per pixel. Rows are
// bottom-up; pixels the stream skips (deltas, early ends) stay 0. A run or
// group may reach into the padding of the row as the uncompressed layout
// would store it (ImageMagick encodes the padded rows); those pixels are
// dropped. Anything past the padded row is refused.
HRESULT DecodeRle(const uint8_t* p, const uint8_t* end, uint32_t bits, ImageLayer& layer, ReadContext& context) {
    const uint32_t width = layer.width, height = layer.height;
    const uint32_t span = bits == 8 ? (width + 3) & ~3u : (width + 7) & ~7u;  // pixels in a padded row
    uint8_t* const base = static_cast<uint8_t*>(layer.bits);
    const size_t pitch = layer.rowPitch;
    uint32_t x = 0, y = 0;  // y counts from the bottom row
    for (;;) {
        if (end - p < 2) {
            if (y >= height || (y + 1 == height && x >= width)) return S_OK;
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: run-length data ends at row %u of %u without its end mark",
                                y, height);
        }
        const uint32_t a = p[0], b = p[1];
        p += 2;
        if (a) {
            if (y >= height || a > span - x)
                return context.Fail(IMAGEERR_INVALIDDATA, "BMP: a run of %u pixels passes the end of row %u", a, y);
            const uint32_t kept = x >= width ? 0 : (a < width - x ? a : width - x);
            uint8_t* out = base + size_t(height - 1 - y) * pitch + x;
            if (bits == 8) {
                std::memset(out, int(b), kept);
            } else {
                const uint8_t hi = uint8_t(b >> 4), lo = uint8_t(b & 15);
                for (uint32_t i = 0; i < kept; ++i) out[i] = (i & 1) ? lo : hi;
            }
            x += a;
            continue;
        }
        if (b == 0) {  // end of line
            x = 0;
            ++y;
        } else if (b == 1) {  // end of bitmap
            return S_OK;
        } else if (b == 2) {  // delta
            if (end - p < 2) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: run-length delta cut off by the end of the data");
            x += p[0];
            y += p[1];
            p += 2;
            if (x > width || y >= height)
                return context.Fail(IMAGEERR_INVALIDDATA, "BMP: run-length delta moves outside the %ux%u picture", width,
                                    height);
        } else {  // b pixels given literally, padded to 2 bytes
            const size_t bytes = bits == 8 ? b : (b + 1) / 2;
            const size_t padded = (bytes + 1) & ~size_t(1);
            if (size_t(end - p) < padded)
                return context.Fail(IMAGEERR_INVALIDDATA, "BMP: literal run-length group cut off by the end of the data");
            if (y >= height || b > span - x)
                return context.Fail(IMAGEERR_INVALIDDATA, "BMP: a group of %u pixels passes the end of row %u", b, y);
            const uint32_t kept = x >= width ? 0 : (b < width - x ? b : width - x);
            uint8_t* out = base + size_t(height - 1 - y) * pitch + x;
            if (bits == 8) {
                std::memcpy(out, p, kept);
            } else {
                for (uint32_t i = 0; i < kept; ++i) out[i] = (i & 1) ? (p[i >> 1] & 15) : (p[i >> 1] >> 4);
            }
            x += b;
            p += padded;
        }
    }
}

}  // namespace

HRESULT ReadBmp(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return context.Fail(D3DERR_INVALIDCALL, "BMP: no place for the image");
    *image = nullptr;
    if (!data) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: no data");

    // File header, when there is one; then the info header.
    size_t infoAt = 0;
    bool haveOffset = false;
    uint32_t offBits = 0;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        if (size < 18) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: truncated file header");
        offBits = Le32(data + 10);
        haveOffset = true;
        infoAt = 14;
    } else if (size < 4) {
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: truncated header");
    }
    const uint8_t* info = data + infoAt;
    const uint32_t infoSize = Le32(info);
    if (infoSize != 12 && infoSize != 40 && infoSize != 52 && infoSize != 56 && infoSize != 64 && infoSize != 108 &&
        infoSize != 124)
        return context.Fail(IMAGEERR_UNSUPPORTED, "BMP: unknown info header size %u", infoSize);
    if (size - infoAt < infoSize)
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: the %u-byte info header is cut off", infoSize);

    int64_t width, height;
    uint32_t planes, bits, compression = BI_RGB, colorsUsed = 0;
    if (infoSize == 12) {
        width = Le16(info + 4);
        height = Le16(info + 6);
        planes = Le16(info + 8);
        bits = Le16(info + 10);
    } else {
        width = int32_t(Le32(info + 4));
        height = int32_t(Le32(info + 8));
        planes = Le16(info + 12);
        bits = Le16(info + 14);
        compression = Le32(info + 16);
        colorsUsed = Le32(info + 32);
    }
    if (planes != 1) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %u planes (must be 1)", planes);
    if (infoSize == 64 && compression > BI_RLE4)
        return context.Fail(IMAGEERR_UNSUPPORTED, "BMP: OS/2 compression %u is not read", compression);
    if (compression == BI_JPEG || compression == BI_PNG)
        return context.Fail(IMAGEERR_UNSUPPORTED, "BMP: embedded %s data is not read",
                            compression == BI_JPEG ? "JPEG" : "PNG");
    if (compression > BI_ALPHABITFIELDS)
        return context.Fail(IMAGEERR_UNSUPPORTED, "BMP: unknown compression %u", compression);

    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0)
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: bad size %lldx%lld", static_cast<long long>(width),
                            static_cast<long long>(topDown ? -height : height));
    if (topDown && (compression == BI_RLE8 || compression == BI_RLE4))
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: run-length data cannot be stored top-down");

    // Channel masks: inside the longer headers, or after a 40-byte one.
    const bool bitfields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    uint32_t masks[4] = {0, 0, 0, 0};
    size_t tableAt = infoAt + infoSize;
    if (bitfields) {
        if (infoSize >= 52) {
            for (uint32_t i = 0; i < (infoSize >= 56 ? 4u : 3u); ++i) masks[i] = Le32(info + 40 + 4 * i);
        } else {
            const uint32_t count = compression == BI_ALPHABITFIELDS ? 4 : 3;
            if (size - tableAt < 4 * count) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: channel masks cut off");
            for (uint32_t i = 0; i < count; ++i) masks[i] = Le32(data + tableAt + 4 * i);
            tableAt += 4 * count;
        }
    }

    // The stored format and how the rows become it.
    enum class Path { Copy, Indices, Rle, Expand } path = Path::Copy;
    uint32_t format = 0;
    uint32_t outBytes = 0;
    const bool palette = bits <= 8;
    Channel channels[4];  // for Path::Expand
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        if (bits != (compression == BI_RLE8 ? 8u : 4u))
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %s with %u-bit pixels",
                                compression == BI_RLE8 ? "RLE8" : "RLE4", bits);
        path = Path::Rle;
        format = D3DFMT_P8;
        outBytes = 1;
    } else if (palette) {
        if (bits != 1 && bits != 2 && bits != 4 && bits != 8)
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %u bits per pixel", bits);
        if (bitfields) return context.Fail(IMAGEERR_INVALIDDATA, "BMP: channel masks with %u-bit pixels", bits);
        path = bits == 8 ? Path::Copy : Path::Indices;
        format = D3DFMT_P8;
        outBytes = 1;
    } else if (!bitfields) {
        if (bits == 16) format = D3DFMT_X1R5G5B5, outBytes = 2;
        else if (bits == 24) format = D3DFMT_R8G8B8, outBytes = 3;
        else if (bits == 32) format = D3DFMT_X8R8G8B8, outBytes = 4;
        else return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %u bits per pixel", bits);
    } else {
        if (bits != 16 && bits != 32)
            return context.Fail(IMAGEERR_UNSUPPORTED, "BMP: channel masks with %u-bit pixels are not read", bits);
        if (bits == 16 && ((masks[0] | masks[1] | masks[2] | masks[3]) >> 16))
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: channel masks wider than the 16-bit pixels");
        for (const MaskFormat& m : kMaskFormats) {
            if (m.bits == bits && m.masks[0] == masks[0] && m.masks[1] == masks[1] && m.masks[2] == masks[2] &&
                m.masks[3] == masks[3]) {
                format = m.format;
                outBytes = bits / 8;
                break;
            }
        }
        if (!format) {
            for (uint32_t i = 0; i < 4; ++i) {
                if (!channels[i].Set(masks[i]))
                    return context.Fail(IMAGEERR_INVALIDDATA, "BMP: channel mask 0x%08X is not one run of bits", masks[i]);
            }
            path = Path::Expand;
            format = D3DFMT_A8R8G8B8;
            outBytes = 4;
        }
    }

    // Sizes, from the header alone: the stored picture must fit 32 bits and
    // the caller's pixel limit.
    const uint64_t pixels = uint64_t(width) * uint64_t(height);
    if (uint64_t(width) * outBytes > 0xFFFFFFFFu || pixels * outBytes > 0xFFFFFFFFu)
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %lldx%lld pixels need more than 4 GiB",
                            static_cast<long long>(width), static_cast<long long>(height));
    if (pixels > context.maxPixels)
        return context.Fail(IMAGEERR_TOOLARGE, "BMP: %lldx%lld is more than the %llu pixels allowed",
                            static_cast<long long>(width), static_cast<long long>(height),
                            static_cast<unsigned long long>(context.maxPixels));
    const uint32_t w = uint32_t(width), h = uint32_t(height);

    // The colour table lies between the headers and the pixels.
    uint32_t entries = 0;
    const uint32_t entryBytes = infoSize == 12 ? 3 : 4;
    if (palette) {
        const uint32_t most = 1u << bits;
        entries = colorsUsed == 0 || colorsUsed > most ? most : colorsUsed;
        if (size - tableAt < size_t(entries) * entryBytes)
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: the %u-entry colour table is cut off", entries);
    }
    size_t pixelsAt = tableAt + size_t(entries) * entryBytes;
    if (haveOffset) {
        if (offBits < infoAt + infoSize || offBits >= size)
            return context.Fail(IMAGEERR_INVALIDDATA, "BMP: pixel data offset %u outside the %zu-byte file", offBits,
                                size);
        pixelsAt = offBits;
    } else if (pixelsAt >= size) {
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: no pixel data");
    }
    const uint8_t* pixelData = data + pixelsAt;
    const size_t available = size - pixelsAt;

    const uint64_t rowBytes = (uint64_t(w) * bits + 7) / 8;
    const uint64_t stride = (uint64_t(w) * bits + 31) / 32 * 4;
    if (path != Path::Rle && (h - 1) * stride + rowBytes > available)
        return context.Fail(IMAGEERR_INVALIDDATA, "BMP: %u rows of %llu bytes need more than the %zu bytes of data", h,
                            static_cast<unsigned long long>(stride), available);

    ImageLayer* layer = NewReadLayer(format, w, h, 1, palette);
    if (!layer) return context.Fail(E_OUTOFMEMORY, "BMP: out of memory for %ux%u pixels", w, h);

    if (palette) {
        const uint8_t* t = data + tableAt;
        for (uint32_t i = 0; i < 256; ++i) {
            PALETTEENTRY& e = layer->palette[i];
            if (i < entries) {
                e.peBlue = t[i * entryBytes];
                e.peGreen = t[i * entryBytes + 1];
                e.peRed = t[i * entryBytes + 2];
            }
            e.peFlags = 0xFF;
        }
    }

    uint8_t* const out = static_cast<uint8_t*>(layer->bits);
    const size_t pitch = layer->rowPitch;
    HRESULT hr = S_OK;
    if (path == Path::Rle) {
        hr = DecodeRle(pixelData, data + size, bits, *layer, context);
    } else {
        uint32_t seen = 0;  // bits set in any 32-bit BI_RGB pixel
        for (uint32_t y = 0; y < h; ++y) {
            const uint8_t* src = pixelData + size_t(topDown ? y : h - 1 - y) * stride;
            uint8_t* dst = out + size_t(y) * pitch;
            switch (path) {
                case Path::Copy:
                    if (format == D3DFMT_X8R8G8B8 && !bitfields) {
                        uint32_t acc = 0;
                        for (uint32_t x = 0; x < w; ++x) {
                            uint32_t v;
                            std::memcpy(&v, src + 4 * size_t(x), 4);
                            acc |= v;
                            std::memcpy(dst + 4 * size_t(x), &v, 4);
                        }
                        seen |= acc;
                    } else {
                        std::memcpy(dst, src, size_t(w) * outBytes);
                    }
                    break;
                case Path::Indices:
                    UnpackRow(src, dst, w, bits);
                    break;
                default:  // Expand
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint32_t v = bits == 16 ? Le16(src + 2 * size_t(x)) : Le32(src + 4 * size_t(x));
                        uint8_t* q = dst + 4 * size_t(x);
                        q[0] = channels[2].Get(v, 0);
                        q[1] = channels[1].Get(v, 0);
                        q[2] = channels[0].Get(v, 0);
                        q[3] = channels[3].Get(v, 0xFF);
                    }
                    break;
            }
        }
        if (format == D3DFMT_X8R8G8B8 && !bitfields && (seen >> 24)) layer->format = D3DFMT_A8R8G8B8;
    }
    if (FAILED(hr)) {
        Delete(layer);
        return hr;
    }

    if (palette) {
        // Indices must name an entry of the table.
        if (entries < 256) {
            for (uint32_t y = 0; y < h; ++y) {
                const uint8_t m = RowMax(out + size_t(y) * pitch, w);
                if (m >= entries) {
                    Delete(layer);
                    return context.Fail(IMAGEERR_INVALIDDATA, "BMP: colour index %u outside the %u-entry table", m,
                                        entries);
                }
            }
        }
        // A full table that is the 3-3-2 ramp or the grey ramp: the picture
        // is R3G3B2 or L8, and its indices are already those pixels.
        if (entries == 256) {
            bool ramp = true, grey = true;
            for (uint32_t i = 0; i < 256; ++i) {
                const PALETTEENTRY& e = layer->palette[i];
                ramp = ramp && e.peBlue == kRamp2[i & 3] && e.peGreen == kRamp3[(i >> 2) & 7] && e.peRed == kRamp3[i >> 5];
                grey = grey && e.peBlue == i && e.peGreen == i && e.peRed == i;
            }
            if (ramp || grey) {
                layer->format = ramp ? D3DFMT_R3G3B2 : D3DFMT_L8;
                Free(layer->palette);
                layer->palette = nullptr;
                layer->ownsPalette = 0;
            }
        }
    }

    *image = layer;
    return S_OK;
}

}  // namespace z3az
