// Candidate selection and contour fixing on small hand-made candidate maps: 5 ms frames
// (m = 10 frames, allowed range 0.1), 100 frames, 15 bands.

#include "f0/palix_contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace trivox {
namespace {

constexpr int kFrames = 100;
constexpr int kBands = 15;

// Frames [first, last] set to value.
struct Span {
  int first, last;
  double value;
};

std::vector<double> ContourOf(std::initializer_list<Span> spans) {
  std::vector<double> c(kFrames, 0.0);
  for (const Span& s : spans)
    for (int i = s.first; i <= s.last; ++i) c[i] = s.value;
  return c;
}

struct CandidateMap {
  std::vector<std::vector<double>> rows =
      std::vector<std::vector<double>>(kBands, std::vector<double>(kFrames, 0.0));
  std::vector<const double*> pointers() const {
    std::vector<const double*> p;
    for (const auto& r : rows) p.push_back(r.data());
    return p;
  }
};

const detail::ContourLimits kLimits = detail::ContourLimitsForFramePeriod(5.0);

TEST(ContourLimits, FivemsFramesGiveTenFramesAndATenthOfTheF0) {
  EXPECT_EQ(kLimits.min_voiced_frames, 10);
  EXPECT_DOUBLE_EQ(kLimits.allowed_range, 0.1);
}

TEST(SelectBestCandidates, StrictlySmallestScoreWins) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Frames: a clear winner in band 2; a tie between bands 1 and 2; a NaN score in band 1; every
  // band rejected; a NaN score in band 0, which nothing replaces since no comparison with it holds.
  const double candidates[3][5] = {
      {100, 0, 0, 0, 105}, {110, 120, 130, 0, 115}, {140, 150, 160, 0, 145}};
  const double scores[3][5] = {
      {0.5, 1e17, 0.5, 1e17, nan}, {0.3, 0.2, nan, 1e17, 0.1}, {0.1, 0.2, 0.4, 1e17, 0.1}};
  const double* c[3] = {candidates[0], candidates[1], candidates[2]};
  const double* s[3] = {scores[0], scores[1], scores[2]};
  double best[5];
  detail::SelectBestCandidates(5, c, s, 3, best);
  EXPECT_EQ(best[0], 140.0);
  EXPECT_EQ(best[1], 120.0);
  EXPECT_EQ(best[2], 160.0);
  EXPECT_EQ(best[3], 0.0);
  EXPECT_EQ(best[4], 105.0);
}

// Worked examples of the contour cleaning, each with the result of every step that it names.
struct ContourCase {
  const char* name;
  std::vector<double> best;
  std::vector<std::pair<int, Span>> candidates;  // band, frames and value
  std::vector<double> expected;
};

std::vector<ContourCase> ContourCases() {
  return {
      {"candidates continue the section everywhere",
       ContourOf({{20, 49, 150}}),
       {{1, {0, 99, 150}}},
       ContourOf({{1, 99, 150}})},
      {"candidates continue it on frames 15 to 60",
       ContourOf({{20, 49, 150}}),
       {{1, {15, 60, 150}}},
       ContourOf({{15, 60, 150}})},
      {"band 0's candidates are never taken",
       ContourOf({{20, 49, 150}}),
       {{0, {0, 99, 150}}},
       ContourOf({{30, 40, 150}})},
      {"19 voiced frames vanish", ContourOf({{20, 38, 150}}), {}, ContourOf({})},
      {"20 voiced frames leave one frame, which is too short",
       ContourOf({{20, 39, 150}}),
       {},
       ContourOf({})},
      // The second target c = 2b - W[t] continues the section an octave up: 41 ... 45 take 300 Hz.
      // Backwards, frame 30 is decided again from frame 31 without candidates and cleared.
      {"a candidate at twice the F0 continues the section",
       ContourOf({{20, 49, 150}}),
       {{1, {41, 45, 300}}},
       ContourOf({{31, 40, 150}, {41, 45, 300}})},
      // Step 1 keeps 11 ... 89, step 2 keeps 20 ... 80; backwards, frame 20 is decided again
      // from frame 21 without candidates and cleared.
      {"the ends of the contour are cleared first",
       ContourOf({{0, 99, 150}}),
       {},
       ContourOf({{21, 80, 150}})},
  };
}

TEST(CleanF0Contour, WorkedExamples) {
  for (const ContourCase& c : ContourCases()) {
    SCOPED_TRACE(c.name);
    CandidateMap map;
    for (const auto& [band, span] : c.candidates)
      for (int i = span.first; i <= span.last; ++i) map.rows[band][i] = span.value;
    std::vector<double> f0(kFrames, -1.0);
    detail::CleanF0Contour(kBands, map.pointers().data(), c.best.data(), kFrames, f0.data(), 5.0);
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(f0[i], c.expected[i]) << "frame " << i;
  }
}

TEST(CleanF0Contour, StepsOfTheFirstExample) {
  const std::vector<double> best = ContourOf({{20, 49, 150}});
  CandidateMap map;
  map.rows[1].assign(kFrames, 150.0);
  const std::vector<const double*> rows = map.pointers();
  std::vector<double> b(kFrames), q(kFrames), d(kFrames), e(kFrames);

  detail::RemoveUnstableFrames(best.data(), kFrames, kLimits, b.data());
  EXPECT_EQ(b, ContourOf({{21, 49, 150}}));  // frame 20 jumps from 0
  detail::RequireVoicedNeighbourhood(b.data(), kFrames, kLimits, q.data());
  EXPECT_EQ(q, ContourOf({{30, 40, 150}}));
  const detail::VoicedSections sections = detail::FindVoicedSections(q.data(), kFrames);
  ASSERT_EQ(sections.count, 1);
  EXPECT_EQ(sections.starts[0], 30);
  EXPECT_EQ(sections.ends[0], 40);
  detail::ExtendSectionsForward(q.data(), kFrames, sections, rows.data(), kBands, kLimits,
                                d.data());
  EXPECT_EQ(d, ContourOf({{30, 99, 150}}));
  detail::ExtendSectionsBackward(d.data(), kFrames, sections, rows.data(), kBands, kLimits,
                                 e.data());
  EXPECT_EQ(e, ContourOf({{1, 99, 150}}));
}

// The 170 Hz frame 50 jumps by 20/170 of its own value and is cleared in step 1, which splits
// the stretch. Without candidates the backward pass then clears each section's first frame again,
// leaving runs of 10 frames, which step 4 removes.
TEST(CleanF0Contour, AJumpOfTwentyHertzSplitsTheStretch) {
  const std::vector<double> best = ContourOf({{20, 49, 150}, {50, 79, 170}});
  CandidateMap map;
  const std::vector<const double*> rows = map.pointers();
  std::vector<double> b(kFrames), q(kFrames), f0(kFrames);
  detail::RemoveUnstableFrames(best.data(), kFrames, kLimits, b.data());
  EXPECT_EQ(b, ContourOf({{21, 49, 150}, {51, 79, 170}}));
  detail::RequireVoicedNeighbourhood(b.data(), kFrames, kLimits, q.data());
  EXPECT_EQ(q, ContourOf({{30, 40, 150}, {60, 70, 170}}));
  detail::CleanF0Contour(kBands, rows.data(), best.data(), kFrames, f0.data(), 5.0);
  EXPECT_EQ(f0, ContourOf({}));
}

// Two sections: the forward pass of the first stops once it has decided the second's first frame
// again, and the backward pass of the second stops at the first's last frame; the gap between
// them is filled from the candidates.
TEST(CleanF0Contour, ExtensionsStopAtTheNeighbouringSection) {
  const std::vector<double> best = ContourOf({{15, 44, 150}, {55, 84, 160}});
  CandidateMap map;
  map.rows[3] = ContourOf({{45, 49, 152}, {50, 54, 158}});
  const std::vector<const double*> rows = map.pointers();
  std::vector<double> b(kFrames), q(kFrames), d(kFrames), e(kFrames);
  detail::RemoveUnstableFrames(best.data(), kFrames, kLimits, b.data());
  detail::RequireVoicedNeighbourhood(b.data(), kFrames, kLimits, q.data());
  EXPECT_EQ(q, ContourOf({{25, 35, 150}, {65, 75, 160}}));
  const detail::VoicedSections sections = detail::FindVoicedSections(q.data(), kFrames);
  ASSERT_EQ(sections.count, 2);
  detail::ExtendSectionsForward(q.data(), kFrames, sections, rows.data(), kBands, kLimits,
                                d.data());
  // Section 0 has no candidates on 36 ... 44 and stops at once; section 1 likewise at 76.
  EXPECT_EQ(d, q);

  // With candidates over the whole gap, section 0 runs through it and decides frame 65, the
  // second section's first frame, again: no candidate there continues 155 Hz (c = 2 * 155 - 160 =
  // 150 is 150 Hz from 0), so the frame is cleared and the pass stops.
  map.rows[3] = ContourOf({{36, 64, 155}, {65, 99, 0}});
  const std::vector<const double*> rows2 = map.pointers();
  detail::ExtendSectionsForward(q.data(), kFrames, sections, rows2.data(), kBands, kLimits,
                                d.data());
  EXPECT_EQ(d, ContourOf({{25, 35, 150}, {36, 64, 155}, {65, 65, 0}, {66, 75, 160}}));
}

TEST(RemoveShortVoicedRuns, RunsOfTenFramesGoRunsOfElevenStay) {
  const struct {
    std::vector<double> in, out;
  } cases[] = {
      {ContourOf({{20, 29, 150}}), ContourOf({})},
      {ContourOf({{20, 30, 150}}), ContourOf({{20, 30, 150}})},
      {ContourOf({{90, 99, 150}}), ContourOf({})},               // at the end, 10 frames
      {ContourOf({{89, 99, 150}}), ContourOf({{89, 99, 150}})},  // at the end, 11 frames
      {ContourOf({{0, 10, 150}, {12, 21, 140}}), ContourOf({{0, 10, 150}})},
  };
  for (const auto& c : cases) {
    std::vector<double> out(kFrames, -1.0);
    detail::RemoveShortVoicedRuns(c.in.data(), kFrames, kLimits, out.data());
    EXPECT_EQ(out, c.out);
  }
}

// Contours of 2m frames or fewer are cleared whole; shorter ones than m frames are read and
// written only within their length.
TEST(CleanF0Contour, ShortContoursAreUnvoiced) {
  for (int length : {1, 2, 9, 10, 11, 20, 21}) {
    std::vector<double> best(length, 150.0);
    std::vector<std::vector<double>> rows(kBands, std::vector<double>(length, 150.0));
    std::vector<const double*> pointers;
    for (const auto& r : rows) pointers.push_back(r.data());
    std::vector<double> f0(length, -1.0);
    detail::CleanF0Contour(kBands, pointers.data(), best.data(), length, f0.data(), 5.0);
    for (double v : f0) EXPECT_EQ(v, 0.0) << length;
  }
}

}  // namespace
}  // namespace trivox
