// Interim transform engine: a plain iterative radix-2 transform behind the plan interface, so
// that the stages can be built and checked while the table-driven split-radix engine is written.

#include "fft/transform_plan.h"

#include <cmath>
#include <utility>

namespace trivox {
namespace {

constexpr double kPi = 3.141592653589793;

// In-place forward complex transform (positive exponent) of n interleaved values.
void InterimComplexForward(int n, double* a, const std::vector<double>& cos_table,
                           const std::vector<double>& sin_table) {
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
  }
  for (int len = 2; len <= n; len <<= 1) {
    const int step = n / len;
    for (int start = 0; start < n; start += len) {
      for (int k = 0; k < len / 2; ++k) {
        const double wr = cos_table[k * step];
        const double wi = sin_table[k * step];
        double* u = a + 2 * (start + k);
        double* v = a + 2 * (start + k + len / 2);
        const double vr = v[0] * wr - v[1] * wi;
        const double vi = v[0] * wi + v[1] * wr;
        v[0] = u[0] - vr;
        v[1] = u[1] - vi;
        u[0] += vr;
        u[1] += vi;
      }
    }
  }
}

TransformPlan MakePlan(int n, int direction, size_t work_size, int complex_points) {
  TransformPlan plan;
  plan.size = n;
  plan.direction = direction;
  plan.flags = 3;
  plan.work.assign(work_size, 0.0);
  plan.index_table.assign(static_cast<std::size_t>(n), 0);
  plan.twiddle_table.assign(static_cast<std::size_t>(2 * complex_points), 0.0);
  for (int k = 0; k < complex_points; ++k) {
    plan.twiddle_table[k] = std::cos(2.0 * kPi * k / complex_points);
    plan.twiddle_table[complex_points + k] = std::sin(2.0 * kPi * k / complex_points);
  }
  return plan;
}

void ComplexForwardWithPlan(TransformPlan& plan, int n, double* a) {
  std::vector<double> c(plan.twiddle_table.begin(), plan.twiddle_table.begin() + n);
  std::vector<double> s(plan.twiddle_table.begin() + n, plan.twiddle_table.begin() + 2 * n);
  InterimComplexForward(n, a, c, s);
}

}  // namespace

TransformPlan PlanComplexTransform(int n, const ComplexValue* complex_input,
                                   ComplexValue* complex_output) {
  TransformPlan plan = MakePlan(n, kForwardDirection, 2 * static_cast<std::size_t>(n), n);
  plan.complex_input = complex_input;
  plan.complex_output = complex_output;
  return plan;
}

TransformPlan PlanRealToComplexTransform(int n, const double* real_input,
                                         ComplexValue* complex_output) {
  TransformPlan plan = MakePlan(n, kForwardDirection, 2 * static_cast<std::size_t>(n), n);
  plan.real_input = real_input;
  plan.complex_output = complex_output;
  return plan;
}

TransformPlan PlanComplexToRealTransform(int n, const ComplexValue* complex_input,
                                         double* real_output) {
  TransformPlan plan = MakePlan(n, kBackwardDirection, 2 * static_cast<std::size_t>(n), n);
  plan.complex_input = complex_input;
  plan.real_output = real_output;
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
    for (int j = 0; j < n; ++j) {
      a[2 * j] = plan.complex_input[j].re;
      a[2 * j + 1] = plan.complex_input[j].im;
    }
    ComplexForwardWithPlan(plan, n, a);
    for (int k = 0; k < n; ++k) plan.complex_output[k] = ComplexValue{a[2 * k], a[2 * k + 1]};
    return;
  }
  for (int j = 0; j < n; ++j) {
    a[2 * j] = plan.real_input[j];
    a[2 * j + 1] = 0.0;
  }
  ComplexForwardWithPlan(plan, n, a);
  for (int k = 0; k <= n / 2; ++k) plan.complex_output[k] = ComplexValue{a[2 * k], a[2 * k + 1]};
  plan.complex_output[0].im = 0.0;
  plan.complex_output[n / 2].im = 0.0;
}

void RunBackwardTransform(TransformPlan& plan) {
  const int n = plan.size;
  double* a = plan.work.data();
  // Backward transform of the Hermitian extension: conjugate, forward transform, conjugate.
  for (int k = 0; k <= n / 2; ++k) {
    a[2 * k] = plan.complex_input[k].re;
    a[2 * k + 1] = -plan.complex_input[k].im;
  }
  a[1] = 0.0;
  a[2 * (n / 2) + 1] = 0.0;
  for (int k = n / 2 + 1; k < n; ++k) {
    a[2 * k] = plan.complex_input[n - k].re;
    a[2 * k + 1] = plan.complex_input[n - k].im;
  }
  ComplexForwardWithPlan(plan, n, a);
  for (int j = 0; j < n; ++j) plan.real_output[j] = a[2 * j];
}

void ReleaseTransformPlan(TransformPlan& plan) {
  std::vector<double>().swap(plan.work);
  std::vector<int32_t>().swap(plan.index_table);
  std::vector<double>().swap(plan.twiddle_table);
  plan = TransformPlan{};
}

}  // namespace trivox
