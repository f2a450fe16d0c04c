#pragma once
// Console services of the programs: the stage timing lines of their transcripts, the one-key
// wait after an unreadable input, and the file-size limit's signal.

#include <string_view>

namespace trivox {

// Prints one timing line on standard output, "PALIX: 12 [msec]"; a StageObserver for the
// programs' transcripts.
void PrintStageTiming(std::string_view stage_name, int elapsed_ms);

// Waits for one key press, read without echo and discarded, when standard input is a terminal;
// returns at once otherwise, so that scripts and batch jobs never hang.
void WaitForKeyPressIfInteractive();

// Ignores SIGXFSZ, so that a write past the file-size limit (ulimit -f) fails with EFBIG and is
// reported as any failed write, and the output's temporary file or folder is removed, instead of
// the process ending at once and leaving it behind. Worker processes inherit this.
void IgnoreFileSizeSignal();

}  // namespace trivox
