// Worker processes for batch runs: fork per item, a pipe carrying the result back.
//
// The result travels as one short text, "<ok> <frames> <audio_seconds> <processing_seconds>\n"
// followed by the message; it is far below the pipe's capacity, so a worker never blocks on
// writing it and the parent can read it after the worker has ended.

#include "cli/worker_pool.h"

#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

namespace trivox {
namespace {

constexpr std::size_t kMaxMessageBytes = 2000;

struct Worker {
  std::size_t index = 0;
  int result_fd = -1;
};

void WakeOnWorkerEnd(int) {}

// The signals the parent waits for while workers run: a worker's end (SIGCHLD) and a request to
// stop (SIGTERM, SIGINT). They are blocked and taken with sigtimedwait, so that no handler has to
// leave a note in shared state; SIGCHLD gets a handler that does nothing, so that it stays
// pending while blocked whatever its disposition was.
class ParentSignals {
 public:
  ParentSignals() {
    sigemptyset(&all_);
    sigemptyset(&stop_);
    // A stop signal this process was started with ignored (a background job, nohup) stays so.
    for (const int s : {SIGTERM, SIGINT}) {
      struct sigaction current {};
      if (sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
      sigaddset(&all_, s);
      sigaddset(&stop_, s);
    }
    sigaddset(&all_, SIGCHLD);
    struct sigaction wake {};
    wake.sa_handler = WakeOnWorkerEnd;
    sigemptyset(&wake.sa_mask);
    sigaction(SIGCHLD, &wake, &old_child_action_);
    sigprocmask(SIG_BLOCK, &all_, &old_mask_);
  }
  ~ParentSignals() {
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
    sigaction(SIGCHLD, &old_child_action_, nullptr);
  }
  ParentSignals(const ParentSignals&) = delete;
  ParentSignals& operator=(const ParentSignals&) = delete;

  // In a new worker: the signal handling this process had before.
  void RestoreInWorker() const {
    sigaction(SIGCHLD, &old_child_action_, nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  // Waits up to a second for a worker's end or a stop request; returns the stop request's
  // signal, or 0.
  int Wait() const { return Take(all_, 1); }
  // A stop request that has come, or 0, without waiting.
  int Poll() const { return Take(stop_, 0); }

 private:
  static int Take(const sigset_t& set, long seconds) {
    const timespec timeout{seconds, 0};
    int s = -1;
    do {
      s = sigtimedwait(&set, nullptr, &timeout);
    } while (s < 0 && errno == EINTR);
    return s == SIGTERM || s == SIGINT ? s : 0;
  }

  sigset_t all_, stop_, old_mask_;
  struct sigaction old_child_action_ {};
};

std::string EncodeResult(const ItemResult& r) {
  char head[256];
  const CorpusQuality q = r.quality.value_or(CorpusQuality{});
  std::snprintf(head, sizeof(head), "%d %d %.17g %.17g %d %.17g %.17g %lld %.17g\n", r.ok ? 1 : 0,
                r.frames, r.audio_seconds, r.processing_seconds, r.quality ? 1 : 0, q.voiced_share,
                q.median_f0_hz.value_or(-1.0), static_cast<long long>(q.clipped_samples),
                q.octave_jump_share);
  return head + r.message.substr(0, kMaxMessageBytes);
}

bool DecodeResult(const std::string& text, ItemResult& r) {
  int ok = 0, has_quality = 0;
  int consumed = 0;
  CorpusQuality q;
  double median_hz = -1.0;
  long long clipped = 0;
  if (std::sscanf(text.c_str(), "%d %d %lf %lf %d %lf %lf %lld %lf\n%n", &ok, &r.frames,
                  &r.audio_seconds, &r.processing_seconds, &has_quality, &q.voiced_share,
                  &median_hz, &clipped, &q.octave_jump_share, &consumed) != 9)
    return false;
  if (median_hz >= 0.0) q.median_f0_hz = median_hz;
  q.clipped_samples = clipped;
  if (has_quality == 1) r.quality = q;
  r.ok = ok == 1;
  r.message = text.substr(static_cast<std::size_t>(consumed));
  return true;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// The worker's side: runs the item, writes the result and ends without the parent's exit
// handlers or stream buffers.
[[noreturn]] void RunWorker(std::size_t index, JobSplit split, int result_fd,
                            const std::function<ItemResult(std::size_t)>& work) {
  setenv("TRIVOX_THREADS", std::to_string(split.threads_per_file).c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  ItemResult result;
  try {
    result = work(index);
  } catch (const std::bad_alloc&) {
    result.ok = false;
    result.message = "not enough memory for this input";
  }
  result.processing_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  WriteAll(result_fd, EncodeResult(result));
  close(result_fd);
  _exit(0);
}

std::string DescribeEnd(int status) {
  if (WIFSIGNALED(status))
    return std::string("the worker was ended by signal ") + std::to_string(WTERMSIG(status)) +
           " (" + strsignal(WTERMSIG(status)) + ")";
  return "the worker ended with status " + std::to_string(WEXITSTATUS(status)) + " and no result";
}

// Starts the worker for one item; false when no process or pipe could be made. The worker asks
// for SIGKILL when its parent ends, after checking that the parent has not ended already.
bool StartWorker(std::size_t index, JobSplit split,
                 const std::function<ItemResult(std::size_t)>& work, const ParentSignals& signals,
                 std::map<pid_t, Worker>& running) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
    signals.RestoreInWorker();
    RunWorker(index, split, fds[1], work);
  }
  close(fds[1]);
  running[pid] = Worker{index, fds[0]};
  return true;
}

// Reports the result of the worker that ended with status; lost_because describes why a worker
// that gave no result ended (its exit status when empty).
void ReportEnd(const Worker& worker, int status, const std::string& lost_because,
               const std::function<void(std::size_t, const ItemResult&)>& done) {
  ItemResult result;
  const std::string text = ReadAll(worker.result_fd);
  close(worker.result_fd);
  if (!DecodeResult(text, result)) {
    result =
        ItemResult{false, 0, 0.0, 0.0, lost_because.empty() ? DescribeEnd(status) : lost_because};
    result.worker_lost = true;
  }
  done(worker.index, result);
}

// Reports every worker that has ended, without waiting; false when none had.
bool ReapEnded(std::map<pid_t, Worker>& running,
               const std::function<void(std::size_t, const ItemResult&)>& done) {
  bool any = false;
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid <= 0) return any;
    const auto it = running.find(pid);
    if (it == running.end()) continue;
    const Worker worker = it->second;
    running.erase(it);
    ReportEnd(worker, status, "", done);
    any = true;
  }
  return any;
}

// Kills every running worker and reports each, as stopped by the signal unless it had given its
// result already.
void StopWorkers(int stop_signal, std::map<pid_t, Worker>& running,
                 const std::function<void(std::size_t, const ItemResult&)>& done) {
  for (const auto& [pid, worker] : running) kill(pid, SIGKILL);
  const std::string because = std::string("the run was stopped by signal ") +
                              std::to_string(stop_signal) + " (" + strsignal(stop_signal) +
                              ") before this input was done";
  for (const auto& [pid, worker] : running) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ReportEnd(worker, status, because, done);
  }
  running.clear();
}

}  // namespace

int AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

JobSplit SplitCores(int jobs, int cores) {
  JobSplit split;
  split.files_at_once = jobs > 0 ? jobs : std::max(1, cores);
  split.threads_per_file = 1;
  return split;
}

int RunInWorkers(std::size_t count, JobSplit split,
                 const std::function<ItemResult(std::size_t)>& work,
                 const std::function<void(std::size_t, const ItemResult&)>& done,
                 const std::function<void()>& tick) {
  const ParentSignals signals;
  std::map<pid_t, Worker> running;
  const std::size_t at_once = static_cast<std::size_t>(std::max(1, split.files_at_once));
  std::size_t next = 0;
  while (next < count || !running.empty()) {
    if (const int stop = signals.Poll()) {
      StopWorkers(stop, running, done);
      return stop;
    }
    while (next < count && running.size() < at_once) {
      if (!StartWorker(next, split, work, signals, running)) {
        if (!running.empty()) break;  // wait for a worker to end, then try again
        done(next, ItemResult{false, 0, 0.0, 0.0,
                              std::string("no worker process can be started (") +
                                  std::strerror(errno) + ")"});
      }
      ++next;
    }
    if (running.empty() || ReapEnded(running, done)) continue;
    if (const int stop = signals.Wait()) {
      StopWorkers(stop, running, done);
      return stop;
    }
    if (tick) tick();
  }
  return 0;
}

}  // namespace trivox
