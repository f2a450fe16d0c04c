// The block-by-block band candidates of the PALIX estimator: the same bits as the whole-signal
// computation for every block length and thread count, and the event and frame rules at the
// block boundaries, at the first and last frames and for bands with too few events.

#include "f0/palix_band_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/same_bits.h"
#include "common/signals.h"
#include "common/test_data.h"
#include "f0/palix.h"
#include "f0/palix_whole_signal.h"
#include "signal/decimation.h"
#include "signal/interpolation.h"

namespace trivox {
namespace {

namespace W = palix_whole_signal;
using testing::SameRows;

constexpr double kFloorHz = 80.0, kCeilHz = 800.0, kFramePeriodMs = 5.0;

std::vector<double> ToDouble(const std::vector<int16_t>& v) {
  std::vector<double> x(v.size());
  for (size_t i = 0; i < v.size(); ++i) x[i] = v[i] / 32768.0;
  return x;
}

// A vowel whose F0 glides from 110 Hz up by 60 %.
std::vector<double> Glide(int length, int fs) {
  return ToDouble(
      testing::PulseTrainVowel(length, fs, {110.0, 0.6, 650.0, 1700.0, 0.95, 400.0, 30000.0}));
}

// Silence, then a steady vowel: the bands find no event for the first half of the signal.
std::vector<double> SilenceThenSpeech(int length, int fs) {
  std::vector<double> x(length / 2, 0.0);
  const std::vector<double> vowel = ToDouble(testing::PulseTrainVowel(
      length - length / 2, fs, {180.0, 0.0, 500.0, 1500.0, 0.96, 300.0, 30000.0}));
  x.insert(x.end(), vowel.begin(), vowel.end());
  return x;
}

struct BandSetup {
  detail::PalixWorkingSizes sizes;
  std::vector<double> boundary_f0, time_axis;
};

BandSetup MakeSetup(int x_length, int fs, int ratio) {
  BandSetup s{
      detail::ComputePalixWorkingSizes(x_length, fs, ratio, kFramePeriodMs, kFloorHz, kCeilHz, 4.0),
      {},
      {}};
  s.boundary_f0.resize(s.sizes.band_count);
  detail::ComputeBoundaryF0(kFloorHz, 4.0, s.sizes.band_count, s.boundary_f0.data());
  s.time_axis.resize(s.sizes.f0_length);
  for (int i = 0; i < s.sizes.f0_length; ++i) s.time_axis[i] = i * kFramePeriodMs / 1000.0;
  return s;
}

// The maps from the whole decimated signal: the whole-signal decimator, the mean summed in
// sample order and removed, and the whole-signal band computation.
W::BandMaps WholeSignalMaps(const std::vector<double>& x, int fs, int ratio) {
  const int x_length = static_cast<int>(x.size());
  const BandSetup s = MakeSetup(x_length, fs, ratio);
  std::vector<double> decimated(static_cast<size_t>(s.sizes.decimated_length), 0.0);
  if (ratio == 1) {
    std::copy(x.begin(), x.end(), decimated.begin());
  } else {
    DecimateSignal(x.data(), x_length, ratio, decimated.data());
  }
  double mean = 0.0;
  for (double v : decimated) mean += v;
  mean /= static_cast<double>(decimated.size());
  for (double& v : decimated) v -= mean;
  return W::WholeSignalBandCandidates(decimated, s.boundary_f0, s.time_axis, s.sizes.decimated_fs,
                                      kFloorHz, kCeilHz);
}

// read_piece > 0 cuts every read into pieces at the multiples of read_piece samples.
W::BandMaps BlockMaps(const std::vector<double>& x, int fs, int ratio, int64_t block_length,
                      int threads, int64_t read_piece = 0) {
  const int x_length = static_cast<int>(x.size());
  const BandSetup s = MakeSetup(x_length, fs, ratio);
  const detail::PalixDecimatedSignal decimated(x.data(), x_length, ratio, threads);
  const int bands = s.sizes.band_count;
  W::BandMaps maps{std::vector<std::vector<double>>(bands, std::vector<double>(s.sizes.f0_length)),
                   std::vector<std::vector<double>>(bands, std::vector<double>(s.sizes.f0_length))};
  std::vector<double*> candidate_rows, score_rows;
  for (int i = 0; i < bands; ++i) {
    candidate_rows.push_back(maps.candidates[i].data());
    score_rows.push_back(maps.scores[i].data());
  }
  const detail::DecimatedSampleReader read = [&decimated](int64_t first, int64_t count,
                                                          double* out) {
    decimated.Read(first, count, out);
  };
  const detail::DecimatedPieceEnd piece_end =
      read_piece > 0 ? detail::DecimatedPieceEnd(
                           [read_piece](int64_t j) { return (j / read_piece + 1) * read_piece; })
                     : nullptr;
  const detail::BandCandidateEstimator estimator({s.boundary_f0.data(), bands, s.sizes.decimated_fs,
                                                  kFloorHz, kCeilHz, block_length, threads});
  estimator.Compute(
      {read, decimated.length(), piece_end},
      {s.time_axis.data(), s.sizes.f0_length, candidate_rows.data(), score_rows.data()});
  return maps;
}

// Blocks of one sample (a boundary between every two samples, so that every crossing, peak and
// dip straddles one) and of seven samples on short signals, and on all signals blocks of one
// more than the longest filter, of one more and one less than an overlap-save step, and one block
// longer than the signal, each on one, two and five threads, and on five threads with every read
// cut into pieces of 13 samples read side by side: the maps are the bits of the whole-signal
// computation. The longest filter has
// 4h taps with h = round(decimated_fs / 80 Hz / 2); the step is the overlap-save block less the
// filter's taps plus one.
TEST(ComputeBandCandidates, EveryBlockLengthAndThreadCountGivesTheWholeSignalBits) {
  struct Signal {
    std::string name;
    std::vector<double> x;
    int fs, ratio;
    // Tiny blocks make every band transform again for every block: only on short signals.
    std::vector<int64_t> tiny_blocks;
  };
  std::vector<Signal> signals = {
      {"short glide 16 kHz", Glide(1600, 16000), 16000, 2, {1, 7}},
      {"glide 16 kHz", Glide(4800, 16000), 16000, 2, {7}},
      {"glide 22.05 kHz ratio 1", Glide(3000, 22050), 22050, 1, {7}},
      {"glide 44.1 kHz ratio 3", Glide(13230, 44100), 44100, 3, {}},
      {"silence then speech", SilenceThenSpeech(9600, 16000), 16000, 2, {7}},
      {"example recording",
       testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples,
       16000,
       2,
       {}},
  };
  for (const Signal& signal : signals) {
    SCOPED_TRACE(signal.name);
    const W::BandMaps whole = WholeSignalMaps(signal.x, signal.fs, signal.ratio);
    const BandSetup s = MakeSetup(static_cast<int>(signal.x.size()), signal.fs, signal.ratio);
    const int longest_taps = 4 * detail::BandHalfTaps(s.sizes.decimated_fs, kFloorHz);
    const int step = detail::OverlapSaveLayoutFor(longest_taps).step;
    std::vector<int64_t> lengths = {longest_taps + 1, step - 1, step + 1,
                                    s.sizes.decimated_length + 1};
    lengths.insert(lengths.end(), signal.tiny_blocks.begin(), signal.tiny_blocks.end());
    for (const int64_t length : lengths) {
      const struct {
        int threads;
        int64_t read_piece;
      } runs[] = {{1, 0}, {2, 0}, {5, 0}, {5, 13}};
      for (const auto& run : runs) {
        SCOPED_TRACE(::testing::Message() << "block " << length << ", threads " << run.threads
                                          << ", read pieces " << run.read_piece);
        const W::BandMaps blocks =
            BlockMaps(signal.x, signal.fs, signal.ratio, length, run.threads, run.read_piece);
        EXPECT_TRUE(SameRows(blocks.candidates, whole.candidates));
        EXPECT_TRUE(SameRows(blocks.scores, whole.scores));
      }
    }
  }
}

// The glide and the example recording are voiced somewhere, so the comparisons above cover
// accepted frames and not only rejected bands.
TEST(ComputeBandCandidates, TheComparedSignalsHaveVoicedBands) {
  for (const std::vector<double>& x :
       {Glide(4800, 16000), testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples}) {
    const W::BandMaps whole = WholeSignalMaps(x, 16000, 2);
    int accepted = 0;
    for (const std::vector<double>& row : whole.candidates)
      accepted +=
          static_cast<int>(std::count_if(row.begin(), row.end(), [](double c) { return c > 0.0; }));
    EXPECT_GT(accepted, 50);
  }
}

// The contour through the entry with small blocks and several threads is the contour of the
// default entry.
TEST(PalixF0Estimator, AnyBlockSizeGivesTheContourOfTheDefaultBlocks) {
  const std::vector<double> x =
      testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples;
  const int x_length = static_cast<int>(x.size());
  const int f0_length = MakeSetup(x_length, 16000, 2).sizes.f0_length;
  std::vector<double> time_axis(f0_length), f0(f0_length);
  PalixF0Estimator({.frame_period_ms = kFramePeriodMs,
                    .f0_floor_hz = kFloorHz,
                    .f0_ceil_hz = kCeilHz,
                    .bands_per_octave = 4.0,
                    .decimation_ratio = 2,
                    .threads = 1})
      .Compute(x.data(), x_length, 16000, time_axis.data(), f0.data());
  EXPECT_GT(std::count_if(f0.begin(), f0.end(), [](double v) { return v > 0.0; }), 200);
  for (const int64_t length : {int64_t{333}, int64_t{5000}}) {
    std::vector<double> blocks_time_axis(f0_length), blocks_f0(f0_length);
    PalixF0Estimator({.frame_period_ms = kFramePeriodMs,
                      .f0_floor_hz = kFloorHz,
                      .f0_ceil_hz = kCeilHz,
                      .bands_per_octave = 4.0,
                      .decimation_ratio = 2,
                      .threads = 4,
                      .block_samples = length})
        .Compute(x.data(), x_length, 16000, blocks_time_axis.data(), blocks_f0.data());
    EXPECT_TRUE(testing::SameBits(blocks_f0, f0)) << length;
    EXPECT_TRUE(testing::SameBits(blocks_time_axis, time_axis)) << length;
  }
}

// One band's candidate and score rows from the stream, fed with the band signal in pieces of
// piece samples and storing the ready frames after each piece.
void StreamBand(const std::vector<double>& b, int piece, double fs,
                const std::vector<double>& time_axis, double boundary,
                std::vector<double>& candidate, std::vector<double>& score) {
  const int f0_length = static_cast<int>(time_axis.size());
  candidate.assign(f0_length, -7.0);
  score.assign(f0_length, -7.0);
  detail::BandEventStream stream(fs, time_axis.data(), f0_length);
  for (size_t j = 0; j < b.size(); ++j) {
    stream.Push(b[j]);
    if ((j + 1) % piece == 0)
      stream.StoreReadyFrames(boundary, 1.0, 1e6, candidate.data(), score.data());
  }
  stream.Finish(boundary, 1.0, 1e6, candidate.data(), score.data());
}

// Small band signals against the whole-signal events and interpolation, fed one, two, three
// samples and all at once between stores. The frames reach before the first interval midpoint and
// past the last one (the first and last segments extended), and one frame lies on a midpoint.
// The hand-made cases have exactly two events of one kind (the band is rejected in every frame)
// or exactly three (just enough), zero samples that end falling crossings, no crossings at all
// while the peaks go on (a signal above zero), and silence.
TEST(BandEventStream, MatchesTheWholeSignalEventsAndInterpolation) {
  const double fs = 1000.0;
  std::vector<double> irregular(200);
  unsigned state = 2024u;
  double phase = 0.0;
  for (size_t j = 0; j < irregular.size(); ++j) {
    state = state * 1103515245u + 12345u;
    phase += 0.6 + 0.5 * static_cast<double>(state >> 8) / 16777216.0;
    irregular[j] = std::sin(phase) + 0.05 * std::cos(7.3 * j);
  }
  std::vector<double> above_zero(120), sine(120);
  for (int j = 0; j < 120; ++j) {
    sine[j] = std::sin(2.0 * 3.141592653589793 * (j + 0.3) / 9.0);
    above_zero[j] = 2.0 + sine[j];
  }
  const struct {
    const char* name;
    std::vector<double> b;
    int events_of_kind_0;  // falling crossings, -1 where not checked
  } cases[] = {
      {"three falling, two rising", {1, -1, 1, -1, 1, -1}, 3},
      {"exactly three peaks", {1, -1, 2, -1, 1, -2, 1, -1, 1}, 4},
      {"zeros end the crossings", {1, 0, 1, 0, 1, 0, 1, 0, 1}, 4},
      {"above zero", above_zero, 0},
      {"silence", std::vector<double>(50, 0.0), 0},
      {"sine of 9 samples", sine, -1},
      {"irregular", irregular, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.b.size());
    // Frames from before the signal's start to past its end, every 1.7 samples.
    std::vector<double> time_axis;
    for (double t = -0.002; t < (n + 3) / fs; t += 0.0017) time_axis.push_back(t);
    {
      std::vector<double> v = c.b;
      W::EventIntervals first_pass(n, 1);
      W::DetectEventIntervals(v.data(), n, fs, first_pass);
      if (c.events_of_kind_0 >= 0) {
        EXPECT_EQ(first_pass.entries[0].event_count, c.events_of_kind_0);
      }
      if (first_pass.entries[0].event_count >= 3)  // a frame exactly on the second midpoint
        time_axis.push_back(first_pass.entries[0].locations[1]);
      std::sort(time_axis.begin(), time_axis.end());
    }
    const int f0_length = static_cast<int>(time_axis.size());
    std::vector<double> v = c.b;
    W::EventIntervals record(n, f0_length);
    W::DetectEventIntervals(v.data(), n, fs, record);
    std::vector<double> candidate(f0_length), dispersion(f0_length), score(f0_length);
    const double boundary = 400.0;
    W::InterpolateEventIntervals(record, time_axis.data(), f0_length, candidate.data(),
                                 dispersion.data(), boundary, 1.0, 1e6);
    for (int k = 0; k < f0_length; ++k) score[k] = dispersion[k] / (candidate[k] + 1e-12);

    for (const int piece : {1, 2, 3, n}) {
      SCOPED_TRACE(piece);
      std::vector<double> streamed_candidate, streamed_score;
      StreamBand(c.b, piece, fs, time_axis, boundary, streamed_candidate, streamed_score);
      EXPECT_TRUE(testing::SameBits(streamed_candidate, candidate));
      EXPECT_TRUE(testing::SameBits(streamed_score, score));
    }
  }
}

// One event track against the library's whole-array linear interpolation of the same midpoints,
// for queries before the first midpoint, exactly on midpoints, between them and past the last.
// A crossing ending at sample k with v[k-1] = 0.5 and v[k] = -0.5 lies at k + 0.5.
TEST(EventTrack, InterpolatesAsTheWholeArrayInterpolationIncludingBothEnds) {
  const double fs = 100.0;
  const std::vector<std::vector<int>> crossing_sets = {
      {3, 7, 12}, {3, 7, 12, 30, 31, 33}, {10, 20, 30, 40, 50}};
  for (const std::vector<int>& ends : crossing_sets) {
    SCOPED_TRACE(ends.size());
    std::vector<double> locations, values;
    for (size_t e = 1; e < ends.size(); ++e) {
      const double p = ends[e] + 0.5, previous = ends[e - 1] + 0.5;
      values.push_back(fs / (p - previous));
      locations.push_back((previous + p) * 0.5 / fs);
    }
    std::vector<double> time_axis = {-0.5, 0.0, 0.01};
    for (double location : locations) {
      time_axis.push_back(location);
      time_axis.push_back(location + 0.004);
    }
    time_axis.push_back(1.0);
    time_axis.push_back(7.0);
    std::sort(time_axis.begin(), time_axis.end());
    const int f0_length = static_cast<int>(time_axis.size());
    std::vector<double> expected(f0_length);
    InterpolateLinear(locations.data(), values.data(), static_cast<int>(locations.size()),
                      time_axis.data(), f0_length, expected.data());

    detail::EventTrack track(fs, time_axis.data(), f0_length);
    for (int k = 1; k <= ends.back(); ++k) {
      const bool crossing = std::find(ends.begin(), ends.end(), k) != ends.end();
      track.Step(crossing ? 0.5 : 1.0, crossing ? -0.5 : 1.0, k);
    }
    EXPECT_EQ(track.event_count(), static_cast<int64_t>(ends.size()));
    // Only the frames before the last midpoint are known until the track ends.
    const int known = static_cast<int>(
        std::lower_bound(time_axis.begin(), time_axis.end(), locations.back()) - time_axis.begin());
    EXPECT_EQ(track.resolved_frames(), known);
    track.Finish();
    ASSERT_EQ(track.resolved_frames(), f0_length);
    std::vector<double> streamed(f0_length);
    for (double& value : streamed) value = track.TakeOldestEstimate();
    EXPECT_TRUE(testing::SameBits(streamed, expected));
  }
}

// Two events make one interval, too few to interpolate: no frame is resolved, even at the end.
TEST(EventTrack, TwoEventsResolveNoFrame) {
  const double time_axis[3] = {0.0, 0.1, 0.2};
  detail::EventTrack track(100.0, time_axis, 3);
  track.Step(0.5, -0.5, 4);
  track.Step(0.5, -0.5, 9);
  track.Finish();
  EXPECT_EQ(track.event_count(), 2);
  EXPECT_EQ(track.resolved_frames(), 0);
}

}  // namespace
}  // namespace trivox
