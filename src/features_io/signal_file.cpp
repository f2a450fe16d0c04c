// The input reader of the feature programs: the WAV reader first, whose verdicts and messages the
// trivox program shares, then libsndfile for the formats the WAV reader refuses. The WAV reader's
// one-line failure message is handed to the caller in the exception instead of being printed.

#include "features_io/signal_file.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>

#include "audio_io/sound_file.h"
#include "audio_io/wav_file.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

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

void CheckMonoChannel(const std::string& path, int channel) {
  if (channel > 1)
    throw Error(path + ": channel " + std::to_string(channel) +
                " was asked for; the file has 1 channel");
}

}  // namespace

SignalFile ReadSignalFile(const std::string& path, int channel) {
  SignalFile file;
  int x_length = 0;
  std::string message;
  std::optional<std::vector<double>> samples =
      ReadWaveFile(path.c_str(), file.fs, file.bits, x_length, &message);
  if (samples) {
    CheckMonoChannel(path, channel);
    file.samples = std::move(*samples);
    return file;
  }
  const std::string wav_message = FirstLine(message);
  if (wav_message == "File not found.") throw Error(path + ": " + wav_message);
  try {
    SoundFileSignal signal = ReadSoundFile(path, channel);
    file.samples = std::move(signal.samples);
    file.fs = signal.fs;
    file.bits = 0;
    file.channels = signal.channels;
    return file;
  } catch (const Error& e) {
    const std::string problem = e.what();
    const bool channel_problem = problem.rfind("channel ", 0) == 0;
    throw Error(path + ": " + (HasWavExtension(path) && !channel_problem ? wav_message : problem));
  }
}

}  // namespace trivox
