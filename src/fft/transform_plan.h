#pragma once
// Power-of-two discrete Fourier transforms bound to caller-owned arrays.
//
// Sign and scaling: the forward transform uses the positive exponent,
//   X[k] = sum_j x[j] * exp(+2*pi*i*j*k/n),
// the backward transform the negative one. Neither direction scales, so a forward transform
// followed by a backward one multiplies by n. A real-to-complex result has n/2 + 1 bins whose
// bins 0 and n/2 have an imaginary part of exactly 0.0; a complex-to-real transform reads only
// bins 0 ... n/2 and ignores the imaginary parts of bins 0 and n/2. Inputs are never modified.
//
// Thread safety: a plan owns a scratch buffer that every execution rewrites, so one plan is
// executed by one caller at a time. Plans that share no arrays are independent.

#include <cstdint>
#include <vector>

namespace trivox {

// One complex value: the real part followed by the imaginary part, so an array of them is the
// interleaved layout (re, im, re, im, ...) that the transform engine works on.
struct ComplexValue {
  double re;
  double im;
};

inline constexpr int kForwardDirection = 1;
inline constexpr int kBackwardDirection = 2;

// A transform length and direction bound to the caller's input and output arrays, with the tables
// and the scratch buffer the engine needs. The caller's arrays are held by pointer and must
// outlive every execution.
struct TransformPlan {
  int32_t size = 0;       // n: complex values of a complex plan, real samples of a real plan
  int32_t direction = 0;  // kForwardDirection or kBackwardDirection
  int32_t flags = 0;      // always 3; nothing reads it
  const ComplexValue* complex_input = nullptr;
  const double* real_input = nullptr;
  ComplexValue* complex_output = nullptr;
  double* real_output = nullptr;
  std::vector<double> work;           // 2n doubles (complex plan) or n doubles (real plan)
  std::vector<int32_t> index_table;   // n entries: header words, then bit-reversal offsets
  std::vector<double> twiddle_table;  // twiddles, the real-transform table, spread factors
};

// Forward complex plan of n points (n a power of two, n >= 2): out[k] = sum in[j] e^{+2 pi i jk/n}.
TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output);
// Forward real plan: n real samples in, bins 0 ... n/2 out.
TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output);
// Backward real plan: bins 0 ... n/2 in, n real samples out (unscaled).
TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output);

// Runs the plan in its own direction. No allocation and no trigonometric call.
void RunTransform(TransformPlan& plan);
void RunForwardTransform(TransformPlan& plan);
void RunBackwardTransform(TransformPlan& plan);

// Releases the work buffer, the index table and the twiddle table, in that order, and clears the
// plan; a released plan is not executed again.
void ReleaseTransformPlan(TransformPlan& plan);

}  // namespace trivox
