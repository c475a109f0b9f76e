// The portable NormalizeVector3 sums its squares as the x87 unit does (64-bit
// significand). Off x86 that sum is made in integers; these tests hold the
// integer form to the x87 unit bit for bit where the host has one, and to
// cases worked out by hand everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "runtime/normalize_vector.h"

namespace z3az {
namespace {

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Cases where the two 64-bit roundings give another float than the exact
// sum would, worked out from the rule.
TEST(SquaredLengthExtended, RoundsTwiceAtSixtyFourBitsAsTheX87UnitDoes) {
    // 1 + 2^-24 + 2^-100: the exact sum is above the float midpoint between
    // 1 and 1 + 2^-23, but at 64 bits the 2^-100 is rounded away and the
    // float rounding meets an exact tie, which goes to the even 1.
    EXPECT_EQ(Bits(SquaredLengthExtended(1.0f, 0x1p-12f, 0x1p-50f).length2), Bits(1.0f));
    // The second square alone decides nothing: 1 + 2^-64 is a 64-bit tie,
    // rounded to the even 1; then 2^-64 more is another tie, kept even.
    EXPECT_EQ(Bits(SquaredLengthExtended(1.0f, 0x1p-32f, 0x1p-32f).length2), Bits(1.0f));
    // A sum that needs no rounding keeps every bit.
    EXPECT_EQ(Bits(SquaredLengthExtended(3.0f, 4.0f, 12.0f).length2), Bits(169.0f));
    // Squares below the smallest float still add up to a float.
    EXPECT_EQ(Bits(SquaredLengthExtended(0x1p-75f, 0x1p-75f, 0.0f).length2), Bits(0x1p-149f));
    EXPECT_EQ(Bits(SquaredLengthExtended(0x1p-76f, 0.0f, 0.0f).length2), Bits(0.0f));
    // Overflow of the float, not of the sum.
    EXPECT_EQ(SquaredLengthExtended(0x1p64f, 0.0f, 0.0f).length2, HUGE_VALF);
}

TEST(SquaredLengthExtended, NearUnitIsTheDifferenceFromOneRoundedToFloat) {
    EXPECT_TRUE(SquaredLengthExtended(0.6f, 0.8f, 0.0f).nearUnit);
    EXPECT_TRUE(SquaredLengthExtended(1.000004f, 0.0f, 0.0f).nearUnit);
    EXPECT_FALSE(SquaredLengthExtended(1.00001f, 0.0f, 0.0f).nearUnit);  // 2.0e-5 away
    EXPECT_TRUE(SquaredLengthExtended(0.999996f, 0.0f, 0.0f).nearUnit);
    EXPECT_FALSE(SquaredLengthExtended(0.99999f, 0.0f, 0.0f).nearUnit);
    EXPECT_FALSE(SquaredLengthExtended(2.0f, 0.0f, 0.0f).nearUnit);
    EXPECT_FALSE(SquaredLengthExtended(0.0f, 0.0f, 0.0f).nearUnit);
}

TEST(SquaredLengthExtended, NonFiniteComponentsSumInSinglePrecision) {
    EXPECT_EQ(SquaredLengthExtended(HUGE_VALF, 1.0f, 0.0f).length2, HUGE_VALF);
    EXPECT_EQ(SquaredLengthExtended(0.0f, -HUGE_VALF, 0.0f).length2, HUGE_VALF);
    const float a = FromBits(0x7FC00001u), b = FromBits(0x7FC12345u);
    EXPECT_EQ(Bits(SquaredLengthExtended(1.0f, a, b).length2), Bits(a));
    EXPECT_FALSE(SquaredLengthExtended(1.0f, a, 0.0f).nearUnit);
}

// Where long double is the x87 format, the integer form gives its bits for
// components of every size, including ones far apart and near one another.
TEST(SquaredLengthExtended, MatchesTheX87UnitOnRandomVectors) {
    if (std::numeric_limits<long double>::digits != 64) {
        GTEST_SKIP() << "long double is not the x87 format here; the hand-worked cases hold";
    }
    std::mt19937 random(18);
    auto component = [&](int centre, int spread) {
        const uint32_t mantissa = random() & 0x7FFFFFu;
        int biased = centre + static_cast<int>(random() % (2 * spread + 1)) - spread;
        biased = biased < 0 ? 0 : (biased > 254 ? 254 : biased);
        return FromBits((random() & 0x80000000u) | (static_cast<uint32_t>(biased) << 23) | mantissa);
    };
    int checked = 0;
    for (int i = 0; i < 600000; ++i) {
        // Alternately: components of any size; a component within a few
        // hundred units of the last place of 1 with two small ones (the
        // near-unit test and its 1e-5 edge); one component with two far
        // smaller ones (the roundings that matter).
        float x, y, z;
        if (i % 3 == 0) {
            x = component(127, 127), y = component(127, 127), z = component(127, 127);
        } else if (i % 3 == 1) {
            x = FromBits(0x3F800000u + (random() % 401) - 200);
            y = component(110, 12), z = component(110, 12);
        } else {
            const int centre = 100 + static_cast<int>(random() % 55);
            x = component(centre, 0), y = component(centre - 12, 12), z = component(centre - 30, 30);
        }
        const long double q = static_cast<long double>(x) * x + static_cast<long double>(y) * y +
                              static_cast<long double>(z) * z;
        const ExtendedSquaredLength got = SquaredLengthExtended(x, y, z);
        const bool nearUnit = std::fabs(static_cast<float>(q - 1.0L)) <= 1.0e-5f;
        ASSERT_EQ(Bits(got.length2), Bits(static_cast<float>(q)))
            << std::hexfloat << x << " " << y << " " << z;
        ASSERT_EQ(got.nearUnit, nearUnit) << std::hexfloat << x << " " << y << " " << z;
        checked += nearUnit;
    }
    EXPECT_GT(checked, 0);  // the near-unit branch was reached
}

}  // namespace
}  // namespace z3az
