// The public audio calls of trivox/audio_files.h on top of the programs' readers and writers: the
// input reader of the feature programs (the WAV reader, then libsndfile) and the output writer of
// trivox-synth.

#include "trivox/audio_files.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "audio_io/sound_file.h"
#include "features_io/signal_file.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// A negative number is refused before any file is opened. How many channels the file has is not
// known yet, so nothing is decided here about a number that is too high.
void CheckChannel(const std::string& path, int channel) {
  if (channel < 0)
    throw Error(path + ": channel " + std::to_string(channel) +
                " must be 0 (the mean of the channels) or a channel number from 1");
}

int CheckedLength(const std::string& path, std::size_t samples) {
  // The comparison is made in size_t, before the cast below, because a count above INT_MAX would
  // not survive the conversion to int.
  if (samples > static_cast<std::size_t>(INT_MAX))
    throw Error(path + ": " + std::to_string(samples) + " samples; a file holds at most " +
                std::to_string(INT_MAX));
  return static_cast<int>(samples);
}

void CheckRate(const std::string& path, int fs) {
  if (fs < 1)
    throw Error(path + ": the sampling frequency " + std::to_string(fs) + " Hz must be positive");
}

}  // namespace

AudioSignal ReadAudioFile(const std::string& path, int channel) {
  CheckChannel(path, channel);
  SignalFile file = ReadSignalFile(path, channel);
  AudioSignal signal;
  signal.samples = std::move(file.samples);
  signal.fs = file.fs;
  signal.channels = file.channels;
  return signal;
}

long long CountClippedSamples(std::span<const double> y, SampleEncoding encoding) {
  // The sum is wider than int, since several pieces of up to INT_MAX samples can add up to more
  // than an int holds.
  long long count = 0;
  // In pieces of at most INT_MAX samples, the count type of the encoder.
  for (std::size_t first = 0; first < y.size(); first += INT_MAX) {
    // 3000000000 samples make two pieces, 2147483647 and then the remaining 852516353.
    const std::size_t piece = std::min<std::size_t>(INT_MAX, y.size() - first);
    count += CountClippedSamples(y.data() + first, static_cast<int>(piece), encoding);
  }
  return count;
}

void WriteAudioFile(const std::string& path, std::span<const double> y, int fs,
                    SampleEncoding encoding) {
  CheckRate(path, fs);
  // CheckedLength runs while the arguments are evaluated, so a signal that is too long throws
  // before WriteSoundFile is entered.
  WriteSoundFile(path, y.data(), CheckedLength(path, y.size()), fs, encoding);
}

struct AudioFileWriter::State {
  // Optional so that the writer is built only after the constructor has checked rate and length;
  // State itself exists earlier.
  std::optional<SoundFileWriter> writer;
};

AudioFileWriter::AudioFileWriter(const std::string& path, int y_length, int fs,
                                 SampleEncoding encoding)
    : state_(std::make_unique<State>()) {
  CheckRate(path, fs);
  if (y_length < 0) throw Error(path + ": the length " + std::to_string(y_length) + " is negative");
  state_->writer.emplace(path, y_length, fs, encoding);
}

// Defaulted here, where State is a complete type, because destroying the pointer to it needs the
// full definition.
AudioFileWriter::~AudioFileWriter() = default;
AudioFileWriter::AudioFileWriter(AudioFileWriter&&) noexcept = default;
AudioFileWriter& AudioFileWriter::operator=(AudioFileWriter&&) noexcept = default;

void AudioFileWriter::Write(std::span<const double> samples) {
  state_->writer->Write(samples.data(), static_cast<int64_t>(samples.size()));
}

void AudioFileWriter::Commit() { state_->writer->Commit(); }

}  // namespace trivox
