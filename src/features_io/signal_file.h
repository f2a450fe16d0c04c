#pragma once
// Reading the input audio file of a feature program, with the reader's console message turned
// into an exception so that standard output stays free of it.

#include <string>
#include <vector>

namespace trivox {

struct SignalFile {
  std::vector<double> samples;  // full scale +-1
  int fs = 0;                   // Hz
  int bits = 0;                 // bits per sample of a file the WAV reader reads; 0 otherwise
  int channels = 1;             // channels of the file
};

// Reads path with ReadWaveFile and, when that reader refuses the file, through libsndfile
// (sound_file.h: every WAV layout, FLAC, AIFF, several channels). channel 0 averages the channels;
// channel K (from 1) takes one. Both readers scale alike, so a file that both read gives the same
// samples. Throws trivox::Error "<path>: <message>" when neither reads the file: the WAV reader's
// message for a missing file or a name ending in .wav, libsndfile's otherwise.
SignalFile ReadSignalFile(const std::string& path, int channel = 0);

}  // namespace trivox
