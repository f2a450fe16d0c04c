#pragma once
// Audio files in the formats that recorders, editors and other tools write, read and written
// through libsndfile: WAV in every PCM and float layout (WAVE_FORMAT_EXTENSIBLE included), FLAC,
// AIFF and the rest of what the library handles.
//
// Scaling: an integer sample of b bits is divided by 2^(b-1) (8-bit WAV samples are unsigned with
// 128 as zero), exactly as the WAV reader of wav_file.h does, so a 16-bit recording gives the same
// doubles whether it is stored as WAV, as WAVE_FORMAT_EXTENSIBLE or as FLAC. Float files give
// their values as stored. Several channels are averaged to one (the sum in channel order, then
// divided by the count), or one channel is taken.
//
// Thread safety: no state; one call per file, from any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_io/wav_file.h"
#include "trivox/audio_files.h"

namespace trivox {

struct SoundFileSignal {
  std::vector<double> samples;  // mono, full scale +-1
  int fs = 0;                   // Hz
  int channels = 0;             // channels of the file
  // The frames the header announces, when it gives a length (a FLAC stream may leave it
  // unknown); more than samples.size() when the file ends before them.
  std::optional<int64_t> announced_frames;
};

// Reads path. channel 0 averages every channel; channel K (from 1) takes that channel only. A file
// whose header leaves the length unknown is read to its end. Throws trivox::Error "<the problem>"
// (no path in front): a file libsndfile cannot open or decode ("not an audio file that can be
// read (...)"), a channel the file does not have, a rate of 0, and, before any sample is kept, a
// header announcing more samples than the analysis handles (the message of core/limits.h); a file
// of unknown length that turns out longer gets the same message with "more than".
SoundFileSignal ReadSoundFile(const std::string& path, int channel);

// The same for a file image held in memory (the bytes of a pipe), read through libsndfile's
// virtual I/O exactly as a file holding the same bytes.
SoundFileSignal ReadSoundFileBytes(std::span<const unsigned char> bytes, int channel);

// The duration in seconds of the audio file at path, from its header; false when libsndfile
// cannot open it.
bool ReadSoundFileDuration(const std::string& path, double& seconds);

// SampleEncoding, the encodings of an output file, is the public one of trivox/audio_files.h.

// The container an output path asks for by its extension (case-insensitive): ".flac" FLAC,
// ".aif"/".aiff" AIFF, anything else WAV.
enum class SoundContainer { kWav, kFlac, kAiff };
SoundContainer ContainerForPath(const std::string& path);

// Throws trivox::Error "<path>: .ogg files cannot be written; write .wav, .flac, .aif or .aiff"
// for an output whose extension names another audio format (one libsndfile knows, or a
// compressed one such as .mp3), so that WAV bytes never go out under another format's name. Other
// extensions, and none, are written as WAV.
void CheckWritableExtension(const std::string& path);

// The samples that the encoding clips: those whose scaled, truncated value lies outside the
// integer range. 0 for kFloat.
long long CountClippedSamples(const double* y, int y_length, SampleEncoding encoding);

// Writes y (y_length samples at fs Hz, mono) to path in the container of its extension, by the
// rules of audio_io/output_file.h (a file replaced only when complete, a link's target replaced,
// a device, FIFO or socket written in place); "-" is standard output, as a WAV file. Throws
// trivox::Error "<path>: <problem>" for an extension CheckWritableExtension refuses, when the
// file cannot be written ("cannot be created (<the system's reason>)", "could not be written in
// full (No space left on device)"), or when the container cannot hold the encoding (FLAC holds no
// float samples).
void WriteSoundFile(const std::string& path, const double* y, int y_length, int fs,
                    SampleEncoding encoding);

// An audio file written by WriteSoundFile's rules, sample block by sample block. A 16-bit WAV
// file (the default, and standard output) is streamed: its header when made, then the samples
// as they come, committed at the end. The other containers and encodings are encoded through
// libsndfile when committed, from the samples gathered until then. Throws trivox::Error with
// WriteSoundFile's messages: when made, for an output that cannot be opened or a container that
// cannot hold the encoding; from Write and Commit, for a failed write or a sample count other
// than y_length. An uncommitted writer leaves no file behind. Move-only; one thread.
class SoundFileWriter {
 public:
  SoundFileWriter(const std::string& path, int y_length, int fs, SampleEncoding encoding);
  void Write(const double* y, int64_t count);
  void Commit();

 private:
  std::string path_;
  int y_length_ = 0, fs_ = 0;
  SampleEncoding encoding_;
  std::optional<WaveStreamWriter> wave_;  // the streamed 16-bit WAV file
  std::vector<double> gathered_;          // the samples of any other file
};

}  // namespace trivox
