// Checkpointed zero-phase decimation of a long signal.

#include "signal/block_decimation.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "signal/decimation.h"

namespace trivox {
BlockDecimator::BlockDecimator(SampleRangeReader reader, int64_t n, int r, int64_t segment_length)
    : reader_(std::move(reader)), n_(n), r_(r), segment_length_(segment_length) {
  if (n < 10) throw std::invalid_argument("the decimator needs at least ten samples");
  if (r < 2 || r > 12) throw std::invalid_argument("the decimation ratio must be from 2 to 12");
  if (segment_length < 1) throw std::invalid_argument("the segment length must be positive");
  reader_(0, 10, head_);
  reader_(n - 10, 10, tail_);
  forward_states_.resize(static_cast<std::size_t>(segment_count()));
  backward_states_.resize(static_cast<std::size_t>(segment_count()));
  SweepForward();
  SweepBackward();
}

int64_t BlockDecimator::padded_length() const { return n_ + 2 * kDecimationPadding; }

int64_t BlockDecimator::segment_count() const {
  return (padded_length() + segment_length_ - 1) / segment_length_;
}

void BlockDecimator::ReadPadded(int64_t begin, int64_t end, double* out) const {
  const int64_t pad = kDecimationPadding;
  // Point reflection about the first sample, then the signal, then point reflection about the
  // last sample.
  const int64_t body_begin = std::clamp(begin, pad, pad + n_);
  const int64_t body_end = std::clamp(end, pad, pad + n_);
  for (int64_t k = begin; k < std::min(end, pad); ++k)
    out[k - begin] = 2.0 * head_[0] - head_[pad - k];
  if (body_end > body_begin)
    reader_(body_begin - pad, body_end - body_begin, out + (body_begin - begin));
  for (int64_t k = std::max(begin, pad + n_); k < end; ++k) {
    const int64_t j = k - (n_ + pad - 1);  // 1 ... 9
    out[k - begin] = 2.0 * tail_[9] - tail_[9 - j];
  }
}

void BlockDecimator::SweepForward() {
  std::vector<double> buffer(static_cast<std::size_t>(std::min(segment_length_, padded_length())));
  DecimationFilterState state;
  for (int64_t s = 0; s < segment_count(); ++s) {
    forward_states_[s] = state;
    const int64_t begin = s * segment_length_;
    const int64_t end = std::min(begin + segment_length_, padded_length());
    ReadPadded(begin, end, buffer.data());
    RunDecimationLowpassForward(buffer.data(), end - begin, r_, state);
  }
}

void BlockDecimator::SweepBackward() {
  std::vector<double> buffer(static_cast<std::size_t>(std::min(segment_length_, padded_length())));
  DecimationFilterState state;
  for (int64_t s = segment_count() - 1; s >= 0; --s) {
    backward_states_[s] = state;
    const int64_t begin = s * segment_length_;
    const int64_t end = std::min(begin + segment_length_, padded_length());
    ReadPadded(begin, end, buffer.data());
    DecimationFilterState forward = forward_states_[s];
    RunDecimationLowpassForward(buffer.data(), end - begin, r_, forward);
    RunDecimationLowpassBackward(buffer.data(), end - begin, r_, state);
  }
}

void BlockDecimator::FilterSegment(int64_t segment, std::vector<double>& buffer) const {
  const int64_t begin = segment * segment_length_;
  const int64_t end = std::min(begin + segment_length_, padded_length());
  buffer.resize(static_cast<std::size_t>(end - begin));
  ReadPadded(begin, end, buffer.data());
  DecimationFilterState forward = forward_states_[segment];
  RunDecimationLowpassForward(buffer.data(), end - begin, r_, forward);
  DecimationFilterState backward = backward_states_[segment];
  RunDecimationLowpassBackward(buffer.data(), end - begin, r_, backward);
}

void BlockDecimator::Decimate(int64_t first, int64_t count, double* y) const {
  if (first < 0 || count < 0 || first + count > output_length())
    throw std::invalid_argument("decimator outputs out of range");
  // Output j is padded sample (n mod r) + 8 + j * r after both passes.
  const int64_t start = n_ % r_ + kDecimationPadding - 1;
  std::vector<double> buffer;
  int64_t j = first;
  while (j < first + count) {
    const int64_t k = start + j * r_;
    const int64_t segment = k / segment_length_;
    FilterSegment(segment, buffer);
    const int64_t segment_begin = segment * segment_length_;
    const int64_t segment_end = segment_begin + static_cast<int64_t>(buffer.size());
    for (; j < first + count && start + j * r_ < segment_end; ++j)
      y[j - first] = buffer[static_cast<std::size_t>(start + j * r_ - segment_begin)];
  }
}

}  // namespace trivox
