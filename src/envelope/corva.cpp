// CORVA spectral envelope: one pitch-adaptive Hanning window per frame, its power spectrum, and
// the geometric mean of that spectrum over a band one F0 wide around every bin, computed as the
// difference of a running integral of the log spectrum sampled at the two band edges.

#include "envelope/corva.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/frame_grid.h"
#include "core/gaussian_noise.h"
#include "core/noise_jump.h"
#include "core/noise_lanes.h"
#include "core/numeric.h"
#include "core/parallel_errors.h"
#include "core/team.h"
#include "core/vector_math.h"

namespace trivox {
namespace {

// H, the window half-length in samples: 1.5 periods of f0_hz, rounded.
int WindowHalfLength(int fs, double f0_hz) {
  return RoundHalfAway(static_cast<double>(fs) * 3.0 / f0_hz * 0.5);
}

// Turns the cosine arguments window[0 ... 2H] into the unit-energy Hanning coefficients.
void FinishUnitEnergyWindow(int half_length, double* window) {
  const int length = 2 * half_length + 1;
  double energy = 0.0;
  CosArray(window, length, window);
  for (int k = 0; k < length; ++k) {
    const double w = 0.5 * window[k] + 0.5;
    window[k] = w;
    energy += w * w;
  }
  const double norm = std::sqrt(energy);
  for (int k = 0; k < length; ++k) window[k] = window[k] / norm;
}

// Writes the 2H + 1 Hanning coefficients of a window 1.5 periods of f0_hz either side of its
// centre into window[], shifted by the fractional part delta (in samples) of the frame position,
// and scales them to unit energy.
void WriteUnitEnergyWindow(int half_length, double f0_hz, int fs, double delta, double* window) {
  const int length = 2 * half_length + 1;
  const double fs_hz = static_cast<double>(fs);
  for (int k = 0; k < length; ++k) {
    const double b = static_cast<double>(k - half_length);
    window[k] = kPi * f0_hz * (b / fs_hz / 1.5 + delta / fs_hz);
  }
  FinishUnitEnergyWindow(half_length, window);
}

// The same from the offsets b / fs / 1.5 (b = k - H) of the window's samples, given in
// offsets[k - H] for k = 0 ... 2H.
void WriteUnitEnergyWindowFromOffsets(int half_length, double f0_hz, int fs, double delta,
                                      const double* offsets, double* window) {
  const int length = 2 * half_length + 1;
  const double fs_hz = static_cast<double>(fs);
  for (int k = 0; k < length; ++k)
    window[k] = kPi * f0_hz * (offsets[k - half_length] + delta / fs_hz);
  FinishUnitEnergyWindow(half_length, window);
}

// Fills Q[0 ... h + 2L] with the running integral (in log power times Hz) of the log spectrum
// extended by L bins beyond each edge: mirrored about bin 0 below (bin 0 not repeated) and about
// h - 1/2 above (bin h - 1 repeated, bin h never used). step[m] = ln(P[m]) * fs / fft_size.
void IntegrateExtendedLogSpectrum(const double* step, int h, int extension, double* integral) {
  double sum = 0.0;
  int j = 0;
  for (; j < extension; ++j) {
    sum += step[extension - j];
    integral[j] = sum;
  }
  for (; j < extension + h; ++j) {
    sum += step[j - extension];
    integral[j] = sum;
  }
  for (; j <= 2 * extension + h; ++j) {
    sum += step[2 * h + extension - 1 - j];
    integral[j] = sum;
  }
}

// Splits the grid positions t[0 ... n) (at or above 0) into their cells trunc(t) and the
// fractions t - cell, in place, for linear interpolation on the grid.
void SplitGridPositions(double* t, int n, int* cell) {
  for (int k = 0; k < n; ++k) {
    cell[k] = static_cast<int>(t[k]);
    t[k] = t[k] - cell[k];
  }
}

// Linear interpolation of y in the cell at the fraction, with d the first differences of y and
// d[last] = 0, computed once for both band edges.
double InterpolateInCell(const double* y, const double* d, int cell, double fraction) {
  return fraction * d[cell] + y[cell];
}

// k / fft_size * fs (Hz) for k = 0 ... h, made when the scratch first meets the rate fs.
const double* BinFrequencies(int fs, EnvelopeFrameScratch& scratch) {
  if (scratch.bin_frequency_fs != fs) {
    const int h = scratch.fft_size / 2;
    for (int k = 0; k <= h; ++k)
      scratch.bin_frequency_hz[k] = static_cast<double>(k) / scratch.fft_size * fs;
    scratch.bin_frequency_fs = fs;
  }
  return scratch.bin_frequency_hz.data();
}

}  // namespace

EnvelopeFrameScratch::EnvelopeFrameScratch(int n)
    : fft_size(n),
      power(static_cast<std::size_t>(n), 0.0),
      log_power_step(static_cast<std::size_t>(n / 2), 0.0),
      log_integral(3 * static_cast<std::size_t>(n / 2) + 1, 0.0),
      integral_step(3 * static_cast<std::size_t>(n / 2) + 1, 0.0),
      upper_edge_position(static_cast<std::size_t>(n / 2) + 1, 0.0),
      lower_edge_cell(static_cast<std::size_t>(n / 2) + 1, 0),
      upper_edge_cell(static_cast<std::size_t>(n / 2) + 1, 0),
      bin_frequency_hz(static_cast<std::size_t>(n / 2) + 1, 0.0) {}

long long CountEnvelopeNoiseDraws(int fs, const double* f0, int f0_length, double f0_floor_hz) {
  long long draws = 0;
  for (int i = 0; i < f0_length; ++i) {
    const double f0_hz = f0[i] > f0_floor_hz ? f0[i] : kCorvaSubstituteF0Hz;
    draws += 2LL * WindowHalfLength(fs, f0_hz) + 1;
  }
  return draws;
}

std::vector<uint64_t> EnvelopeNoiseDrawsBeforeFrames(int fs, const double* f0, int f0_length,
                                                     double f0_floor_hz) {
  std::vector<uint64_t> draws(static_cast<std::size_t>(f0_length) + 1, 0);
  for (int i = 0; i < f0_length; ++i)
    draws[i + 1] =
        draws[i] + static_cast<uint64_t>(CountEnvelopeNoiseDraws(fs, f0 + i, 1, f0_floor_hz));
  return draws;
}

void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, ForwardFftWork& work,
                               double* power, double f0_hz, double t, NoiseGenerator& noise) {
  std::vector<double> values(static_cast<std::size_t>(2 * WindowHalfLength(fs, f0_hz) + 1));
  for (double& v : values) v = noise.Draw();
  ComputeFramePowerSpectrum(x, x_length, fs, work, power, f0_hz, t, values.data());
}

namespace {

// The fractional part, in samples, of the frame position fs * t: the window centre falls one
// sample after the sample nearest to it.
double FramePositionFraction(double position) { return position - RoundHalfAway(position); }

// Writes the frame's 2H + 1 windowed samples plus noise into work.waveform, zeros the rest up to
// written (past it the waveform is zero already), and the power spectrum into power[0 ... h] with
// power[0] a copy of power[1]. window may be work.waveform itself.
void PowerSpectrumOfWindowedFrame(const double* x, int x_length, double position, int half_length,
                                  const double* window, const double* noise, ForwardFftWork& work,
                                  int written, double* power) {
  const int fft_size = work.fft_size;
  const int h = fft_size / 2;
  const int length = 2 * half_length + 1;
  double* waveform = work.waveform.data();
  for (int k = 0; k < length; ++k) {
    const int64_t index = RoundHalfAway64(position + 1.0 + static_cast<double>(k - half_length));
    // Positions outside the signal repeat its first or last sample; an empty signal is silence.
    const double sample = x_length > 0 ? x[std::clamp<int64_t>(index, 0, x_length - 1)] : 0.0;
    waveform[k] = sample * window[k] + kCorvaNoiseLevel * noise[k];
  }
  if (written > length) std::fill(waveform + length, waveform + written, 0.0);

  RunTransform(work.plan);
  const ComplexValue* spectrum = work.spectrum.data();
  for (int k = 1; k <= h; ++k)
    power[k] = spectrum[k].re * spectrum[k].re + spectrum[k].im * spectrum[k].im;
  // The transform's DC bin is not used: bin 0 repeats bin 1.
  power[0] = power[1];
}

}  // namespace

void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, ForwardFftWork& work,
                               double* power, double f0_hz, double t, const double* noise) {
  const int half_length = WindowHalfLength(fs, f0_hz);
  const double position = static_cast<double>(fs) * t;
  WriteUnitEnergyWindow(half_length, f0_hz, fs, FramePositionFraction(position),
                        work.waveform.data());
  PowerSpectrumOfWindowedFrame(x, x_length, position, half_length, work.waveform.data(), noise,
                               work, work.fft_size, power);
}

EnvelopeWindowCache::EnvelopeWindowCache(int fft_size)
    : offsets_(static_cast<std::size_t>(fft_size) + 1, 0.0) {
  for (Entry& entry : entries_) entry.window.resize(static_cast<std::size_t>(fft_size));
}

const double* EnvelopeWindowCache::Offsets(int fs) {
  // offsets_[b + m] = b / fs / 1.5 for b = -m ... m, m = fft_size / 2.
  const int middle = static_cast<int>(offsets_.size() / 2);
  if (offsets_fs_ != fs) {
    const double fs_hz = static_cast<double>(fs);
    for (int b = -middle; b <= middle; ++b)
      offsets_[static_cast<std::size_t>(b + middle)] = static_cast<double>(b) / fs_hz / 1.5;
    offsets_fs_ = fs;
  }
  return offsets_.data() + middle;
}

const double* EnvelopeWindowCache::Window(int fs, double f0_hz, double delta) {
  const int half_length = WindowHalfLength(fs, f0_hz);
  for (const Entry& entry : entries_) {
    if (entry.filled && entry.fs == fs && SameBits(entry.f0_hz, f0_hz) &&
        SameBits(entry.delta, delta))
      return entry.window.data();
  }
  Entry& entry = entries_[next_];
  next_ = (next_ + 1) % kEntries;
  WriteUnitEnergyWindowFromOffsets(half_length, f0_hz, fs, delta, Offsets(fs), entry.window.data());
  entry.filled = true;
  entry.fs = fs;
  entry.f0_hz = f0_hz;
  entry.delta = delta;
  return entry.window.data();
}

bool EnvelopeWindowCache::SameBits(double a, double b) {
  return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

void ComputeFramePowerSpectrum(const double* x, int x_length, int fs, EnvelopeFrameWork& frame_work,
                               double* power, double f0_hz, double t, const double* noise) {
  const double position = static_cast<double>(fs) * t;
  const double* window = frame_work.windows.Window(fs, f0_hz, FramePositionFraction(position));
  const int half_length = WindowHalfLength(fs, f0_hz);
  PowerSpectrumOfWindowedFrame(x, x_length, position, half_length, window, noise, frame_work.work,
                               frame_work.written, power);
  frame_work.written = 2 * half_length + 1;
}

void SmoothLogSpectrum(const double* power, int fs, int fft_size, double f0_hz, double* out,
                       EnvelopeFrameScratch& scratch) {
  const int h = fft_size / 2;
  const double df = static_cast<double>(fs) / fft_size;
  // The mirrored extension can hold at most h - 1 bins on each side.
  if (!(f0_hz / df < h - 1)) f0_hz = (h - 2) * df;
  const int extension = static_cast<int>(f0_hz / df) + 1;
  const int grid_length = h + 2 * extension + 1;

  double* step = scratch.log_power_step.data();
  LogArray(power, h, step);
  if ((fft_size & (fft_size - 1)) == 0) {
    // The reciprocal of a power of two is exact, so the product rounds to the quotient's value.
    const double per_bin = 1.0 / fft_size;
    for (int m = 0; m < h; ++m) step[m] = step[m] * fs * per_bin;
  } else {
    for (int m = 0; m < h; ++m) step[m] = step[m] * fs / fft_size;
  }
  double* integral = scratch.log_integral.data();
  IntegrateExtendedLogSpectrum(step, h, extension, integral);

  // integral[j] stands at the upper edge of bin j - L.
  double* d = scratch.integral_step.data();
  for (int j = 0; j < grid_length - 1; ++j) d[j] = integral[j + 1] - integral[j];
  d[grid_length - 1] = 0.0;
  const double origin = -(extension - 0.5) * fs / fft_size;

  // The band edges' grid positions first, in loops free of table reads that the compiler
  // vectorises, then the two interpolations, then the mean over the band.
  double* upper = scratch.upper_edge_position.data();
  const double* bin_hz = BinFrequencies(fs, scratch);
  for (int k = 0; k <= h; ++k) {
    const double lower_edge = bin_hz[k] - f0_hz / 2;
    out[k] = (lower_edge - origin) / df;
    upper[k] = (lower_edge + f0_hz - origin) / df;
  }
  int* lower_cell = scratch.lower_edge_cell.data();
  int* upper_cell = scratch.upper_edge_cell.data();
  SplitGridPositions(out, h + 1, lower_cell);
  SplitGridPositions(upper, h + 1, upper_cell);
  for (int k = 0; k <= h; ++k) {
    const double lo = InterpolateInCell(integral, d, lower_cell[k], out[k]);
    const double hi = InterpolateInCell(integral, d, upper_cell[k], upper[k]);
    out[k] = hi - lo;
  }
  for (int k = 0; k <= h; ++k) out[k] = out[k] / f0_hz;
  ExpArray(out, h + 1, out);
}

void ComputeEnvelopeFrame(const double* x, int x_length, int fs, ForwardFftWork& work,
                          EnvelopeFrameScratch& scratch, double* out, double f0_hz, double t,
                          NoiseGenerator& noise) {
  double* power = scratch.power.data();
  ComputeFramePowerSpectrum(x, x_length, fs, work, power, f0_hz, t, noise);
  SmoothLogSpectrum(power, fs, work.fft_size, f0_hz, out, scratch);
}

namespace {

// Frames per chunk of the envelope: a thread jumps the noise generator to the start of a chunk and
// draws its frames' values in order.
constexpr int kEnvelopeFramesPerChunk = 16;

double FrameF0(const double* f0, int i, double f0_floor_hz) {
  return f0[i] > f0_floor_hz ? f0[i] : kCorvaSubstituteF0Hz;
}

int FrameNoiseDraws(int fs, const double* f0, int i, double f0_floor_hz) {
  return 2 * WindowHalfLength(fs, FrameF0(f0, i, f0_floor_hz)) + 1;
}

// first[c] draws come before chunk c of frames first ... first + count - 1, counted from frame
// first in frame order; first[chunk_count] is the range's total.
std::vector<uint64_t> DrawsBeforeChunks(int fs, const double* f0, int first, int count,
                                        double f0_floor_hz, int chunk_count) {
  std::vector<uint64_t> draws(static_cast<std::size_t>(chunk_count) + 1, 0);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) {
    if (i % kEnvelopeFramesPerChunk == 0) draws[i / kEnvelopeFramesPerChunk] = total;
    total += static_cast<uint64_t>(FrameNoiseDraws(fs, f0, first + i, f0_floor_hz));
  }
  draws[static_cast<std::size_t>(chunk_count)] = total;
  return draws;
}

// The largest number of noise values one chunk draws.
int MostChunkDraws(const std::vector<uint64_t>& first_draw) {
  uint64_t most = 0;
  for (std::size_t c = 0; c + 1 < first_draw.size(); ++c)
    most = std::max(most, first_draw[c + 1] - first_draw[c]);
  return static_cast<int>(most);
}

// The work record, scratch and one chunk's noise values of one thread.
struct EnvelopeThreadWork {
  EnvelopeThreadWork(int fft_size, int chunk_draws)
      : frame_work(fft_size), scratch(fft_size), noise(NoiseLaneBufferSize(chunk_draws)) {}
  EnvelopeFrameWork frame_work;
  EnvelopeFrameScratch scratch;
  std::vector<double> noise;  // the chunk's values in frame order, then lane scratch
};

void CheckEnvelopeFftSize(int fs, int fft_size, double f0_floor_hz) {
  const int smallest_fft_size = FftSizeForF0Floor(fs, f0_floor_hz);
  if (fft_size < smallest_fft_size || (fft_size & (fft_size - 1)) != 0)
    throw std::invalid_argument("the envelope needs a power-of-two fft_size of at least " +
                                std::to_string(smallest_fft_size) + " at " + std::to_string(fs) +
                                " Hz");
}

}  // namespace

NoiseState EnvelopeNoiseStateAtFrame(const NoiseState& start, int fs, const double* f0, int frame,
                                     double f0_floor_hz) {
  return AdvanceNoiseState(
      start, static_cast<uint64_t>(CountEnvelopeNoiseDraws(fs, f0, frame, f0_floor_hz)));
}

uint64_t EstimateEnvelopeCorvaFrames(const EnvelopeInput& input, int first, int count,
                                     const EnvelopeSettings& settings, double* const* rows,
                                     const NoiseState& state_at_first) {
  const double* x = input.x;
  const int x_length = input.x_length, fs = settings.fs_hz, fft_size = settings.fft_size;
  const double* time_axis = input.time_axis_s;
  const double* f0 = input.f0_hz;
  const double f0_floor_hz = settings.f0_floor_hz;
  const int threads = settings.threads;
  CheckEnvelopeFftSize(fs, fft_size, f0_floor_hz);
  const int chunk_count = (count + kEnvelopeFramesPerChunk - 1) / kEnvelopeFramesPerChunk;
  const std::vector<uint64_t> first_draw =
      DrawsBeforeChunks(fs, f0, first, count, f0_floor_hz, chunk_count);
  const int thread_count = std::max(1, std::min(threads, chunk_count));
  // Chunks are independent: each starts from the generator state its first draw has in frame
  // order, so neither the thread count, the schedule nor the range's bounds change a value.
  // Each member makes its own work record before its first chunk, so that the records are built
  // side by side and their pages first touched by the thread that uses them; a record that
  // cannot be made fails its chunks, and the call throws.
  std::vector<std::optional<EnvelopeThreadWork>> works(static_cast<std::size_t>(thread_count));
  const int chunk_draws = MostChunkDraws(first_draw);
  ParallelErrors errors;
  ParallelFor(thread_count, chunk_count, [&](int64_t chunk_index, int slot) {
    std::optional<EnvelopeThreadWork>& record = works[static_cast<std::size_t>(slot)];
    const int c = static_cast<int>(chunk_index);
    errors.Run([&] {
      if (!record) record.emplace(fft_size, chunk_draws);
      EnvelopeThreadWork& own = *record;
      const auto chunk = static_cast<std::size_t>(c);
      DrawNoiseValues(AdvanceNoiseState(state_at_first, first_draw[chunk]),
                      static_cast<int>(first_draw[chunk + 1] - first_draw[chunk]),
                      own.noise.data());
      const double* frame_noise = own.noise.data();
      const int end = std::min(count, (c + 1) * kEnvelopeFramesPerChunk);
      for (int r = c * kEnvelopeFramesPerChunk; r < end; ++r) {
        const int i = first + r;
        const double f0_hz = FrameF0(f0, i, f0_floor_hz);
        ComputeFramePowerSpectrum(x, x_length, fs, own.frame_work, own.scratch.power.data(), f0_hz,
                                  time_axis[i], frame_noise);
        frame_noise += FrameNoiseDraws(fs, f0, i, f0_floor_hz);
        SmoothLogSpectrum(own.scratch.power.data(), fs, fft_size, f0_hz, rows[r], own.scratch);
      }
    });
  });
  errors.Rethrow();
  return first_draw[static_cast<std::size_t>(chunk_count)];
}

void EstimateEnvelopeCorva(const EnvelopeInput& input, int f0_length,
                           const EnvelopeSettings& settings, double* const* spectrogram,
                           NoiseGenerator& noise) {
  const uint64_t draws =
      EstimateEnvelopeCorvaFrames(input, 0, f0_length, settings, spectrogram, noise.state());
  noise = NoiseGenerator(AdvanceNoiseState(noise.state(), draws));
}

}  // namespace trivox
