// Reading of mono integer PCM WAVE files and writing of 16-bit mono ones.
//
// All multi-byte fields are little-endian. The reader accepts a fixed layout: "RIFF", a skipped
// size, "WAVE", a 16-byte "fmt " chunk right after it (PCM, one channel), then any chunks, one of
// which is the "data" chunk. The writer produces the canonical 44-byte header.

#include "audio_io/wav_file.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/large_buffer.h"
#include "core/limits.h"
#include "core/message_format.h"

namespace trivox {
namespace {

constexpr long kFirstChunkOffset = 36;          // bytes: the chunks after the fmt fields start here
constexpr int kMaxBytesPerSample = 4;           // the decoder holds at most a 32-bit sample
constexpr int kSamplesPerBlock = 4096;          // samples decoded or encoded per file access
constexpr int kMaxWritableLength = 2147483629;  // largest y_length with 36 + 2 * y_length < 2^32

struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

uint32_t ReadLittleEndian(const unsigned char* bytes, int count) {
  uint32_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void WriteLittleEndian(uint32_t value, int count, unsigned char* bytes) {
  for (int i = 0; i < count; ++i) bytes[i] = static_cast<unsigned char>((value >> (8 * i)) & 0xFF);
}

bool HasTag(const unsigned char* bytes, const char* tag) { return std::memcmp(bytes, tag, 4) == 0; }

// Hands a one-line message to the caller's string, when there is one.
__attribute__((format(printf, 2, 3))) void Report(std::string* message, const char* format, ...) {
  if (message == nullptr) return;
  va_list args;
  va_start(args, format);
  *message = detail::FormatList(format, args);
  va_end(args);
}

// ---------------------------------------------------------------------------------------------
// Header checks and data chunk search

// Each header check with the range of bytes it needs; the checks run in this order.
bool CheckHeaderFields(const unsigned char* header, size_t bytes_read, std::string* message) {
  auto has = [bytes_read](size_t offset, size_t size) { return offset + size <= bytes_read; };
  if (!has(0, 4) || !HasTag(header, "RIFF")) {
    Report(message, "RIFF error.\n");
    return false;
  }
  if (!has(8, 4) || !HasTag(header + 8, "WAVE")) {
    Report(message, "WAVE error.\n");
    return false;
  }
  if (!has(12, 4) || !HasTag(header + 12, "fmt ")) {
    Report(message, "fmt error.\n");
    return false;
  }
  if (!has(16, 4) || ReadLittleEndian(header + 16, 4) != 16) {
    Report(message, "fmt (2) error.\n");
    return false;
  }
  if (!has(20, 2) || ReadLittleEndian(header + 20, 2) != 1) {
    Report(message, "Format ID error.\n");
    return false;
  }
  if (!has(22, 2) || ReadLittleEndian(header + 22, 2) != 1) {
    Report(message, "This function cannot support stereo file\n");
    return false;
  }
  return true;
}

// Size of the whole file in bytes, keeping the stream's position; nullopt for a stream that
// cannot seek.
std::optional<long> FileSize(std::FILE* stream) {
  const long position = std::ftell(stream);
  if (position < 0 || std::fseek(stream, 0, SEEK_END) != 0) return std::nullopt;
  const long size = std::ftell(stream);
  if (std::fseek(stream, position, SEEK_SET) != 0 || size < 0) return std::nullopt;
  return size;
}

bool IsPrintableTag(const unsigned char* tag) {
  return std::all_of(tag, tag + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

enum class WalkResult { kFound, kNoDataChunk, kBroken };

// Whether an odd-sized chunk is taken to be followed by its pad byte, as RIFF requires, or to be
// followed directly by the next chunk, as some writers leave it.
enum class PadBytes { kPresent, kOmitted };

// Walks the chunks from offset 36, where the stream stands, by their declared sizes. On kFound
// data_size is the data chunk's declared size in bytes and the stream stands at its first sample.
WalkResult WalkChunks(std::FILE* stream, long file_size, PadBytes pad, uint32_t& data_size) {
  long position = kFirstChunkOffset;
  while (true) {
    unsigned char chunk_header[8];
    const size_t got = std::fread(chunk_header, 1, 8, stream);
    if (got == 0) return WalkResult::kNoDataChunk;
    if (got < 8 || !IsPrintableTag(chunk_header)) return WalkResult::kBroken;
    if (HasTag(chunk_header, "data")) {
      data_size = ReadLittleEndian(chunk_header + 4, 4);
      return WalkResult::kFound;
    }
    const long size = static_cast<long>(ReadLittleEndian(chunk_header + 4, 4));
    const long payload_end = position + 8 + size;
    if (payload_end > file_size) return WalkResult::kBroken;
    // An odd-sized chunk is followed by a pad byte; a last chunk may lack it.
    const long next = payload_end + (pad == PadBytes::kPresent ? (size & 1) : 0);
    if (next >= file_size) return WalkResult::kNoDataChunk;
    if (std::fseek(stream, next, SEEK_SET) != 0) return WalkResult::kBroken;
    position = next;
  }
}

// Scans byte by byte for the first occurrence of "data" (overlapping candidates included, so
// "ddata" matches at its second byte). On success the stream stands behind the tag.
bool ScanForDataTag(std::FILE* stream) {
  unsigned char window[4] = {0, 0, 0, 0};
  int filled = 0;
  int c;
  while ((c = std::fgetc(stream)) != EOF) {
    std::memmove(window, window + 1, 3);
    window[3] = static_cast<unsigned char>(c);
    if (filled < 4) ++filled;
    if (filled == 4 && HasTag(window, "data")) return true;
  }
  return false;
}

// Walks the chunks with the pad bytes RIFF requires; when that walk breaks down, walks them again
// as a writer that left out the pad bytes placed them. Returns kFound as soon as one walk finds
// the data chunk, kNoDataChunk when the first walk ends cleanly without one, kBroken otherwise.
WalkResult WalkChunksWithAndWithoutPadBytes(std::FILE* stream, long file_size,
                                            uint32_t& data_size) {
  const WalkResult padded = WalkChunks(stream, file_size, PadBytes::kPresent, data_size);
  if (padded != WalkResult::kBroken) return padded;
  if (std::fseek(stream, kFirstChunkOffset, SEEK_SET) != 0) return WalkResult::kBroken;
  const WalkResult unpadded = WalkChunks(stream, file_size, PadBytes::kOmitted, data_size);
  return unpadded == WalkResult::kFound ? unpadded : WalkResult::kBroken;
}

// Finds the data chunk starting at offset 36 and reads its declared size in bytes.
// A stream whose size is unknown cannot be walked and is scanned at once (ReadWaveFile reads a
// stream that cannot seek into memory first, so that its chunks are walked).
bool LocateDataChunk(std::FILE* stream, std::optional<long> file_size, uint32_t& data_size) {
  if (file_size) {
    const WalkResult walk = WalkChunksWithAndWithoutPadBytes(stream, *file_size, data_size);
    if (walk == WalkResult::kFound) return true;
    if (walk == WalkResult::kNoDataChunk) return false;
    if (std::fseek(stream, kFirstChunkOffset, SEEK_SET) != 0) return false;
  }
  if (!ScanForDataTag(stream)) return false;
  unsigned char size_field[4];
  if (std::fread(size_field, 1, 4, stream) != 4) return false;
  data_size = ReadLittleEndian(size_field, 4);
  return true;
}

bool IsSupportedBits(int bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// The sample format checks that follow the data chunk search, one message each.
bool CheckSampleFormat(uint32_t fs_field, int bits, uint64_t sample_count, std::string* message) {
  if (!IsSupportedBits(bits)) {
    Report(message, "Bits per sample %d is not supported (8, 16, 24 or 32).\n", bits);
    return false;
  }
  if (fs_field == 0 || fs_field > static_cast<uint32_t>(INT_MAX)) {
    Report(message, "Sampling frequency %u Hz is not supported (1 to 2147483647 Hz).\n",
           static_cast<unsigned>(fs_field));
    return false;
  }
  if (sample_count > static_cast<uint64_t>(INT_MAX)) {
    Report(message, "Data chunk holds more than 2147483647 samples.\n");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Sample decoding

// 2^exponent formed by repeated squaring of 2.0; exact for every exponent used here.
double PowerOfTwo(int exponent) {
  double result = 1.0;
  double base = 2.0;
  while (exponent > 0) {
    if (exponent & 1) result *= base;
    base *= base;
    exponent >>= 1;
  }
  return result;
}

// One sample of bits bits (8, 16, 24 or 32) stored little-endian at bytes, with full scale +-1.
double DecodeSample(const unsigned char* bytes, int bits, double full_scale) {
  const uint32_t raw = ReadLittleEndian(bytes, bits / 8);
  int64_t value;
  if (bits == 8) {
    value = static_cast<int64_t>(raw) - 128;  // unsigned, 128 is zero
  } else {
    const bool negative = ((raw >> (bits - 1)) & 1u) != 0;
    value = negative ? static_cast<int64_t>(raw) - (int64_t{1} << bits) : raw;
  }
  return static_cast<double>(value) / full_scale;
}

// Decodes count samples of bits bits into out, as DecodeSample does one by one.
void DecodeSamples(const unsigned char* bytes, int64_t count, int bits, double* out) {
  const double full_scale = PowerOfTwo(bits - 1);
  if (bits == 16) {
    // The common case in one pass the compiler can vectorise: the two bytes as a signed 16-bit
    // value, which is the integer DecodeSample forms, divided by the same 2^15.
    for (int64_t i = 0; i < count; ++i) {
      const auto value = static_cast<int16_t>(
          static_cast<uint16_t>(bytes[2 * i] | static_cast<unsigned>(bytes[2 * i + 1]) << 8));
      out[i] = static_cast<double>(value) / full_scale;
    }
    return;
  }
  const int bytes_per_sample = bits / 8;
  for (int64_t i = 0; i < count; ++i)
    out[i] = DecodeSample(bytes + i * bytes_per_sample, bits, full_scale);
}

// Reads up to x_length samples; stops early only if the stream ends or fails. The data chunk is
// read in blocks into an array sized once (x_length counts only the samples the file holds), so
// that a long input takes its doubles and one block of bytes, never twice its doubles. The
// array's pages are marked for huge pages before they are first written.
std::vector<double> ReadSamples(std::FILE* stream, int bits, int x_length) {
  const int bytes_per_sample = bits / 8;
  std::vector<double> x;
  x.reserve(static_cast<size_t>(x_length));
  AdviseHugePages(x.data(), static_cast<size_t>(x_length) * sizeof(double));
  unsigned char block[kSamplesPerBlock * kMaxBytesPerSample];
  int remaining = x_length;
  while (remaining > 0) {
    const int wanted = std::min(remaining, kSamplesPerBlock);
    const size_t got = std::fread(block, static_cast<size_t>(bytes_per_sample),
                                  static_cast<size_t>(wanted), stream);
    const size_t decoded = x.size();
    x.resize(decoded + got);
    DecodeSamples(block, static_cast<int64_t>(got), bits, x.data() + decoded);
    if (got < static_cast<size_t>(wanted)) break;
    remaining -= wanted;
  }
  return x;
}

// ---------------------------------------------------------------------------------------------
// Input that cannot seek

bool IsSeekable(std::FILE* stream) { return std::fseek(stream, 0, SEEK_CUR) == 0; }

// Reads the rest of a stream that cannot seek (a pipe, a FIFO) into bytes and opens a stream on
// them that can, so that the chunks of piped input are walked exactly as those of a file. No
// stream when nothing was read (the empty input then fails the header check as an empty file
// does) or when the copy cannot be opened.
FileHandle InMemoryCopy(std::FILE* stream, std::vector<unsigned char>& bytes) {
  ReadRemainingBytes(stream, bytes);
  if (bytes.empty()) return nullptr;
  return FileHandle(fmemopen(bytes.data(), bytes.size(), "rb"));
}

// ---------------------------------------------------------------------------------------------
// Writing

// s * 32767 truncated toward zero and clipped to the 16-bit range; not-a-number gives 0.
int16_t EncodeSample(double s) {
  const double scaled = s * 32767.0;
  if (std::isnan(scaled)) return 0;
  if (scaled >= 32767.0) return 32767;
  if (scaled <= -32768.0) return -32768;
  return static_cast<int16_t>(scaled);  // truncation toward zero
}

void FillHeader(int y_length, int fs, unsigned char* header) {
  const uint32_t data_bytes = 2u * static_cast<uint32_t>(y_length);
  std::memcpy(header, "RIFF", 4);
  WriteLittleEndian(36u + data_bytes, 4, header + 4);
  std::memcpy(header + 8, "WAVE", 4);
  std::memcpy(header + 12, "fmt ", 4);
  WriteLittleEndian(16, 4, header + 16);
  WriteLittleEndian(1, 2, header + 20);  // PCM
  WriteLittleEndian(1, 2, header + 22);  // one channel
  WriteLittleEndian(static_cast<uint32_t>(fs), 4, header + 24);
  WriteLittleEndian(2u * static_cast<uint32_t>(fs), 4, header + 28);  // bytes per second
  WriteLittleEndian(2, 2, header + 32);                               // bytes per sample frame
  WriteLittleEndian(16, 2, header + 34);                              // bits per sample
  std::memcpy(header + 36, "data", 4);
  WriteLittleEndian(data_bytes, 4, header + 40);
}

// Encodes count samples (at most kSamplesPerBlock) as 16-bit little-endian values into block.
void EncodeBlock(const double* y, int count, unsigned char* block) {
  for (int i = 0; i < count; ++i) {
    const uint16_t bits = static_cast<uint16_t>(EncodeSample(y[i]));
    WriteLittleEndian(bits, 2, block + 2 * i);
  }
}

// Writes samples in blocks through put(bytes, count), which returns false on a failed write.
template <typename Put>
bool PutSamples(const double* y, int64_t y_length, Put put) {
  unsigned char block[kSamplesPerBlock * 2];
  for (int64_t start = 0; start < y_length; start += kSamplesPerBlock) {
    const int count = static_cast<int>(std::min<int64_t>(kSamplesPerBlock, y_length - start));
    EncodeBlock(y + start, count, block);
    if (!put(block, static_cast<size_t>(count) * 2)) return false;
  }
  return true;
}

bool WriteHeaderAndSamples(const double* y, int y_length, int fs, std::FILE* stream) {
  unsigned char header[44];
  FillHeader(y_length, fs, header);
  if (std::fwrite(header, 1, sizeof(header), stream) != sizeof(header)) return false;
  const auto put = [stream](const unsigned char* bytes, size_t count) {
    return std::fwrite(bytes, 1, count, stream) == count;
  };
  return PutSamples(y, y_length, put) && std::fflush(stream) == 0;
}

bool IsDescribableLength(int y_length, int fs) {
  return y_length >= 0 && y_length <= kMaxWritableLength && fs > 0;
}

bool IsDescribable(const double* y, int y_length, int fs) {
  return IsDescribableLength(y_length, fs) && (y != nullptr || y_length == 0);
}

// The whole file as the content of an output.
OutputContentWriter WaveContent(const double* y, int y_length, int fs) {
  return [y, y_length, fs](std::FILE* stream) {
    return IsDescribable(y, y_length, fs) && WriteHeaderAndSamples(y, y_length, fs, stream);
  };
}

}  // namespace

bool CheckWaveHeader(std::FILE* stream, std::string* message) {
  unsigned char header[24];
  const size_t bytes_read = std::fread(header, 1, sizeof(header), stream);
  return CheckHeaderFields(header, bytes_read, message);
}

bool LocateWaveData(std::FILE* stream, WaveDataChunk& chunk, std::string* message) {
  unsigned char fields[12];  // offsets 24 to 35: rate, byte rate, block align, bits per sample
  const bool fields_read = std::fread(fields, 1, sizeof(fields), stream) == sizeof(fields);
  const std::optional<long> file_size = FileSize(stream);
  uint32_t data_size = 0;
  if (!fields_read || !LocateDataChunk(stream, file_size, data_size)) {
    Report(message, "data error.\n");
    return false;
  }
  const uint32_t fs_field = ReadLittleEndian(fields, 4);
  chunk.bits = fields[10];  // the byte at offset 35 is ignored
  chunk.fs = static_cast<int>(fs_field);
  uint64_t data_bytes = data_size;
  if (file_size) {
    const long position = std::ftell(stream);
    const long present = position >= 0 ? std::max(0L, *file_size - position) : 0;
    data_bytes = std::min<uint64_t>(data_bytes, static_cast<uint64_t>(present));
  }
  const int bytes_per_sample = IsSupportedBits(chunk.bits) ? chunk.bits / 8 : 0;
  chunk.declared_samples = bytes_per_sample > 0 ? data_size / bytes_per_sample : 0;
  chunk.present_samples =
      bytes_per_sample > 0 ? static_cast<int64_t>(data_bytes / bytes_per_sample) : 0;
  // The count is checked by the caller.
  return CheckSampleFormat(fs_field, chunk.bits, 0, message);
}

bool FindWaveData(std::FILE* stream, int& fs, int& bits, int& x_length, std::string* message) {
  WaveDataChunk chunk;
  if (!LocateWaveData(stream, chunk, message)) return false;
  fs = chunk.fs;
  bits = chunk.bits;
  if (!CheckSampleFormat(static_cast<uint32_t>(chunk.fs), chunk.bits,
                         static_cast<uint64_t>(chunk.present_samples), message))
    return false;
  x_length = static_cast<int>(chunk.present_samples);
  return true;
}

std::vector<double> ReadWaveSamples(std::FILE* stream, int bits, int count) {
  return ReadSamples(stream, bits, count);
}

bool ReadRemainingBytes(std::FILE* stream, std::vector<unsigned char>& bytes) {
  unsigned char block[1 << 16];
  size_t got = 0;
  while ((got = std::fread(block, 1, sizeof(block), stream)) > 0)
    bytes.insert(bytes.end(), block, block + got);
  return std::ferror(stream) == 0;
}

std::optional<std::vector<double>> ReadWaveFile(const char* path, int& fs, int& bits, int& x_length,
                                                std::string* message) {
  FileHandle file(std::fopen(path, "rb"));
  if (!file) {
    Report(message, "File not found.\n");
    return std::nullopt;
  }
  std::vector<unsigned char> piped_bytes;
  if (!IsSeekable(file.get())) {
    FileHandle copy = InMemoryCopy(file.get(), piped_bytes);
    if (copy) file = std::move(copy);
  }
  if (!CheckWaveHeader(file.get(), message)) return std::nullopt;
  if (!FindWaveData(file.get(), fs, bits, x_length, message)) return std::nullopt;
  // Longer than the analysis handles: the caller refuses it by x_length, before any sample is
  // kept.
  if (x_length > kMaxInputLength) return std::vector<double>{};
  std::vector<double> x = ReadSamples(file.get(), bits, x_length);
  x_length = static_cast<int>(x.size());
  return x;
}

WaveWriteStatus WriteWaveFileToPath(const std::string& path, const double* y, int y_length, int fs,
                                    int* error) {
  return WriteOutputToPath(path, WaveContent(y, y_length, fs), error);
}

WaveWriteStatus WriteWaveFileToDescriptor(int fd, const double* y, int y_length, int fs,
                                          int* error) {
  return WriteOutputToDescriptor(fd, WaveContent(y, y_length, fs), error);
}

WaveStreamWriter::WaveStreamWriter(OutputStream out, int y_length, int fs)
    : out_(std::move(out)), y_length_(y_length) {
  if (out_.status() != OutputWriteStatus::kWritten) return;
  if (!IsDescribableLength(y_length, fs)) {
    failed_ = true;
    return;
  }
  unsigned char header[44];
  FillHeader(y_length, fs, header);
  out_.Write(header, sizeof(header));
}

bool WaveStreamWriter::Write(const double* y, int64_t count) {
  if (failed_ || count < 0 || count > y_length_ - written_) {
    failed_ = true;
    return false;
  }
  written_ += count;
  const auto put = [this](const unsigned char* bytes, size_t n) { return out_.Write(bytes, n); };
  return PutSamples(y, count, put);
}

OutputWriteStatus WaveStreamWriter::Commit() {
  if (out_.status() == OutputWriteStatus::kOpenFailed) return out_.Commit();
  if (failed_ || written_ != y_length_) {
    failed_ = true;
    out_.Discard();
    return OutputWriteStatus::kWriteFailed;
  }
  failed_ = true;  // nothing may follow the commit
  return out_.Commit();
}

}  // namespace trivox

namespace trivox {

int16_t EncodeWaveSample(double s) { return EncodeSample(s); }

}  // namespace trivox
