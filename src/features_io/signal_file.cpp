// The WAV reader run with standard output pointed at a temporary file for the duration of the
// call, so that its one-line failure message can be handed to the caller instead.

#include "features_io/signal_file.h"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "audio_io/wav_file.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

// Redirects the standard output descriptor into an anonymous temporary file until Release().
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    capture_ = std::tmpfile();
    saved_ = capture_ != nullptr ? dup(STDOUT_FILENO) : -1;
    if (saved_ >= 0) dup2(fileno(capture_), STDOUT_FILENO);
  }
  ~CapturedStdout() { Release(); }

  // Restores standard output and returns what was printed meanwhile.
  std::string Release() {
    std::string text;
    if (saved_ < 0) return text;
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    saved_ = -1;
    std::rewind(capture_);
    char buffer[256];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), capture_)) > 0) text.append(buffer, got);
    std::fclose(capture_);
    capture_ = nullptr;
    return text;
  }
  CapturedStdout(const CapturedStdout&) = delete;
  CapturedStdout& operator=(const CapturedStdout&) = delete;

 private:
  std::FILE* capture_ = nullptr;
  int saved_ = -1;
};

std::string FirstLine(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  return line.empty() ? "cannot be read as a WAV file" : line;
}

}  // namespace

SignalFile ReadSignalFile(const std::string& path) {
  SignalFile file;
  int x_length = 0;
  CapturedStdout capture;
  std::optional<std::vector<double>> samples =
      ReadWaveFile(path.c_str(), file.fs, file.bits, x_length);
  const std::string printed = capture.Release();
  if (!samples) throw Error(path + ": " + FirstLine(printed));
  file.samples = std::move(*samples);
  return file;
}

}  // namespace trivox
