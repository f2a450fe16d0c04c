#pragma once
// The library's own threads. A process-wide pool of worker threads, started on first use and
// grown up to what the process may run on (UsableProcessorCount), serves every call: a call with
// a thread count of n works as a team of the calling thread and at most n - 1 workers.
//
// Waiting never burns a processor for long: a worker with nothing to take, and a thread waiting
// for tasks that others run, spin for a few microseconds and then sleep on a futex until work
// or the end of the tasks wakes them. So a loaded machine, or several calls at once, lose no
// processor time to waiting threads, and nothing outlives a call but sleeping threads. Nothing
// here changes a setting of the process: a program that links the library keeps its own
// threads, runtimes and environment.
//
// A worker that cannot be started (no memory for its stack, a thread limit) leaves the pool at
// the workers it has; the calls then run on fewer threads, with the same results.
//
// The results of the stages never depend on which thread runs which task, nor on how many there
// are: every sum keeps its order and every task writes its own values.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

namespace trivox {

namespace detail {
struct Team;
}  // namespace detail

// The size of the team the calling thread works in, 1 outside RunTeam.
int CurrentTeamSize();

// Runs body on the calling thread, in a team of at most threads threads (fewer when the pool
// holds fewer workers, or the process may use fewer processors): the tasks spawned inside body,
// and inside those tasks, are shared by the team. A body's exception leaves RunTeam.
void RunTeam(int threads, const std::function<void()>& body);

// Tasks that a thread spawns and then waits for. Inside a team of more than one thread a task
// is queued for the team; elsewhere it runs at once, in the order of the spawns. The waiting
// thread runs the group's queued tasks itself, so a group finishes even when every worker is
// busy elsewhere.
class TaskGroup {
 public:
  TaskGroup();
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  // Waits for the tasks that are still queued or running; an exception of theirs is dropped.
  ~TaskGroup();

  void Spawn(std::function<void()> task);
  // Spawn, but queued ahead of every task waiting in the pool: for a task that a sequential
  // chain will soon wait for (the next segment of a recursion), so that it does not wait behind
  // the many small tasks of work that runs beside the chain.
  void SpawnAhead(std::function<void()> task);

  // Returns once every task spawned is done, then throws the first exception a task threw.
  void Wait();

 private:
  friend class ThreadPool;
  void Queue(std::function<void()> task, bool ahead);
  void WaitForAll();
  void Finish(std::exception_ptr error);

  detail::Team* team_;
  std::atomic<int64_t> pending_{0};
  std::mutex mutex_;
  std::condition_variable done_;
  std::exception_ptr error_;
};

// body(i, slot) for every i in 0 ... count - 1, on a team of at most min(threads, count)
// threads. slot, from 0 to min(threads, count) - 1, is the index of the team member: the calls
// of one member run one after another, so a member's work arrays may be indexed by it. The
// indices are handed out in rising order, one at a time, to whichever member is free. Inside a
// team (a nested loop) the calling thread runs every index itself with slot 0. The first
// exception thrown leaves ParallelFor once every member is done; a member whose call threw
// takes no further index.
void ParallelFor(int threads, int64_t count, const std::function<void(int64_t i, int slot)>& body);

// The workers the pool has started so far: for the tests of the pool.
int PoolWorkerCount();

}  // namespace trivox
