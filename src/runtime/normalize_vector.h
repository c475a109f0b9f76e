// Unit-length normalisation of a three-float vector, one routine per
// processor path.
#pragma once

namespace z3az {

// Entry point through the processor dispatch table. destination and source
// hold three floats each and may be the same; returns destination.
float* NormalizeVector3(float* destination, const float* source);

// The squared length x² + y² + z² as the x87 unit sums it (64-bit
// significand, each addition rounded to nearest even), rounded to float, and
// whether that sum minus 1, rounded to float, is at most 1e-5 in magnitude.
// The same bits on every processor: made in integers where long double is
// another format. Components that are infinite or NaN are summed in single
// precision instead.
struct ExtendedSquaredLength {
    float length2 = 0.0f;
    bool nearUnit = false;
};
ExtendedSquaredLength SquaredLengthExtended(float x, float y, float z);

// Sum of squares in extended precision (SquaredLengthExtended); 0 gives (0, 0, 0), a vector whose
// squared length is within 1e-5 of 1 is copied unchanged, others are scaled
// by ApproxInvSqrt of the squared length.
float* NormalizeVector3Generic(float* destination, const float* source);
// Single-precision sum of squares; from 2^-46 up scaled by the reciprocal
// square root estimate refined by one Newton step, below that (0, 0, 0).
// The estimate is the processor's own (rsqrtss): its bits differ between
// processor makers, so these two routines give processor-dependent results.
// Without the instruction (ARM64) the estimate is 1/sqrt cut to 12 bits.
// The registry switch DisablePSGP = 1 pins the portable routine.
float* NormalizeVector3Sse(float* destination, const float* source);
float* NormalizeVector3Sse2(float* destination, const float* source);
// Single-precision sum of squares; above 2^-126 scaled by the reciprocal
// square root at full single precision, otherwise (0, 0, 0).
float* NormalizeVector3ThreeDNow(float* destination, const float* source);

}  // namespace z3az
