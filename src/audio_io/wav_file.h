#pragma once
// RIFF/WAVE files with one channel of integer PCM samples: a reader that validates a fixed header
// layout, finds the data chunk and returns the samples as doubles with full scale +-1, and a
// writer of 16-bit mono files with the canonical 44-byte header.
//
// The reader prints its own one-line messages on standard output ("RIFF error.", "data error.",
// ...), as the console transcript of the programs expects.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace trivox {

// Opens path, checks the header, finds the data chunk and decodes the samples: a b-bit sample is
// divided by 2^(b-1); 8-bit samples are unsigned with 128 as zero. On any failure prints the
// failing check's message and returns no array; fs, bits and x_length are then meaningless.
std::optional<std::vector<double>> ReadWaveFile(const char* path, int& fs, int& bits,
                                                int& x_length);

// Reads the first 24 bytes and checks the RIFF, WAVE and fmt tags, the fmt size of 16, the PCM
// format tag and the single channel. Prints the first failing check's message.
bool CheckWaveHeader(std::FILE* stream);

// Continues at byte 24: reads fs and bits, finds the "data" chunk and its size. On success the
// stream stands at the first sample; otherwise prints "data error." and returns false.
bool FindWaveData(std::FILE* stream, int& fs, int& bits, int& x_length);

// Writes the 44-byte header and y_length 16-bit samples (s * 32767 truncated toward zero, clipped
// to [-32768, 32767]) to the stream and closes it. Returns false when a write or the close failed.
bool WriteWaveFile(const double* y, int y_length, int fs, std::FILE* stream);

enum class WaveWriteStatus {
  kWritten,
  kOpenFailed,   // the output could not be created: "File cannot be opened."
  kWriteFailed,  // a write, the close or the final rename failed; nothing was left at the path
};

// Writes the file next to path under a temporary name and renames it over path only when the
// whole file was written and closed, so a failure never leaves a half-written file and never
// destroys an existing one.
WaveWriteStatus WriteWaveFileToPath(const std::string& path, const double* y, int y_length,
                                    int fs);

}  // namespace trivox
