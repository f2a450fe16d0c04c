#pragma once
// A batch run of a feature program over a sorted list of inputs: the shard, the inputs whose
// complete output exists (with --skip-existing), the others in worker processes, a manifest row
// for each, a progress line on a terminal, and each failure on standard error.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/corpus_inputs.h"
#include "cli/worker_pool.h"

namespace trivox {

struct BatchSettings {
  std::string program;                           // for messages: "trivox-analyze"
  InputKind input_kind = InputKind::kAudioFile;  // audio files give folders, folders give files
  std::string out_dir;                           // outputs go below it
  std::string output_suffix;  // appended to each output name: "" for folders, ".wav" for files
  JobSplit split;
  Shard shard;
  bool skip_existing = false;
  std::string manifest_path;  // empty: the default, see DefaultManifestPath
};

// DIR/manifest.tsv, or DIR/manifest-I-of-N.tsv for a shard of more than one, so that the shards
// of one corpus can share the output folder.
std::string DefaultManifestPath(const std::string& out_dir, Shard shard);

struct BatchTask {
  // Processes one input into its output path (whose parent folder exists); throws trivox::Error
  // with a one-line message. Runs in a worker process.
  std::function<ItemResult(const std::string& input, const std::string& output)> process;
  // True when the output is complete (so --skip-existing skips the input).
  std::function<bool(const std::string& output)> is_complete;
  // Frames (-1 when not kept) and audio seconds of a complete output, for the skipped row; false
  // when neither is known.
  std::function<bool(const std::string& output, int& frames, double& audio_seconds)> describe;
};

// Runs the batch over the inputs of the paths (see CollectCorpusItems) and returns the exit
// status: 0 when every input of the shard succeeded or was skipped, 1 otherwise (also when the
// inputs cannot be searched or the output folder or the manifest cannot be made), 2 when the
// manifest path is refused before any work: an input, inside an input folder, an output or inside
// one (or holding one), or a file that is not a manifest.
//
// Before it starts the workers, the run removes the temporaries that earlier runs left beside
// the outputs of its shard and its manifest (those older than the run), and after a worker ended
// without a result it removes that worker's. A path that exists at an output and is not a regular
// file or a folder (a FIFO, a device) fails its input. When the run receives SIGTERM or SIGINT it
// ends its workers, writes the manifest, says so on standard error, and ends by that signal.
int RunBatch(const std::vector<std::string>& paths, const BatchSettings& settings,
             const BatchTask& task);

}  // namespace trivox

#include <span>

#include "cli/command_line.h"

namespace trivox {

// The options of the batch form that both programs take.
inline constexpr OptionForm kBatchOptionForms[] = {
    {"--out-dir", "", true, false},        {"--list", "", true, true},
    {"--jobs", "-j", true, false},         {"--shard", "", true, false},
    {"--skip-existing", "", false, false}, {"--manifest", "", true, false},
};

// True when the command line asks for the batch form (--out-dir or --list).
bool IsBatchForm(const CommandLine& line);

// Reads the batch options into settings (program and output_suffix are the caller's). Returns
// the problem of a usage error: a bad value, --list without --out-dir, no inputs, or a batch
// option in the single-file form.
std::optional<std::string> ReadBatchSettings(const CommandLine& line, BatchSettings& settings);

// The input paths of the batch form: the positional arguments, then the lines of each --list
// file. Throws trivox::Error when a list cannot be read.
std::vector<std::string> BatchInputPaths(const CommandLine& line);

}  // namespace trivox
