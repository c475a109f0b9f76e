// Truevision TGA: colour-mapped (1), true-colour (2) and grey (3) pictures
// and their run-length forms (9, 10, 11), in either vertical order and
// either horizontal direction; the image ID and any colour map of a
// true-colour file are skipped.
//
// What each file becomes (TGA pixels are already little-endian blue, green,
// red, alpha, as the catalogue's formats hold them):
// - true colour: 24 bits R8G8B8; 32 bits A8R8G8B8 when the descriptor gives
//   alpha bits, else X8R8G8B8; 16 bits A1R5G5B5 with an alpha bit, else
//   X1R5G5B5; 15 bits X1R5G5B5;
// - grey: 8 bits L8, 16 bits (grey, then alpha) A8L8;
// - colour-mapped (8-bit indices): P8, entry i of the map going to palette
//   entry first + i; entries of 15, 16, 24 or 32 bits, their alpha in
//   peFlags (0xFF when the entry or the descriptor has none). An index
//   outside the stored part of the map makes the file invalid.
// Run-length packets may run on from one row into the next.
#include <cstring>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {

namespace {

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// Where decoded pixels go: rows in file order, each to its place in the
// layer (bottom-up files fill the layer from its last row).
struct RowCursor {
    uint8_t* base;
    size_t pitch;
    uint32_t height;
    bool bottomUp;
    uint8_t* Row(uint32_t fileRow) const { return base + size_t(bottomUp ? height - 1 - fileRow : fileRow) * pitch; }
};

void FillRun(uint8_t* out, const uint8_t* pixel, uint32_t count, uint32_t bpp) {
    switch (bpp) {
        case 1:
            std::memset(out, pixel[0], count);
            break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, pixel, 2);
            for (uint32_t i = 0; i < count; ++i) std::memcpy(out + 2 * size_t(i), &v, 2);
            break;
        }
        case 3:
            for (uint32_t i = 0; i < count; ++i) {
                out[3 * size_t(i)] = pixel[0];
                out[3 * size_t(i) + 1] = pixel[1];
                out[3 * size_t(i) + 2] = pixel[2];
            }
            break;
        default: {
            uint32_t v;
            std::memcpy(&v, pixel, 4);
            for (uint32_t i = 0; i < count; ++i) std::memcpy(out + 4 * size_t(i), &v, 4);
            break;
        }
    }
}

// Run-length packets into the layer; IMAGEERR_INVALIDDATA when the data
// ends early or a packet passes the last pixel.
HRESULT DecodeRle(const uint8_t* p, const uint8_t* end, const RowCursor& rows, uint32_t width, uint32_t bpp,
                  ReadContext& context) {
    uint32_t x = 0, y = 0;
    uint8_t* row = rows.Row(0);
    while (y < rows.height) {
        if (p == end) return context.Fail(IMAGEERR_INVALIDDATA, "TGA: run-length data ends at row %u of %u", y, rows.height);
        const uint32_t head = *p++;
        uint32_t count = (head & 0x7F) + 1;
        const bool run = head & 0x80;
        const size_t need = run ? bpp : size_t(count) * bpp;
        if (size_t(end - p) < need)
            return context.Fail(IMAGEERR_INVALIDDATA, "TGA: run-length packet cut off at row %u of %u", y, rows.height);
        const uint8_t* pixels = p;
        p += need;
        while (count) {
            if (y >= rows.height)
                return context.Fail(IMAGEERR_INVALIDDATA, "TGA: a run-length packet passes the last pixel");
            const uint32_t take = count < width - x ? count : width - x;
            if (run) {
                FillRun(row + size_t(x) * bpp, pixels, take, bpp);
            } else {
                std::memcpy(row + size_t(x) * bpp, pixels, size_t(take) * bpp);
                pixels += size_t(take) * bpp;
            }
            x += take;
            count -= take;
            if (x == width) {
                x = 0;
                if (++y < rows.height) row = rows.Row(y);
            }
        }
    }
    return S_OK;
}

void ReverseRows(uint8_t* base, size_t pitch, uint32_t width, uint32_t height, uint32_t bpp) {
    uint8_t t[4];
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* a = base + size_t(y) * pitch;
        uint8_t* b = a + size_t(width - 1) * bpp;
        for (; a < b; a += bpp, b -= bpp) {
            std::memcpy(t, a, bpp);
            std::memcpy(a, b, bpp);
            std::memcpy(b, t, bpp);
        }
    }
}

}  // namespace

HRESULT ReadTga(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return context.Fail(D3DERR_INVALIDCALL, "TGA: no place for the image");
    *image = nullptr;
    if (!data || size < 18) return context.Fail(IMAGEERR_INVALIDDATA, "TGA: truncated header");

    const uint32_t idLength = data[0];
    const uint32_t mapType = data[1];
    const uint32_t type = data[2];
    const uint32_t mapFirst = Le16(data + 3);
    const uint32_t mapLength = Le16(data + 5);
    const uint32_t mapBits = data[7];
    const uint32_t width = Le16(data + 12);
    const uint32_t height = Le16(data + 14);
    const uint32_t depth = data[16];
    const uint32_t descriptor = data[17];
    const uint32_t alphaBits = descriptor & 15;
    const bool rle = type >= 9;
    const uint32_t kind = rle ? type - 8 : type;

    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        return context.Fail(type == 0 ? IMAGEERR_INVALIDDATA : IMAGEERR_UNSUPPORTED, "TGA: image type %u is not read",
                            type);
    if (mapType > 1) return context.Fail(IMAGEERR_INVALIDDATA, "TGA: colour map type %u", mapType);
    if (kind == 1 && mapType != 1) return context.Fail(IMAGEERR_INVALIDDATA, "TGA: colour-mapped picture without a map");

    uint32_t format = 0;
    if (kind == 1) {
        if (depth != 8)
            return context.Fail(IMAGEERR_UNSUPPORTED, "TGA: %u-bit colour-map indices are not read", depth);
        if (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
            return context.Fail(IMAGEERR_INVALIDDATA, "TGA: %u-bit colour map entries", mapBits);
        format = D3DFMT_P8;
    } else if (kind == 2) {
        if (depth == 24) format = D3DFMT_R8G8B8;
        else if (depth == 32) format = alphaBits ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8;
        else if (depth == 16) format = alphaBits ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5;
        else if (depth == 15) format = D3DFMT_X1R5G5B5;
        else return context.Fail(IMAGEERR_INVALIDDATA, "TGA: %u-bit true-colour pixels", depth);
    } else {
        if (depth == 8) format = D3DFMT_L8;
        else if (depth == 16) format = D3DFMT_A8L8;
        else return context.Fail(IMAGEERR_INVALIDDATA, "TGA: %u-bit grey pixels", depth);
    }
    const uint32_t bpp = (depth + 7) / 8;

    if (width == 0 || height == 0) return context.Fail(IMAGEERR_INVALIDDATA, "TGA: bad size %ux%u", width, height);
    const uint64_t pixels = uint64_t(width) * height;
    if (pixels * bpp > 0xFFFFFFFFu)
        return context.Fail(IMAGEERR_INVALIDDATA, "TGA: %ux%u pixels need more than 4 GiB", width, height);
    if (pixels > context.maxPixels)
        return context.Fail(IMAGEERR_TOOLARGE, "TGA: %ux%u is more than the %llu pixels allowed", width, height,
                            static_cast<unsigned long long>(context.maxPixels));

    const size_t mapAt = 18 + size_t(idLength);
    const size_t entryBytes = (mapBits + 7) / 8;
    const size_t mapBytes = mapType ? size_t(mapLength) * entryBytes : 0;
    if (mapAt + mapBytes > size)
        return context.Fail(IMAGEERR_INVALIDDATA, "TGA: the image ID or colour map runs past the end of the data");
    const size_t pixelsAt = mapAt + mapBytes;
    const size_t available = size - pixelsAt;
    // Each stored byte holds at most one pixel uncompressed, and a packet
    // of 1 + bpp bytes at most 128.
    const uint64_t least = rle ? (pixels + 127) / 128 * (1 + bpp) : pixels * bpp;
    if (least > available)
        return context.Fail(IMAGEERR_INVALIDDATA, "TGA: %ux%u pixels need more than the %zu bytes of data", width,
                            height, available);

    ImageLayer* layer = NewReadLayer(format, width, height, 1, kind == 1);
    if (!layer) return context.Fail(E_OUTOFMEMORY, "TGA: out of memory for %ux%u pixels", width, height);

    // The palette: map entry i is palette entry mapFirst + i.
    if (kind == 1) {
        const uint8_t* m = data + mapAt;
        for (uint32_t i = 0; i < 256; ++i) layer->palette[i].peFlags = 0xFF;
        for (uint32_t i = 0; i < mapLength && mapFirst + i < 256; ++i) {
            PALETTEENTRY& e = layer->palette[mapFirst + i];
            const uint8_t* q = m + i * entryBytes;
            if (entryBytes == 2) {
                const uint32_t v = Le16(q);
                const uint32_t r = (v >> 10) & 31, g = (v >> 5) & 31, b = v & 31;
                e.peRed = uint8_t(r << 3 | r >> 2);
                e.peGreen = uint8_t(g << 3 | g >> 2);
                e.peBlue = uint8_t(b << 3 | b >> 2);
                e.peFlags = (mapBits == 16 && alphaBits && !(v & 0x8000)) ? 0 : 0xFF;
            } else {
                e.peBlue = q[0];
                e.peGreen = q[1];
                e.peRed = q[2];
                e.peFlags = (entryBytes == 4 && alphaBits) ? q[3] : 0xFF;
            }
        }
    }

    uint8_t* const base = static_cast<uint8_t*>(layer->bits);
    const size_t pitch = layer->rowPitch;
    const RowCursor rows = {base, pitch, height, !(descriptor & 0x20)};
    const uint8_t* pixelData = data + pixelsAt;
    if (rle) {
        const HRESULT hr = DecodeRle(pixelData, data + size, rows, width, bpp, context);
        if (FAILED(hr)) {
            Delete(layer);
            return hr;
        }
    } else {
        const size_t rowBytes = size_t(width) * bpp;
        for (uint32_t y = 0; y < height; ++y) std::memcpy(rows.Row(y), pixelData + size_t(y) * rowBytes, rowBytes);
    }
    if (descriptor & 0x10) ReverseRows(base, pitch, width, height, bpp);

    if (kind == 1) {
        // Every index must name a stored entry of the map.
        const uint32_t last = mapFirst + mapLength;  // one past
        if (mapFirst > 0 || last < 256) {
            for (uint32_t y = 0; y < height; ++y) {
                const uint8_t* row = base + size_t(y) * pitch;
                uint32_t lo = 255, hi = 0;
                for (uint32_t x = 0; x < width; ++x) {
                    lo = row[x] < lo ? row[x] : lo;
                    hi = row[x] > hi ? row[x] : hi;
                }
                if (lo < mapFirst || hi >= last) {
                    Delete(layer);
                    return context.Fail(IMAGEERR_INVALIDDATA, "TGA: colour index %u outside the map's entries %u to %u",
                                        lo < mapFirst ? lo : hi, mapFirst, last - 1);
                }
            }
        }
    }

    *image = layer;
    return S_OK;
}

}  // namespace z3az
