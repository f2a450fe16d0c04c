// Stage timing lines and the one-key console wait without echo.

#include "cli/console.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

namespace trivox {

void PrintStageTiming(std::string_view stage_name, int elapsed_ms) {
  std::printf("%.*s: %d [msec]\n", static_cast<int>(stage_name.size()), stage_name.data(),
              elapsed_ms);
}

void WaitForKeyPressIfInteractive() {
  if (isatty(STDIN_FILENO) == 0) return;
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  // Without ICANON the read returns at the key itself instead of waiting for Enter.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  // One byte is enough to end the read, and with VTIME at 0 it waits without a time limit.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  char key = 0;
  [[maybe_unused]] const ssize_t got = read(STDIN_FILENO, &key, 1);
  // The terminal keeps its settings after the process ends, so the saved ones must go back.
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void IgnoreFileSizeSignal() { std::signal(SIGXFSZ, SIG_IGN); }

}  // namespace trivox
