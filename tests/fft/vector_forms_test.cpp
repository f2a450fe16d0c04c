// The four-double vector forms of the transforms, chosen at run time where the processor has
// them, must give the same bits as the two-double form that every other processor runs, so that
// the whole program's output is the same, bit for bit, on every processor.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "fft/complex_engine.h"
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

// The complex engine's three directions at one length of `length` doubles, each once into a
// separate output (where the leaf kernels write the values to their places) and once with the work
// array as the output (where a permutation follows), from seeded random values.
std::vector<std::vector<double>> RunEngineDirections(int length) {
  const int nw = length / 4;
  std::vector<int32_t> index_table(static_cast<std::size_t>(length / 2) + 2);
  std::vector<double> twiddle(static_cast<std::size_t>(detail::TwiddleTableDoubles(nw)));
  detail::BuildTwiddleTable(nw, index_table.data(), twiddle.data());
  std::mt19937 rng(length);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> input(static_cast<std::size_t>(length));
  for (double& v : input) v = u(rng);
  using EngineCall =
      void (*)(int, const double*, double*, double*, const int32_t*, int, const double*);
  const EngineCall calls[] = {detail::TransformComplexForward, detail::TransformComplexBackward,
                              detail::TransformComplexBackwardDoubled};
  std::vector<std::vector<double>> outputs;
  for (EngineCall call : calls) {
    std::vector<double> work(input.size()), separate(input.size()), in_work(input.size());
    call(length, input.data(), work.data(), separate.data(), index_table.data(), nw,
         twiddle.data());
    call(length, input.data(), in_work.data(), in_work.data(), index_table.data(), nw,
         twiddle.data());
    outputs.push_back(separate);
    outputs.push_back(in_work);
  }
  return outputs;
}

#if defined(TRIVOX_WIDE_VECTORS)
// Every length from 2 to 65536 complex values (4 to 131072 doubles), forward, backward and
// doubled backward: the four-double forms pair up leaf blocks and passes in their own order, and
// each value must still come out with the bits of the two-double form.
TEST(VectorFormsTest, EngineDirectionsGiveTheBitsOfTheTwoDoubleForm) {
  bool& wide = detail::complex_ops::WideVectorsEnabled();
  if (!wide) GTEST_SKIP() << "the processor has no four-double vectors";
  const char* const names[] = {
      "forward into another array",          "forward in the work array",
      "backward into another array",         "backward in the work array",
      "doubled backward into another array", "doubled backward in the work array"};
  for (int length = 4; length <= (1 << 17); length *= 2) {
    const std::vector<std::vector<double>> with_wide = RunEngineDirections(length);
    wide = false;
    const std::vector<std::vector<double>> without = RunEngineDirections(length);
    wide = true;
    for (std::size_t i = 0; i < with_wide.size(); ++i) {
      EXPECT_TRUE(SameBits(with_wide[i], without[i])) << names[i] << ", " << length << " doubles";
    }
  }
}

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
