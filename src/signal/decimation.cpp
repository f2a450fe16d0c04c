// Zero-phase anti-aliasing filter and down-sampling.

#include "signal/decimation.h"

#include <algorithm>
#include <cstddef>
#include <memory>

#include "core/large_buffer.h"

namespace trivox {
namespace {

struct LowpassCoefficients {
  double a1, a2, a3;  // feedback
  double b0, b1;      // feed-forward (b0, b1, b1, b0)
};

// One filter per ratio 2 ... 12, taken from a fixed table rather than designed at run time.
constexpr LowpassCoefficients kLowpassTable[11] = {
    {0.04115673456775719, -0.42599112459189636, 0.041037215479961225, 0.16797464681802227,
     0.5039239404540667},
    {0.9503937898323742, -0.6742914674152679, 0.15412211621346475, 0.07122194517117864,
     0.2136658355135359},
    {1.4499664446880227, -0.9894349708095058, 0.24578252340690215, 0.03671075033932261,
     0.11013225101796784},
    {1.7610939654280557, -1.2554914843859768, 0.3237186507788215, 0.021334858522387423,
     0.06400457556716227},
    {1.971535274951214, -1.4686795689225347, 0.3893908434965701, 0.013469181309343825,
     0.040407543928031475},
    {2.1225239019534703, -1.6395144861046302, 0.44469707800587366, 0.009036688268160842,
     0.027110064804482525},
    {2.2357462340187593, -1.7780899984041358, 0.4915255536596869, 0.006352276340711199,
     0.019056829022133598},
    {2.323600349175958, -1.8921545617463598, 0.5314892813372907, 0.004633116404138937,
     0.013899349212416812},
    {2.3936475118069387, -1.9873904075111861, 0.5658879979027055, 0.0034818622251927556,
     0.010445586675578267},
    {2.450743295230728, -2.06794904601978, 0.595747744383321, 0.0026822508007163792,
     0.008046752402149138},
    {2.4981398605924205, -2.1368928194784025, 0.6218751381622148, 0.0021097275904709,
     0.0063291827714127},
};

// The recursion of one pass, in place, from the state s, in the order of `step` (+1 forwards, -1
// backwards); leaves in s the state after the last sample.
template <int step>
void RunPass(double* v, int64_t m, int r, DecimationFilterState& s) {
  const LowpassCoefficients& c = kLowpassTable[r - 2];
  double w1 = s.w1, w2 = s.w2, w3 = s.w3;
  for (int64_t n = 0; n < m; ++n) {
    const int64_t i = step > 0 ? n : m - 1 - n;
    const double w0 = v[i] + c.a1 * w1 + c.a2 * w2 + c.a3 * w3;
    v[i] = c.b0 * w0 + c.b1 * w1 + c.b1 * w2 + c.b0 * w3;
    w3 = w2;
    w2 = w1;
    w1 = w0;
  }
  s = DecimationFilterState{w1, w2, w3};
}

}  // namespace

void RunDecimationLowpassForward(double* v, int64_t m, int r, DecimationFilterState& state) {
  RunPass<1>(v, m, r, state);
}

void RunDecimationLowpassBackward(double* v, int64_t m, int r, DecimationFilterState& state) {
  RunPass<-1>(v, m, r, state);
}

void DecimateSignal(const double* x, int n, int r, double* y) {
  const LargeBuffer<double> padded =
      MakeLargeBuffer<double>(static_cast<std::size_t>(n + 2 * kDecimationPadding));
  std::copy(x, x + n, padded.get() + kDecimationPadding);
  DecimatePaddedSignal(padded.get(), n, r, y);
}

void DecimatePaddedSignal(double* padded, int n, int r, double* y) {
  const int m = n + 2 * kDecimationPadding;
  const double* x = padded + kDecimationPadding;
  // Point reflection about the first and the last sample.
  for (int j = 1; j <= kDecimationPadding; ++j) padded[kDecimationPadding - j] = 2.0 * x[0] - x[j];
  for (int j = 1; j <= kDecimationPadding; ++j) padded[n + 8 + j] = 2.0 * x[n - 1] - x[n - 1 - j];

  // Forwards, then backwards: no phase shift. Each pass reads a sample before it overwrites it.
  DecimationFilterState forward, backward;
  RunDecimationLowpassForward(padded, m, r, forward);
  RunDecimationLowpassBackward(padded, m, r, backward);

  const int start = n % r;
  for (int j = 0; j <= n / r; ++j) y[j] = padded[start + 8 + j * r];
}

}  // namespace trivox
