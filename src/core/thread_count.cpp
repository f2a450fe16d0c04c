// Thread counts from what the process may run on: its CPU affinity mask and its cgroup's quota.

#include "core/thread_count.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/message_format.h"

namespace trivox {
namespace {

std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream file(path);
  if (!file) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The processors of one cpu.max text: the quota over the period, rounded up; nothing for "max"
// or a text that is not two positive numbers.
std::optional<int> QuotaProcessors(const std::string& text) {
  std::istringstream in(text);
  std::string quota;
  double period = 0.0;
  if (!(in >> quota >> period) || quota == "max" || !(period > 0.0)) return std::nullopt;
  char* end = nullptr;
  const double microseconds = std::strtod(quota.c_str(), &end);
  if (end == quota.c_str() || *end != '\0' || !(microseconds > 0.0)) return std::nullopt;
  const double processors = std::ceil(microseconds / period);
  return processors >= kMaxThreadCount ? kMaxThreadCount
                                       : std::max(1, static_cast<int>(processors));
}

// The cgroup v2 path of the process: the line "0::/path" of /proc/self/cgroup.
std::optional<std::string> UnifiedCgroupPath(const std::string& self_cgroup) {
  std::istringstream lines(self_cgroup);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  return std::nullopt;
}

// The cgroup v1 cpu controller of the process: its hierarchy's controller list (as its folder
// is named, "cpu,cpuacct") and the path, from the line "N:list:/path" whose list holds "cpu".
struct CpuController {
  std::string controllers;
  std::string path;
};

std::optional<CpuController> CpuControllerOf(const std::string& self_cgroup) {
  std::istringstream lines(self_cgroup);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');)
      if (name == "cpu") return CpuController{controllers, line.substr(second + 1)};
  }
  return std::nullopt;
}

// The processors of a cgroup v1 quota folder: cpu.cfs_quota_us over cpu.cfs_period_us, rounded
// up; nothing for a quota of -1 (no limit) or files that are not positive numbers.
std::optional<int> V1QuotaProcessors(const std::string& folder, const FileReader& read) {
  const std::optional<std::string> quota = read(folder + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = read(folder + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  std::istringstream quota_in(*quota), period_in(*period);
  std::string quota_text, period_text;
  if (!(quota_in >> quota_text) || !(period_in >> period_text)) return std::nullopt;
  return QuotaProcessors(quota_text + " " + period_text);
}

// Calls visit(folder) for the folder of path below root and for every folder above it, up to
// root itself.
void ForEachFolderUp(std::string path, const std::string& root,
                     const std::function<void(const std::string&)>& visit) {
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const bool at_root = path == "/" || path.empty();
    visit(at_root ? root : root + path);
    if (at_root) break;
    const std::size_t slash = path.rfind('/');
    path.resize(slash == 0 || slash == std::string::npos ? 1 : slash);
  }
}

void KeepLowest(std::optional<int>& lowest, const std::optional<int>& processors) {
  if (processors) lowest = lowest ? std::min(*lowest, *processors) : *processors;
}

int AffinityProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(CPU_COUNT(&set), 1);
  // More processors than a cpu_set_t holds: ask with a larger set.
  for (int size = 2 * CPU_SETSIZE; size <= 65536; size *= 2) {
    cpu_set_t* larger = CPU_ALLOC(size);
    if (larger == nullptr) break;
    const std::size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, larger);
    const int count = sched_getaffinity(0, bytes, larger) == 0 ? CPU_COUNT_S(bytes, larger) : 0;
    CPU_FREE(larger);
    if (count > 0) return count;
  }
  return 1;
}

int FindUsableProcessorCount() {
  const int affinity = AffinityProcessorCount();
  const std::optional<std::string> self_cgroup = ReadWholeFile("/proc/self/cgroup");
  if (!self_cgroup) return affinity;
  const std::optional<int> quota =
      CgroupProcessorQuota(*self_cgroup, "/sys/fs/cgroup", ReadWholeFile);
  return quota ? std::min(affinity, *quota) : affinity;
}

}  // namespace

std::optional<std::string> ThreadCountProblem(long long threads, bool zero_is_default) {
  if ((threads == 0 && zero_is_default) || (threads >= 1 && threads <= kMaxThreadCount))
    return std::nullopt;
  return detail::Format("the thread count %lld must be from 1 to %d%s.", threads, kMaxThreadCount,
                        zero_is_default ? ", or 0 for the default" : "");
}

std::optional<int> CgroupProcessorQuota(const std::string& self_cgroup,
                                        const std::string& cgroup_root, const FileReader& read) {
  std::optional<int> lowest;
  // From the process's own cgroup up to the root: a quota anywhere above limits it too.
  if (const std::optional<std::string> path = UnifiedCgroupPath(self_cgroup))
    ForEachFolderUp(*path, cgroup_root, [&](const std::string& folder) {
      if (const std::optional<std::string> text = read(folder + "/cpu.max"))
        KeepLowest(lowest, QuotaProcessors(*text));
    });
  // A cgroup v1 cpu controller, mounted as "cpu" (usually a link) or under its list's name.
  if (const std::optional<CpuController> v1 = CpuControllerOf(self_cgroup)) {
    std::vector<std::string> mounts{"cpu"};
    if (v1->controllers != "cpu") mounts.push_back(v1->controllers);
    for (const std::string& mount : mounts)
      ForEachFolderUp(v1->path, cgroup_root + "/" + mount, [&](const std::string& folder) {
        KeepLowest(lowest, V1QuotaProcessors(folder, read));
      });
  }
  return lowest;
}

int UsableProcessorCount() {
  static const int count = FindUsableProcessorCount();
  return count;
}

int ResolveThreadCount(int requested, double input_samples) {
  const int usable = UsableProcessorCount();
  if (requested > 0) return std::min(requested, usable);
  const double by_length =
      std::floor(std::sqrt(std::max(input_samples, 0.0) / kSamplesPerSquaredDefaultThread));
  return by_length < usable ? std::max(1, static_cast<int>(by_length)) : usable;
}

}  // namespace trivox
