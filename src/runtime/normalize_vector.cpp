#include "runtime/normalize_vector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "runtime/inv_sqrt.h"

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define Z3AZ_HAVE_RSQRT 1
#endif

namespace z3az {
namespace {

// The processor's reciprocal square root estimate (about 12 bits).
inline float RsqrtEstimate(float d) {
#if Z3AZ_HAVE_RSQRT
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(d)));
#else
    // Without the instruction: the exact value cut to a 12-bit mantissa.
    const float exact = 1.0f / std::sqrt(d);
    uint32_t b;
    std::memcpy(&b, &exact, 4);
    b &= 0xFFFFF800u;
    float e;
    std::memcpy(&e, &b, 4);
    return e;
#endif
}

#if defined(__SIZEOF_INT128__)
// The sum of squares "in extended precision" is defined by the x87 unit's
// 64-bit significand: q = round(round(x² + y²) + z²), each rounding to
// nearest even at 64 bits. long double is that format only on x86 (ARM64
// has a 113-bit one, other compilers a 53-bit one), so the sum is made here
// in integers, the same on every processor. The squares of floats are exact
// in 48 bits and far inside the format's exponent range, so the only
// roundings are the two additions and the final ones to float.
struct Extended80 {
    uint64_t significand = 0;  // 0, or with bit 63 set
    int exponent = 0;          // value = significand * 2^exponent
};

// x² exactly, for finite x.
Extended80 SquareExact(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    const uint32_t biased = (b >> 23) & 0xFF;
    uint64_t m = b & 0x7FFFFFu;
    int e = -149;
    if (biased != 0) {
        m |= 0x800000u;
        e = static_cast<int>(biased) - 150;
    }
    Extended80 r;
    if (m == 0) return r;
    uint64_t square = m * m;  // below 2^48
    const int shift = std::countl_zero(square);
    r.significand = square << shift;
    r.exponent = 2 * e - shift;
    return r;
}

// a + b for a, b >= 0, rounded to nearest even at 64 bits.
Extended80 AddExtended(Extended80 a, Extended80 b) {
    if (b.significand == 0) return a;
    if (a.significand == 0) return b;
    if (a.exponent < b.exponent) std::swap(a, b);
    // a's significand at bits 63..126, b's aligned below it; what falls off
    // the bottom only counts as "something below".
    const unsigned __int128 wideA = static_cast<unsigned __int128>(a.significand) << 63;
    const unsigned __int128 wideB = static_cast<unsigned __int128>(b.significand) << 63;
    const int distance = a.exponent - b.exponent;
    unsigned __int128 aligned = 0;
    bool sticky = false;
    if (distance >= 127) {
        sticky = true;
    } else {
        aligned = wideB >> distance;
        sticky = distance > 0 && (wideB & ((static_cast<unsigned __int128>(1) << distance) - 1)) != 0;
    }
    const unsigned __int128 sum = wideA + aligned;  // below 2^128
    const int top = (sum >> 127) != 0 ? 127 : 126;
    const int drop = top - 63;
    uint64_t kept = static_cast<uint64_t>(sum >> drop);
    const unsigned __int128 rest = sum & ((static_cast<unsigned __int128>(1) << drop) - 1);
    const unsigned __int128 half = static_cast<unsigned __int128>(1) << (drop - 1);
    int exponent = a.exponent - 63 + drop;
    if (rest > half || (rest == half && (sticky || (kept & 1) != 0))) {
        if (++kept == 0) {
            kept = uint64_t{1} << 63;
            ++exponent;
        }
    }
    return {kept, exponent};
}

// magnitude * 2^exponent to the nearest float (ties to even), with sign.
float RoundToFloat(unsigned __int128 magnitude, int exponent, bool negative) {
    if (magnitude == 0) return negative ? -0.0f : 0.0f;
    const uint64_t upper = static_cast<uint64_t>(magnitude >> 64);
    const int hi = upper != 0 ? 127 - std::countl_zero(upper)
                              : 63 - std::countl_zero(static_cast<uint64_t>(magnitude));
    const int lead = hi + exponent;  // exponent of the leading bit
    if (lead >= 128) return negative ? -HUGE_VALF : HUGE_VALF;
    const int lsb = std::max(lead - 23, -149);  // exponent of the float's last bit
    const int drop = lsb - exponent;
    uint64_t kept;
    if (drop <= 0) {
        kept = static_cast<uint64_t>(magnitude) << -drop;  // at most 24 bits
    } else if (drop > 128) {
        kept = 0;  // below half the smallest denormal
    } else {
        const unsigned __int128 one = 1;
        kept = drop == 128 ? 0 : static_cast<uint64_t>(magnitude >> drop);
        const unsigned __int128 rest = drop == 128 ? magnitude : magnitude & ((one << drop) - 1);
        const unsigned __int128 half = one << (drop - 1);
        if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    }
    // kept <= 2^24, so the conversion and the scaling are exact (or overflow).
    const float v = std::ldexp(static_cast<float>(kept), lsb);
    return negative ? -v : v;
}
#endif

inline float* NormalizeByEstimate(float* destination, const float* source) {
    const float x = source[0], y = source[1], z = source[2];
    const float d = x * x + y * y + z * z;
    if (d >= 0x1p-46f) {
        float e = RsqrtEstimate(d);
        e = (3.0f - e * d * e) * (e * 0.5f);
        destination[0] = x * e;
        destination[1] = y * e;
        destination[2] = z * e;
    } else {
        destination[0] = destination[1] = destination[2] = 0.0f;
    }
    return destination;
}

}  // namespace

ExtendedSquaredLength SquaredLengthExtended(float x, float y, float z) {
    ExtendedSquaredLength r;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) {
        // Infinity or NaN: the sum of squares is infinite, or the first NaN
        // component quieted, as x * x + y * y + z * z gives it on x86 and
        // ARM. Spelled out, because which of two NaNs a sum keeps depends on
        // the order the compiler gives the operands of +.
        r.length2 = HUGE_VALF;
        for (const float c : {x, y, z}) {
            if (c != c) {
                r.length2 = std::bit_cast<float>(std::bit_cast<uint32_t>(c) | 0x00400000u);
                break;
            }
        }
        r.nearUnit = false;
        return r;
    }
#if defined(__SIZEOF_INT128__)
    const Extended80 q = AddExtended(AddExtended(SquareExact(x), SquareExact(y)), SquareExact(z));
    r.length2 = RoundToFloat(q.significand, q.exponent, false);
    // q - 1 is exact for q in [0.5, 2] (and the 64-bit unit gives it
    // exactly too); outside that interval it is at least 0.5 in magnitude.
    r.nearUnit = false;
    if (q.significand != 0 && (q.exponent == -64 || q.exponent == -63)) {
        const unsigned __int128 one = static_cast<unsigned __int128>(1) << -q.exponent;
        const unsigned __int128 s = q.significand;
        const bool negative = s < one;
        const float d = RoundToFloat(negative ? one - s : s - one, q.exponent, negative);
        r.nearUnit = std::fabs(d) <= 1.0e-5f;
    }
    return r;
#else
    // The 32-bit x86 build: long double is the x87 unit's 64-bit format,
    // which the integer form above reproduces.
    static_assert(std::numeric_limits<long double>::digits == 64);
    const long double q = static_cast<long double>(x) * x + static_cast<long double>(y) * y +
                          static_cast<long double>(z) * z;
    r.length2 = static_cast<float>(q);
    r.nearUnit = std::fabs(static_cast<float>(q - 1.0L)) <= 1.0e-5f;
    return r;
#endif
}

float* NormalizeVector3Generic(float* destination, const float* source) {
    const float x = source[0], y = source[1], z = source[2];
    const ExtendedSquaredLength q = SquaredLengthExtended(x, y, z);
    if (q.length2 == 0.0f) {
        destination[0] = destination[1] = destination[2] = 0.0f;
        return destination;
    }
    // Already unit length to within 1e-5: keep the vector as it is.
    if (q.nearUnit) {
        if (destination != source) std::memmove(destination, source, 3 * sizeof(float));
        return destination;
    }
    const float f = ApproxInvSqrt(q.length2);
    destination[0] = f * x;
    destination[1] = f * y;
    destination[2] = f * z;
    return destination;
}

float* NormalizeVector3Sse(float* destination, const float* source) {
    return NormalizeByEstimate(destination, source);
}

float* NormalizeVector3Sse2(float* destination, const float* source) {
    return NormalizeByEstimate(destination, source);
}

float* NormalizeVector3ThreeDNow(float* destination, const float* source) {
    const float x = source[0], y = source[1], z = source[2];
    const float d = x * x + y * y + z * z;
    if (d > 0x1p-126f) {
        // The estimate and its iteration steps reach full single precision.
        const float r = static_cast<float>(1.0 / std::sqrt(static_cast<double>(d)));
        destination[0] = x * r;
        destination[1] = y * r;
        destination[2] = z * r;
    } else {
        destination[0] = destination[1] = destination[2] = 0.0f;
    }
    return destination;
}

}  // namespace z3az
