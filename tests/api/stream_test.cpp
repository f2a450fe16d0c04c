// The streams of trivox/stream.h against the whole-signal calls: the contour and every row of
// AnalysisStream are those of Analyze, asked for in any order and from several threads; a
// SynthesisStream fed in blocks of any size gives Synthesize's samples bit for bit, with and
// without the modification; and the checks of the streams give ModifyFeatures' and
// ValidateFeatures' messages.

#include "trivox/stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/same_bits.h"
#include "common/test_data.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

std::string ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// 0.6 s of the example recording from 0.3 s on: voiced and unvoiced frames, 121 of them.
const std::vector<double>& Speech() {
  static const std::vector<double> x = [] {
    std::vector<double> all = testing::LoadCanonicalWav16(testing::ExampleRecordingPath()).samples;
    return std::vector<double>(all.begin() + 4800, all.begin() + 4800 + 9600);
  }();
  return x;
}

const Features& Whole() {
  static const Features f = Analyze(Speech().data(), static_cast<int>(Speech().size()), 16000);
  return f;
}

const AnalysisStream& Stream() {
  static const AnalysisStream s(Speech().data(), static_cast<int>(Speech().size()), 16000);
  return s;
}

using Rows = Matrix;

std::vector<double*> Pointers(Rows& m, int first) {
  std::vector<double*> p;
  for (int i = first; i < m.rows(); ++i) p.push_back(m[i].data());
  return p;
}

std::vector<const double*> ConstPointers(const Rows& m, int first) {
  std::vector<const double*> p;
  for (int i = first; i < m.rows(); ++i) p.push_back(m[i].data());
  return p;
}

Rows EmptyRows(const Features& f) { return Rows(f.frame_count(), f.fft_size / 2 + 1); }

TEST(AnalysisStream, ContourIsTheAnalysisWithoutItsTables) {
  const Features& c = Stream().contour();
  const Features& w = Whole();
  EXPECT_TRUE(c.spectrogram.empty());
  EXPECT_TRUE(c.aperiodicity.empty());
  EXPECT_EQ(c.sampling_frequency_hz, w.sampling_frequency_hz);
  EXPECT_EQ(c.frame_period_ms, w.frame_period_ms);
  EXPECT_EQ(c.fft_size, w.fft_size);
  EXPECT_EQ(c.input_length, w.input_length);
  EXPECT_TRUE(testing::SameBits(c.time_axis_s, w.time_axis_s));
  EXPECT_TRUE(testing::SameBits(c.f0_hz, w.f0_hz));
  ASSERT_TRUE(c.noise_state && w.noise_state);
  EXPECT_EQ(c.noise_state->x, w.noise_state->x);
  EXPECT_EQ(c.noise_state->y, w.noise_state->y);
  EXPECT_EQ(c.noise_state->z, w.noise_state->z);
  EXPECT_EQ(c.noise_state->w, w.noise_state->w);
  EXPECT_EQ(c.f0_floor_hz, w.f0_floor_hz);
  EXPECT_EQ(c.f0_ceil_hz, w.f0_ceil_hz);
}

// Blocks of 1, 7 and all frames, the last block first, and four threads each taking every
// fourth block at once.
TEST(AnalysisStream, RowsAreTheAnalysisRowsInAnyOrderAndFromAnyThread) {
  const int frames = Whole().frame_count();
  for (const int block : {1, 7, frames}) {
    SCOPED_TRACE(block);
    Rows sp = EmptyRows(Whole()), ap = EmptyRows(Whole());
    for (int first = (frames - 1) / block * block; first >= 0; first -= block)
      Stream().ComputeRows(first, std::min(block, frames - first), Pointers(sp, first).data(),
                           Pointers(ap, first).data());
    EXPECT_TRUE(testing::SameRows(sp, Whole().spectrogram));
    EXPECT_TRUE(testing::SameRows(ap, Whole().aperiodicity));
  }
  Rows sp = EmptyRows(Whole()), ap = EmptyRows(Whole());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int first = 7 * t; first < frames; first += 28)
        Stream().ComputeRows(first, std::min(7, frames - first), Pointers(sp, first).data(),
                             Pointers(ap, first).data());
    });
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(testing::SameRows(sp, Whole().spectrogram));
  EXPECT_TRUE(testing::SameRows(ap, Whole().aperiodicity));
  EXPECT_EQ(ErrorOf([&] {
              Stream().ComputeRows(frames - 1, 2, Pointers(sp, 0).data(), Pointers(ap, 0).data());
            }),
            "frames 120 ... 121 lie outside the 121 frames of the grid.");
}

// The rows of frames [0, frames) of a stream as one pair of tables.
void AllRows(const AnalysisStream& stream, Rows& sp, Rows& ap) {
  stream.ComputeRows(0, sp.rows(), Pointers(sp, 0).data(), Pointers(ap, 0).data());
}

// A stream of more than one thread builds its aperiodicity estimator on a thread of its own while
// the caller goes on; its rows are still the analysis rows. A child forked at once, while that
// build may be running in the parent, gets them too (it finds the build's thread missing and
// builds the estimator itself), and so does the parent.
TEST(AnalysisStream, RowsOfATeamAndOfAForkedChildAreTheAnalysisRows) {
  const Features& whole = Whole();
  AnalysisOptions options;
  options.threads = 4;
  const AnalysisStream stream(Speech().data(), static_cast<int>(Speech().size()), 16000, options);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  Rows sp = EmptyRows(whole), ap = EmptyRows(whole);
  AllRows(stream, sp, ap);
  const bool same =
      testing::SameRows(sp, whole.spectrogram) && testing::SameRows(ap, whole.aperiodicity);
  if (child == 0) _exit(same ? 0 : 1);
  EXPECT_TRUE(same);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the forked child's rows differ";
}

// The synthesis of the rows in blocks, after ModifyContour and WarpSpectrogramRows on each block,
// against ModifyFeatures then Synthesize, for the ratios unchanged, both changed, and a contour
// whose noise state is unknown (replayed from the seeds).
TEST(SynthesisStream, BlocksGiveTheSamplesOfTheWholeSynthesis) {
  const struct {
    std::optional<double> f0_ratio, freq_ratio;
    bool forget_noise_state;
  } cases[] = {{std::nullopt, std::nullopt, false}, {1.5, 1.2, false}, {0.8, 0.9, true}};
  const int frames = Whole().frame_count();
  for (const auto& c : cases) {
    Features whole = Whole();
    if (c.forget_noise_state) whole.noise_state.reset();
    Features contour = Stream().contour();
    if (c.forget_noise_state) contour.noise_state.reset();
    ModifyFeatures(whole, c.f0_ratio, c.freq_ratio, 1);
    const std::vector<double> expected = Synthesize(whole, nullptr, 1);
    ModifyContour(contour, c.f0_ratio, c.freq_ratio);
    for (const int block : {1, 7, frames}) {
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(std::to_string(block) + " frames a block, " + std::to_string(threads) +
                     " threads");
        SynthesisStream synthesis(contour, threads);
        std::vector<double> y;
        Rows sp = EmptyRows(contour), ap = EmptyRows(contour);
        for (int first = 0; first < frames; first += block) {
          const int count = std::min(block, frames - first);
          Stream().ComputeRows(first, count, Pointers(sp, 0).data(), Pointers(ap, 0).data());
          WarpSpectrogramRows(contour, c.freq_ratio, count, Pointers(sp, 0).data(), threads);
          synthesis.AddRows(count, ConstPointers(sp, 0).data(), ConstPointers(ap, 0).data());
          synthesis.TakeFinished(y);
        }
        EXPECT_EQ(synthesis.rows_added(), frames);
        EXPECT_EQ(synthesis.TakeFinished(y), 0);
        EXPECT_TRUE(testing::SameBits(y, expected));
      }
    }
  }
}

// The streams refuse what the whole-signal calls refuse, with their messages.
TEST(Streams, ChecksGiveTheMessagesOfTheWholeSignalCalls) {
  const Features& w = Whole();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const auto& [f0_ratio, freq_ratio] :
       {std::pair<std::optional<double>, std::optional<double>>{-1.0, std::nullopt},
        {std::nullopt, 1.0 / 1024},
        {nan, 1.0},
        {1e308, std::nullopt}}) {
    Features whole = w;
    Features contour = Stream().contour();
    const std::string expected = ErrorOf([&] { ModifyFeatures(whole, f0_ratio, freq_ratio); });
    EXPECT_NE(expected, "(no error)");
    EXPECT_EQ(ErrorOf([&] { ModifyContour(contour, f0_ratio, freq_ratio); }), expected);
    EXPECT_TRUE(testing::SameBits(contour.f0_hz, w.f0_hz));
  }

  Features bad_contour = Stream().contour();
  bad_contour.f0_hz[5] = -1.0;
  Features bad_whole = w;
  bad_whole.f0_hz[5] = -1.0;
  const std::string f0_message = ErrorOf([&] { ValidateFeatures(bad_whole); });
  EXPECT_EQ(ErrorOf([&] { ValidateContour(bad_contour); }), f0_message);
  EXPECT_EQ(ErrorOf([&] { SynthesisStream s(bad_contour); }), f0_message);

  // A bad value in frame 9 of the envelope and in frame 4 of the aperiodicity: the whole check
  // reports the envelope; a block of frames 8 ... 9 reports it too, with its index on the grid.
  bad_whole = w;
  bad_whole.spectrogram[9][3] = 0.0;
  bad_whole.aperiodicity[4][1] = -0.5;
  const std::string row_message = ErrorOf([&] { ValidateFeatures(bad_whole); });
  EXPECT_EQ(row_message,
            "spectrogram: frame 9, bin 3 is 0; the envelope must be finite and above 0.");
  const Features& contour = Stream().contour();
  EXPECT_EQ(ErrorOf([&] {
              ValidateFeatureRows(contour, 8, 2, ConstPointers(bad_whole.spectrogram, 8).data(),
                                  ConstPointers(bad_whole.aperiodicity, 8).data());
            }),
            row_message);
  EXPECT_EQ(ErrorOf([&] {
              ValidateFeatureRows(contour, 0, 8, ConstPointers(bad_whole.spectrogram, 0).data(),
                                  ConstPointers(bad_whole.aperiodicity, 0).data());
            }),
            "aperiodicity: frame 4, bin 1 is -0.5; the aperiodicity must lie within [0, 1].");
  SynthesisStream synthesis(contour, 1);
  EXPECT_EQ(ErrorOf([&] {
              synthesis.AddRows(10, ConstPointers(bad_whole.spectrogram, 0).data(),
                                ConstPointers(bad_whole.aperiodicity, 0).data());
            }),
            row_message);
  EXPECT_EQ(synthesis.rows_added(), 0);
  synthesis.AddRows(contour.frame_count(), ConstPointers(w.spectrogram, 0).data(),
                    ConstPointers(w.aperiodicity, 0).data());
  EXPECT_EQ(ErrorOf([&] {
              synthesis.AddRows(1, ConstPointers(w.spectrogram, 0).data(),
                                ConstPointers(w.aperiodicity, 0).data());
            }),
            "frames 121 ... 121 lie outside the 121 frames of the grid.");
  EXPECT_EQ(ErrorOf([&] { SynthesisStream s(contour, -1); }),
            "the thread count -1 must be from 1 to 1024, or 0 for the default.");
}

}  // namespace
}  // namespace trivox
