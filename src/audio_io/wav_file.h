#pragma once
// RIFF/WAVE files with one channel of integer PCM samples: a reader that validates a fixed header
// layout, finds the data chunk and returns the samples as doubles with full scale +-1, and a
// writer of 16-bit mono files with the canonical 44-byte header.
//
// Neither prints. The reader hands the first failing check's one-line message ("RIFF error.",
// "data error.", ..., each ending in a newline) to the caller, which prints it where its
// transcript wants it; the writer's result tells the caller what went wrong.
//
// Thread safety: the functions keep no state; a write blocks SIGPIPE for the calling thread only.

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/output_file.h"

namespace trivox {

// Opens path, checks the header, finds the data chunk and decodes the samples: a b-bit sample is
// divided by 2^(b-1); 8-bit samples are unsigned with 128 as zero. A data chunk that declares more
// bytes than the file holds yields the whole samples present (x_length is their count). On any
// failure returns no array and, when message is given, puts the failing check's message into it;
// fs, bits and x_length are then meaningless. The file is closed before returning. Input that
// cannot seek (a pipe, a FIFO, /dev/stdin on a pipe) is read into memory first and then read
// exactly as a file of the same bytes. A data chunk of more samples than the analysis handles
// (kMaxInputLength, core/limits.h) yields an empty array with the count in x_length, so that the
// caller refuses the input by its length without reserving its samples.
std::optional<std::vector<double>> ReadWaveFile(const char* path, int& fs, int& bits, int& x_length,
                                                std::string* message = nullptr);

// Reads the first 24 bytes and checks, in this order, the RIFF tag, the WAVE tag, the "fmt " tag,
// the fmt size of 16, the PCM format tag and the single channel. A field that the file ends
// inside fails its check. Returns false with the first failing check's message in message.
bool CheckWaveHeader(std::FILE* stream, std::string* message = nullptr);

// Continues at byte 24: reads the sample rate (fs) and the bits per sample (the byte at offset
// 34), then finds the data chunk. The chunks from offset 36 are walked by their declared sizes
// (an odd size is followed by one pad byte) and the chunk tagged "data" is taken. When that walk
// breaks down (a chunk size running past the end of the file, a tag that is not printable text, a
// partial chunk header), the chunks are walked again without pad bytes, as writers that omit them
// leave the file; only when that walk finds no data chunk either are the bytes from offset 36
// scanned one by one for the first occurrence of "data". A stream that cannot seek is scanned at
// once. If no data chunk is found, returns false with "data error.".
// Then rejects, with one line each, bits per sample other than 8, 16, 24 or 32, a sample rate
// that is 0 or above 2147483647 Hz, and a sample count above 2147483647.
// On success x_length is the number of whole samples that the chunk declares and the file holds,
// and the stream stands at the first sample.
bool FindWaveData(std::FILE* stream, int& fs, int& bits, int& x_length,
                  std::string* message = nullptr);

// What the header and the data chunk say of the samples: the rate, the depth, and the whole samples
// the chunk declares and the file holds of them.
struct WaveDataChunk {
  int fs = 0;                    // Hz
  int bits = 0;                  // 8, 16, 24 or 32
  int64_t declared_samples = 0;  // the data chunk's size in whole samples
  int64_t present_samples = 0;   // those the file holds (all of them for a stream that cannot seek)
};

// FindWaveData without its check of the sample count, for a reader that checks the length
// against its own limit before it reserves anything: the same search and the same messages for
// the depth and the rate.
bool LocateWaveData(std::FILE* stream, WaveDataChunk& chunk, std::string* message = nullptr);

// Reads up to count samples of bits bits from where the stream stands, as ReadWaveFile decodes
// them; fewer when the stream ends first.
std::vector<double> ReadWaveSamples(std::FILE* stream, int bits, int count);

// Reads the rest of a stream that cannot seek into bytes; false when reading failed.
bool ReadRemainingBytes(std::FILE* stream, std::vector<unsigned char>& bytes);

// The file is the 44-byte header and y_length 16-bit samples (s * 32767 truncated toward zero,
// clipped to [-32768, 32767]; a value that is not a number gives 0). A signal the header cannot
// describe (y_length negative or above 2147483629, whose RIFF size 36 + 2 * y_length exceeds 32
// bits; fs not positive) is refused. kOpenFailed: the output could not be created or opened
// ("File cannot be opened.").
using WaveWriteStatus = OutputWriteStatus;

// Writes the file to path by what path names, as audio_io/output_file.h says.
// error, when given, receives the system's error number of the first failure (0 when none).
WaveWriteStatus WriteWaveFileToPath(const std::string& path, const double* y, int y_length, int fs,
                                    int* error = nullptr);

// A 16-bit mono WAV file written sample block by sample block: the header (for the y_length
// samples announced up front) when made, the samples as they come, and the output committed at
// the end. The bytes are those of WriteWaveFileToPath for the same samples. A length the header
// cannot describe (see WaveWriteStatus), more samples than announced or fewer by the commit fail
// the write, and a failed or uncommitted writer leaves no file behind (audio_io/output_file.h). One
// thread.
class WaveStreamWriter {
 public:
  WaveStreamWriter(OutputStream out, int y_length, int fs);

  // Appends count samples; false once any write failed.
  bool Write(const double* y, int64_t count);

  // kWritten when every announced sample was written and the output committed; kOpenFailed when
  // the output could not be opened; kWriteFailed otherwise.
  OutputWriteStatus Commit();

  // The system's error number of the output's first failure, 0 when none was reported.
  int error() const { return out_.error(); }

 private:
  OutputStream out_;
  int64_t y_length_ = 0;
  int64_t written_ = 0;
  bool failed_ = false;
};

// Writes the file to a copy of the open descriptor fd (standard output for an output named "-"),
// with the checks of a device above; fd itself stays open.
WaveWriteStatus WriteWaveFileToDescriptor(int fd, const double* y, int y_length, int fs,
                                          int* error = nullptr);

}  // namespace trivox

namespace trivox {

// The 16-bit sample that the writers store for s: s * 32767 truncated toward zero, clipped to
// [-32768, 32767], 0 for a value that is not a number.
int16_t EncodeWaveSample(double s);

}  // namespace trivox
