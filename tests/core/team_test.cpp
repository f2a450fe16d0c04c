// The library's team: loops hand every index to exactly one member, a member's slot is never in
// use twice at once, tasks run inside a team and in order outside one, exceptions reach the
// spawner, and calls from many threads at once share the pool without waiting on each other
// for ever.

#include "core/team.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/thread_count.h"

namespace trivox {
namespace {

// Every index runs once, on a slot below the team size, and no slot runs two calls at once; for
// loops shorter than, as long as and longer than the team.
TEST(Team, ParallelForRunsEveryIndexOnceOnSlotsUsedByOneCallAtATime) {
  struct Case {
    int threads;
    int64_t count;
  };
  for (const Case c : {Case{1, 10}, Case{4, 3}, Case{4, 4}, Case{8, 1000}, Case{3, 1}}) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.count));
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(c.count));
    std::vector<std::atomic<int>> busy(static_cast<std::size_t>(c.threads));
    std::atomic<bool> shared_slot{false}, slot_out_of_range{false};
    ParallelFor(c.threads, c.count, [&](int64_t i, int slot) {
      if (slot < 0 || slot >= std::min<int64_t>(c.threads, c.count)) {
        slot_out_of_range = true;
        return;
      }
      if (busy[static_cast<std::size_t>(slot)].fetch_add(1) != 0) shared_slot = true;
      runs[static_cast<std::size_t>(i)].fetch_add(1);
      std::this_thread::sleep_for(std::chrono::microseconds(i % 3 == 0 ? 200 : 0));
      busy[static_cast<std::size_t>(slot)].fetch_sub(1);
    });
    EXPECT_FALSE(slot_out_of_range);
    EXPECT_FALSE(shared_slot);
    for (int64_t i = 0; i < c.count; ++i) EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << i;
  }
}

// Tasks spawned inside a team, and the tasks they spawn, all run before their groups' waits
// return; outside a team they run at once, in the order of the spawns.
TEST(Team, TaskGroupsWaitForTheirTasksInsideATeamAndRunInOrderOutsideOne) {
  std::atomic<int> leaves{0};
  RunTeam(4, [&] {
    TaskGroup outer;
    for (int i = 0; i < 6; ++i)
      outer.Spawn([&] {
        TaskGroup inner;
        for (int j = 0; j < 5; ++j) inner.Spawn([&] { leaves.fetch_add(1); });
        inner.Wait();
      });
    outer.Wait();
    EXPECT_EQ(leaves.load(), 30);
  });
  std::vector<int> order;
  TaskGroup alone;
  for (int i = 0; i < 4; ++i) alone.Spawn([&order, i] { order.push_back(i); });
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));  // before the wait
  alone.Wait();
}

// Tasks spawned ahead are taken before the tasks queued earlier, and in the order of their own
// spawns. The team's one worker is held in a first task, so that the waiting thread takes the
// others itself, in the queue's order.
TEST(Team, TasksSpawnedAheadAreTakenFirstInTheirOrder) {
  if (UsableProcessorCount() < 2) GTEST_SKIP() << "needs a worker beside the caller";
  RunTeam(2, [&] {
    std::atomic<bool> held{false};
    std::atomic<int> taken{0};
    std::vector<char> order;
    TaskGroup tasks;
    tasks.Spawn([&] {
      held.store(true);
      while (taken.load() < 4) std::this_thread::yield();
    });
    while (!held.load()) std::this_thread::yield();
    const auto task = [&](char name) {
      return [&order, &taken, name] {
        order.push_back(name);
        taken.fetch_add(1);
      };
    };
    tasks.Spawn(task('a'));
    tasks.Spawn(task('b'));
    tasks.SpawnAhead(task('X'));
    tasks.SpawnAhead(task('Y'));
    tasks.Wait();
    EXPECT_EQ(std::string(order.begin(), order.end()), "XYab");
  });
}

// A worker that takes a task wakes sleepers for the tasks left in the queue, also when the
// team has no room for another worker and the woken sleepers find nothing to take. Those
// wake-ups must not stay counted as under way: each round's first task, which its caller waits
// to see started on the team's worker, must still wake one. The wait has a deadline, so that a
// task that wakes nobody fails the round instead of hanging the test.
TEST(Team, ALoneTaskWakesAWorkerAfterWakeUpsForTasksNoWorkerCouldTake) {
  if (UsableProcessorCount() < 4) GTEST_SKIP() << "needs several workers beside the caller";
  ParallelFor(UsableProcessorCount(), 1000, [](int64_t, int) {});  // the workers exist
  for (int round = 0; round < 300; ++round) {
    // Long enough for the polling worker to have gone to sleep too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    bool started_in_time = false;
    RunTeam(2, [&] {
      std::atomic<bool> started{false}, release{false};
      TaskGroup group;
      group.Spawn([&] {
        started.store(true);
        while (!release.load()) std::this_thread::yield();
      });
      for (int i = 0; i < 4; ++i) group.Spawn([] {});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!started.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      started_in_time = started.load();
      release.store(true);
      group.Wait();
    });
    ASSERT_TRUE(started_in_time) << "round " << round << ": no worker took the first task";
  }
}

// The first exception of a loop or of a group's task leaves the call once the others are done.
TEST(Team, ExceptionsReachTheCallerAfterTheOtherWork) {
  std::atomic<int> done{0};
  try {
    ParallelFor(4, 40, [&](int64_t i, int) {
      if (i == 7) throw std::runtime_error("seven");
      done.fetch_add(1);
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "seven");
  }
  EXPECT_GE(done.load(), 1);
  RunTeam(3, [&] {
    TaskGroup group;
    group.Spawn([] { throw std::invalid_argument("task"); });
    group.Spawn([&] { done.fetch_add(1); });
    EXPECT_THROW(group.Wait(), std::invalid_argument);
  });
}

// Sixteen threads each running loops and task groups at once: every call finishes, with every
// index run once, and the pool never holds more workers than the process may use.
TEST(Team, ManyCallersShareThePool) {
  std::vector<std::thread> callers;
  std::atomic<int64_t> total{0};
  for (int t = 0; t < 16; ++t)
    callers.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        ParallelFor(kMaxThreadCount, 50, [&](int64_t, int) { total.fetch_add(1); });
        RunTeam(8, [&] {
          TaskGroup group;
          for (int i = 0; i < 10; ++i) group.Spawn([&] { total.fetch_add(1); });
          group.Wait();
        });
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(total.load(), 16 * 20 * 60);
  EXPECT_LE(PoolWorkerCount(), UsableProcessorCount() - 1);
}

// A loop inside a team's task runs on the calling thread alone, like a nested team.
TEST(Team, NestedLoopsRunOnTheCallingThread) {
  RunTeam(4, [&] {
    TaskGroup group;
    std::atomic<bool> other_thread{false};
    group.Spawn([&] {
      const std::thread::id self = std::this_thread::get_id();
      ParallelFor(4, 20, [&](int64_t, int slot) {
        if (std::this_thread::get_id() != self || slot != 0) other_thread = true;
      });
    });
    group.Wait();
    EXPECT_FALSE(other_thread);
  });
}

}  // namespace
}  // namespace trivox
