// Plans: one transform length and direction bound to the caller's arrays, with the tables built
// once at planning time and a scratch buffer that every execution transforms in place.

#include "fft/transform_plan.h"

#include <algorithm>
#include <cstddef>

#include "fft/complex_engine.h"
#include "fft/real_transform.h"

namespace trivox {
namespace {

constexpr int32_t kPlanFlags = 3;
static_assert(sizeof(ComplexValue) == 2 * sizeof(double), "ComplexValue must be interleaved");

// A cleared plan with its own buffers allocated: work_size doubles of scratch, n index entries
// and at least table_size table doubles.
TransformPlan AllocatePlan(int n, int direction, int work_size, int table_size) {
  TransformPlan plan;
  plan.size = n;
  plan.direction = direction;
  plan.flags = kPlanFlags;
  plan.work.resize(static_cast<std::size_t>(work_size));
  plan.index_table.resize(static_cast<std::size_t>(n));
  plan.twiddle_table.resize(static_cast<std::size_t>(std::max((5 * n) / 4, table_size)));
  return plan;
}

// Tables of a real plan: twiddles for its complex stage of n doubles, then the combining factors.
void BuildRealPlanTables(int n, TransformPlan& plan) {
  detail::BuildTwiddleTable(n / 4, plan.index_table.data(), plan.twiddle_table.data());
  detail::BuildRealTransformTable(n / 4, plan.index_table.data(),
                                  plan.twiddle_table.data() + n / 4);
  detail::BuildRealCombineSpread(n, plan.twiddle_table.data());
}

// ComplexValue is two doubles, real part first: an array of them is the interleaved layout of the
// engine, which reads the input and writes the output directly.
const double* AsDoubles(const ComplexValue* values) {
  return reinterpret_cast<const double*>(values);
}
double* AsDoubles(ComplexValue* values) { return reinterpret_cast<double*>(values); }

}  // namespace

TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output) {
  TransformPlan plan =
      AllocatePlan(n, kForwardDirection, 2 * n, detail::TwiddleTableDoubles(n / 2));
  plan.complex_input = complex_input;
  plan.complex_output = complex_output;
  detail::BuildTwiddleTable(n / 2, plan.index_table.data(), plan.twiddle_table.data());
  return plan;
}

TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output) {
  TransformPlan plan = AllocatePlan(n, kForwardDirection, n, detail::RealTransformTableDoubles(n));
  plan.real_input = real_input;
  plan.complex_output = complex_output;
  BuildRealPlanTables(n, plan);
  return plan;
}

TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output) {
  TransformPlan plan = AllocatePlan(n, kBackwardDirection, n, detail::RealTransformTableDoubles(n));
  plan.complex_input = complex_input;
  plan.real_output = real_output;
  BuildRealPlanTables(n, plan);
  return plan;
}

void RunTransform(TransformPlan& plan) {
  if (plan.direction == kForwardDirection) {
    RunForwardTransform(plan);
  } else {
    RunBackwardTransform(plan);
  }
}

void RunForwardTransform(TransformPlan& plan) {
  const int n = plan.size;
  double* a = plan.work.data();
  if (plan.complex_input != nullptr) {
    detail::TransformComplexForward(2 * n, AsDoubles(plan.complex_input), a,
                                    AsDoubles(plan.complex_output), plan.index_table.data(),
                                    plan.index_table[0], plan.twiddle_table.data());
    return;
  }
  // Packed layout: bins 1 ... n/2-1 are already interleaved from double index 2 on, bin 0 holds
  // X[0] and X[n/2] as its two parts.
  ComplexValue* out = plan.complex_output;
  detail::TransformRealForward(n, plan.real_input, a, AsDoubles(out), plan.index_table.data(),
                               plan.twiddle_table.data());
  out[n / 2] = ComplexValue{out[0].im, 0.0};
  out[0].im = 0.0;
}

// Bins 0 and n/2 go to the first two work entries; the others are read from the input array by
// the transform, which writes the samples straight into the output.
void RunBackwardTransform(TransformPlan& plan) {
  const int n = plan.size;
  double* a = plan.work.data();
  const ComplexValue* in = plan.complex_input;
  a[0] = in[0].re;
  a[1] = in[n / 2].re;
  detail::TransformRealBackward(n, AsDoubles(in), a, plan.real_output, plan.index_table.data(),
                                plan.twiddle_table.data());
}

void ReleaseTransformPlan(TransformPlan& plan) {
  std::vector<double>().swap(plan.work);
  std::vector<int32_t>().swap(plan.index_table);
  std::vector<double>().swap(plan.twiddle_table);
  plan = TransformPlan{};
}

}  // namespace trivox
