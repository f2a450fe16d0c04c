// The batch driver shared by trivox-analyze and trivox-synth.

#include "cli/batch_run.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli/exit_status.h"
#include "cli/manifest.h"
#include "cli/progress.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// The state of a run in the parent process: the manifest, the counts and the progress line.
class BatchLedger {
 public:
  BatchLedger(const BatchSettings& settings, int total)
      : settings_(settings), manifest_(ManifestPath()), progress_(total) {
    counts_.total = total;
  }

  void Record(const CorpusItem& item, const std::string& output, const std::string& status,
              const ItemResult& result) {
    ManifestRow row{item.input, output, status, -1, -1.0, -1.0, result.message};
    if (status != "failed" || result.frames > 0) {
      row.frames = result.frames;
      row.audio_seconds = result.audio_seconds;
    }
    if (status != "skipped") row.processing_seconds = result.processing_seconds;
    manifest_.Write(row);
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

  int ExitStatus() {
    progress_.Finish();
    return counts_.failed == 0 ? kExitSuccess : kExitFailure;
  }

 private:
  std::string ManifestPath() const {
    return settings_.manifest_path.empty() ? DefaultManifestPath(settings_.out_dir, settings_.shard)
                                           : settings_.manifest_path;
  }

  const BatchSettings& settings_;
  ManifestWriter manifest_;
  ProgressLine progress_;
  ProgressCounts counts_;
};

std::string OutputPath(const BatchSettings& settings, const CorpusItem& item) {
  return (fs::path(settings.out_dir) / (item.relative + settings.output_suffix)).string();
}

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

}  // namespace

std::string DefaultManifestPath(const std::string& out_dir, Shard shard) {
  const std::string name = shard.count > 1 ? "manifest-" + std::to_string(shard.index) + "-of-" +
                                                 std::to_string(shard.count) + ".tsv"
                                           : "manifest.tsv";
  return (fs::path(out_dir) / name).string();
}

int RunBatch(const std::vector<CorpusItem>& items, const BatchSettings& settings,
             const BatchTask& task) {
  const std::vector<CorpusItem> shard = SelectShard(items, settings.shard);
  std::error_code ec;
  fs::create_directories(settings.out_dir, ec);
  if (ec) {
    std::fprintf(stderr, "%s: %s: the output folder cannot be created (%s)\n",
                 settings.program.c_str(), settings.out_dir.c_str(), ec.message().c_str());
    return kExitFailure;
  }
  try {
    BatchLedger ledger(settings, static_cast<int>(shard.size()));
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < shard.size(); ++i) {
      const std::string output = OutputPath(settings, shard[i]);
      ItemResult result;
      if (!shard[i].conflict.empty()) {
        result.message = shard[i].input + ": its output " + output + " is also the output of " +
                         shard[i].conflict;
        ledger.Record(shard[i], output, "failed", result);
      } else if (settings.skip_existing && task.is_complete(output)) {
        if (!task.describe(output, result.frames, result.audio_seconds)) {
          result.frames = -1;
          result.audio_seconds = -1.0;
        }
        ledger.Record(shard[i], output, "skipped", result);
      } else {
        pending.push_back(i);
      }
    }
    RunInWorkers(
        pending.size(), settings.split,
        [&](std::size_t k) {
          const CorpusItem& item = shard[pending[k]];
          return ProcessInWorker(task, item.input, OutputPath(settings, item));
        },
        [&](std::size_t k, const ItemResult& result) {
          const CorpusItem& item = shard[pending[k]];
          ledger.Record(item, OutputPath(settings, item), result.ok ? "ok" : "failed", result);
        });
    return ledger.ExitStatus();
  } catch (const Error& e) {
    std::fprintf(stderr, "%s: %s\n", settings.program.c_str(), e.what());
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
