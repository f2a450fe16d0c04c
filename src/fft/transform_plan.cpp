// Plans: one transform length and direction bound to the caller's arrays, with tables built once
// per process and length (or, for long plans, at planning time) and a scratch buffer that every
// execution transforms in place.

#include "fft/transform_plan.h"

#include <algorithm>
#include <atomic>
#include <bit>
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

namespace {

// Tables of n index entries and at least (5n)/4 doubles, built for a complex plan of n points or
// a real plan of n samples (twiddles for its complex stage of n/2 points, then the combining
// factors).
std::unique_ptr<detail::PlanTables> BuildTables(int n, bool real) {
  auto tables = std::make_unique<detail::PlanTables>();
  const auto table_size = static_cast<std::size_t>(real ? detail::RealTransformTableDoubles(n)
                                                        : detail::TwiddleTableDoubles(n / 2));
  tables->twiddle.resize(std::max(static_cast<std::size_t>(n) * 5 / 4, table_size));
  tables->index.resize(static_cast<std::size_t>(n));
  double* twiddle = tables->twiddle.data();
  int32_t* index = tables->index.data();
  if (real) {
    detail::BuildTwiddleTable(n / 4, index, twiddle);
    detail::BuildRealTransformTable(n / 4, index, twiddle + n / 4);
    detail::BuildRealCombineSpread(n, twiddle);
  } else {
    detail::BuildTwiddleTable(n / 2, index, twiddle);
  }
  return tables;
}

// The process's tables by kind (complex, real) and log2 of the length. An entry is set once,
// by whichever thread builds it first (a thread that loses the race drops its copy), and never
// freed: no lock, so a forked child finds none held.
constexpr int kSharedLengths = 17;
static_assert(kLongestSharedTables == 1 << (kSharedLengths - 1), "one entry per length");
std::atomic<const detail::PlanTables*> shared_tables[2][kSharedLengths];

const detail::PlanTables* SharedTables(int n, bool real) {
  const int log2 = std::countr_zero(static_cast<unsigned>(n));
  std::atomic<const detail::PlanTables*>& entry = shared_tables[real ? 1 : 0][log2];
  const detail::PlanTables* tables = entry.load(std::memory_order_acquire);
  if (tables != nullptr) return tables;
  std::unique_ptr<detail::PlanTables> built = BuildTables(n, real);
  if (entry.compare_exchange_strong(tables, built.get(), std::memory_order_acq_rel,
                                    std::memory_order_acquire))
    return built.release();
  return tables;  // another thread's, the same values
}

}  // namespace

TransformPlan::TransformPlan(int n, int direction, bool real, std::size_t work_size)
    : size_(CheckedTransformSize(n)), direction_(direction), work_(work_size) {
  if (n <= kLongestSharedTables) {
    tables_ = SharedTables(n, real);
  } else {
    own_tables_ = BuildTables(n, real);
    tables_ = own_tables_.get();
  }
}

TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output) {
  TransformPlan plan(n, kForwardDirection, false, 2 * static_cast<std::size_t>(n));
  plan.complex_input_ = complex_input;
  plan.complex_output_ = complex_output;
  return plan;
}

TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output) {
  TransformPlan plan(n, kForwardDirection, true, static_cast<std::size_t>(n));
  plan.real_input_ = real_input;
  plan.complex_output_ = complex_output;
  return plan;
}

TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output) {
  TransformPlan plan(n, kBackwardDirection, true, static_cast<std::size_t>(n));
  plan.complex_input_ = complex_input;
  plan.real_output_ = real_output;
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
    const detail::PlanTables& tables = *plan.tables_;
    detail::TransformComplexForward(2 * n, AsDoubles(plan.complex_input_), a,
                                    AsDoubles(plan.complex_output_), tables.index.data(),
                                    tables.index[0], tables.twiddle.data());
    return;
  }
  // Packed layout: bins 1 ... n/2-1 are already interleaved from double index 2 on, bin 0 holds
  // X[0] and X[n/2] as its two parts.
  ComplexValue* out = plan.complex_output_;
  detail::TransformRealForward(n, plan.real_input_, a, AsDoubles(out), plan.tables_->index.data(),
                               plan.tables_->twiddle.data());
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
  detail::TransformRealBackward(n, AsDoubles(in), a, plan.real_output_, plan.tables_->index.data(),
                                plan.tables_->twiddle.data());
}

}  // namespace trivox
