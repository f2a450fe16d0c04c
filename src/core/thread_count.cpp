// Thread counts from the OpenMP runtime's view of the processors.

#include "core/thread_count.h"

#include <omp.h>

namespace trivox {

int AvailableProcessorCount() {
  const int processors = omp_get_num_procs();
  return processors > 0 ? processors : 1;
}

int ResolveThreadCount(int requested) {
  return requested > 0 ? requested : AvailableProcessorCount();
}

}  // namespace trivox
