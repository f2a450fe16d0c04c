// The library's pool of worker threads, its teams and its task groups.

#include "core/team.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/thread_count.h"

namespace trivox {
namespace detail {

struct Team {
  explicit Team(int team_size) : size(team_size) {}
  const int size;
  std::atomic<int> workers{0};  // workers running one of its tasks now, at most size - 1
};

}  // namespace detail

namespace {

// How long a thread with nothing to do polls before it sleeps: about 5 to 25 microseconds,
// depending on the processor's pause instruction. Long enough to catch the next loop of a
// stage, which follows within microseconds, and short enough that an idle team costs nothing
// measurable on a loaded machine.
constexpr int kSpinRounds = 500;

// Idle workers that poll at once, at most; the others sleep at once. A task queued while it
// polls is taken without a wake-up; each further task wakes a sleeper of its own (ClaimWakeUp).
// Polling costs processor time that a one-thread run does not spend: one poller is enough.
constexpr int kMostPollingWorkers = 1;

// The wake-ups a spawner sends while earlier ones are still on their way, at most, and those a
// worker sends when it takes a task: the sleepers for a burst of tasks (a loop's members) are
// woken in a tree, two by each, so that the spawner, whose own work is often what the team waits
// for, sends few of them, and the last member starts after a few wake-ups' latency, not after
// one per member.
constexpr int kSpawnerWakeUps = 2;
constexpr int kWorkerWakeUps = 2;

inline void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

thread_local detail::Team* current_team = nullptr;

// Sets the calling thread's team for its lifetime and restores the one before.
class TeamScope {
 public:
  explicit TeamScope(detail::Team* team) : saved_(current_team) { current_team = team; }
  ~TeamScope() { current_team = saved_; }
  TeamScope(const TeamScope&) = delete;
  TeamScope& operator=(const TeamScope&) = delete;

 private:
  detail::Team* saved_;
};

}  // namespace

struct QueuedTask {
  std::function<void()> run;
  TaskGroup* group = nullptr;
  bool ahead = false;  // queued ahead of the others (TaskGroup::SpawnAhead)
};

// One per process (a forked child starts a new one: the parent's workers do not exist there).
// The pool is never destroyed, since its workers are never joined: a worker may still be
// sleeping on it when the process ends.
class ThreadPool {
 public:
  static ThreadPool& Get() {
    static const bool registered = [] {
      pthread_atfork(nullptr, nullptr,
                     [] { instance_.store(new ThreadPool, std::memory_order_relaxed); });
      return true;
    }();
    (void)registered;
    ThreadPool* pool = instance_.load(std::memory_order_acquire);
    if (pool != nullptr) return *pool;
    static std::mutex creation;
    const std::lock_guard<std::mutex> lock(creation);
    pool = instance_.load(std::memory_order_relaxed);
    if (pool == nullptr) {
      pool = new ThreadPool;
      instance_.store(pool, std::memory_order_release);
    }
    return *pool;
  }

  // Starts workers until a team of threads can be served, within what the process may use, and
  // returns the size of the team that it can serve.
  int Reserve(int threads) {
    const std::lock_guard<std::mutex> lock(mutex_);
    const int wanted = std::min(threads - 1, most_workers_);
    while (static_cast<int>(worker_count_) < wanted && StartWorker()) {
    }
    return std::min(threads, worker_count_ + 1);
  }

  int worker_count() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return worker_count_;
  }

  void Push(QueuedTask task) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      // The tasks queued ahead keep their order among themselves, before all the others.
      if (task.ahead) {
        queue_.insert(queue_.begin() + ahead_count_, std::move(task));
        ++ahead_count_;
      } else {
        queue_.push_back(std::move(task));
      }
      generation_.fetch_add(1, std::memory_order_release);
      if (waking_ >= kSpawnerWakeUps || !ClaimWakeUp()) return;
    }
    wake_.notify_one();
  }

  // Takes a queued task of group, for the thread that waits for it.
  bool TakeOfGroup(const TaskGroup* group, QueuedTask& task) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->group != group) continue;
      task = std::move(*it);
      Erase(it);
      return true;
    }
    return false;
  }

  // Runs a task taken from the queue; a worker then leaves the task's team.
  static void Run(QueuedTask& task, bool by_worker) {
    TaskGroup* group = task.group;
    detail::Team* team = group->team_;
    std::exception_ptr error;
    {
      const TeamScope scope(team);
      try {
        task.run();
      } catch (...) {
        error = std::current_exception();
      }
      task.run = nullptr;  // its captures may refer to the spawner's frame
    }
    if (by_worker) team->workers.fetch_sub(1, std::memory_order_acq_rel);
    group->Finish(error);
  }

 private:
  ThreadPool() : most_workers_(std::max(UsableProcessorCount() - 1, 0)) {}

  // Called with mutex_ held. Workers take no signal meant for the process: they start with every
  // signal blocked.
  bool StartWorker() {
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    bool started = true;
    try {
      std::thread([this] { WorkerLoop(); }).detach();
      ++worker_count_;
    } catch (const std::system_error&) {
      started = false;
    } catch (const std::bad_alloc&) {
      started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (!started) most_workers_ = worker_count_;  // run on the workers there are
    return started;
  }

  // Called with mutex_ held: whether a sleeper is to be woken for the queued tasks, counting it
  // as on its way when so: one for each queued task beyond those that a polling worker or a
  // worker already woken will take, so that no sleeper is woken for a task another will take.
  // The members of a loop then start within a few wake-ups' latency (tens of microseconds each,
  // and more on a virtual machine) instead of waking one another in turn.
  bool ClaimWakeUp() {
    const auto takers =
        static_cast<std::size_t>(polling_.load(std::memory_order_acquire) + waking_);
    if (sleeping_ <= waking_ || queue_.size() <= takers) return false;
    ++waking_;
    return true;
  }

  // Called with mutex_ held: the first queued task whose team has room for one more worker.
  bool TakeForWorker(QueuedTask& task) {
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      detail::Team* team = it->group->team_;
      if (team->workers.load(std::memory_order_relaxed) >= team->size - 1) continue;
      team->workers.fetch_add(1, std::memory_order_acq_rel);
      task = std::move(*it);
      Erase(it);
      return true;
    }
    return false;
  }

  void WorkerLoop() {
    for (;;) {
      QueuedTask task;
      uint64_t seen = 0;
      int wake_ups = 0;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        seen = generation_.load(std::memory_order_relaxed);
        if (TakeForWorker(task)) {
          while (wake_ups < kWorkerWakeUps && ClaimWakeUp()) ++wake_ups;
        } else {
          task.group = nullptr;
        }
      }
      if (task.group != nullptr) {
        for (int i = 0; i < wake_ups; ++i) wake_.notify_one();
        Run(task, /*by_worker=*/true);
        continue;
      }
      // Nothing to take: poll for a new task for a moment, then sleep until one is queued.
      bool changed = false;
      if (polling_.fetch_add(1, std::memory_order_acq_rel) < kMostPollingWorkers) {
        for (int i = 0; i < kSpinRounds && !changed; ++i) {
          Pause();
          changed = generation_.load(std::memory_order_acquire) != seen;
        }
      }
      polling_.fetch_sub(1, std::memory_order_acq_rel);
      if (changed) continue;
      std::unique_lock<std::mutex> lock(mutex_);
      ++sleeping_;
      // A sleeper woken for a task returns even when no task was queued since it looked (a
      // worker that took a task may wake it for the tasks left), so that every wake-up counted in
      // waking_ is taken back by a returning sleeper: waking_ never exceeds sleeping_.
      wake_.wait(
          lock, [&] { return generation_.load(std::memory_order_relaxed) != seen || waking_ > 0; });
      --sleeping_;
      if (waking_ > 0) --waking_;  // this sleeper was, or stands for, one woken for a task
    }
  }

  static std::atomic<ThreadPool*> instance_;

  std::mutex mutex_;
  std::condition_variable wake_;
  // Called with mutex_ held.
  void Erase(std::deque<QueuedTask>::iterator it) {
    if (it->ahead) --ahead_count_;
    queue_.erase(it);
  }

  std::deque<QueuedTask> queue_;
  std::ptrdiff_t ahead_count_ = 0;       // the tasks at the front that were queued ahead
  std::atomic<uint64_t> generation_{0};  // rises with every task queued
  std::atomic<int> polling_{0};          // idle workers polling, or about to decide whether to
  int sleeping_ = 0;
  int waking_ = 0;  // sleepers woken for a task that have not yet returned from their wait
  int worker_count_ = 0;
  int most_workers_;
};

std::atomic<ThreadPool*> ThreadPool::instance_{nullptr};

int CurrentTeamSize() { return current_team != nullptr ? current_team->size : 1; }

void RunTeam(int threads, const std::function<void()>& body) {
  // A team inside a team runs alone: its tasks run at once, on the calling thread.
  const int size = current_team != nullptr || threads <= 1 ? 1 : ThreadPool::Get().Reserve(threads);
  detail::Team team(size);
  const TeamScope scope(&team);
  body();
}

TaskGroup::TaskGroup() : team_(current_team) {}

TaskGroup::~TaskGroup() { WaitForAll(); }

void TaskGroup::Spawn(std::function<void()> task) { Queue(std::move(task), /*ahead=*/false); }

void TaskGroup::SpawnAhead(std::function<void()> task) { Queue(std::move(task), /*ahead=*/true); }

void TaskGroup::Queue(std::function<void()> task, bool ahead) {
  if (team_ == nullptr || team_->size <= 1) {
    try {
      task();
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
    return;
  }
  pending_.fetch_add(1, std::memory_order_relaxed);
  ThreadPool::Get().Push(QueuedTask{std::move(task), this, ahead});
}

void TaskGroup::Finish(std::exception_ptr error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (error && !error_) error_ = std::move(error);
  if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) done_.notify_all();
}

void TaskGroup::WaitForAll() {
  if (pending_.load(std::memory_order_acquire) == 0) {
    // A task's Finish may still hold the lock: take it once before the group may be destroyed.
    const std::lock_guard<std::mutex> lock(mutex_);
    return;
  }
  ThreadPool& pool = ThreadPool::Get();
  QueuedTask task;
  while (pool.TakeOfGroup(this, task)) ThreadPool::Run(task, /*by_worker=*/false);
  // Only this group's spawner queues its tasks, so every one left is running on a worker.
  for (int i = 0; i < kSpinRounds && pending_.load(std::memory_order_acquire) != 0; ++i) Pause();
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
}

void TaskGroup::Wait() {
  WaitForAll();
  std::exception_ptr error;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::swap(error, error_);
  }
  if (error) std::rethrow_exception(error);
}

void ParallelFor(int threads, int64_t count, const std::function<void(int64_t i, int slot)>& body) {
  if (count <= 0) return;
  const int wanted = static_cast<int>(std::min<int64_t>(std::max(threads, 1), count));
  if (wanted <= 1 || current_team != nullptr) {
    for (int64_t i = 0; i < count; ++i) body(i, 0);
    return;
  }
  RunTeam(wanted, [&] {
    std::atomic<int64_t> next{0};
    const auto work = [&](int slot) {
      for (int64_t i = next.fetch_add(1, std::memory_order_relaxed); i < count;
           i = next.fetch_add(1, std::memory_order_relaxed))
        body(i, slot);
    };
    TaskGroup members;
    for (int slot = 1; slot < CurrentTeamSize(); ++slot)
      members.Spawn([&work, slot] { work(slot); });
    std::exception_ptr own_error;
    try {
      work(0);
    } catch (...) {
      own_error = std::current_exception();
    }
    members.Wait();
    if (own_error) std::rethrow_exception(own_error);
  });
}

int PoolWorkerCount() { return ThreadPool::Get().worker_count(); }

}  // namespace trivox
