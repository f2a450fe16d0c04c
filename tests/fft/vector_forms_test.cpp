// The four-double vector forms of the transforms, chosen at run time where the processor has
// them, must give the same bits as the two-double form that every other processor runs, so that
// the whole program's output is the same, bit for bit, on every processor.

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "fft/complex_value_ops.h"
#include "fft/transform_plan.h"

namespace trivox {
namespace {

// Outputs of every plan kind at one length, for one choice of vector form.
struct PlanOutputs {
  std::vector<ComplexValue> complex_spectrum, real_spectrum;
  std::vector<double> waveform;
};

PlanOutputs RunAllPlanKinds(int n) {
  std::mt19937 rng(n);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<ComplexValue> complex_input(n), half_spectrum(n / 2 + 1);
  std::vector<double> samples(n);
  for (ComplexValue& v : complex_input) v = ComplexValue{u(rng), u(rng)};
  for (ComplexValue& v : half_spectrum) v = ComplexValue{u(rng), u(rng)};
  for (double& v : samples) v = u(rng);
  PlanOutputs out{std::vector<ComplexValue>(n), std::vector<ComplexValue>(n / 2 + 1),
                  std::vector<double>(n)};
  TransformPlan complex_plan =
      PlanComplexTransform(n, complex_input.data(), out.complex_spectrum.data());
  TransformPlan forward = PlanRealToComplexTransform(n, samples.data(), out.real_spectrum.data());
  TransformPlan backward = PlanComplexToRealTransform(n, half_spectrum.data(), out.waveform.data());
  RunTransform(complex_plan);
  RunTransform(forward);
  RunTransform(backward);
  return out;
}

template <typename T>
bool SameBits(const std::vector<T>& x, const std::vector<T>& y) {
  return x.size() == y.size() && std::memcmp(x.data(), y.data(), sizeof(T) * x.size()) == 0;
}

#if defined(TRIVOX_WIDE_VECTORS)
TEST(VectorFormsTest, FourDoubleFormsGiveTheBitsOfTheTwoDoubleForm) {
  bool& wide = detail::complex_ops::WideVectorsEnabled();
  if (!wide) GTEST_SKIP() << "the processor has no four-double vectors";
  for (int n = 2; n <= 131072; n *= 2) {
    const PlanOutputs with_wide = RunAllPlanKinds(n);
    wide = false;
    const PlanOutputs without = RunAllPlanKinds(n);
    wide = true;
    EXPECT_TRUE(SameBits(with_wide.complex_spectrum, without.complex_spectrum)) << "n = " << n;
    EXPECT_TRUE(SameBits(with_wide.real_spectrum, without.real_spectrum)) << "n = " << n;
    EXPECT_TRUE(SameBits(with_wide.waveform, without.waveform)) << "n = " << n;
  }
}
#endif

}  // namespace
}  // namespace trivox
