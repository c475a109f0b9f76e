// Radiance RGBE pictures: a text header with a local-time stamp, then every
// scanline run-length encoded as four separate planes (red, green, blue,
// exponent). The picture is reduced to RGBE in memory first, each row as its
// four planes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define Z3AZ_RGBE_SSE2 1
#endif

#include "formats/hdr_rgbe.h"
#include "formats/writers.h"
#include "image/image_layer.h"
#include "image/output_stream.h"
#include "platform/heap.h"
#include "platform/win_time.h"

namespace z3az {
namespace {

constexpr char kHeaderText[] =
    "#?RADIANCE\n#File created by Ruzodivoz (R) Z3AZ library\nFORMAT=32-bit_rle_rgbe\n#Timestamp: ";
constexpr uint32_t kMaxExtent = 32767;
constexpr uint32_t kMaxRun = 127;
constexpr uint32_t kMinEncodedWidth = 8;
constexpr size_t kFloatPixelBytes = 16;

// The largest value an RGBE pixel holds: mantissa 255/256 with exponent 127.
// Larger values (and infinities) saturate there instead of overflowing the
// exponent byte.
constexpr float kLargestRgbe = 0x1.FEp126f;

// Pixels whose largest channel is not above 1e-32 are black. The float
// nearest to 1e-32 lies just above the number, so "above 1e-32" is, for
// floats, "at least 1e-32f".
constexpr float kSmallestKept = 1e-32f;
static_assert(double(kSmallestKept) > 1e-32, "1e-32f must be the first float above 1e-32");

float Positive(float c) {
    if (!(c > 0.0f)) return 0.0f;  // negative, zero and NaN
    return c > kLargestRgbe ? kLargestRgbe : c;
}

uint8_t Mantissa(float c, float f) {
    const float v = c * f;
    return v >= 255.0f ? 255 : static_cast<uint8_t>(v);
}

// The first j in [from, limit) with p[j] != p[0], or limit: the length of
// the run that starts at p, at most limit, when p[1 .. from) equal p[0].
// Reads only p[0 .. limit).
inline uint32_t RunEnd(const uint8_t* p, uint32_t limit, uint32_t j = 1) {
#if Z3AZ_RGBE_SSE2
    const __m128i first = _mm_set1_epi8(static_cast<char>(p[0]));
    for (; j + 16 <= limit; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const uint32_t differ = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, first))) ^ 0xFFFFu;
        if (differ) return j + static_cast<uint32_t>(__builtin_ctz(differ));
    }
#endif
    while (j < limit && p[j] == p[0]) ++j;
    return j;
}

// The first j in [from, limit) with p[j] == p[j - 1], or limit: the length
// of a literal group that starts at p and stops before the first pair of
// equal neighbours, when there is none in p[0 .. from). Reads only
// p[0 .. limit).
inline uint32_t FirstEqualPair(const uint8_t* p, uint32_t limit, uint32_t j = 1) {
#if Z3AZ_RGBE_SSE2
    for (; j + 16 <= limit; j += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j - 1));
        const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, before)));
        if (equal) return j + static_cast<uint32_t>(__builtin_ctz(equal));
    }
#endif
    while (j < limit && p[j] != p[j - 1]) ++j;
    return j;
}

class Writer {
public:
    Writer(OutputStream& stream) : stream_(stream) {}

    bool Put(const void* data, uint32_t length) { return SUCCEEDED(stream_.Write(data, length, nullptr)); }
    bool PutText(const char* text) { return Put(text, static_cast<uint32_t>(std::strlen(text))); }

    // One plane of one scanline, width bytes one after another: runs of 2
    // to 127 equal bytes become (128 + count, value); everything else goes
    // in literal groups of up to 127 bytes that stop before the first pair
    // of equal neighbours. Each run is one write of 2 bytes, each literal
    // group a write of its length byte and one of its bytes.
    bool PutPlane(const uint8_t* plane, uint32_t width) {
        uint32_t x = 0;
        while (x < width) {
            const uint32_t limit = width - x < kMaxRun ? width - x : kMaxRun;
            const uint8_t* p = plane + x;
            uint32_t count;  // of the run at x, or 1 when there is none
            uint32_t length = 0;  // of the literal group when there is no run
#if Z3AZ_RGBE_SSE2
            if (limit > 16) {
                // Bit k: p[k + 1] == p[k]. The run at x goes on while the
                // bits are set; a literal group stops at the first set bit.
                const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
                const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                const uint32_t equal = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, here)));
                if (equal & 1) {
                    const uint32_t differ = equal ^ 0xFFFFu;
                    count = differ ? static_cast<uint32_t>(__builtin_ctz(differ)) + 1 : RunEnd(p, limit, 17);
                } else {
                    count = 1;
                    length = equal ? static_cast<uint32_t>(__builtin_ctz(equal)) + 1 : FirstEqualPair(p, limit, 17);
                }
            } else
#endif
            {
                count = RunEnd(p, limit);
                if (count < 2) length = FirstEqualPair(p, limit);
            }
            if (count >= 2) {
                const uint8_t run[2] = {static_cast<uint8_t>(128 + count), p[0]};
                if (!Put(run, 2)) return false;
                x += count;
                continue;
            }
            const uint8_t lengthByte = static_cast<uint8_t>(length);
            if (!Put(&lengthByte, 1) || !Put(p, length)) return false;
            x += length;
        }
        return true;
    }

private:
    OutputStream& stream_;
};

// frexp for the positive normal floats the reduction meets (m above 1e-32
// and at most kLargestRgbe): the mantissa keeps the bits of m with the
// exponent of 0.5, and e is the exponent one above the unbiased one.
inline float SplitNormal(float m, int* e) {
    uint32_t bits;
    std::memcpy(&bits, &m, 4);
    *e = static_cast<int>(bits >> 23) - 126;
    bits = (bits & 0x007FFFFFu) | 0x3F000000u;
    float mantissa;
    std::memcpy(&mantissa, &bits, 4);
    return mantissa;
}

void FloatToRgbe(const float* rgb, uint8_t* rgbe) {
    const float r = Positive(rgb[0]);
    const float g = Positive(rgb[1]);
    const float b = Positive(rgb[2]);
    float m = r > g ? r : g;
    m = m > b ? m : b;
    if (!(m >= kSmallestKept)) {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    int e = 0;
    const float mantissa = SplitNormal(m, &e);
    const float f = mantissa / m * 256.0f;
    rgbe[0] = Mantissa(r, f);
    rgbe[1] = Mantissa(g, f);
    rgbe[2] = Mantissa(b, f);
    rgbe[3] = static_cast<uint8_t>(e + 128);
}

#if Z3AZ_RGBE_SSE2
// Four pixels at once, each with the scalar steps: the same comparisons,
// the same division and products, the same truncation. Gives the four RGBE
// pixels as the bytes of four 32-bit lanes.
inline __m128i Rgbe4(const float* p) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 largest = _mm_set1_ps(kLargestRgbe);
    const __m128 smallest = _mm_set1_ps(kSmallestKept);
    const __m128 k256 = _mm_set1_ps(256.0f);
    const __m128i k255 = _mm_set1_epi32(255);
    __m128 p0 = _mm_loadu_ps(p), p1 = _mm_loadu_ps(p + 4), p2 = _mm_loadu_ps(p + 8), p3 = _mm_loadu_ps(p + 12);
    _MM_TRANSPOSE4_PS(p0, p1, p2, p3);  // p0 = reds, p1 = greens, p2 = blues
    // Positive: not above 0 (NaN too) gives 0, above the largest gives it.
    auto positive = [&](__m128 c) {
        const __m128 kept = _mm_and_ps(_mm_cmpgt_ps(c, zero), c);
        const __m128 over = _mm_cmpgt_ps(kept, largest);
        return _mm_or_ps(_mm_and_ps(over, largest), _mm_andnot_ps(over, kept));
    };
    const __m128 r = positive(p0), g = positive(p1), b = positive(p2);
    // No NaN is left, so the larger-of comparisons are plain maxima.
    const __m128 m = _mm_max_ps(_mm_max_ps(r, g), b);
    const __m128 live = _mm_cmpge_ps(m, smallest);
    const __m128i bits = _mm_castps_si128(m);
    const __m128i exponent = _mm_sub_epi32(_mm_srli_epi32(bits, 23), _mm_set1_epi32(126 - 128));
    const __m128 mantissa = _mm_castsi128_ps(
        _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x007FFFFF)), _mm_set1_epi32(0x3F000000)));
    // Dead lanes divide by 1 instead of by a tiny m; they are zeroed below.
    const __m128 divisor = _mm_or_ps(_mm_and_ps(live, m), _mm_andnot_ps(live, _mm_set1_ps(1.0f)));
    const __m128 f = _mm_mul_ps(_mm_div_ps(mantissa, divisor), k256);
    // v >= 255 gives 255; below, the truncation (v is not negative).
    auto code = [&](__m128 c) {
        const __m128 v = _mm_mul_ps(c, f);
        const __m128 big = _mm_cmpge_ps(v, _mm_set1_ps(255.0f));
        const __m128i t = _mm_cvttps_epi32(_mm_andnot_ps(big, v));
        return _mm_or_si128(_mm_and_si128(_mm_castps_si128(big), k255), t);
    };
    const __m128i out = _mm_or_si128(
        _mm_or_si128(code(r), _mm_slli_epi32(code(g), 8)),
        _mm_or_si128(_mm_slli_epi32(code(b), 16), _mm_slli_epi32(_mm_and_si128(exponent, k255), 24)));
    return _mm_and_si128(out, _mm_castps_si128(live));
}

void RgbeRowSse2(const uint8_t* floats, uint8_t* rgbe, uint32_t width) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const float* p = reinterpret_cast<const float*>(floats + static_cast<size_t>(x) * kFloatPixelBytes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(rgbe + static_cast<size_t>(x) * 4), Rgbe4(p));
    }
    RgbeRowPortable(floats + static_cast<size_t>(x) * kFloatPixelBytes, rgbe + static_cast<size_t>(x) * 4,
                    width - x);
}

void RgbePlanesSse2(const uint8_t* floats, uint8_t* planes, uint32_t width) {
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const float* p = reinterpret_cast<const float*>(floats + static_cast<size_t>(x) * kFloatPixelBytes);
        // r0 g0 b0 e0 r1 ... e3 -> r0 r1 r2 r3 g0 ... e3 in two byte interleaves.
        const __m128i v = Rgbe4(p);
        const __m128i half = _mm_unpacklo_epi8(v, _mm_srli_si128(v, 8));
        const __m128i planar = _mm_unpacklo_epi8(half, _mm_srli_si128(half, 8));
        for (uint32_t c = 0; c < 4; ++c) {
            const uint32_t four = static_cast<uint32_t>(_mm_cvtsi128_si32(
                c == 0 ? planar : c == 1 ? _mm_srli_si128(planar, 4) : c == 2 ? _mm_srli_si128(planar, 8)
                                                                             : _mm_srli_si128(planar, 12)));
            std::memcpy(planes + static_cast<size_t>(c) * width + x, &four, 4);
        }
    }
    for (; x < width; ++x) {
        float rgb[3];
        uint8_t rgbe[4];
        std::memcpy(rgb, floats + static_cast<size_t>(x) * kFloatPixelBytes, sizeof(rgb));
        FloatToRgbe(rgb, rgbe);
        for (uint32_t c = 0; c < 4; ++c) planes[static_cast<size_t>(c) * width + x] = rgbe[c];
    }
}
#endif

}  // namespace

void RgbeRowPortable(const uint8_t* floats, uint8_t* rgbe, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        float rgb[3];
        std::memcpy(rgb, floats + static_cast<size_t>(x) * kFloatPixelBytes, sizeof(rgb));
        FloatToRgbe(rgb, rgbe + static_cast<size_t>(x) * 4);
    }
}

void RgbePlanesPortable(const uint8_t* floats, uint8_t* planes, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x) {
        float rgb[3];
        uint8_t rgbe[4];
        std::memcpy(rgb, floats + static_cast<size_t>(x) * kFloatPixelBytes, sizeof(rgb));
        FloatToRgbe(rgb, rgbe);
        for (uint32_t c = 0; c < 4; ++c) planes[static_cast<size_t>(c) * width + x] = rgbe[c];
    }
}

RgbePlanesRoutine SimdRgbePlanes() {
#if Z3AZ_RGBE_SSE2
    return RgbePlanesSse2;
#else
    return nullptr;
#endif
}

RgbeRowRoutine SimdRgbeRow() {
#if Z3AZ_RGBE_SSE2
    return RgbeRowSse2;
#else
    return nullptr;
#endif
}

HRESULT WriteHdr(const ImageLayer& layer, OutputStream& stream) {
    const uint32_t width = layer.width;
    const uint32_t height = layer.height;
    if (width > kMaxExtent || height > kMaxExtent) return E_FAIL;

    // 32767 x 32767 x 4 still fits 32 bits; the product is formed in size_t.
    const size_t pictureBytes = static_cast<size_t>(width) * height * 4;
    uint8_t* picture = static_cast<uint8_t*>(Allocate(pictureBytes));
    if (!picture) return E_OUTOFMEMORY;

    Writer out(stream);
    bool ok = out.PutText(kHeaderText);
    if (ok) {
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        char text[32];
        std::snprintf(text, sizeof(text), "%02u:%02u:%02u", unsigned{now.wHour},
                      unsigned{now.wMinute}, unsigned{now.wSecond});
        ok = out.PutText(text) && out.PutText(" ");
        if (ok) {
            std::snprintf(text, sizeof(text), "%02u/%02u/%02u", unsigned{now.wMonth},
                          unsigned{now.wDay}, unsigned{now.wYear % 100u});
            ok = out.PutText(text) && out.PutText("\n\n");
        }
    }
    if (ok) {
        char resolution[256];
        std::snprintf(resolution, sizeof(resolution), "-Y %u +X %u\n", height, width);
        ok = out.PutText(resolution);
    }

    if (ok) {
        const uint8_t* origin = static_cast<const uint8_t*>(layer.bits) +
                                static_cast<size_t>(layer.box.front) * layer.slicePitch +
                                static_cast<size_t>(layer.box.top) * layer.rowPitch +
                                static_cast<size_t>(layer.box.left) * kFloatPixelBytes;
        // A row of the picture holds the row's RGBE pixels for a flat
        // scanline, and its four planes one after another for an encoded one.
        const RgbeRowRoutine simdRow = SimdRgbeRow();
        const RgbeRowRoutine reduceRow = simdRow ? simdRow : RgbeRowPortable;
        const RgbePlanesRoutine simdPlanes = SimdRgbePlanes();
        const RgbePlanesRoutine reducePlanes = simdPlanes ? simdPlanes : RgbePlanesPortable;
        const bool flat = width < kMinEncodedWidth;
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = origin + static_cast<size_t>(y) * layer.rowPitch;
            uint8_t* into = picture + static_cast<size_t>(y) * width * 4;
            if (flat) reduceRow(row, into, width);
            else reducePlanes(row, into, width);
        }
    }

    // Each scanline: its start marker, then the four planes. Radiance
    // readers take a scanline narrower than 8 pixels as flat RGBE pixels
    // (the run-length form is defined from 8 to 32767 only), so such
    // scanlines are written flat; encoding them would make every reader see
    // different pixels.
    const bool flat = width > 0 && width < kMinEncodedWidth;
    for (uint32_t y = 0; ok && y < height; ++y) {
        const uint8_t* pixels = picture + static_cast<size_t>(y) * width * 4;
        if (flat) {
            ok = out.Put(pixels, width * 4);
            continue;
        }
        const uint8_t start[4] = {2, 2, static_cast<uint8_t>(width >> 8),
                                  static_cast<uint8_t>(width & 0xFF)};
        ok = out.Put(start, 4);
        for (uint32_t c = 0; ok && c < 4; ++c) ok = out.PutPlane(pixels + static_cast<size_t>(c) * width, width);
    }

    Free(picture);
    return ok ? S_OK : E_FAIL;
}

}  // namespace z3az
