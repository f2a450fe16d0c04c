// Entry points shared by the fuzz programs and the regression replay test.

#include "robustness/fuzz_entries.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "api/analysis_limits.h"
#include "audio_io/sound_file.h"
#include "audio_io/wav_file.h"
#include "common/scratch_folder.h"
#include "core/frame_grid.h"
#include "core/limits.h"
#include "features_io/feature_folder.h"
#include "features_io/signal_file.h"
#include "modification/modification.h"
#include "trivox/trivox.h"

namespace trivox::robustness {
namespace {

// The library calls run on one thread. Under the fuzzer's coverage counters, which every thread
// increments in the same arrays, two threads made a unit three times slower than one, and a
// thread per processor far more; the threaded paths run under the sanitizers in the test suite,
// where every thread count is checked against one thread.
constexpr int kFuzzThreads = 1;

using Problem = std::optional<std::string>;

// Consumes the fuzz input from the front; an exhausted input reads as zeros.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Take(int bytes) {
    uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
      const uint32_t byte = position_ < size_ ? data_[position_++] : 0;
      value |= byte << (8 * i);
    }
    return value;
  }
  const uint8_t* rest() const { return data_ + position_; }
  size_t rest_size() const { return size_ - position_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

std::string Describe(const char* what, double value, int index) {
  char text[160];
  std::snprintf(text, sizeof(text), "%s: %.17g at index %d", what, value, index);
  return text;
}

// ---------------------------------------------------------------------------------------------
// WAV reader

struct ReadOutcome {
  bool read = false;  // the reader ran on the bytes
  bool ok = false;
  int fs = 0;
  int bits = 0;
  int x_length = 0;
};

// An anonymous in-memory file holding the bytes, opened through its /proc path.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("trivox-fuzz", 0)) {
    size_t written = 0;
    while (fd_ >= 0 && written < size) {
      const ssize_t n = write(fd_, data + written, size - written);
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    complete_ = fd_ >= 0 && written == size;
  }
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  bool complete() const { return complete_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
  bool complete_ = false;
};

Problem CheckReadSamples(const std::vector<double>& x, const ReadOutcome& r, size_t size) {
  if (r.bits != 8 && r.bits != 16 && r.bits != 24 && r.bits != 32)
    return Describe("accepted bits per sample", r.bits, 0);
  if (r.fs <= 0) return Describe("accepted sampling frequency", r.fs, 0);
  if (static_cast<size_t>(r.x_length) != x.size())
    return Describe("x_length differs from the samples returned", r.x_length, 0);
  if (x.size() * static_cast<size_t>(r.bits / 8) > size)
    return Describe("more sample bytes than the file holds", static_cast<double>(x.size()), 0);
  for (size_t i = 0; i < x.size(); ++i) {
    if (!(x[i] >= -1.0 && x[i] < 1.0))
      return Describe("sample outside [-1, 1)", x[i], static_cast<int>(i));
  }
  return std::nullopt;
}

Problem ReadThroughFile(const uint8_t* data, size_t size, ReadOutcome& outcome,
                        std::vector<double>& samples) {
  MemoryFile file(data, size);
  if (!file.complete()) return std::nullopt;  // no memory file here: nothing to check
  const std::optional<std::vector<double>> x =
      ReadWaveFile(file.path().c_str(), outcome.fs, outcome.bits, outcome.x_length);
  outcome.read = true;
  outcome.ok = x.has_value();
  if (x) samples = *x;
  return x ? CheckReadSamples(*x, outcome, size) : std::nullopt;
}

// The bytes in a pipe whose writing end is closed. The pipe's buffer is enlarged to hold them;
// false when it cannot hold them all.
class FilledPipe {
 public:
  FilledPipe(const uint8_t* data, size_t size) {
    if (pipe(fds_) != 0) return;
    if (size > 65536 && fcntl(fds_[1], F_SETPIPE_SZ, static_cast<int>(size)) < 0) return;
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fds_[1], data + written, size - written);
      if (n <= 0) return;
      written += static_cast<size_t>(n);
    }
    close(fds_[1]);
    fds_[1] = -1;
    filled_ = true;
  }
  ~FilledPipe() {
    for (const int fd : fds_)
      if (fd >= 0) close(fd);
  }
  FilledPipe(const FilledPipe&) = delete;
  FilledPipe& operator=(const FilledPipe&) = delete;
  bool filled() const { return filled_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fds_[0]); }

 private:
  int fds_[2] = {-1, -1};
  bool filled_ = false;
};

// ReadWaveFile on a pipe of the bytes must return exactly what it returns for the file.
Problem ComparePipe(const uint8_t* data, size_t size, const ReadOutcome& from_file,
                    const std::vector<double>& file_samples) {
  if (!from_file.read || size > (size_t{1} << 20)) return std::nullopt;
  FilledPipe pipe(data, size);
  if (!pipe.filled()) return std::nullopt;  // no pipe of that size here: nothing to check
  ReadOutcome r;
  const std::optional<std::vector<double>> x =
      ReadWaveFile(pipe.path().c_str(), r.fs, r.bits, r.x_length);
  if (x.has_value() != from_file.ok) return Describe("pipe and file verdicts differ", r.ok, 0);
  if (!x) return std::nullopt;
  if (r.fs != from_file.fs || r.bits != from_file.bits || r.x_length != from_file.x_length)
    return Describe("pipe and file header fields differ", r.x_length, 0);
  for (size_t i = 0; i < x->size(); ++i) {
    if (std::memcmp(&(*x)[i], &file_samples[i], sizeof(double)) != 0)
      return Describe("pipe and file samples differ", (*x)[i], static_cast<int>(i));
  }
  return std::nullopt;
}

ReadOutcome ReadHeaderFromStream(std::FILE* stream) {
  ReadOutcome outcome;
  outcome.ok =
      CheckWaveHeader(stream) && FindWaveData(stream, outcome.fs, outcome.bits, outcome.x_length);
  std::fclose(stream);
  return outcome;
}

// A seekable stream must reach the same verdict as the file of the same bytes.
Problem CompareSeekableStream(const uint8_t* data, size_t size, const ReadOutcome& from_file) {
  std::vector<uint8_t> copy(data, data + size);
  copy.push_back(0);  // fmemopen needs a buffer of at least one byte
  std::FILE* stream = fmemopen(copy.data(), size == 0 ? 1 : size, "rb");
  if (stream == nullptr || size == 0) {
    if (stream != nullptr) std::fclose(stream);
    return std::nullopt;
  }
  const ReadOutcome r = ReadHeaderFromStream(stream);
  if (r.ok != from_file.ok) return Describe("stream and file verdicts differ", r.ok, 0);
  if (r.ok &&
      (r.fs != from_file.fs || r.bits != from_file.bits || r.x_length != from_file.x_length))
    return Describe("stream and file header fields differ", r.x_length, 0);
  return std::nullopt;
}

struct CookieData {
  const uint8_t* data;
  size_t size;
  size_t position;
};

ssize_t ReadCookie(void* cookie, char* buffer, size_t size) {
  auto* c = static_cast<CookieData*>(cookie);
  const size_t n = std::min(size, c->size - c->position);
  if (n > 0) std::memcpy(buffer, c->data + c->position, n);
  c->position += n;
  return static_cast<ssize_t>(n);
}

// A stream that cannot seek (a pipe) is scanned for the data tag; it must end normally.
Problem ReadNonSeekableStream(const uint8_t* data, size_t size) {
  CookieData cookie{data, size, 0};
  cookie_io_functions_t functions{};
  functions.read = ReadCookie;
  std::FILE* stream = fopencookie(&cookie, "rb", functions);
  if (stream == nullptr) return std::nullopt;
  const ReadOutcome r = ReadHeaderFromStream(stream);
  if (r.ok && (r.fs <= 0 || r.x_length < 0)) return Describe("scanned header", r.fs, 0);
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// libsndfile reader

// What a reader made of the bytes: the signal, or its one-line message without the path.
struct SoundOutcome {
  bool ok = false;
  std::string message;
  std::vector<double> samples;
  int fs = 0;
  int channels = 0;
};

template <typename Read>
SoundOutcome ReadSound(Read read, const std::string& path_prefix) {
  SoundOutcome outcome;
  try {
    auto signal = read();
    outcome.ok = true;
    outcome.samples = std::move(signal.samples);
    outcome.fs = signal.fs;
    outcome.channels = signal.channels;
  } catch (const Error& e) {
    outcome.message = e.what();
    if (!path_prefix.empty() && outcome.message.rfind(path_prefix, 0) == 0)
      outcome.message.erase(0, path_prefix.size());
  }
  return outcome;
}

Problem CheckSoundOutcome(const char* what, const SoundOutcome& r) {
  if (!r.ok) {
    if (r.message.empty() || r.message.find('\n') != std::string::npos)
      return std::string(what) + ": the message is not one line: " + r.message;
    return std::nullopt;
  }
  if (r.fs < 1) return Describe("accepted sampling frequency", r.fs, 0);
  if (r.channels < 1) return Describe("accepted channel count", r.channels, 0);
  if (r.samples.size() > static_cast<size_t>(kMaxInputLength))
    return Describe("more samples than the analysis handles", static_cast<double>(r.samples.size()),
                    0);
  return std::nullopt;
}

// The same verdict, message, rate, channels and sample bits from two readings.
Problem CompareSound(const char* what, const SoundOutcome& a, const SoundOutcome& b) {
  if (a.ok != b.ok) return std::string(what) + ": the verdicts differ: " + a.message + b.message;
  if (a.message != b.message)
    return std::string(what) + ": the messages differ: " + a.message + " / " + b.message;
  if (a.fs != b.fs || a.channels != b.channels || a.samples.size() != b.samples.size())
    return Describe((std::string(what) + ": the rates, channels or lengths differ").c_str(),
                    static_cast<double>(a.samples.size()), 0);
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (std::memcmp(&a.samples[i], &b.samples[i], sizeof(double)) != 0)
      return Describe((std::string(what) + ": the samples differ").c_str(), a.samples[i],
                      static_cast<int>(i));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Analysis and synthesis

constexpr int kFuzzMinFs = 2400;
constexpr int kFuzzMaxFs = 96000;

// A ratio for the command line: mostly a power of two within +-10 octaves, sometimes one of the
// values at the edges of what the run accepts or rejects.
double RatioFromCode(uint32_t code) {
  static const double kSpecial[16] = {0.0,
                                      1.0,
                                      std::numeric_limits<double>::denorm_min(),
                                      1e-300,
                                      1e300,
                                      std::numeric_limits<double>::max(),
                                      -1.0,
                                      std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity(),
                                      -0.0,
                                      1.0 / 2048.0,
                                      1e-3,
                                      1e3,
                                      1e6,
                                      2.0,
                                      0.5};
  if (code >= 0xF000) return kSpecial[code & 15];
  return std::pow(2.0, (static_cast<double>(code) - 30720.0) / 3072.0);
}

// A value in [-1, 1] on the grid of a 32-bit sample, as the reader would return it.
double QuantizeTo32Bit(double v) {
  constexpr double kScale = 2147483648.0;
  const double clamped = std::clamp(v, -1.0, (kScale - 1.0) / kScale);
  return std::floor(clamped * kScale + 0.5) / kScale;
}

// Fills x with one of eight waveforms chosen by the bytes.
void GenerateSignal(ByteSource& bytes, int fs, std::vector<double>& x) {
  const uint32_t kind = bytes.Take(1) % 8;
  const double amplitude = std::ldexp(1.0, -static_cast<int>(bytes.Take(1) % 32));
  const uint32_t parameter = bytes.Take(2);
  const double frequency = static_cast<double>(parameter);
  const uint8_t* raw = bytes.rest();
  const size_t raw_pairs = bytes.rest_size() / 2;
  uint32_t noise = parameter * 2654435761u + 1u;
  const double two_pi = 6.283185307179586;
  for (size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / fs;
    double v = 0.0;
    switch (kind) {
      case 0:  // the remaining bytes as 16-bit samples, repeated
        if (raw_pairs > 0) {
          const size_t j = 2 * (i % raw_pairs);
          const auto s = static_cast<int16_t>(raw[j] | (raw[j + 1] << 8));
          v = s / 32768.0;
        }
        break;
      case 1:
        v = amplitude * std::sin(two_pi * frequency * t);
        break;
      case 2:
        v = std::sin(two_pi * frequency * t) >= 0.0 ? amplitude : -amplitude;
        break;
      case 3:
        v = amplitude;
        break;
      case 4:
        noise = noise * 1664525u + 1013904223u;
        v = amplitude * (static_cast<double>(noise) / 2147483648.0 - 1.0);
        break;
      case 5:
        v = (i % (parameter + 1u)) == 0 ? amplitude : 0.0;
        break;
      case 6:
        v = 0.0;
        break;
      default:
        v = 4.0 * amplitude * std::sin(two_pi * frequency * t);
        break;
    }
    x[i] = QuantizeTo32Bit(v);
  }
}

Problem CheckRows(const char* what, const Matrix& rows, double lowest, double highest) {
  for (int i = 0; i < rows.rows(); ++i) {
    for (size_t k = 0; k < rows[i].size(); ++k) {
      const double v = rows[i][k];
      if (!(v >= lowest && v <= highest))
        return Describe(what, v, static_cast<int>(i * 100000 + static_cast<int>(k)));
    }
  }
  return std::nullopt;
}

// The analysis streams against the ranges their stages promise.
Problem CheckFeatures(const Features& features, int x_length, int fs) {
  const int frames = FrameCountForLength(x_length, fs);
  if (features.frame_count() != frames || features.time_axis_s.size() != features.f0_hz.size())
    return Describe("frame count", features.frame_count(), frames);
  for (int i = 0; i < frames; ++i) {
    const double f0 = features.f0_hz[i];
    if (!(f0 >= 0.0 && std::isfinite(f0))) return Describe("F0 not finite and >= 0", f0, i);
    if (!std::isfinite(features.time_axis_s[i]))
      return Describe("time axis", features.time_axis_s[i], i);
  }
  const double kMax = std::numeric_limits<double>::max();
  if (Problem p = CheckRows("spectrogram not positive and finite", features.spectrogram,
                            std::numeric_limits<double>::min(), kMax))
    return p;
  return CheckRows("aperiodicity outside its limits", features.aperiodicity, 5e-10, 0.9999999995);
}

bool TakesAnF0BeyondAnyNumber(const std::vector<double>& f0_hz, double f0_ratio) {
  for (const double v : f0_hz)
    if (!std::isfinite(v * f0_ratio)) return true;
  return false;
}

// The library calls of the trivox run on x, after the run's own checks of the limits and of the
// ratios as std::atof reads them from the command line. An input the run turns away with a message
// ends here; past those checks the library must not throw.
Problem RunStages(const std::vector<double>& x, int fs, int ratio_count, const char* f0_text,
                  const char* freq_text) {
  const int x_length = static_cast<int>(x.size());
  if (CheckAnalysisLimits(fs, x_length)) return std::nullopt;
  const int fft_size = FftSizeForF0Floor(fs);
  std::optional<double> f0_ratio, freq_ratio;
  if (ratio_count >= 1) f0_ratio = std::atof(f0_text);
  if (ratio_count >= 2) freq_ratio = std::atof(freq_text);
  if (f0_ratio && !IsValidF0Ratio(*f0_ratio)) return std::nullopt;
  if (freq_ratio && !IsValidFrequencyRatio(*freq_ratio, fft_size)) return std::nullopt;
  try {
    AnalysisOptions options;
    options.threads = kFuzzThreads;
    Features features = Analyze(x.data(), x_length, fs, options);
    if (Problem p = CheckFeatures(features, x_length, fs)) return p;
    // Once the contour is known, the run turns away with a message an F0 ratio that takes a voiced
    // frame's F0 past the largest number.
    if (f0_ratio && TakesAnF0BeyondAnyNumber(features.f0_hz, *f0_ratio)) return std::nullopt;
    ModifyFeatures(features, f0_ratio, freq_ratio, kFuzzThreads);
    if (Problem p = CheckRows("modified spectrogram not finite", features.spectrogram, 0.0,
                              std::numeric_limits<double>::max()))
      return p;
    const std::vector<double> y = Synthesize(features, nullptr, kFuzzThreads);
    if (y.size() != x.size()) return Describe("output length", static_cast<double>(y.size()), 0);
    for (size_t i = 0; i < y.size(); ++i) {
      if (!std::isfinite(y[i])) return Describe("output sample not finite", y[i], int(i));
    }
  } catch (const Error& e) {
    return std::string("the library refused an input the run accepts: ") + e.what();
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Feature folder

// The files of a folder, in the order of the input's sections.
constexpr const char* kFolderFiles[] = {"meta.json", "f0.npy", "spectrogram.npy",
                                        "aperiodicity.npy", "time_axis.npy"};
constexpr std::string_view kSectionMark = "\n--8<--\n";
// Longest synthesis the entry runs on an accepted folder (about 4 s at 48 kHz); longer ones only
// cost time.
constexpr int kMaxSynthesisLength = 200000;

// Writes section i of the bytes (sections end at kSectionMark) as file i of kFolderFiles; files
// without a section are absent.
bool WriteSections(std::string_view bytes, const std::string& dir) {
  for (const char* name : kFolderFiles) std::remove((dir + "/" + name).c_str());
  for (const char* name : kFolderFiles) {
    if (bytes.empty()) break;
    const size_t end = bytes.find(kSectionMark);
    const std::string_view section = bytes.substr(0, end);
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(section.data(), static_cast<std::streamsize>(section.size()));
    if (!out) return false;
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + kSectionMark.size());
  }
  return true;
}

// What trivox-synth does with a folder it accepted: the optional ratios, then the synthesis.
Problem SynthesizeAcceptedFolder(Features& features, uint8_t ratio_mode) {
  try {
    ValidateFeatures(features);
  } catch (const Error& e) {
    return std::string("the folder reader accepted features that fail validation: ") + e.what();
  }
  const std::optional<double> f0_ratio =
      (ratio_mode & 1) ? std::optional<double>(1.5) : std::nullopt;
  const std::optional<double> freq_ratio =
      (ratio_mode & 2) ? std::optional<double>(0.8) : std::nullopt;
  try {
    ModifyFeatures(features, f0_ratio, freq_ratio, kFuzzThreads);
  } catch (const Error&) {
    return std::nullopt;  // a clear message: ratios these features cannot take
  }
  if (features.input_length > kMaxSynthesisLength) return std::nullopt;
  try {
    const std::vector<double> y = Synthesize(features, nullptr, kFuzzThreads);
    if (y.size() != static_cast<size_t>(features.input_length))
      return Describe("synthesized length", static_cast<double>(y.size()), 0);
    for (size_t i = 0; i < y.size(); ++i) {
      if (!std::isfinite(y[i])) return Describe("output sample not finite", y[i], int(i));
    }
  } catch (const Error& e) {
    return std::string("the synthesis refused features the reader accepted: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FuzzWaveReader(const uint8_t* data, size_t size) {
  ReadOutcome from_file;
  std::vector<double> file_samples;
  if (Problem p = ReadThroughFile(data, size, from_file, file_samples)) return p;
  if (Problem p = CompareSeekableStream(data, size, from_file)) return p;
  if (Problem p = ComparePipe(data, size, from_file, file_samples)) return p;
  return ReadNonSeekableStream(data, size);
}

std::optional<std::string> FuzzSoundFileReader(const uint8_t* data, size_t size) {
  const std::span<const unsigned char> bytes(data, size);
  const SoundOutcome from_memory = ReadSound([&] { return ReadSoundFileBytes(bytes, 0); }, "");
  if (Problem p = CheckSoundOutcome("virtual I/O", from_memory)) return p;
  MemoryFile file(data, size);
  if (!file.complete()) return std::nullopt;  // no memory file here: nothing more to check
  const SoundOutcome from_file = ReadSound([&] { return ReadSoundFile(file.path(), 0); }, "");
  if (Problem p = CompareSound("virtual I/O and file", from_memory, from_file)) return p;
  // Both readers of the programs, on the file and on a pipe of the same bytes.
  const SoundOutcome signal_file =
      ReadSound([&] { return ReadSignalFile(file.path(), 0); }, file.path() + ": ");
  if (Problem p = CheckSoundOutcome("signal file", signal_file)) return p;
  if (size > (size_t{1} << 20)) return std::nullopt;
  FilledPipe pipe(data, size);
  if (!pipe.filled()) return std::nullopt;  // no pipe of that size here: nothing to check
  const SoundOutcome signal_pipe =
      ReadSound([&] { return ReadSignalFile(pipe.path(), 0); }, pipe.path() + ": ");
  return CompareSound("signal file and pipe", signal_file, signal_pipe);
}

std::optional<std::string> FuzzAnalysisSynthesis(const uint8_t* data, size_t size) {
  ByteSource bytes(data, size);
  const int fs = kFuzzMinFs + static_cast<int>(bytes.Take(3) % (kFuzzMaxFs - kFuzzMinFs + 1));
  // Low 21 bits: the length within one second; top 3 bits: a right shift, so that short inputs,
  // which run fast, are drawn as often as long ones.
  const uint32_t length_code = bytes.Take(3);
  const uint32_t full_length = (length_code & 0x1FFFFF) % static_cast<uint32_t>(fs + 1);
  const int x_length = static_cast<int>(full_length >> (length_code >> 21));
  const int ratio_count = static_cast<int>(bytes.Take(1) % 3);
  const double f0_ratio = RatioFromCode(bytes.Take(2));
  const double freq_ratio = RatioFromCode(bytes.Take(2));

  std::vector<double> x(static_cast<size_t>(x_length));
  GenerateSignal(bytes, fs, x);

  char f0_text[40], freq_text[40];
  std::snprintf(f0_text, sizeof(f0_text), "%.17g", f0_ratio);
  std::snprintf(freq_text, sizeof(freq_text), "%.17g", freq_ratio);
  return RunStages(x, fs, ratio_count, f0_text, freq_text);
}

std::optional<std::string> FuzzFeatureFolder(const uint8_t* data, size_t size) {
  // One folder for the process, emptied for every input and removed at exit.
  static const testing::ScratchFolder scratch("trivox-fuzz");
  const std::string folder = scratch.path().string();
  if (size == 0) return std::nullopt;
  const uint8_t ratio_mode = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!WriteSections(bytes, folder)) return std::nullopt;
  Features features;
  try {
    features = ReadFeatureFolder(folder);
  } catch (const Error& e) {
    const std::string message = e.what();
    if (message.empty() || message.find('\n') != std::string::npos)
      return "the folder reader's message is not one line: " + message;
    return std::nullopt;
  }
  return SynthesizeAcceptedFolder(features, ratio_mode);
}

}  // namespace trivox::robustness
