#pragma once
// Reading and writing audio files, in every format the programs read and write.
//
//   trivox::AudioSignal in = trivox::ReadAudioFile("take.flac");      // the mean of its channels
//   std::vector<double> y = ...;                                      // full scale +-1
//   trivox::WriteAudioFile("out.wav", y, in.fs);                      // 16-bit PCM
//   trivox::WriteAudioFile("out.aiff", y, in.fs, trivox::SampleEncoding::kPcm24);
//
// Reading: WAV (every PCM and float layout, WAVE_FORMAT_EXTENSIBLE included, a data chunk that
// declares more bytes than the file holds giving the samples present), FLAC, AIFF and the other
// formats libsndfile decodes; a pipe or FIFO is read as the file of its bytes. An integer sample of
// b bits is divided by 2^(b-1) (8-bit WAV samples are unsigned with 128 as zero), so a recording
// gives the same doubles in every container; float files give their values as stored.
//
// Channels: channel 0 (the default) averages every channel (the sum in channel order, divided by
// the count); channel K from 1 takes that channel alone, and a channel the file does not have is
// an error.
//
// Writing: the container follows the extension, case-insensitive (".flac" FLAC, ".aif" or
// ".aiff" AIFF, anything else WAV); "-" is standard output, as WAV. A regular file is written
// under a temporary name beside it and renamed over the path only when complete, so a failure
// never leaves a half-written file nor destroys an existing one; a symbolic link's target is
// replaced and the link kept; a device, FIFO or socket is written in place.
//
// Errors: trivox::Error with a one-line message that starts with the path. Thread safety: no
// state; one call per file, from any thread.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace trivox {

struct AudioSignal {
  std::vector<double> samples;  // one channel (or the mean of them), full scale +-1
  int fs = 0;                   // Hz
  int channels = 0;             // channels of the file
};

// Reads path, taking channel 0 (the mean) or channel K from 1. Throws Error "<path>: <problem>".
AudioSignal ReadAudioFile(const std::string& path, int channel = 0);

// The sample encodings of an output file. kPcm16 and kPcm24 store s * (2^(b-1) - 1) truncated
// toward zero and clipped to the b-bit range (not-a-number gives 0); kFloat stores each sample as a
// 32-bit IEEE float, unclipped. FLAC holds no float samples.
enum class SampleEncoding { kPcm16, kPcm24, kFloat };

// The samples of y that the encoding clips: those whose scaled, truncated value lies outside the
// integer range; 0 for kFloat. The programs report this count as "N samples clipped".
long long CountClippedSamples(std::span<const double> y, SampleEncoding encoding);

// Writes y (mono, at fs Hz) to path in the container of its extension. Throws Error
// "<path>: <problem>" when the file cannot be written, when the container cannot hold the
// encoding, for fs below 1 Hz or for more than 2147483647 samples.
void WriteAudioFile(const std::string& path, std::span<const double> y, int fs,
                    SampleEncoding encoding = SampleEncoding::kPcm16);

// An audio file written block of samples by block, by WriteAudioFile's rules, for outputs too long
// to hold whole: the file has y_length samples, given in order to Write, and appears at its path
// when Commit succeeds; a writer destroyed before its commit leaves no file behind. A 16-bit WAV
// file is streamed as the samples come; other files are encoded at the commit. The bytes are
// WriteAudioFile's for the same samples. Throws Error as WriteAudioFile does, and from Write or
// Commit for more or fewer samples than y_length. Move-only; one thread.
class AudioFileWriter {
 public:
  AudioFileWriter(const std::string& path, int y_length, int fs,
                  SampleEncoding encoding = SampleEncoding::kPcm16);
  ~AudioFileWriter();
  AudioFileWriter(AudioFileWriter&&) noexcept;
  AudioFileWriter& operator=(AudioFileWriter&&) noexcept;
  AudioFileWriter(const AudioFileWriter&) = delete;
  AudioFileWriter& operator=(const AudioFileWriter&) = delete;

  void Write(std::span<const double> samples);
  void Commit();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace trivox
