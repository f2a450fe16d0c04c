#pragma once
// Console services of the programs: the one-key wait after an unreadable input.

namespace trivox {

// Waits for one key press, read without echo and discarded, when standard input is a terminal;
// returns at once otherwise, so that scripts and batch jobs never hang.
void WaitForKeyPressIfInteractive();

}  // namespace trivox
