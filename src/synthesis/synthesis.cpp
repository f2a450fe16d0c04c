// Overlap-add synthesis: pulses from the F0 contour, one response per pulse from the envelope and
// the aperiodicity at its time, added into the output centred on the pulse's sample.

#include "synthesis/synthesis.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/large_buffer.h"
#include "core/noise_jump.h"
#include "fft/fft_work.h"
#include "synthesis/pulse_response.h"
#include "synthesis/pulse_timing.h"

namespace trivox {
namespace {

// Adds the part of response[0 ... fft_size-1] that falls on output samples lo ... hi - 1, with
// response sample fft_size/2 on sample pulse_index; indices outside the output are clamped onto its
// first or last sample. The clamped index grows with the response index, so every output sample
// receives its terms in response order, as one pass over the whole response adds them.
void AddResponseInRange(const double* response, int fft_size, int pulse_index, int y_length, int lo,
                        int hi, double* y) {
  const int start = pulse_index - fft_size / 2;
  const int i_begin = lo == 0 ? 0 : std::max(0, lo - start);
  const int i_end = hi == y_length ? fft_size : std::min(fft_size, hi - start);
  // Response samples before the output, on it, and after it.
  const int inside_begin = std::clamp(-start, i_begin, std::max(i_begin, i_end));
  const int inside_end = std::clamp(y_length - start, inside_begin, std::max(inside_begin, i_end));
  for (int i = i_begin; i < inside_begin; ++i) y[0] += response[i];
  for (int i = inside_begin; i < inside_end; ++i) y[start + i] += response[i];
  for (int i = inside_end; i < i_end; ++i) y[y_length - 1] += response[i];
}

// Pulses per block: the responses of one block are computed in parallel, then added into the
// output in parallel over output ranges, each range taking the pulses in order.
constexpr int kPulsesPerBlock = 1024;
// Pulses per chunk of the response computation: a thread jumps the noise generator to the
// chunk's first draw and draws its pulses' values in order.
constexpr int kPulsesPerChunk = 16;
// Output samples per range of the overlap-add.
constexpr int kAddRange = 4096;

// The work records, scratch and one pulse's kept noise of one thread.
struct PulseThreadWork {
  explicit PulseThreadWork(int fft_size)
      : min_phase_work(fft_size),
        inverse_work(fft_size),
        forward_work(fft_size),
        scratch(fft_size),
        noise(static_cast<std::size_t>(fft_size)) {}
  MinimumPhaseWork min_phase_work;
  InverseFftWork inverse_work;
  ForwardFftWork forward_work;
  PulseResponseScratch scratch;
  std::vector<double> noise;
};

// The pulses of the synthesis, from the contour. The pulse arrays have room for one pulse per
// output sample but only the first count entries are written, so they are left uninitialised:
// the pages beyond the pulses are never touched.
struct PulseTrain {
  LargeBuffer<double> time;
  LargeBuffer<int32_t> index;
  LargeBuffer<double> offset;
  std::vector<double> voiced;
  int count = 0;

  // The distance to the next pulse; 0 for the last one, which therefore adds nothing.
  int NoiseSize(int j) const { return index[std::min(j + 1, count - 1)] - index[j]; }
};

PulseTrain LocatePulseTrain(const double* f0, int f0_length, int fs, int y_length,
                            double frame_period_ms) {
  const std::size_t samples = static_cast<std::size_t>(y_length > 0 ? y_length : 0);
  PulseTrain pulses;
  pulses.time = MakeLargeBuffer<double>(samples);
  pulses.index = MakeLargeBuffer<int32_t>(samples);
  pulses.offset = MakeLargeBuffer<double>(samples);
  // Written whole by LocatePulses.
  const LargeBuffer<double> voiced = MakeLargeBuffer<double>(samples);
  const LargeBuffer<double> f0_per_sample = MakeLargeBuffer<double>(samples);
  pulses.count =
      LocatePulses(f0, f0_length, fs, y_length, pulses.time.get(), pulses.index.get(),
                   pulses.offset.get(), voiced.get(), f0_per_sample.get(), frame_period_ms);
  // Only the pulses' own voicing flags are read later.
  pulses.voiced.resize(static_cast<std::size_t>(pulses.count));
  for (int j = 0; j < pulses.count; ++j) pulses.voiced[j] = voiced[pulses.index[j]];
  return pulses;
}

// first[j] draws come before pulse j in pulse order; first[count] is the synthesis's total.
std::vector<uint64_t> DrawsBeforePulses(const PulseTrain& pulses) {
  std::vector<uint64_t> first(static_cast<std::size_t>(pulses.count) + 1, 0);
  for (int j = 0; j < pulses.count; ++j)
    first[static_cast<std::size_t>(j) + 1] =
        first[static_cast<std::size_t>(j)] + static_cast<uint64_t>(pulses.NoiseSize(j));
  return first;
}

// The output samples the responses of pulses begin ... end - 1 fall on, clamped to the output.
void BlockSpan(const PulseTrain& pulses, int begin, int end, int fft_size, int y_length, int& lo,
               int& hi) {
  lo = std::clamp(pulses.index[begin] - fft_size / 2, 0, y_length - 1);
  hi = std::clamp(pulses.index[end - 1] - fft_size / 2 + fft_size, 1, y_length);
  if (hi <= lo) hi = lo + 1;
}

// Adds the responses of pulses begin ... end - 1 (responses[(j - begin) * fft_size ...]) into y,
// range by range in parallel: each range takes its pulses in order.
void AddBlock(const PulseTrain& pulses, int begin, int end, int fft_size, const double* responses,
              int y_length, double* y) {
  int lo = 0, hi = 0;
  BlockSpan(pulses, begin, end, fft_size, y_length, lo, hi);
  const int ranges = (hi - lo + kAddRange - 1) / kAddRange;
#pragma omp for schedule(static)
  for (int r = 0; r < ranges; ++r) {
    const int range_lo = lo + r * kAddRange;
    const int range_hi = std::min(hi, range_lo + kAddRange);
    for (int j = begin; j < end; ++j)
      AddResponseInRange(responses + static_cast<std::size_t>(j - begin) * fft_size, fft_size,
                         pulses.index[j], y_length, range_lo, range_hi, y);
  }
}

}  // namespace

void SynthesizeSpeech(const double* f0, int f0_length, const double* const* spectrogram,
                      const double* const* aperiodicity, int fft_size, int fs, int y_length,
                      double* y, double frame_period_ms, NoiseGenerator& noise, int threads) {
  const std::size_t samples = static_cast<std::size_t>(y_length > 0 ? y_length : 0);
  std::fill(y, y + samples, 0.0);
  const PulseTrain pulses = LocatePulseTrain(f0, f0_length, fs, y_length, frame_period_ms);
  const std::vector<uint64_t> first_draw = DrawsBeforePulses(pulses);
  const NoiseState start = noise.state();

  const int block_count = (pulses.count + kPulsesPerBlock - 1) / kPulsesPerBlock;
  const int thread_count = std::max(1, std::min(threads, pulses.count));
  const int block_pulses = std::min(kPulsesPerBlock, std::max(pulses.count, 1));
  std::vector<double> responses(static_cast<std::size_t>(block_pulses) * fft_size);
  // Block by block: the responses in chunks of pulses, each chunk's noise from the generator
  // state its first draw has in pulse order; then the overlap-add, range by range.
  // The records are made before the threads start, so that a failed allocation throws here; the
  // loops below allocate nothing.
  std::vector<PulseThreadWork> works;
  works.reserve(static_cast<std::size_t>(thread_count));
  for (int t = 0; t < thread_count; ++t) works.emplace_back(fft_size);
#pragma omp parallel num_threads(thread_count)
  {
    PulseThreadWork& own = works[static_cast<std::size_t>(omp_get_thread_num())];
    for (int b = 0; b < block_count; ++b) {
      const int begin = b * kPulsesPerBlock;
      const int end = std::min(pulses.count, begin + kPulsesPerBlock);
      const int chunks = (end - begin + kPulsesPerChunk - 1) / kPulsesPerChunk;
#pragma omp for schedule(dynamic, 1)
      for (int c = 0; c < chunks; ++c) {
        const int chunk_begin = begin + c * kPulsesPerChunk;
        const int chunk_end = std::min(end, chunk_begin + kPulsesPerChunk);
        NoiseGenerator chunk_noise(
            AdvanceNoiseState(start, first_draw[static_cast<std::size_t>(chunk_begin)]));
        for (int j = chunk_begin; j < chunk_end; ++j) {
          DrawPulseNoise(pulses.NoiseSize(j), fft_size, chunk_noise, own.noise.data());
          BuildPulseResponse(own.noise.data(), pulses.NoiseSize(j), spectrogram, fft_size,
                             aperiodicity, f0_length, own.forward_work, own.inverse_work,
                             own.min_phase_work, own.scratch,
                             responses.data() + static_cast<std::size_t>(j - begin) * fft_size,
                             pulses.voiced[j], frame_period_ms, pulses.time[j], pulses.offset[j]);
        }
      }
      AddBlock(pulses, begin, end, fft_size, responses.data(), y_length, y);
    }
  }
  noise =
      NoiseGenerator(AdvanceNoiseState(start, first_draw[static_cast<std::size_t>(pulses.count)]));
}

}  // namespace trivox
