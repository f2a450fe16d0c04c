#pragma once
// A millisecond stage timer for the timing reports of the library calls.

#include <chrono>
#include <cstdint>

namespace trivox {

// Wall-clock milliseconds of one stage, read from a monotonic clock. The difference is taken
// modulo 2^32, as a 32-bit millisecond counter gives it, and printed as a signed value.
class StageTimer {
 public:
  StageTimer() : start_(std::chrono::steady_clock::now()) {}
  void Restart() { start_ = std::chrono::steady_clock::now(); }
  int ElapsedMs() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start_);
    return static_cast<int>(static_cast<uint32_t>(elapsed.count()));
  }
  // The elapsed milliseconds with their fraction, for totals over many short intervals.
  double ElapsedMsExact() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// The total wall-clock time of a stage that runs in many pieces (block by block of frames).
class StageClock {
 public:
  template <typename Work>
  void Run(Work&& work) {
    const StageTimer timer;
    work();
    total_ms_ += timer.ElapsedMsExact();
  }
  // Whole milliseconds, as a single timing of the stage would report them.
  int total_ms() const { return static_cast<int>(static_cast<uint32_t>(total_ms_)); }

 private:
  double total_ms_ = 0.0;
};

}  // namespace trivox
