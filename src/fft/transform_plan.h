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
//
// Ownership: a plan owns its scratch buffer. Its tables, which no execution changes, are built
// once per process for each kind and length up to kLongestSharedTables and shared by every plan
// of that kind and length, on any thread (so the many plans of a team's threads cost one build
// and one copy in the caches); a longer plan owns tables of its own. The Plan* functions build a
// plan whole, its destructor releases what it owns, and it is move-only: a copy would be bound to
// the same caller arrays and be easy to mistake for a plan of its own. A length that is not a power
// of two from 2 to kMaxTransformSize is refused with std::invalid_argument when the plan is built.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The longest transform a plan is built for.
inline constexpr int kMaxTransformSize = 1 << 30;

// The longest transform whose tables are kept for the process and shared (about 1.3 MB of
// tables for a real and a complex plan of this length together, 2.6 MB for every length up to
// it); longer plans build their own.
inline constexpr int kLongestSharedTables = 1 << 16;

namespace detail {
// The read-only tables of one plan kind and length: twiddles (and, for a real plan, its
// combining factors) and the index table (header words, then bit-reversal offsets).
struct PlanTables {
  std::vector<double> twiddle;
  std::vector<int32_t> index;
};
}  // namespace detail

// n itself when it is a power of two from 2 to kMaxTransformSize; throws std::invalid_argument
// otherwise. Plans and work records check their length with it before they allocate.
int CheckedTransformSize(int n);

class TransformPlan;
TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output);
TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output);
TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output);
void RunForwardTransform(TransformPlan& plan);
void RunBackwardTransform(TransformPlan& plan);

// A transform length and direction bound to the caller's input and output arrays, with the tables
// and the scratch buffer the engine needs. The caller's arrays are held by pointer and must
// outlive every execution.
class TransformPlan {
 public:
  TransformPlan(const TransformPlan&) = delete;
  TransformPlan& operator=(const TransformPlan&) = delete;
  TransformPlan(TransformPlan&&) noexcept = default;
  TransformPlan& operator=(TransformPlan&&) noexcept = default;
  ~TransformPlan() = default;

  int size() const { return size_; }            // n: complex values or real samples
  int direction() const { return direction_; }  // kForwardDirection or kBackwardDirection

 private:
  friend TransformPlan PlanComplexTransform(int, const ComplexValue*, ComplexValue*);
  friend TransformPlan PlanRealToComplexTransform(int, const double*, ComplexValue*);
  friend TransformPlan PlanComplexToRealTransform(int, const ComplexValue*, double*);
  friend void RunForwardTransform(TransformPlan&);
  friend void RunBackwardTransform(TransformPlan&);

  // Takes the tables of its kind and length and allocates work_size doubles of scratch for n
  // points, after checking n.
  TransformPlan(int n, int direction, bool real, std::size_t work_size);

  int32_t size_ = 0;
  int32_t direction_ = 0;
  const ComplexValue* complex_input_ = nullptr;
  const double* real_input_ = nullptr;
  ComplexValue* complex_output_ = nullptr;
  double* real_output_ = nullptr;
  std::unique_ptr<const detail::PlanTables> own_tables_;  // a long plan's; empty when shared
  const detail::PlanTables* tables_ = nullptr;            // shared or own_tables_
  std::vector<double> work_;  // 2n doubles (complex plan) or n doubles (real plan)
};

// The plans (n a power of two, 2 <= n <= kMaxTransformSize, else std::invalid_argument):
// forward complex of n points, out[k] = sum in[j] e^{+2 pi i jk/n} (PlanComplexTransform);
// forward real, n real samples in, bins 0 ... n/2 out (PlanRealToComplexTransform); backward
// real, bins 0 ... n/2 in, n real samples out, unscaled (PlanComplexToRealTransform).

// Runs the plan in its own direction. No allocation and no trigonometric call.
void RunTransform(TransformPlan& plan);

}  // namespace trivox
