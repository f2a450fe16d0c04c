#pragma once
// Figures per file that tell a corpus user where to look, from the analysed signal and its F0
// contour: the share of voiced frames, the median F0 of the voiced frames, the samples at or
// beyond full scale, and the share of octave jumps between neighbouring voiced frames. The
// manifests of the batch programs and the Python corpus runner report the same figures.

#include <cstdint>
#include <optional>

namespace trivox {

// A sample counts as clipped when its magnitude reaches the top 16-bit code, 32767 / 32768 of
// full scale: every sample of a 16-bit file at its extreme codes, and samples that high in any
// other layout.
inline constexpr double kClippedMagnitude = 32767.0 / 32768.0;

// Neighbouring voiced frames whose F0 differs by more than three quarters of an octave (a ratio
// above 2^0.75, about 1.68) count as an octave jump: a halving or doubling error of the tracker
// moves F0 by about one octave, while speech glides far less than that in 5 ms.
inline constexpr double kOctaveJumpOctaves = 0.75;

struct CorpusQuality {
  double voiced_share = 0.0;           // voiced frames / frames, 0 for no frames
  std::optional<double> median_f0_hz;  // of the voiced frames; none when no frame is voiced
  int64_t clipped_samples = 0;         // input samples at or beyond kClippedMagnitude
  double octave_jump_share = 0.0;      // jumps / pairs of neighbouring voiced frames, 0 for none
};

// The F0 figures from f0 (frames values in Hz, 0 unvoiced); clipped_samples stays 0.
CorpusQuality ContourQuality(const double* f0, int frames);

// The samples of x at or beyond kClippedMagnitude in magnitude.
int64_t CountFullScaleSamples(const double* x, int64_t length);

}  // namespace trivox
