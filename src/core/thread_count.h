#pragma once
// The number of threads a stage runs its independent frames, bands or pulses on. Every stage takes
// the count as an argument and hands it to its parallel loops (OpenMP's num_threads clause); no
// stage changes the runtime's process-wide settings. The results never depend on the count: every
// sum keeps its order, and the noise is drawn in one thread, in the order of the draws.

#include "trivox/analysis_options.h"

namespace trivox {

// The processors this process may run on (at least 1): the count a request of 0 stands for.
int AvailableProcessorCount();

// requested when it is positive, otherwise AvailableProcessorCount().
int ResolveThreadCount(int requested);

}  // namespace trivox
