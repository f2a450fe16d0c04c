#pragma once
// Reading the input audio file of a feature program, with the reader's console message turned
// into an exception so that standard output stays free of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trivox {

struct SignalFile {
  std::vector<double> samples;  // full scale +-1
  int fs = 0;                   // Hz
  int bits = 0;                 // bits per sample of a file the WAV reader reads; 0 otherwise
  int channels = 1;             // channels of the file
  // The samples per channel the header announces, when the file ends before them (a WAV file
  // whose data chunk is shorter than its size says; a size of 0xFFFFFFFF, which streaming
  // writers leave, announces nothing); the file's own samples are read.
  std::optional<int64_t> announced_samples;
};

// Reads path ("-": standard input) with the WAV reader and, when that reader refuses the file,
// through libsndfile (sound_file.h: every WAV layout, FLAC, AIFF, several channels). Input that
// cannot seek (a pipe) is read into memory once and then read by both exactly as a file of the
// same bytes. channel 0 averages the channels; channel K (from 1) takes one. Both readers scale
// alike, so a file that both read gives the same samples. A header announcing more samples than
// the analysis handles is refused before any sample is kept. Throws trivox::Error
// "<path>: <message>" ("standard input: ..." for "-") when neither reads the file: the WAV
// reader's message for a missing file or a name ending in .wav, libsndfile's otherwise.
SignalFile ReadSignalFile(const std::string& path, int channel = 0);

// The warning for a file that ends before the samples its header announces, without the path:
// "the file holds M samples; its header announces N", or nothing.
std::optional<std::string> ShortFileWarning(const SignalFile& file);

}  // namespace trivox
