// Thread counts: the one range check, the cgroup v2 and v1 CPU quotas read through fake files, and
// the default that follows the input's length and never exceeds what the process may use.

#include "core/thread_count.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <map>
#include <optional>
#include <string>

namespace trivox {
namespace {

// Checks three layers of choosing a thread count, from validating a request to capping it by the
// machine. The first test feeds counts to ThreadCountProblem, which returns a message for a bad
// count and nothing for a good one. The second passes CgroupProcessorQuota a FakeTree as its file
// reader, so no real cgroup affects the result. The last one does depend on the machine: it
// compares UsableProcessorCount with the scheduler's affinity mask, then uses that count as the
// ceiling for what ResolveThreadCount may return.
TEST(ThreadCount, OneRangeCheck) {
  struct Case {
    long long threads;
    bool zero_is_default;
    bool valid;
  };
  for (const Case c :
       {Case{0, true, true}, Case{0, false, false}, Case{1, false, true}, Case{1024, true, true},
        Case{1025, true, false}, Case{-1, true, false}, Case{1LL << 40, false, false}}) {
    SCOPED_TRACE(c.threads);
    const std::optional<std::string> problem = ThreadCountProblem(c.threads, c.zero_is_default);
    EXPECT_EQ(!problem.has_value(), c.valid);
  }
  // With the second argument left out, 0 is allowed, so the message offers it. value_or("") turns
  // a missing problem into a plain mismatch instead of a read of an empty optional.
  EXPECT_EQ(ThreadCountProblem(1025).value_or(""),
            "the thread count 1025 must be from 1 to 1024, or 0 for the default.");
  EXPECT_EQ(ThreadCountProblem(0, false).value_or(""),
            "the thread count 0 must be from 1 to 1024.");
}

// A fake cgroup tree: the files a reader finds, by path.
struct FakeTree {
  std::map<std::string, std::string> files;
  // A path absent from the map reads as nullopt, which is how a case expresses a missing file.
  std::optional<std::string> operator()(const std::string& path) const {
    const auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

TEST(ThreadCount, CgroupQuotaIsTheLowestOnTheWayToTheRootRoundedUp) {
  struct Case {
    const char* name;
    // Lines have the form id:controllers:path; v2 uses id 0 and an empty controller list.
    std::string self_cgroup;
    std::map<std::string, std::string> files;
    // nullopt means that no usable limit was found, which differs from a limit of 1.
    std::optional<int> processors;
  };
  const std::string root = "/fake/cgroup";
  // A limit is quota over period, rounded up: 150000 / 100000 = 1.5 gives 2, and 5000 / 100000 =
  // 0.05 gives 1. With 800000 on the step and 300000 on the job above, the results are 8 and 3, so
  // 3 wins.
  const Case cases[] = {
      {"no limit anywhere",
       "0::/job/step\n",
       {{root + "/job/step/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"a step limited to 1.5 processors",
       "0::/job/step\n",
       {{root + "/job/step/cpu.max", "150000 100000\n"}},
       2},
      {"the job above limits more",
       "0::/job/step\n",
       {{root + "/job/step/cpu.max", "800000 100000\n"}, {root + "/job/cpu.max", "300000 100000"}},
       3},
      {"a container's own root", "0::/\n", {{root + "/cpu.max", "400000 100000\n"}}, 4},
      {"a quota below one processor", "0::/a\n", {{root + "/a/cpu.max", "5000 100000\n"}}, 1},
      {"a cgroup v1 path does not read the v2 files",
       "12:cpu,cpuacct:/a\n",
       {{root + "/a/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"cgroup v1 without a limit",
       "12:cpu,cpuacct:/a\n",
       {{root + "/cpu/a/cpu.cfs_quota_us", "-1\n"},
        {root + "/cpu/a/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"cgroup v1 through the cpu link, the parent limiting more",
       "5:memory:/a/b\n4:cpu,cpuacct:/a/b\n",
       {{root + "/cpu/a/b/cpu.cfs_quota_us", "250000\n"},
        {root + "/cpu/a/b/cpu.cfs_period_us", "100000\n"},
        {root + "/cpu/a/cpu.cfs_quota_us", "150000\n"},
        {root + "/cpu/a/cpu.cfs_period_us", "100000\n"}},
       2},
      {"cgroup v1 under the controller list's name, a container's own root",
       "3:cpuacct,cpu:/\n",
       {{root + "/cpuacct,cpu/cpu.cfs_quota_us", "50000\n"},
        {root + "/cpuacct,cpu/cpu.cfs_period_us", "10000\n"}},
       5},
      {"cgroup v1 with no period, or a period of 0",
       "4:cpu:/a\n",
       {{root + "/cpu/a/cpu.cfs_quota_us", "100000\n"},
        {root + "/cpu/cpu.cfs_quota_us", "100000\n"},
        {root + "/cpu/cpu.cfs_period_us", "0\n"}},
       std::nullopt},
      {"a hybrid system: the lower of the v2 and v1 quotas",
       "0::/s\n4:cpu,cpuacct:/s\n",
       {{root + "/s/cpu.max", "700000 100000\n"},
        {root + "/cpu/s/cpu.cfs_quota_us", "300000\n"},
        {root + "/cpu/s/cpu.cfs_period_us", "100000\n"}},
       3},
      {"a cpuset controller is not the cpu controller",
       "6:cpuset:/a\n",
       {{root + "/cpuset/a/cpu.cfs_quota_us", "100000\n"},
        {root + "/cpuset/a/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"unreadable or malformed files",
       "0::/a/b\n",
       {{root + "/a/b/cpu.max", "lots\n"}, {root + "/a/cpu.max", "100000 0\n"}},
       std::nullopt},
      {"a trailing slash", "0::/a/\n", {{root + "/a/cpu.max", "200000 100000\n"}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeTree tree{c.files};
    EXPECT_EQ(CgroupProcessorQuota(c.self_cgroup, root, tree), c.processors);
  }
}

TEST(ThreadCount, DefaultFollowsTheInputLengthAndNoCountExceedsTheUsableProcessors) {
  const int usable = UsableProcessorCount();
  cpu_set_t set;
  CPU_ZERO(&set);
  // Pid 0 means the calling thread. The assertion stops the test here because the mask would be
  // meaningless after a failure.
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  EXPECT_GE(usable, 1);
  // Not an equality, because a cgroup quota can lower the count below the affinity mask.
  EXPECT_LE(usable, CPU_COUNT(&set));
  EXPECT_EQ(ResolveThreadCount(1024), usable);
  EXPECT_EQ(ResolveThreadCount(1), 1);
  EXPECT_EQ(ResolveThreadCount(0), usable);  // no length: as long as any
  // The default grows with the square root of the input's samples: n threads from n * n * 4800
  // samples on, counted by hand at each side of the steps.
  const struct {
    double samples;
    int threads;
  } defaults[] = {
      {0.0, 1},     {4799.0, 1},  {4800.0, 1},    {19199.0, 1},    {19200.0, 2},
      {43199.0, 2}, {43200.0, 3}, {480000.0, 10}, {1323000.0, 16}, {1e9, 456},
  };
  // Capping by usable lets the table hold on any machine. For 1e9 samples, sqrt(1e9 / 4800) is
  // about 456.4, hence 456, but 8 usable processors make the expected value 8. Below 4800 samples
  // the result stays at 1, not 0.
  for (const auto& c : defaults)
    EXPECT_EQ(ResolveThreadCount(0, c.samples), std::min(c.threads, usable)) << c.samples;
  // The default for 4800 samples would be 1, so a result of 3 shows that the length is ignored.
  EXPECT_EQ(ResolveThreadCount(3, 4800.0), std::min(3, usable));  // a count asked for stands
}

}  // namespace
}  // namespace trivox
