// The input reader of the feature programs: the WAV reader first, whose verdicts and messages the
// trivox program shares, then libsndfile for the formats the WAV reader refuses. The WAV reader's
// one-line failure message is handed to the caller in the exception instead of being printed.

#include "features_io/signal_file.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "api/analysis_limits.h"
#include "audio_io/sound_file.h"
#include "audio_io/wav_file.h"
#include "core/limits.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

struct FileCloser {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "cannot be read as a WAV file" : line;
}

bool HasWavExtension(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".wav" || ext == ".wave";
}

void CheckMonoChannel(const std::string& name, int channel) {
  if (channel > 1)
    throw Error(name + ": channel " + std::to_string(channel) +
                " was asked for; the file has 1 channel");
}

// An input opened once: a file that can seek, read where it lies, or the bytes of one that cannot
// (a pipe, a FIFO, standard input on a pipe), read into memory so that both readers see them.
struct OpenedInput {
  FileHandle stream;
  bool in_memory = false;
  std::vector<unsigned char> bytes;  // the whole input when in_memory
  long start = 0;                    // where a seekable input started
};

OpenedInput OpenInput(const std::string& path, const std::string& name) {
  OpenedInput input;
  if (path == "-") {
    const int fd = dup(STDIN_FILENO);
    if (fd >= 0) input.stream.reset(fdopen(fd, "rb"));
    if (fd >= 0 && !input.stream) close(fd);
  } else {
    input.stream.reset(std::fopen(path.c_str(), "rb"));
  }
  if (!input.stream) throw Error(name + ": File not found.");
  if (std::fseek(input.stream.get(), 0, SEEK_CUR) == 0) {
    input.start = std::ftell(input.stream.get());
    return input;
  }
  input.in_memory = true;
  if (!ReadRemainingBytes(input.stream.get(), input.bytes))
    throw Error(name + ": cannot be read to its end");
  // An empty input keeps its exhausted stream, which fails the header check as an empty file does.
  if (!input.bytes.empty())
    input.stream.reset(fmemopen(input.bytes.data(), input.bytes.size(), "rb"));
  if (!input.stream) throw Error(name + ": cannot be read to its end");
  return input;
}

// The WAV reader on the opened input: the samples, or nothing with its message. The length is
// checked against the analysis' limit from the header, before any sample is kept.
std::optional<SignalFile> ReadAsWave(std::FILE* stream, const std::string& name,
                                     std::string& message) {
  WaveDataChunk chunk;
  if (!CheckWaveHeader(stream, &message) || !LocateWaveData(stream, chunk, &message))
    return std::nullopt;
  if (const std::optional<std::string> problem = CheckInputLength(chunk.fs, chunk.present_samples))
    throw Error(name + ": " + *problem);
  SignalFile file;
  file.fs = chunk.fs;
  file.bits = chunk.bits;
  file.samples = ReadWaveSamples(stream, chunk.bits, static_cast<int>(chunk.present_samples));
  // A size of 0xFFFFFFFF is what writers that stream leave when they never learn the length.
  const int64_t unknown_size = static_cast<int64_t>(UINT32_MAX) / (chunk.bits / 8);
  if (chunk.declared_samples > static_cast<int64_t>(file.samples.size()) &&
      chunk.declared_samples != unknown_size)
    file.announced_samples = chunk.declared_samples;
  return file;
}

}  // namespace

SignalFile ReadSignalFile(const std::string& path, int channel) {
  const std::string name = path == "-" ? "standard input" : path;
  OpenedInput input = OpenInput(path, name);
  std::string message;
  if (std::optional<SignalFile> wave = ReadAsWave(input.stream.get(), name, message)) {
    CheckMonoChannel(name, channel);
    return std::move(*wave);
  }
  const std::string wav_message = FirstLine(message);
  // libsndfile would take "-" for standard input where the WAV reader has already read from it: a
  // seekable standard input (a file redirected to it) is handed over as its bytes from the start.
  if (path == "-" && !input.in_memory) {
    if (std::fseek(input.stream.get(), input.start, SEEK_SET) != 0 ||
        !ReadRemainingBytes(input.stream.get(), input.bytes))
      throw Error(name + ": cannot be read to its end");
    input.in_memory = true;
  }
  try {
    SoundFileSignal signal =
        input.in_memory ? ReadSoundFileBytes(input.bytes, channel) : ReadSoundFile(path, channel);
    SignalFile file;
    file.fs = signal.fs;
    file.channels = signal.channels;
    if (signal.announced_frames &&
        *signal.announced_frames > static_cast<int64_t>(signal.samples.size()))
      file.announced_samples = signal.announced_frames;
    file.samples = std::move(signal.samples);
    return file;
  } catch (const Error& e) {
    const std::string problem = e.what();
    // The length, the channel, a rate of 0 and a FLAC header that under-announces are the file's
    // real problem whatever its name.
    const bool own_problem = problem.rfind("channel ", 0) == 0 ||
                             problem.rfind("the input has ", 0) == 0 ||
                             problem.rfind("the file declares ", 0) == 0 ||
                             problem.rfind("the FLAC header announces ", 0) == 0;
    throw Error(name + ": " + (HasWavExtension(path) && !own_problem ? wav_message : problem));
  }
}

std::optional<std::string> ShortFileWarning(const SignalFile& file) {
  if (!file.announced_samples) return std::nullopt;
  return "the file holds " + std::to_string(file.samples.size()) +
         " samples; its header announces " + std::to_string(*file.announced_samples);
}

}  // namespace trivox
