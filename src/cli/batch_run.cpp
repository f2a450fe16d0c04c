// The batch driver shared by trivox-analyze and trivox-synth.

#include "cli/batch_run.h"

#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

#include "cli/exit_status.h"
#include "cli/manifest.h"
#include "cli/progress.h"
#include "core/output_path.h"
#include "core/temporary_name.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

std::string OutputPath(const BatchSettings& settings, const CorpusItem& item) {
  if (item.relative.empty()) return "";
  return (fs::path(settings.out_dir) / (item.relative + settings.output_suffix)).string();
}

std::string ManifestPath(const BatchSettings& settings) {
  return settings.manifest_path.empty() ? DefaultManifestPath(settings.out_dir, settings.shard)
                                        : settings.manifest_path;
}

// The state of a run in the parent process: the manifest, the counts and the progress line.
class BatchLedger {
 public:
  BatchLedger(const BatchSettings& settings, ManifestFile manifest, int total)
      : settings_(settings), manifest_(std::move(manifest)), progress_(total) {
    counts_.total = total;
  }

  // Creates the manifest's folder and writes the manifest once, so that a path that cannot take
  // it fails before any work. Throws trivox::Error.
  void Open() {
    std::error_code ec;
    const std::string folder = FolderOf(ManifestPath(settings_));
    fs::create_directories(folder, ec);
    if (ec)
      throw Error(folder + ": the manifest's folder cannot be created (" + ec.message() + ")");
    manifest_.Save();
  }

  void Record(const CorpusItem& item, const std::string& output, const std::string& status,
              const ItemResult& result) {
    ManifestRow row{item.input, output, status, -1, -1.0, -1.0, result.message};
    if (status == "ok") row.quality = result.quality;
    if (status != "failed" || result.frames > 0) {
      row.frames = result.frames;
      row.audio_seconds = result.audio_seconds;
    }
    if (status != "skipped") row.processing_seconds = result.processing_seconds;
    manifest_.Add(row);
    ++counts_.done;
    if (status == "failed") ++counts_.failed;
    if (status != "skipped" && !result.message.empty()) {
      // A failure, or a warning of a finished input (clipped samples).
      progress_.Clear();
      std::fprintf(stderr, "%s: %s\n", settings_.program.c_str(), result.message.c_str());
    }
    if (status != "skipped") {
      ++counts_.processed;
      counts_.audio_seconds += status == "ok" ? result.audio_seconds : 0.0;
    }
    progress_.Update(counts_);
  }

  void RecordFailure(const CorpusItem& item, const std::string& output,
                     const std::string& message) {
    ItemResult result;
    result.message = message;
    Record(item, output, "failed", result);
  }

  void SaveWhenDue() { manifest_.SaveWhenDue(); }

  // Writes the manifest and returns the exit status. Throws trivox::Error.
  int Finish() {
    progress_.Finish();
    manifest_.Save();
    return counts_.failed == 0 ? kExitSuccess : kExitFailure;
  }

  int not_done() const { return counts_.total - counts_.done; }

 private:
  const BatchSettings& settings_;
  ManifestFile manifest_;
  ProgressLine progress_;
  ProgressCounts counts_;
};

ItemResult Failure(const std::string& message) { return ItemResult{false, 0, 0.0, 0.0, message}; }

// Processes one input in the worker: makes the output's parent folder, then runs the task.
ItemResult ProcessInWorker(const BatchTask& task, const std::string& input,
                           const std::string& output) {
  try {
    std::error_code ec;
    fs::create_directories(fs::path(output).parent_path(), ec);
    if (ec) return Failure(output + ": its folder cannot be created (" + ec.message() + ")");
    return task.process(input, output);
  } catch (const Error& e) {
    return Failure(e.what());
  }
}

// Why a path that exists at an output cannot take it: a batch replaces regular files and writes
// folders, and never writes into a FIFO, a device or a socket (which could wait for ever).
std::string OutputTypeProblem(const std::string& output) {
  struct stat info;
  if (stat(output.c_str(), &info) != 0 || S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) return "";
  const char* kind = S_ISFIFO(info.st_mode)   ? "a FIFO"
                     : S_ISCHR(info.st_mode)  ? "a character device"
                     : S_ISBLK(info.st_mode)  ? "a block device"
                     : S_ISSOCK(info.st_mode) ? "a socket"
                                              : "no regular file";
  return output + ": exists and is " + std::string(kind) +
         ", which a batch run does not write its output into";
}

// The path at the end of the links it names, resolved as ResolvedInputKey does.
std::string ResolvedPath(const std::string& path, std::map<std::string, std::string>& folders) {
  return ResolvedInputKey(FollowSymlinks(path).value_or(path), folders);
}

bool IsWithin(const std::string& inner, const std::string& outer) {
  if (inner == outer || outer == "/") return true;
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
         inner[outer.size()] == '/';
}

bool IsFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Why the manifest may not go where it would: onto an input or into an input folder, onto an
// output, into an output folder or over the folder of one. Every input and output of the run
// counts, the other shards' too.
std::string ManifestPathProblem(const std::string& manifest, const std::vector<std::string>& paths,
                                const std::vector<CorpusItem>& items,
                                const BatchSettings& settings) {
  std::map<std::string, std::string> folders;
  const std::string m = ResolvedPath(manifest, folders);
  const std::string lead = manifest + ": the manifest ";
  std::vector<std::string> inputs;
  for (const CorpusItem& item : items) {
    if (item.input.find('\0') != std::string::npos) continue;
    inputs.push_back(ResolvedPath(item.input, folders));
    if (m == inputs.back())
      return lead + "would replace the input " + item.input + "; give --manifest another path";
  }
  for (const std::string& path : paths) {
    if (path.find('\0') == std::string::npos && IsFolder(path) &&
        IsWithin(m, ResolvedPath(path, folders)))
      return lead + "would lie inside the input folder " + path +
             "; give --manifest a path outside it";
  }
  for (std::size_t i = 0, k = 0; i < items.size(); ++i) {
    if (items[i].input.find('\0') != std::string::npos) continue;
    if (IsWithin(m, inputs[k++]))
      return lead + "would lie inside the input " + items[i].input +
             "; give --manifest a path outside it";
    const std::string output = OutputPath(settings, items[i]);
    if (output.empty()) continue;
    const std::string resolved = ResolvedPath(output, folders);
    if (IsWithin(m, resolved) || IsWithin(resolved, m))
      return lead + "would collide with " + output + ", the output of " + items[i].input +
             "; give --manifest another path";
  }
  return "";
}

// Removes the temporaries beside the outputs that were made for them (their names start with
// TemporaryNamePrefixFor the output's name), only those last changed before older_than when it
// is given. Each folder is read once.
void RemoveTemporaries(const std::vector<std::string>& outputs,
                       std::optional<fs::file_time_type> older_than) {
  std::map<std::string, std::set<std::string>> prefixes_by_folder;
  for (const std::string& output : outputs) {
    if (output.empty()) continue;
    const std::string target = FollowSymlinks(output).value_or(output);
    prefixes_by_folder[FolderOf(target)].insert(TemporaryNamePrefixFor(LastNameOf(target)));
  }
  const std::size_t prefix_length = TemporaryNamePrefixFor("").size();
  for (const auto& [folder, prefixes] : prefixes_by_folder) {
    std::error_code ec;
    std::vector<fs::path> stale;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (!IsTemporaryName(name) || prefixes.count(name.substr(0, prefix_length)) == 0) continue;
      std::error_code time_ec;
      const fs::file_time_type changed = it->last_write_time(time_ec);
      if (older_than && (time_ec || changed >= *older_than)) continue;
      stale.push_back(it->path());
    }
    for (const fs::path& path : stale) fs::remove_all(path, ec);
  }
}

// Ends this process by the signal that stopped the run, as a shell expects of a program that
// was stopped; returns the exit status 128 + signal if it somehow goes on.
int EndBySignal(int stop_signal) {
  std::signal(stop_signal, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, stop_signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(stop_signal);
  return 128 + stop_signal;
}

// Records the rows that need no worker (a problem found before reading, a conflict, an output
// path that cannot take the output, a complete output with --skip-existing) and returns the
// positions of the inputs left for the workers.
std::vector<std::size_t> RecordWithoutWorkers(const std::vector<CorpusItem>& shard,
                                              const BatchSettings& settings, const BatchTask& task,
                                              BatchLedger& ledger) {
  std::vector<std::size_t> pending;
  for (std::size_t i = 0; i < shard.size(); ++i) {
    const CorpusItem& item = shard[i];
    const std::string output = OutputPath(settings, item);
    std::string problem = item.problem;
    if (problem.empty() && !item.conflict.empty())
      problem = item.input + ": its output " + output + " is also the output of " + item.conflict;
    if (problem.empty()) problem = OutputTypeProblem(output);
    if (!problem.empty()) {
      ledger.RecordFailure(item, output, problem);
    } else if (settings.skip_existing && task.is_complete(output)) {
      ItemResult result;
      if (!task.describe(output, result.frames, result.audio_seconds)) {
        result.frames = -1;
        result.audio_seconds = -1.0;
      }
      ledger.Record(item, output, "skipped", result);
    } else {
      pending.push_back(i);
    }
  }
  return pending;
}

// The run past the checks: the stale temporaries, the rows without workers, the workers.
int RunShard(const std::vector<CorpusItem>& shard, ManifestFile manifest,
             const BatchSettings& settings, const BatchTask& task, fs::file_time_type run_start) {
  BatchLedger ledger(settings, std::move(manifest), static_cast<int>(shard.size()));
  ledger.Open();
  std::vector<std::string> outputs;
  for (const CorpusItem& item : shard) outputs.push_back(OutputPath(settings, item));
  std::vector<std::string> written = outputs;
  written.push_back(ManifestPath(settings));
  RemoveTemporaries(written, run_start);
  const std::vector<std::size_t> pending = RecordWithoutWorkers(shard, settings, task, ledger);
  const int stop = RunInWorkers(
      pending.size(), settings.split,
      [&](std::size_t k) {
        return ProcessInWorker(task, shard[pending[k]].input, outputs[pending[k]]);
      },
      [&](std::size_t k, const ItemResult& result) {
        const std::size_t i = pending[k];
        if (!result.worker_lost)
          return ledger.Record(shard[i], outputs[i], result.ok ? "ok" : "failed", result);
        RemoveTemporaries({outputs[i]}, std::nullopt);
        ledger.RecordFailure(shard[i], outputs[i], shard[i].input + ": " + result.message);
      },
      [&] { ledger.SaveWhenDue(); });
  const int status = ledger.Finish();
  if (stop == 0) return status;
  const int not_started = ledger.not_done();
  std::fprintf(stderr, "%s: stopped by signal %d (%s); %d %s not started\n",
               settings.program.c_str(), stop, strsignal(stop), not_started,
               not_started == 1 ? "input was" : "inputs were");
  return EndBySignal(stop);
}

}  // namespace

std::string DefaultManifestPath(const std::string& out_dir, Shard shard) {
  const std::string name = shard.count > 1 ? "manifest-" + std::to_string(shard.index) + "-of-" +
                                                 std::to_string(shard.count) + ".tsv"
                                           : "manifest.tsv";
  return (fs::path(out_dir) / name).string();
}

int RunBatch(const std::vector<std::string>& paths, const BatchSettings& settings,
             const BatchTask& task) {
  const fs::file_time_type run_start = fs::file_time_type::clock::now();
  const char* program = settings.program.c_str();
  try {
    const std::vector<CorpusItem> items = CollectCorpusItems(paths, settings.input_kind);
    std::string problem = ManifestPathProblem(ManifestPath(settings), paths, items, settings);
    std::optional<ManifestFile> manifest;
    try {
      if (problem.empty()) manifest.emplace(ManifestPath(settings));
    } catch (const Error& e) {
      problem = e.what();
    }
    if (!problem.empty()) {
      std::fprintf(stderr, "%s: %s\n", program, problem.c_str());
      return kExitUsage;
    }
    const std::vector<CorpusItem> shard = SelectShard(items, settings.shard);
    std::error_code ec;
    fs::create_directories(settings.out_dir, ec);
    if (ec) {
      std::fprintf(stderr, "%s: %s: the output folder cannot be created (%s)\n", program,
                   settings.out_dir.c_str(), ec.message().c_str());
      return kExitFailure;
    }
    return RunShard(shard, std::move(*manifest), settings, task, run_start);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return kExitFailure;
  }
}

}  // namespace trivox

namespace trivox {

bool IsBatchForm(const CommandLine& line) { return line.Has("--out-dir") || line.Has("--list"); }

std::optional<std::string> ReadBatchSettings(const CommandLine& line, BatchSettings& settings) {
  if (!line.Has("--out-dir")) {
    for (const OptionForm& form : kBatchOptionForms)
      if (line.Has(form.name)) return std::string(form.name) + " needs --out-dir DIR";
    return std::nullopt;
  }
  settings.out_dir = *line.Value("--out-dir");
  if (settings.out_dir.empty()) return "--out-dir needs a folder name";
  if (line.positional.empty() && !line.Has("--list")) return "expected inputs after --out-dir DIR";
  int jobs = 0;
  if (const auto value = line.Value("--jobs")) {
    if (auto problem = ParseIntOption("--jobs", *value, 1, 4096, jobs)) return problem;
  }
  settings.split = SplitCores(jobs, AvailableCores());
  if (const auto value = line.Value("--shard")) {
    if (auto problem = ParseShard(*value, settings.shard)) return problem;
  }
  settings.skip_existing = line.Has("--skip-existing");
  settings.manifest_path = line.Value("--manifest").value_or("");
  if (line.Has("--manifest") && settings.manifest_path.empty())
    return "--manifest needs a file name";
  return std::nullopt;
}

std::vector<std::string> BatchInputPaths(const CommandLine& line) {
  std::vector<std::string> paths = line.positional;
  for (const std::string& list : line.Values("--list")) {
    const std::vector<std::string> listed = ReadListFile(list);
    paths.insert(paths.end(), listed.begin(), listed.end());
  }
  return paths;
}

}  // namespace trivox
