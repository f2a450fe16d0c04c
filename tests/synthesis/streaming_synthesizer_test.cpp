// The streaming synthesis: rows given block by block and samples taken as they become final,
// against a direct synthesis that locates every pulse on whole per-sample arrays, builds the
// responses one after another from one noise generator and adds each into the whole output.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/pulse_timing_whole_signal.h"
#include "common/signals.h"
#include "common/test_data.h"
#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/row_pointers.h"
#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"
#include "synthesis/synthesis.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

constexpr double kFramePeriodMs = 5.0;

bool SameState(const NoiseState& a, const NoiseState& b) {
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// The streams of one synthesis, with the noise state it starts from.
struct SynthesisInput {
  std::string name;
  int fs = 16000;
  int fft_size = 1024;
  int y_length = 0;
  std::vector<double> f0;
  Matrix spectrogram, aperiodicity;
  NoiseState start = kNoiseSeeds;
  int frames() const { return static_cast<int>(f0.size()); }
};

// An envelope that changes from frame to frame and an aperiodicity that rises with frequency, rows
// of exactly fft_size / 2 + 1 values.
SynthesisInput Synthetic(std::string name, std::vector<double> f0, int y_length) {
  SynthesisInput in;
  in.name = std::move(name);
  in.y_length = y_length;
  in.f0 = std::move(f0);
  const int bins = in.fft_size / 2 + 1;
  in.spectrogram = Matrix(in.frames(), bins);
  in.aperiodicity = Matrix(in.frames(), bins);
  for (int i = 0; i < in.frames(); ++i) {
    const std::span<double> s = in.spectrogram[i], a = in.aperiodicity[i];
    for (int k = 0; k < bins; ++k) {
      s[k] = 1e-3 * std::exp(-k / (40.0 + 3.0 * (i % 11))) + 1e-9;
      a[k] = std::min(0.999, 0.05 + 0.9 * k / bins + 0.01 * (i % 5));
    }
  }
  return in;
}

SynthesisInput FromFeatures(std::string name, const Features& f) {
  SynthesisInput in;
  in.name = std::move(name);
  in.fs = f.sampling_frequency_hz;
  in.fft_size = f.fft_size;
  in.y_length = f.input_length;
  in.f0 = f.f0_hz;
  in.spectrogram = f.spectrogram;
  in.aperiodicity = f.aperiodicity;
  in.start = *f.noise_state;
  return in;
}

// A gliding vowel at 44.1 kHz, analysed and modified by F0 x 1.5 and frequencies x 1.2.
SynthesisInput ModifiedGlide44k() {
  const int fs = 44100;
  const std::vector<int16_t> pcm =
      testing::PulseTrainVowel(fs * 6 / 10, fs, {130.0, 0.5, 700.0, 1800.0, 0.97, 900.0, 30000.0});
  std::vector<double> x;
  for (int16_t v : pcm) x.push_back(v / 32768.0);
  Features f = Analyze(x.data(), static_cast<int>(x.size()), fs);
  ModifyFeatures(f, 1.5, 1.2);
  return FromFeatures("44.1 kHz glide, modified", f);
}

SynthesisInput ExampleRecording() {
  const testing::PcmRecording rec = testing::LoadCanonicalWav16(testing::ExampleRecordingPath());
  const Features f = Analyze(rec.samples.data(), static_cast<int>(rec.samples.size()), rec.fs);
  return FromFeatures("example recording", f);
}

int Frames(int y_length, int fs) { return FrameCountForLength(y_length, fs, kFramePeriodMs); }

const std::vector<SynthesisInput>& Inputs() {
  static const std::vector<SynthesisInput> inputs = [] {
    std::vector<SynthesisInput> v;
    v.push_back(ModifiedGlide44k());
    v.push_back(Synthetic("all unvoiced", std::vector<double>(Frames(6000, 16000), 0.0), 6000));
    v.push_back(ExampleRecording());
    // 180 Hz on 300 samples with a 1024-point transform: every response reaches past both ends,
    // so the first and last samples take folded terms of every pulse.
    v.push_back(Synthetic("short output", std::vector<double>(Frames(300, 16000), 180.0), 300));
    // 10 Hz voiced stretches between unvoiced ones (an F0 ratio far below 1): intervals of 1600
    // samples, longer than the transform, whose noise is drawn whole and used in part.
    std::vector<double> low;
    for (int i = 0; i < Frames(9000, 16000); ++i) low.push_back(i % 40 < 30 ? 10.0 : 0.0);
    v.push_back(Synthetic("10 Hz", low, 9000));
    return v;
  }();
  return inputs;
}

struct Output {
  std::vector<double> y;
  NoiseState after;
};

// Every pulse on the whole arrays, built in order from one generator and added sample by sample,
// clamped onto the first and last samples.
Output DirectSynthesis(const SynthesisInput& in) {
  const int n = std::max(in.y_length, 1);
  std::vector<double> time(n), offset(n), voiced(n), f0_per_sample(n);
  std::vector<int32_t> index(n);
  const int count =
      LocatePulses(in.f0.data(), in.frames(), in.fs, in.y_length, time.data(), index.data(),
                   offset.data(), voiced.data(), f0_per_sample.data(), kFramePeriodMs);
  const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
  MinimumPhaseWork min_phase(in.fft_size);
  InverseFftWork inverse(in.fft_size);
  ForwardFftWork forward(in.fft_size);
  PulseResponseScratch scratch(in.fft_size);
  std::vector<double> response(static_cast<std::size_t>(in.fft_size));
  NoiseGenerator noise(in.start);
  Output out{std::vector<double>(static_cast<std::size_t>(in.y_length), 0.0), {}};
  for (int j = 0; j < count; ++j) {
    const int noise_size = j + 1 < count ? index[j + 1] - index[j] : 0;
    BuildPulseResponse(noise_size, spectrogram.data(), in.fft_size, aperiodicity.data(),
                       in.frames(), forward, inverse, min_phase, scratch, response.data(),
                       voiced[index[j]], kFramePeriodMs, time[j], offset[j], noise);
    for (int i = 0; i < in.fft_size; ++i) {
      const int sample = std::clamp(index[j] - in.fft_size / 2 + i, 0, in.y_length - 1);
      out.y[sample] += response[i];
    }
  }
  out.after = noise.state();
  return out;
}

// Feeds the rows `block` frames at a time and takes the finished samples after every block. Checks
// that the samples before the earliest one a pulse after the rows given can reach are released.
Output Stream(const SynthesisInput& in, int block, int threads) {
  StreamingSynthesizer stream(in.f0.data(), in.frames(),
                              {in.fs, in.fft_size, in.y_length, kFramePeriodMs, threads}, in.start);
  const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
  Output out;
  const double samples_per_frame = in.fs * kFramePeriodMs / 1000.0;
  for (int first = 0; first < in.frames(); first += block) {
    const int count = std::min(block, in.frames() - first);
    stream.AddRows(count, spectrogram.data() + first, aperiodicity.data() + first);
    const std::size_t before = out.y.size();
    const int64_t taken = stream.TakeFinished(out.y);
    EXPECT_EQ(taken, static_cast<int64_t>(out.y.size() - before));
    // A pulse that waits for later rows lies after frame first + count - 1; its response starts
    // at most fft_size / 2 samples (and one of rounding) before it.
    const int rows = first + count;
    const double bound = rows == in.frames()
                             ? in.y_length
                             : std::floor((rows - 1) * samples_per_frame) - in.fft_size / 2 - 1;
    EXPECT_GE(static_cast<double>(out.y.size()), std::min<double>(bound, in.y_length - 1))
        << in.name << ", after " << rows << " rows";
  }
  const std::size_t before = out.y.size();
  const int64_t taken = stream.TakeFinished(out.y);
  EXPECT_EQ(taken, static_cast<int64_t>(out.y.size() - before));
  out.after = stream.noise_state();
  return out;
}

bool SameSamples(const std::vector<double>& a, const std::vector<double>& b, std::string& where) {
  if (a.size() != b.size()) {
    where = "lengths " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      where = "sample " + std::to_string(i);
      return false;
    }
  }
  return true;
}

TEST(StreamingSynthesizer, EveryBlockSizeAndThreadCountGivesTheDirectSynthesis) {
  for (const SynthesisInput& in : Inputs()) {
    const Output expected = DirectSynthesis(in);
    // The folded first and last samples carry terms of many pulses: the comparison would not
    // pass on an output left at zero there.
    if (in.name == "short output") {
      EXPECT_GT(std::fabs(expected.y.front()), 1e-6);
      EXPECT_GT(std::fabs(expected.y.back()), 1e-6);
    }
    for (int block : {1, 3, 64, in.frames()}) {
      for (int threads : {1, 2, 7}) {
        const Output streamed = Stream(in, block, threads);
        std::string where;
        EXPECT_TRUE(SameSamples(streamed.y, expected.y, where))
            << in.name << ", blocks of " << block << ", " << threads << " threads: " << where;
        EXPECT_TRUE(SameState(streamed.after, expected.after))
            << in.name << ", blocks of " << block << ", " << threads << " threads";
      }
    }
  }
}

TEST(StreamingSynthesizer, WholeSignalSynthesisGivesTheSameSamples) {
  for (const SynthesisInput& in : Inputs()) {
    const Output expected = DirectSynthesis(in);
    const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
    const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
    std::vector<double> y(static_cast<std::size_t>(in.y_length), 7.0);
    NoiseGenerator noise(in.start);
    SynthesizeSpeech(in.f0.data(), in.frames(), spectrogram.data(), aperiodicity.data(),
                     {in.fs, in.fft_size, in.y_length, kFramePeriodMs, 3}, y.data(), noise);
    std::string where;
    EXPECT_TRUE(SameSamples(y, expected.y, where)) << in.name << ": " << where;
    EXPECT_TRUE(SameState(noise.state(), expected.after)) << in.name;
  }
}

TEST(StreamingSynthesizer, MovedSynthesisContinuesWhereItStood) {
  const SynthesisInput& in = Inputs().front();
  const Output expected = DirectSynthesis(in);
  const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
  const int half = in.frames() / 2;
  StreamingSynthesizer first(in.f0.data(), in.frames(),
                             {in.fs, in.fft_size, in.y_length, kFramePeriodMs, 2}, in.start);
  first.AddRows(half, spectrogram.data(), aperiodicity.data());
  std::vector<double> y;
  first.TakeFinished(y);
  StreamingSynthesizer moved(std::move(first));
  moved.AddRows(in.frames() - half, spectrogram.data() + half, aperiodicity.data() + half);
  StreamingSynthesizer assigned(in.f0.data(), 1, {in.fs, in.fft_size, 2, kFramePeriodMs, 1},
                                kNoiseSeeds);
  assigned = std::move(moved);
  assigned.TakeFinished(y);
  std::string where;
  EXPECT_TRUE(SameSamples(y, expected.y, where)) << where;
  EXPECT_TRUE(SameState(assigned.noise_state(), expected.after));
}

TEST(StreamingSynthesizer, FewerThanTwoSamplesAreFinalZerosAtOnce) {
  const SynthesisInput in = Synthetic("tiny", {200.0, 200.0}, 0);
  for (int y_length : {0, 1}) {
    StreamingSynthesizer stream(in.f0.data(), 2, {in.fs, in.fft_size, y_length, kFramePeriodMs, 2},
                                kNoiseSeeds);
    std::vector<double> y;
    EXPECT_EQ(stream.TakeFinished(y), y_length);
    const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
    const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
    stream.AddRows(2, spectrogram.data(), aperiodicity.data());
    EXPECT_EQ(stream.TakeFinished(y), 0);
    EXPECT_EQ(y, std::vector<double>(static_cast<std::size_t>(y_length), 0.0));
    EXPECT_TRUE(SameState(stream.noise_state(), kNoiseSeeds));
  }
}

TEST(StreamingSynthesizer, RefusesMoreRowsThanFrames) {
  const SynthesisInput in = Synthetic("three frames", {200.0, 210.0, 220.0}, 160);
  const std::vector<const double*> spectrogram = RowPointers(in.spectrogram);
  const std::vector<const double*> aperiodicity = RowPointers(in.aperiodicity);
  StreamingSynthesizer stream(in.f0.data(), 3, {in.fs, in.fft_size, in.y_length, kFramePeriodMs, 1},
                              kNoiseSeeds);
  EXPECT_THROW(stream.AddRows(-1, spectrogram.data(), aperiodicity.data()), std::invalid_argument);
  stream.AddRows(2, spectrogram.data(), aperiodicity.data());
  EXPECT_THROW(stream.AddRows(2, spectrogram.data() + 2, aperiodicity.data() + 2),
               std::invalid_argument);
  EXPECT_EQ(stream.frames_received(), 2);
}

}  // namespace
}  // namespace trivox
