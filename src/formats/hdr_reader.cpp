// Radiance RGBE pictures: the text header (FORMAT=32-bit_rle_rgbe only; any
// other format is refused by name), the resolution line in any of the
// eight standard orientations, and scanlines that are run-length encoded as
// four planes, flat, or in the old repeat-the-last-pixel encoding. The
// result is A32B32G32R32F, top row first, alpha 1.
//
// Decoding is exact: mantissa byte m with exponent byte e gives m * 2^(e-136)
// (0 when e is 0), a product a float holds without rounding, so that the
// writer's reduction gives back the very same RGBE bytes.
#include <cmath>
#include <cstring>

#include "formats/readers.h"
#include "platform/heap.h"
#include "z3az/d3dformat.h"

namespace z3az {

namespace {

// Scanlines shorter than 8 or longer than this are always read in the flat form.
constexpr uint32_t kMaxScanline = 0x7FFF;  // the run-length form's 15-bit width

// 2^(e-136) for every exponent byte e, and 0 for e = 0: m * 2^(e-136) is m / 256 * 2^(e-128), so
// mantissa 128 with exponent 128 gives 0.5.
struct Scale {
    float of[256];
    Scale() {
        of[0] = 0.0f;
        // From 2^-135 up to 2^119, all within float range, the smallest as subnormals.
        for (int e = 1; e < 256; ++e) of[e] = std::ldexp(1.0f, e - 136);  // exact powers of two
    }
};

// Built once, on the first call, as a function-local static.
const Scale& Scales() {
    static const Scale scales;
    return scales;
}

// n RGBE pixels to floats, the pixels `step` floats apart.
void RgbeToFloats(const uint8_t* rgbe, float* out, uint32_t n, ptrdiff_t step) {
    const float* scale = Scales().of;
    for (uint32_t i = 0; i < n; ++i, out += step) {
        // The fourth byte is the shared exponent; each of the three mantissas is scaled by it.
        const float f = scale[rgbe[4 * i + 3]];
        // Floats go out red, green, blue, alpha, the order of the RGBE bytes.
        out[0] = float(rgbe[4 * i]) * f;
        out[1] = float(rgbe[4 * i + 1]) * f;
        out[2] = float(rgbe[4 * i + 2]) * f;
        out[3] = 1.0f;
    }
}

// One scanline of n pixels into line (4 bytes a pixel); advances *at.
HRESULT DecodeScanline(const uint8_t* data, size_t size, size_t* at, uint8_t* line, uint32_t n, uint32_t index,
                       ReadContext& context) {
    // Works on a copy so that *at moves only when the whole scanline decodes.
    size_t p = *at;
    // Both forms begin with four bytes: the run-length marker or the first flat pixel.
    if (size - p < 4)
        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: data ends at scanline %u", index);
    // The run-length form starts 2, 2 and the width in 15 bits; with a width of 512 the bytes are
    // 2, 2, 2, 0. Four bytes that do not fit this, or a width outside 8 to 0x7FFF, are read as a
    // flat pixel.
    if (n >= 8 && n <= kMaxScanline && data[p] == 2 && data[p + 1] == 2 && !(data[p + 2] & 0x80)) {
        const uint32_t declared = uint32_t(data[p + 2]) << 8 | data[p + 3];
        if (declared != n)
            return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: scanline %u says %u pixels, not %u", index,
                                declared, n);
        p += 4;
        // The scanline is stored as four planes, all red bytes first, then green, blue and
        // exponent; plane c fills every fourth byte from offset c.
        for (uint32_t c = 0; c < 4; ++c) {
            uint8_t* plane = line + c;
            uint32_t x = 0;
            while (x < n) {
                if (p >= size) return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: data ends at scanline %u", index);
                uint32_t count = data[p++];
                // Above 128 a run: 0x83 stands for 3 copies of the next byte. 128 itself and below
                // are literal groups of that many bytes.
                if (count > 128) {
                    count -= 128;
                    if (count > n - x)
                        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: a run passes the end of scanline %u",
                                            index);
                    if (p >= size)
                        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: data ends at scanline %u", index);
                    const uint8_t v = data[p++];
                    for (uint32_t i = 0; i < count; ++i) plane[4 * size_t(x + i)] = v;
                } else {
                    // A group of 0 bytes would not advance x, so it is refused.
                    if (count == 0 || count > n - x)
                        return context.Fail(IMAGEERR_INVALIDDATA,
                                            "Radiance HDR: a literal group passes the end of scanline %u", index);
                    // p is at most size here, so the subtraction cannot wrap.
                    if (size - p < count)
                        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: data ends at scanline %u", index);
                    for (uint32_t i = 0; i < count; ++i) plane[4 * size_t(x + i)] = data[p + i];
                    p += count;
                }
                x += count;
            }
        }
        *at = p;
        return S_OK;
    }
    // Flat pixels, where (1, 1, 1, k) repeats the pixel before it k times,
    // k shifted up 8 bits for every repeat marker just before.
    uint32_t x = 0, shift = 0;
    while (x < n) {
        if (size - p < 4) return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: data ends at scanline %u", index);
        const uint8_t* q = data + p;
        p += 4;
        if (q[0] == 1 && q[1] == 1 && q[2] == 1) {
            // Counts in a row of markers are base-256 digits, most significant first: (1,1,1,2)
            // then (1,1,1,1) repeats 2 and then 1 << 8 = 256 pixels.
            const uint64_t count = uint64_t(q[3]) << shift;
            // At x == 0 there is no pixel before to repeat.
            if (x == 0 || count > n - x)
                return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: a repeat passes the end of scanline %u", index);
            for (uint64_t i = 0; i < count; ++i) std::memcpy(line + 4 * size_t(x + i), line + 4 * size_t(x - 1), 4);
            x += uint32_t(count);
            // The shift stops at 32 so that the 64-bit shift stays defined; from there any nonzero
            // count exceeds every scanline length and is refused.
            shift = shift < 24 ? shift + 8 : 32;
        } else {
            std::memcpy(line + 4 * size_t(x), q, 4);
            ++x;
            shift = 0;
        }
    }
    *at = p;
    return S_OK;
}

// Decimal digits only, no sign; refuses an empty number or one above 2^32 - 1 as soon as it
// passes, and leaves *at in place on failure.
bool ParseCount(const uint8_t* data, size_t size, size_t* at, uint32_t* value) {
    size_t p = *at;
    uint64_t v = 0;
    const size_t first = p;
    while (p < size && data[p] >= '0' && data[p] <= '9') {
        v = v * 10 + (data[p] - '0');
        if (v > 0xFFFFFFFFu) return false;
        ++p;
    }
    if (p == first) return false;
    *at = p;
    *value = uint32_t(v);
    return true;
}

// Spaces and tabs only; a line end is left for the caller to check.
void SkipSpaces(const uint8_t* data, size_t size, size_t* at) {
    while (*at < size && (data[*at] == ' ' || data[*at] == '\t')) ++*at;
}

}  // namespace

// On success *image holds a single A32B32G32R32F layer; on any failure it stays null.
HRESULT ReadHdr(const uint8_t* data, size_t size, ReadContext& context, ImageLayer** image) {
    if (!image) return context.Fail(D3DERR_INVALIDCALL, "Radiance HDR: no place for the image");
    *image = nullptr;
    if (!data || size < 2 || data[0] != '#' || data[1] != '?')
        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: no #? signature");

    // Header lines up to the first empty one.
    size_t p = 0;
    // Lines run to '\n'; an empty line or a lone '\r' ends the header and leaves p at the
    // resolution line. Lines other than FORMAT= are skipped, and a header without one is accepted.
    for (;;) {
        const uint8_t* nl = static_cast<const uint8_t*>(std::memchr(data + p, '\n', size - p));
        if (!nl) return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: the header has no end");
        const size_t end = size_t(nl - data);
        const size_t length = end - p;
        if (length == 0 || (length == 1 && data[p] == '\r')) {
            p = end + 1;
            break;
        }
        if (length >= 7 && std::memcmp(data + p, "FORMAT=", 7) == 0) {
            size_t valueEnd = end;
            // Trailing spaces, tabs and '\r' are trimmed so that a CRLF file still matches.
            while (valueEnd > p + 7 && (data[valueEnd - 1] == ' ' || data[valueEnd - 1] == '\t' || data[valueEnd - 1] == '\r'))
                --valueEnd;
            const size_t n = valueEnd - (p + 7);
            static const char kRgbe[] = "32-bit_rle_rgbe";
            if (n != sizeof(kRgbe) - 1 || std::memcmp(data + p + 7, kRgbe, n) != 0) {
                // At most 64 characters of the value are quoted in the message.
                const int shown = n > 64 ? 64 : int(n);
                return context.Fail(IMAGEERR_UNSUPPORTED, "Radiance HDR: FORMAT=%.*s is not read (only 32-bit_rle_rgbe)",
                                    shown, reinterpret_cast<const char*>(data + p + 7));
            }
        }
        p = end + 1;
    }

    // The resolution line: two axes, the first the slow one.
    char sign[2], axis[2];
    uint32_t count[2];
    for (int i = 0; i < 2; ++i) {
        SkipSpaces(data, size, &p);
        // size - p < 2 also covers the end of data, as p never passes size.
        if (size - p < 2 || (data[p] != '-' && data[p] != '+') || (data[p + 1] != 'X' && data[p + 1] != 'Y'))
            return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: no resolution line after the header");
        sign[i] = char(data[p]);
        axis[i] = char(data[p + 1]);
        p += 2;
        SkipSpaces(data, size, &p);
        if (!ParseCount(data, size, &p, &count[i]))
            return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: bad number in the resolution line");
    }
    SkipSpaces(data, size, &p);
    if (p < size && data[p] == '\r') ++p;
    // After the second number only blanks and an optional '\r' may come before '\n', and the two
    // axes must differ.
    if (p >= size || data[p] != '\n' || axis[0] == axis[1])
        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: bad resolution line");
    ++p;

    // In "-Y 512 +X 768" Y comes first: 512 rows of 768 pixels, the first at the top, each read
    // left to right. With X first, each scanline is a column.
    const bool yMajor = axis[0] == 'Y';
    const uint32_t width = yMajor ? count[1] : count[0];
    const uint32_t height = yMajor ? count[0] : count[1];
    const bool downward = (yMajor ? sign[0] : sign[1]) == '-';  // first Y is the top row
    const bool rightward = (yMajor ? sign[1] : sign[0]) == '+';
    if (width == 0 || height == 0) return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: bad size %ux%u", width, height);
    const uint64_t pixels = uint64_t(width) * height;
    // 16 bytes a float pixel: 32768 x 32768 is 2^30 pixels, 2^34 bytes, refused.
    if (pixels * 16 > 0xFFFFFFFFu)
        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: %ux%u pixels need more than 4 GiB", width, height);
    if (pixels > context.maxPixels)
        return context.Fail(IMAGEERR_TOOLARGE, "Radiance HDR: %ux%u is more than the %llu pixels allowed", width, height,
                            static_cast<unsigned long long>(context.maxPixels));
    const uint32_t scanlines = yMajor ? height : width;
    const uint32_t span = yMajor ? width : height;
    // Every scanline takes at least 4 bytes, so data too short to hold them all is refused before
    // any allocation.
    if (uint64_t(scanlines) * 4 > size - p)
        return context.Fail(IMAGEERR_INVALIDDATA, "Radiance HDR: %u scanlines need more than the %zu bytes of data",
                            scanlines, size - p);

    ImageLayer* layer = NewReadLayer(D3DFMT_A32B32G32R32F, width, height, 1, false);
    // One scanline of span pixels in RGBE bytes, reused for every scanline.
    uint8_t* line = static_cast<uint8_t*>(AllocateArray(span, 4));
    if (!layer || !line) {
        Delete(layer);
        Free(line);
        return context.Fail(E_OUTOFMEMORY, "Radiance HDR: out of memory for %ux%u pixels", width, height);
    }

    float* const base = static_cast<float*>(layer->bits);
    // Rows lie rowPitch bytes apart, so steps between rows use this count of floats rather than
    // width * 4.
    const ptrdiff_t rowFloats = ptrdiff_t(layer->rowPitch / 4);
    for (uint32_t s = 0; s < scanlines; ++s) {
        const HRESULT hr = DecodeScanline(data, size, &p, line, span, s, context);
        if (FAILED(hr)) {
            Delete(layer);
            Free(line);
            return hr;
        }
        // Where the scanline's first pixel goes, and the step to the next.
        float* first;
        ptrdiff_t step;
        if (yMajor) {
            // With "+Y" the first scanline is the bottom row: s = 0 goes to y = height - 1.
            // Leftward scanlines start at the last column and step back 4 floats.
            const uint32_t y = downward ? s : height - 1 - s;
            first = base + y * rowFloats + (rightward ? 0 : ptrdiff_t(width - 1) * 4);
            step = rightward ? 4 : -4;
        } else {
            // Column scanlines: x picks the column, and a step of one row in floats walks it down
            // or up.
            const uint32_t x = rightward ? s : width - 1 - s;
            first = base + ptrdiff_t(x) * 4 + (downward ? 0 : ptrdiff_t(height - 1) * rowFloats);
            step = downward ? rowFloats : -rowFloats;
        }
        RgbeToFloats(line, first, span, step);
    }
    // Bytes after the last scanline are not read.
    Free(line);
    *image = layer;
    return S_OK;
}

}  // namespace z3az
