#pragma once
// Reading the input WAV file of a feature program, with the reader's console message turned into
// an exception so that standard output stays free of it.

#include <string>
#include <vector>

namespace trivox {

struct SignalFile {
  std::vector<double> samples;  // full scale +-1
  int fs = 0;                   // Hz
  int bits = 0;                 // bits per sample of the file
};

// Reads path with ReadWaveFile. Throws trivox::Error "<path>: <the reader's message>" when the
// file cannot be read, with the first line of the reader's message.
SignalFile ReadSignalFile(const std::string& path);

}  // namespace trivox
