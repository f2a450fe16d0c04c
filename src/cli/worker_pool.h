#pragma once
// Runs the items of a batch in worker processes, a fixed number at once, and hands each result
// to the parent as the worker ends. A worker is a forked child that processes one item, so a
// file that exhausts memory or crashes fails its own row only and the run goes on.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "api/corpus_quality.h"

namespace trivox {

// How the cores are shared between files processed at once and threads within one file.
struct JobSplit {
  int files_at_once = 1;
  int threads_per_file = 1;
};

// The cores this process may run on (its affinity mask), at least 1.
int AvailableCores();

// The split for --jobs (0 when not given: one file per core). Every file runs on one thread, so
// that N files use N cores with no contention between their threads; this is the one place to
// change when files get threads of their own.
JobSplit SplitCores(int jobs, int cores);

struct ItemResult {
  bool ok = false;
  int frames = 0;              // frames analysed or synthesized
  double audio_seconds = 0.0;  // length of the audio
  double processing_seconds = 0.0;
  std::string message;       // the failure, one line
  bool worker_lost = false;  // the worker ended without a result (a signal, an exit)
  std::optional<CorpusQuality> quality = std::nullopt;  // the corpus figures of an input done
};

// Runs work(i) for i = 0 ... count - 1 in worker processes, at most split.files_at_once at
// once, each with TRIVOX_THREADS set to split.threads_per_file; calls done(i, result) in this
// process as each worker ends, in the order they end, and tick() about once a second meanwhile.
// A worker that ends without a result (a signal, an exit) gives a failed result saying so.
//
// A worker ends when this process ends, however it ends (it asks the kernel for SIGKILL when its
// parent goes). When this process receives SIGTERM or SIGINT meanwhile (unless it was started
// with that signal ignored), it starts no more workers, kills the running ones and gives each a
// failed result saying so, and returns that signal's number; otherwise it returns 0. The signals
// are held blocked while it runs and are given back as they were.
int RunInWorkers(std::size_t count, JobSplit split,
                 const std::function<ItemResult(std::size_t)>& work,
                 const std::function<void(std::size_t, const ItemResult&)>& done,
                 const std::function<void()>& tick = {});

}  // namespace trivox
