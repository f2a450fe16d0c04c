#pragma once
// Entry points of the fuzz targets. The libFuzzer programs in fuzz/ call them on every generated
// input, and the replay test calls them on every kept input, so a fault found once stays covered
// by the normal test suite. Each entry returns normally for every input it accepts; it returns a
// description of the first broken promise (a wrong length, a non-finite sample, a value outside
// its stage's range), or nothing when all held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trivox::robustness {

// The WAV reader on arbitrary bytes: ReadWaveFile on a file holding them, and CheckWaveHeader /
// FindWaveData on a seekable and on a non-seekable stream of them.
std::optional<std::string> FuzzWaveReader(const uint8_t* data, size_t size);

// The whole analysis, modification and synthesis, through the library calls of the trivox run
// (Analyze, ModifyFeatures, Synthesize) after its own checks, on a short signal whose sampling
// frequency (2400 ... 96000 Hz), length (0 ... 1 s), waveform and ratios are drawn from the bytes.
std::optional<std::string> FuzzAnalysisSynthesis(const uint8_t* data, size_t size);

}  // namespace trivox::robustness
