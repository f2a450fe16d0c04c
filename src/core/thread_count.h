#pragma once
// The number of threads a stage runs its independent frames, bands or pulses on. Every stage takes
// the count as an argument and hands it to its loops and task groups (core/team.h); no stage
// changes a process-wide setting. The results never depend on the count: every sum keeps its
// order, and the noise is drawn in the order of the draws.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "trivox/analysis_options.h"

namespace trivox {

// The one check of a thread count: from 1 to kMaxThreadCount, or 0 for the default when
// zero_is_default. The problem as one line ending in a period, or nothing.
std::optional<std::string> ThreadCountProblem(long long threads, bool zero_is_default = true);

// Reads a whole file by its path; nothing when it cannot be read.
using FileReader = std::function<std::optional<std::string>(const std::string& path)>;

// The processors of a cgroup CPU quota: the quota of the process's cgroup or of any cgroup above
// it (the lowest), rounded up to whole processors; nothing when no cgroup on the way has one.
// self_cgroup is the text of /proc/self/cgroup, cgroup_root the folder the cgroups are mounted
// on. For cgroup v2 (the line "0::/path") read reads the cpu.max files below cgroup_root
// ("max 100000", "150000 100000"); for a cgroup v1 cpu controller (a line "N:cpu,cpuacct:/path")
// the cpu.cfs_quota_us and cpu.cfs_period_us files below cgroup_root/cpu, or below the folder
// named for the controller list ("-1" or "150000", "100000"). Both are read where both exist.
std::optional<int> CgroupProcessorQuota(const std::string& self_cgroup,
                                        const std::string& cgroup_root, const FileReader& read);

// The processors this process may run on, at least 1: those of its CPU affinity mask, at most its
// cgroup's CPU quota. Found once, at the first call.
int UsableProcessorCount();

// The threads of a call: requested when positive, else n threads for an input of at least
// n * n * kSamplesPerSquaredDefaultThread samples (at least 1 thread); never more than
// UsableProcessorCount(), whatever was requested. The work grows with the samples, and so does
// what each thread saves; what each thread costs (its wake-ups after every wait, the slower
// processors of a fuller machine) grows with the thread count, so the count that balances the
// two grows with the square root of the work: 30 s at 16 kHz runs on 10 threads, 30 s at
// 44.1 kHz on 16 where the process may use as many, a 0.3 s input on one.
inline constexpr double kSamplesPerSquaredDefaultThread = 4800.0;
int ResolveThreadCount(int requested, double input_samples = 1e300);

}  // namespace trivox
