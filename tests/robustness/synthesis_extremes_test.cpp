// The synthesis at the extremes that a modification or a feature folder can hand it: F0 values
// scaled down to subnormal numbers stall the phase, so the offset of a pulse, a distance divided
// by the phase step, overflows; aperiodicities of exactly 0 or 1 leave a power share of 0. Every
// output sample must stay finite.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/wav_file.h"
#include "common/test_data.h"
#include "core/gaussian_noise.h"
#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// At 16000 Hz, 4000 Hz is a step of pi/2 per sample and 6000 Hz one of 3 pi/4. Samples 0 ... 2
// climb to 3 pi/2; sample 3 has the given F0; sample 4 wraps the phase past 2 pi, so sample 3
// carries a pulse whose offset divides -pi/2 by sample 3's step.
TEST(SynthesisExtremes, StalledPhaseStepGivesAFiniteOffset) {
  const double cases[] = {0.0, 1e-310, std::numeric_limits<double>::denorm_min()};
  for (const double stalled_f0 : cases) {
    SCOPED_TRACE(stalled_f0);
    const int fs = 16000;
    const std::vector<double> f0 = {4000.0, 4000.0, 4000.0, stalled_f0, 6000.0, 6000.0};
    std::vector<double> times(f0.size());
    for (size_t i = 0; i < f0.size(); ++i) times[i] = static_cast<double>(i) / fs;
    std::vector<double> pulse_time(f0.size()), pulse_offset(f0.size());
    std::vector<int32_t> pulse_index(f0.size());
    const int count = DetectPulses(f0.data(), times.data(), static_cast<int>(f0.size()), fs,
                                   pulse_time.data(), pulse_index.data(), pulse_offset.data());
    ASSERT_GE(count, 1);
    EXPECT_EQ(pulse_index[0], 3);
    // The quotient -(pi/2) / step is not finite for these steps: the pulse sits on its sample.
    EXPECT_EQ(pulse_offset[0], 0.0);
  }
}

class PulseResponseDelay : public ::testing::Test {
 protected:
  static constexpr int kFftSize = 1024;
  static constexpr int kBins = kFftSize / 2 + 1;

  void SetUp() override {
    for (int i = 0; i < 2; ++i) {
      spectrum_[i].assign(kBins, 0.0);
      aperiodicity_[i].assign(kBins, 0.01);
      for (int k = 0; k < kBins; ++k) spectrum_[i][k] = 1e-3 / (1.0 + 0.01 * k);
    }
  }

  // A voiced pulse between the two frames with the given offset, from the noise generator's seeds.
  std::vector<double> Response(double offset) {
    const double* sp[2] = {spectrum_[0].data(), spectrum_[1].data()};
    const double* ap[2] = {aperiodicity_[0].data(), aperiodicity_[1].data()};
    std::vector<double> response(kFftSize);
    NoiseGenerator noise;
    BuildPulseResponse(80, sp, kFftSize, ap, 2, forward_, inverse_, min_phase_, scratch_,
                       response.data(), 1.0, 5.0, 0.002, offset, noise);
    return response;
  }

  std::vector<double> spectrum_[2], aperiodicity_[2];
  ForwardFftWork forward_{kFftSize};
  InverseFftWork inverse_{kFftSize};
  MinimumPhaseWork min_phase_{kFftSize};
  PulseResponseScratch scratch_{kFftSize};
};

// Offsets so large that k * 2 pi * offset overflows; without the reduction the ramp is infinite
// and its cosine not a number.
TEST_F(PulseResponseDelay, HugeOffsetsGiveFiniteResponses) {
  for (const double offset : {-1e307, 1e307, -std::numeric_limits<double>::max()}) {
    SCOPED_TRACE(offset);
    const std::vector<double> r = Response(offset);
    for (int i = 0; i < kFftSize; ++i) ASSERT_TRUE(std::isfinite(r[i])) << i;
  }
}

// A feature folder may hold aperiodicities of exactly 0 or 1: one of the two power shares is then
// 0, whose logarithm is minus infinity, and the minimum-phase response of it is not a number.
TEST_F(PulseResponseDelay, ZeroPowerSharesGiveFiniteResponses) {
  for (const double ap : {0.0, 1.0, 1e-300}) {
    SCOPED_TRACE(ap);
    for (auto& row : aperiodicity_) row.assign(kBins, ap);
    const std::vector<double> r = Response(-0.3);
    for (int i = 0; i < kFftSize; ++i) ASSERT_TRUE(std::isfinite(r[i])) << i;
  }
}

// The transform is circular: a delay of d + 3 fft_size samples is the delay of d. The offsets
// differ from -0.3 by the rounding of -3072.3 (below 1e-12 samples), so the responses agree to
// about that fraction of their peak.
TEST_F(PulseResponseDelay, DelayActsModuloTheTransformLength) {
  const std::vector<double> a = Response(-0.3);
  const std::vector<double> b = Response(-0.3 - 3.0 * kFftSize);
  double peak = 0.0;
  for (double v : a) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.0);
  for (int i = 0; i < kFftSize; ++i) EXPECT_NEAR(a[i], b[i], 1e-9 * peak) << i;
}

// Envelopes that pass validation (finite and above 0) down to the smallest subnormal power, with
// aperiodicities from 0 to 1, on a contour that switches between voiced frames of changing F0 and
// unvoiced ones, so that pulses fall at every fraction of a frame. Interpolating the smallest
// subnormal power halfway between two frames rounds it to 0, whose logarithm is minus infinity:
// before the fix the unvoiced pulses there filled whole responses with NaN.
TEST(SynthesisExtremes, SubnormalEnvelopesGiveFiniteSamples) {
  constexpr int kFrames = 400;
  constexpr int kFftSize = 1024;
  for (const double power :
       {std::numeric_limits<double>::denorm_min(), 1e-310, std::numeric_limits<double>::min()}) {
    for (const double ap : {0.0, 0.5, 1.0}) {
      char trace[64];
      std::snprintf(trace, sizeof(trace), "power %g, aperiodicity %g", power, ap);
      SCOPED_TRACE(trace);
      Features f;
      f.sampling_frequency_hz = 16000;
      f.fft_size = kFftSize;
      f.input_length = (kFrames - 1) * 80 + 1;
      for (int i = 0; i < kFrames; ++i) {
        f.time_axis_s.push_back(i * 0.005);
        f.f0_hz.push_back(i % 5 < 2 ? 0.0 : 90.0 + 1.37 * i);
      }
      f.spectrogram = Matrix(kFrames, kFftSize / 2 + 1, power);
      f.aperiodicity = Matrix(kFrames, kFftSize / 2 + 1, ap);
      const std::vector<double> y = Synthesize(f);
      ASSERT_EQ(y.size(), static_cast<size_t>(f.input_length));
      int non_finite = 0;
      for (double v : y) non_finite += std::isfinite(v) ? 0 : 1;
      EXPECT_EQ(non_finite, 0);
    }
  }
}

// The bundled recording with an F0 ratio of 1e-320 (which trivox accepts): the voiced F0 becomes
// subnormal, and one pulse at a voicing boundary, near 6.35 s, used to fill 1024 samples with
// NaN (silence in the written file).
TEST(SynthesisExtremes, SubnormalF0RatioOnTheBundledRecording) {
  const std::string path = testing::ExampleRecordingPath();
  int fs = 0, bits = 0, length = 0;
  const std::optional<std::vector<double>> x = ReadWaveFile(path.c_str(), fs, bits, length);
  ASSERT_TRUE(x.has_value());
  Features features = Analyze(x->data(), length, fs);
  ModifyFeatures(features, 1e-320, std::nullopt);
  const std::vector<double> y = Synthesize(features);
  ASSERT_EQ(y.size(), static_cast<size_t>(length));
  int non_finite = 0;
  for (double v : y) non_finite += std::isfinite(v) ? 0 : 1;
  EXPECT_EQ(non_finite, 0);
}

}  // namespace
}  // namespace trivox
