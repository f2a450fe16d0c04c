// The terminal progress line of batch runs.

#include "cli/progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace trivox {

// Formats batch progress and redraws it on one terminal line. Update measures the time since
// construction, has ProgressText build the text and prints it after a carriage return, erasing
// what a longer earlier text left. Clear keeps shown_ set, so a later Finish still ends the line.
std::string ProgressText(const ProgressCounts& c, double elapsed_s) {
  const double speed = elapsed_s > 0.0 ? c.audio_seconds / elapsed_s : 0.0;
  char eta[32] = "--:--:--";
  if (c.processed > 0 || c.done == c.total) {
    // Skipped inputs count in done but not here: 30 processed in 60 s give 2 s each, so 83 left
    // show 0:02:46.
    const double per_input = c.processed > 0 ? elapsed_s / c.processed : 0.0;
    const long left = std::lround(per_input * (c.total - c.done));
    std::snprintf(eta, sizeof(eta), "%ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
  }
  char line[160];
  std::snprintf(line, sizeof(line), "%d/%d files, %d failed, %.1f audio h/h, ETA %s", c.done,
                c.total, c.failed, speed, eta);
  return line;
}

ProgressLine::ProgressLine(int total)
    : enabled_(isatty(STDOUT_FILENO) == 1 && total > 0), start_(std::chrono::steady_clock::now()) {}

void ProgressLine::Update(const ProgressCounts& counts) {
  if (!enabled_) return;
  const double elapsed_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  std::printf("\r%s\x1b[K", ProgressText(counts, elapsed_s).c_str());
  std::fflush(stdout);
  shown_ = true;
}

void ProgressLine::Clear() {
  if (!shown_) return;
  std::printf("\r\x1b[K");
  std::fflush(stdout);
}

void ProgressLine::Finish() {
  if (!shown_) return;
  std::printf("\n");
  std::fflush(stdout);
  shown_ = false;
}

}  // namespace trivox
