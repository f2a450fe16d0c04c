// The WAV reader for programs that report on standard error: its one-line failure message goes
// to the caller in the exception.

#include "features_io/signal_file.h"

#include <optional>
#include <string>

#include "audio_io/wav_file.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "cannot be read as a WAV file" : line;
}

}  // namespace

SignalFile ReadSignalFile(const std::string& path) {
  SignalFile file;
  int x_length = 0;
  std::string message;
  std::optional<std::vector<double>> samples =
      ReadWaveFile(path.c_str(), file.fs, file.bits, x_length, &message);
  if (!samples) throw Error(path + ": " + FirstLine(message));
  file.samples = std::move(*samples);
  return file;
}

}  // namespace trivox
