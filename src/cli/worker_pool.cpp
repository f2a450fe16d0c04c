// Worker processes for batch runs: fork per item, a pipe carrying the result back.
//
// The result travels as one short text, "<ok> <frames> <audio_seconds> <processing_seconds>\n"
// followed by the message; it is far below the pipe's capacity, so a worker never blocks on
// writing it and the parent can read it after the worker has ended.

#include "cli/worker_pool.h"

#include <sched.h>
#include <signal.h>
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

std::string EncodeResult(const ItemResult& r) {
  char head[128];
  std::snprintf(head, sizeof(head), "%d %d %.17g %.17g\n", r.ok ? 1 : 0, r.frames, r.audio_seconds,
                r.processing_seconds);
  return head + r.message.substr(0, kMaxMessageBytes);
}

bool DecodeResult(const std::string& text, ItemResult& r) {
  int ok = 0;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d %d %lf %lf\n%n", &ok, &r.frames, &r.audio_seconds,
                  &r.processing_seconds, &consumed) != 4)
    return false;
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

// Starts the worker for one item; false when no process or pipe could be made.
bool StartWorker(std::size_t index, JobSplit split,
                 const std::function<ItemResult(std::size_t)>& work,
                 std::map<pid_t, Worker>& running) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  if (pid == 0) {
    close(fds[0]);
    RunWorker(index, split, fds[1], work);
  }
  close(fds[1]);
  running[pid] = Worker{index, fds[0]};
  return true;
}

// Waits for any worker to end and reports its result.
void ReapOne(std::map<pid_t, Worker>& running,
             const std::function<void(std::size_t, const ItemResult&)>& done) {
  int status = 0;
  pid_t pid = -1;
  do {
    pid = waitpid(-1, &status, 0);
  } while (pid < 0 && errno == EINTR);
  const auto it = running.find(pid);
  if (it == running.end()) return;
  const Worker worker = it->second;
  running.erase(it);
  ItemResult result;
  const std::string text = ReadAll(worker.result_fd);
  close(worker.result_fd);
  if (!DecodeResult(text, result)) result = ItemResult{false, 0, 0.0, 0.0, DescribeEnd(status)};
  done(worker.index, result);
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

void RunInWorkers(std::size_t count, JobSplit split,
                  const std::function<ItemResult(std::size_t)>& work,
                  const std::function<void(std::size_t, const ItemResult&)>& done) {
  std::map<pid_t, Worker> running;
  const std::size_t at_once = static_cast<std::size_t>(std::max(1, split.files_at_once));
  std::size_t next = 0;
  while (next < count || !running.empty()) {
    while (next < count && running.size() < at_once) {
      if (!StartWorker(next, split, work, running)) {
        if (!running.empty()) break;  // wait for a worker to end, then try again
        done(next, ItemResult{false, 0, 0.0, 0.0,
                              std::string("no worker process can be started (") +
                                  std::strerror(errno) + ")"});
      }
      ++next;
    }
    if (!running.empty()) ReapOne(running, done);
  }
}

}  // namespace trivox
