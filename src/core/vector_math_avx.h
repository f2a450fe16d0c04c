#pragma once
// The array transcendentals on SLEEF's four-double AVX forms without fused multiply-add. They
// perform the operations of the two-double SSE2 forms, lane by lane, so they give the same bits;
// vector_math.cpp chooses them once, on processors with AVX. Built with AVX enabled: call them
// only where the processor has it.

namespace trivox::detail {

// As ExpArray, LogArray, CosArray and SinCosArray.
void ExpArrayAvx(const double* x, int n, double* y);
void LogArrayAvx(const double* x, int n, double* y);
void CosArrayAvx(const double* x, int n, double* y);
void SinCosArrayAvx(const double* x, int n, double* sin_x, double* cos_x);

// The two-double SSE2 forms of the same arrays, which the AVX forms use for the elements left
// over and for mixed groups of four.
void ExpArraySse2(const double* x, int n, double* y);
void LogArraySse2(const double* x, int n, double* y);
void CosArraySse2(const double* x, int n, double* y);
void SinCosArraySse2(const double* x, int n, double* sin_x, double* cos_x);

// Whether the four-double forms run: the processor has AVX and the environment variable
// TRIVOX_SSE2_ONLY is unset, empty or "0". Decided at the first call, once per process. The
// transform engine's four-double passes follow the same choice.
bool AvxFormsChosen();

// Whether TRIVOX_SSE2_ONLY asks for the two-double forms everywhere, read once per process.
bool Sse2OnlyRequested();

}  // namespace trivox::detail
