// Plans: one transform length and direction bound to the caller's arrays, with the tables built
// once at planning time and a scratch buffer that every execution transforms in place.

#include "fft/transform_plan.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>

#include "fft/complex_engine.h"
#include "fft/real_transform.h"

namespace trivox {
namespace {

static_assert(sizeof(ComplexValue) == 2 * sizeof(double), "ComplexValue must be interleaved");

// ComplexValue is two doubles, real part first: an array of them is the interleaved layout of the
// engine, which reads the input and writes the output directly.
const double* AsDoubles(const ComplexValue* values) {
  return reinterpret_cast<const double*>(values);
}
double* AsDoubles(ComplexValue* values) { return reinterpret_cast<double*>(values); }

}  // namespace

int CheckedTransformSize(int n) {
  if (n < 2 || n > kMaxTransformSize || (n & (n - 1)) != 0)
    throw std::invalid_argument("a transform plan needs a power-of-two length from 2 to " +
                                std::to_string(kMaxTransformSize) + ", not " + std::to_string(n));
  return n;
}

// Tables of n index entries and at least (5n)/4 doubles, and work_size doubles of scratch.
TransformPlan::TransformPlan(int n, int direction, std::size_t work_size, std::size_t table_size)
    : size_(CheckedTransformSize(n)),
      direction_(direction),
      twiddle_table_(std::max(static_cast<std::size_t>(n) * 5 / 4, table_size)),
      index_table_(static_cast<std::size_t>(n)),
      work_(work_size) {}

// Tables of a real plan: twiddles for its complex stage of n doubles, then the combining factors.
void TransformPlan::BuildRealTables() {
  const int n = size_;
  detail::BuildTwiddleTable(n / 4, index_table_.data(), twiddle_table_.data());
  detail::BuildRealTransformTable(n / 4, index_table_.data(), twiddle_table_.data() + n / 4);
  detail::BuildRealCombineSpread(n, twiddle_table_.data());
}

TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output) {
  TransformPlan plan(
      n, kForwardDirection, 2 * static_cast<std::size_t>(n),
      static_cast<std::size_t>(detail::TwiddleTableDoubles(CheckedTransformSize(n) / 2)));
  plan.complex_input_ = complex_input;
  plan.complex_output_ = complex_output;
  detail::BuildTwiddleTable(n / 2, plan.index_table_.data(), plan.twiddle_table_.data());
  return plan;
}

TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output) {
  TransformPlan plan(
      n, kForwardDirection, static_cast<std::size_t>(n),
      static_cast<std::size_t>(detail::RealTransformTableDoubles(CheckedTransformSize(n))));
  plan.real_input_ = real_input;
  plan.complex_output_ = complex_output;
  plan.BuildRealTables();
  return plan;
}

TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output) {
  TransformPlan plan(
      n, kBackwardDirection, static_cast<std::size_t>(n),
      static_cast<std::size_t>(detail::RealTransformTableDoubles(CheckedTransformSize(n))));
  plan.complex_input_ = complex_input;
  plan.real_output_ = real_output;
  plan.BuildRealTables();
  return plan;
}

void RunTransform(TransformPlan& plan) {
  if (plan.direction() == kForwardDirection) {
    RunForwardTransform(plan);
  } else {
    RunBackwardTransform(plan);
  }
}

void RunForwardTransform(TransformPlan& plan) {
  const int n = plan.size_;
  double* a = plan.work_.data();
  if (plan.complex_input_ != nullptr) {
    detail::TransformComplexForward(2 * n, AsDoubles(plan.complex_input_), a,
                                    AsDoubles(plan.complex_output_), plan.index_table_.data(),
                                    plan.index_table_[0], plan.twiddle_table_.data());
    return;
  }
  // Packed layout: bins 1 ... n/2-1 are already interleaved from double index 2 on, bin 0 holds
  // X[0] and X[n/2] as its two parts.
  ComplexValue* out = plan.complex_output_;
  detail::TransformRealForward(n, plan.real_input_, a, AsDoubles(out), plan.index_table_.data(),
                               plan.twiddle_table_.data());
  out[n / 2] = ComplexValue{out[0].im, 0.0};
  out[0].im = 0.0;
}

// Bins 0 and n/2 go to the first two work entries; the others are read from the input array by
// the transform, which writes the samples straight into the output.
void RunBackwardTransform(TransformPlan& plan) {
  const int n = plan.size_;
  double* a = plan.work_.data();
  const ComplexValue* in = plan.complex_input_;
  a[0] = in[0].re;
  a[1] = in[n / 2].re;
  detail::TransformRealBackward(n, AsDoubles(in), a, plan.real_output_, plan.index_table_.data(),
                                plan.twiddle_table_.data());
}

}  // namespace trivox
