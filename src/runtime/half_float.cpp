// Half-float conversions: one scalar rule per direction, and the vector
// forms, which give the scalar results exactly.
#include "runtime/half_float.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <immintrin.h>
#define Z3AZ_HALF_SSE2 1
#endif

namespace z3az {
namespace {

inline uint32_t LoadBits(const float* p) {
    uint32_t b;
    std::memcpy(&b, p, 4);
    return b;
}
inline uint16_t LoadHalf(const uint16_t* p) {
    uint16_t h;
    std::memcpy(&h, p, 2);
    return h;
}
inline void StoreHalf(uint16_t* p, uint16_t h) { std::memcpy(p, &h, 2); }
inline void StoreBits(float* p, uint32_t b) { std::memcpy(p, &b, 4); }

// The largest magnitude that rounds below the saturation point, and 2^-14.
constexpr uint32_t kHalfLimit = 0x47FFEFFFu;
constexpr uint32_t kHalfNormal = 0x38800000u;

inline uint32_t RoundHalfBits(uint32_t t) { return (t + 0xFFFu + ((t >> 13) & 1u)) >> 13; }

inline uint16_t HalfFromBits(uint32_t x) {
    const uint32_t a = x & 0x7FFFFFFFu;
    const uint32_t s = (x >> 16) & 0x8000u;
    if (a > kHalfLimit) return static_cast<uint16_t>(s | 0x7FFFu);
    if (a >= kHalfNormal) return static_cast<uint16_t>(s | RoundHalfBits(a - 0x38000000u));
    const uint32_t k = 113u - (a >> 23);
    const uint32_t t = k > 31 ? 0u : (((a & 0x7FFFFFu) | 0x800000u) >> k);
    return static_cast<uint16_t>(s | RoundHalfBits(t));
}

// The four-wide form of the AMD path: below 2^-14 the value is placed at
// the exponent of 2^-14 by a single-precision addition, which rounds (to
// nearest even) the bits below 2^-37 instead of dropping them.
inline uint16_t HalfFromBitsByAddition(uint32_t x) {
    const uint32_t a = x & 0x7FFFFFFFu;
    const uint32_t s = (x >> 16) & 0x8000u;
    if (a > kHalfLimit) return static_cast<uint16_t>(s | 0x7FFFu);
    if (a >= kHalfNormal) return static_cast<uint16_t>(s | RoundHalfBits(a - 0x38000000u));
    float magnitude;
    std::memcpy(&magnitude, &a, 4);
    volatile float sum = magnitude + 0x1p-14f;  // one single-precision rounding
    const float rounded = sum;
    uint32_t sumBits;
    std::memcpy(&sumBits, &rounded, 4);
    return static_cast<uint16_t>(s | RoundHalfBits(sumBits - kHalfNormal));
}

inline uint32_t FloatBitsFromHalf(uint32_t h) {
    const uint32_t sign = (h & 0x8000u) << 16;
    const uint32_t e = (h >> 10) & 0x1Fu;
    const uint32_t m = h & 0x3FFu;
    if (e != 0) return sign | ((e + 112u) << 23) | (m << 13);
    if (m != 0) {
        // m * 2^-24, normalised: exact in single precision.
        const float v = static_cast<float>(m) * 0x1p-24f;
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return sign | b;
    }
    return sign;
}

void HalvesToFloatsScalar(float* d, const uint16_t* s, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) StoreBits(d + i, FloatBitsFromHalf(LoadHalf(s + i)));
}

#if Z3AZ_HALF_SSE2
// Four halves, zero-extended into 32-bit lanes, to four floats.
inline __m128 HalvesToFloats4(__m128i h) {
    const __m128i magnitude = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(h, _mm_set1_epi32(0x8000)), 16);
    // Normal: re-bias the exponent, widen the mantissa.
    const __m128i normal =
        _mm_add_epi32(_mm_slli_epi32(magnitude, 13), _mm_set1_epi32(112 << 23));
    // Exponent 0: m * 2^-24, exact.
    const __m128 small = _mm_mul_ps(_mm_cvtepi32_ps(magnitude), _mm_set1_ps(0x1p-24f));
    const __m128i isSmall =
        _mm_cmpeq_epi32(_mm_and_si128(h, _mm_set1_epi32(0x7C00)), _mm_setzero_si128());
    const __m128i bits = _mm_or_si128(_mm_and_si128(isSmall, _mm_castps_si128(small)),
                                      _mm_andnot_si128(isSmall, normal));
    return _mm_castsi128_ps(_mm_or_si128(bits, sign));
}

// The rule on four floats, up to the saturation: the magnitude's half bits
// in 32-bit lanes, where every magnitude at or above the saturation point
// (infinities and NaNs too) gives 0x7FFF or more.
//
// Normal halves round a - 0x38000000 at bit 13; halves below 2^-14 round
// t, the magnitude in units of 2^-37 truncated, at bit 13 the same way, so
// one rounding serves both. t comes from a multiplication by 2^37, exact,
// and a truncating conversion, which drops the bits the scalar shift drops;
// denormal floats (t = 0) multiply 0 instead, as a denormal operand takes a
// slow microcode path on many processors. Lanes at or above 2^-14 take the
// other value and ignore what the conversion gave them.
inline __m128i HalfMagnitudes4(__m128i a) {
    const __m128i isNormal = _mm_cmpgt_epi32(a, _mm_set1_epi32(kHalfNormal - 1));
    const __m128i n = _mm_sub_epi32(a, _mm_set1_epi32(0x38000000));
    const __m128i notDenormal = _mm_cmpgt_epi32(a, _mm_set1_epi32(0x007FFFFF));
    const __m128 scaled = _mm_mul_ps(_mm_castsi128_ps(_mm_and_si128(notDenormal, a)), _mm_set1_ps(0x1p37f));
    const __m128i t = _mm_cvttps_epi32(scaled);
    const __m128i v = _mm_or_si128(_mm_and_si128(isNormal, n), _mm_andnot_si128(isNormal, t));
    const __m128i odd = _mm_and_si128(_mm_srli_epi32(v, 13), _mm_set1_epi32(1));
    return _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(v, _mm_set1_epi32(0xFFF)), odd), 13);
}

// Eight floats to eight halves. The magnitudes rise with the input and are
// at most 0x7FFF below the saturation point and at least 0x7FFF from it on
// (up to 0x24000 for a NaN), so the signed saturation of the 32-to-16-bit
// pack is the rule's saturation; the signs are the top bits of the inputs.
inline __m128i FloatsToHalves8(__m128i x0, __m128i x1) {
    const __m128i magnitude = _mm_set1_epi32(0x7FFFFFFF);
    const __m128i r = _mm_packs_epi32(HalfMagnitudes4(_mm_and_si128(x0, magnitude)),
                                      HalfMagnitudes4(_mm_and_si128(x1, magnitude)));
    const __m128i signs = _mm_packs_epi32(_mm_srai_epi32(x0, 16), _mm_srai_epi32(x1, 16));
    return _mm_or_si128(r, _mm_and_si128(signs, _mm_set1_epi16(static_cast<short>(0x8000))));
}

void FloatsToHalvesSse2(uint16_t* destination, const float* source, uint32_t count) {
    for (uint32_t i = 0; i + 8 <= count; i += 8) {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), FloatsToHalves8(x0, x1));
    }
}
#endif

#if Z3AZ_HALF_SSE2 && (defined(__GNUC__) || defined(__clang__))
#define Z3AZ_HALF_AVX2 1
// The eight-float form of the same steps on AVX2 processors: each lane
// computes exactly what a lane of the SSE2 form computes.
__attribute__((target("avx2"))) inline __m256i HalfMagnitudes8(__m256i a) {
    const __m256i isNormal = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(kHalfNormal - 1));
    const __m256i n = _mm256_sub_epi32(a, _mm256_set1_epi32(0x38000000));
    const __m256i notDenormal = _mm256_cmpgt_epi32(a, _mm256_set1_epi32(0x007FFFFF));
    const __m256 scaled =
        _mm256_mul_ps(_mm256_castsi256_ps(_mm256_and_si256(notDenormal, a)), _mm256_set1_ps(0x1p37f));
    const __m256i t = _mm256_cvttps_epi32(scaled);
    const __m256i v = _mm256_blendv_epi8(t, n, isNormal);
    const __m256i odd = _mm256_and_si256(_mm256_srli_epi32(v, 13), _mm256_set1_epi32(1));
    return _mm256_srli_epi32(_mm256_add_epi32(_mm256_add_epi32(v, _mm256_set1_epi32(0xFFF)), odd), 13);
}

__attribute__((target("avx2"))) void FloatsToHalvesAvx2(uint16_t* destination, const float* source,
                                                        uint32_t count) {
    const __m256i magnitude = _mm256_set1_epi32(0x7FFFFFFF);
    const __m256i signBit = _mm256_set1_epi16(static_cast<short>(0x8000));
    for (uint32_t i = 0; i + 16 <= count; i += 16) {
        const __m256i x0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i x1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 8));
        // The packs work in 128-bit halves: 0-3, 8-11, 4-7, 12-15; the
        // permutation puts the four quarters back in order.
        const __m256i r = _mm256_packs_epi32(HalfMagnitudes8(_mm256_and_si256(x0, magnitude)),
                                             HalfMagnitudes8(_mm256_and_si256(x1, magnitude)));
        const __m256i signs = _mm256_packs_epi32(_mm256_srai_epi32(x0, 16), _mm256_srai_epi32(x1, 16));
        const __m256i halves = _mm256_or_si256(r, _mm256_and_si256(signs, signBit));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i),
                            _mm256_permute4x64_epi64(halves, 0xD8));
    }
}
#endif

// The bulk routine: whole groups of 8 (SSE2) or 16 (AVX2) values; the
// rest goes through the scalar rule. Chosen once, on the first call, for
// the processor at hand; every choice gives the same halves.
using BulkToHalves = void (*)(uint16_t*, const float*, uint32_t);
struct BulkChoice {
    BulkToHalves routine;
    uint32_t group;
};

#if Z3AZ_HALF_SSE2
BulkChoice ChooseBulkToHalves() {
#if Z3AZ_HALF_AVX2
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return {FloatsToHalvesAvx2, 16};
#endif
    return {FloatsToHalvesSse2, 8};
}

const BulkChoice& BulkToHalvesRoutine() {
    static const BulkChoice choice = ChooseBulkToHalves();  // made once, whichever thread comes first
    return choice;
}
#endif

}  // namespace

uint16_t* Float32ToFloat16Portable(uint16_t* destination, const float* source, uint32_t count) {
    uint32_t i = 0;
#if Z3AZ_HALF_SSE2
    // Every x86-64 processor has SSE2, so the portable routine uses it too
    // (and AVX2 where the processor has it).
    const BulkChoice& bulk = BulkToHalvesRoutine();
    i = count - count % bulk.group;
    bulk.routine(destination, source, i);
#endif
    for (; i < count; ++i) StoreHalf(destination + i, HalfFromBits(LoadBits(source + i)));
    return destination;
}

bool Float32ToFloat16Groups(uint16_t* destination, const float* source, uint32_t count, uint32_t group) {
#if Z3AZ_HALF_SSE2
    if (group == 8) {
        FloatsToHalvesSse2(destination, source, count - count % 8);
        return true;
    }
#if Z3AZ_HALF_AVX2
    if (group == 16 && BulkToHalvesRoutine().group == 16) {
        FloatsToHalvesAvx2(destination, source, count - count % 16);
        return true;
    }
#endif
#endif
    (void)destination;
    (void)source;
    (void)count;
    (void)group;
    return false;
}

uint16_t* Float32ToFloat16ThreeDNow(uint16_t* destination, const float* source, uint32_t count) {
    const uint32_t groups = count & ~3u;
    for (uint32_t i = 0; i < groups; ++i)
        StoreHalf(destination + i, HalfFromBitsByAddition(LoadBits(source + i)));
    if (groups < count) Float32ToFloat16Portable(destination + groups, source + groups, count - groups);
    return destination;
}

float* Float16ToFloat32Portable(float* destination, const uint16_t* source, uint32_t count) {
    HalvesToFloatsScalar(destination, source, count);
    return destination;
}

float* Float16ToFloat32Sse(float* destination, const uint16_t* source, uint32_t count) {
    uint32_t i = 0;
#if Z3AZ_HALF_SSE2
    for (; i + 4 <= count; i += 4) {
        const __m128i h = _mm_unpacklo_epi16(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(source + i)), _mm_setzero_si128());
        _mm_storeu_ps(destination + i, HalvesToFloats4(h));
    }
#endif
    HalvesToFloatsScalar(destination + i, source + i, count - i);
    return destination;
}

float* Float16ToFloat32Sse2(float* destination, const uint16_t* source, uint32_t count) {
    uint32_t i = 0;
#if Z3AZ_HALF_SSE2
    for (; i + 8 <= count; i += 8) {
        const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i zero = _mm_setzero_si128();
        _mm_storeu_ps(destination + i, HalvesToFloats4(_mm_unpacklo_epi16(h, zero)));
        _mm_storeu_ps(destination + i + 4, HalvesToFloats4(_mm_unpackhi_epi16(h, zero)));
    }
#endif
    HalvesToFloatsScalar(destination + i, source + i, count - i);
    return destination;
}

float* Float16ToFloat32ThreeDNow(float* destination, const uint16_t* source, uint32_t count) {
    // Two at a time, as the 3DNow! registers hold two floats.
    uint32_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint32_t a = FloatBitsFromHalf(LoadHalf(source + i));
        const uint32_t b = FloatBitsFromHalf(LoadHalf(source + i + 1));
        StoreBits(destination + i, a);
        StoreBits(destination + i + 1, b);
    }
    HalvesToFloatsScalar(destination + i, source + i, count - i);
    return destination;
}

}  // namespace z3az
