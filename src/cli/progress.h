#pragma once
// The progress line of a batch run on a terminal: files done of the total, failed, the speed in
// audio hours per hour of wall-clock time, and the estimated time left, rewritten in place.
//
//   37/120 files, 1 failed, 52.4 audio h/h, ETA 0:01:23

#include <chrono>
#include <string>

namespace trivox {

struct ProgressCounts {
  int done = 0;  // finished, failed and skipped included
  int failed = 0;
  int total = 0;
  double audio_seconds = 0.0;  // audio processed (skipped inputs excluded)
  int processed = 0;           // inputs processed (skipped ones excluded)
};

// The line's text for the counts after elapsed_s seconds. The ETA assumes that the remaining
// inputs take as long as the processed ones did on average; "--:--:--" before the first.
std::string ProgressText(const ProgressCounts& counts, double elapsed_s);

// Prints the line on standard output when it is a terminal, and nothing otherwise.
// One instance per run.
class ProgressLine {
 public:
  explicit ProgressLine(int total);
  void Update(const ProgressCounts& counts);
  // Clears the line, so that a message on standard error starts on a clean line.
  void Clear();
  // Ends the line with a newline when one was shown.
  void Finish();

 private:
  bool enabled_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace trivox
