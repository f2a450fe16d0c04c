#pragma once
// Console services of the programs: the stage timing lines of their transcripts and the one-key
// wait after an unreadable input.

#include <string_view>

namespace trivox {

// Prints one timing line on standard output, "PALIX: 12 [msec]"; a StageObserver for the
// programs' transcripts.
void PrintStageTiming(std::string_view stage_name, int elapsed_ms);

// Waits for one key press, read without echo and discarded, when standard input is a terminal;
// returns at once otherwise, so that scripts and batch jobs never hang.
void WaitForKeyPressIfInteractive();

}  // namespace trivox
