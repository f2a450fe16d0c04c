// trivox-synth: the command line, the synthesis of one folder into its audio file, and the batch
// form.

#include "cli/synth_program.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/corpus_quality.h"
#include "audio_io/sound_file.h"
#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/feature_program.h"
#include "cli/frame_blocks.h"
#include "cli/thread_option.h"
#include "features_io/compact_folder.h"
#include "features_io/feature_folder.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// Turns feature folders into sound files, singly or as a batch; both forms end in
// SynthesizeFolder. RunSynthProgram hands RunFeatureProgram the option table and the functions
// that read the settings and run either form. FolderRows hides whether a folder is full or
// compact. Within a folder the contour is stretched and modified before the synthesis and the
// writer are built from it; then each block of rows is read, warped, synthesized and written, and
// the file is committed after the last block.
constexpr const char* kProgram = "trivox-synth";

constexpr const char* kUsage =
    "usage: trivox-synth [options] INDIR OUT [--f0-ratio R] [--freq-ratio R]\n"
    "       trivox-synth [options] --out-dir DIR [--list FILE] INPUT...\n"
    "\n"
    "Synthesizes the audio file OUT from the feature folder INDIR: f0.npy, spectrogram.npy,\n"
    "aperiodicity.npy and meta.json (sampling_frequency_hz and frame_period_ms at least), as\n"
    "trivox-analyze writes them, or a compact folder (trivox-analyze --compact: f0.npy,\n"
    "mcep.npy, bap.npy and meta.json), decoded block by block. OUT is a WAV file, or FLAC or AIFF "
    "by its extension (.flac,\n"
    ".aif, .aiff), or - for standard output (WAV); a file is replaced only once it is complete, a\n"
    "link's target is replaced and the link kept, and a device or FIFO is written in place.\n"
    "\n"
    "The second form synthesizes every INPUT feature folder, every feature folder found in an\n"
    "INPUT folder (searched recursively) and every path listed in FILE (one a line) into\n"
    "DIR/<path relative to its input root>.wav (or --ext), and writes DIR/manifest.tsv.\n"
    "\n"
    "  --f0-ratio R       multiply the F0 contour by R (2 is an octave up, 0 unvoices everything)\n"
    "  --freq-ratio R     stretch the envelope's frequency axis by R (above 1 formants move up)\n"
    "  --duration-ratio R stretch time by R (2 is twice as long, with round(R x the input's\n"
    "                     samples)); the pitch and the formants stay\n"
    "  --format F         pcm16 (default), pcm24 or float (32-bit, WAV and AIFF only); a clipped\n"
    "                     integer sample is counted and reported on standard error\n"
    "  --out-dir DIR      batch form: the folder the outputs go below\n"
    "  --ext EXT          batch form: wav (default), flac, aif or aiff\n"
    "  --list FILE        batch form: also the paths in FILE, one a line (may be repeated)\n"
    "  --jobs N           batch form: folders synthesized at once (default: one per core)\n"
    "  --shard I/N        batch form: only every N-th input of the sorted list, from the I-th\n"
    "  --skip-existing    batch form: skip inputs whose output file exists\n"
    "  --manifest FILE    batch form: the manifest path (default DIR/manifest.tsv, or\n"
    "                     DIR/manifest-I-of-N.tsv with --shard)\n"
    "  --threads N        threads per folder, 1 to 1024 (default: $TRIVOX_THREADS, else by the\n"
    "                     signal's length, at most the usable processors, or one per folder in\n"
    "                     the batch form)\n"
    "  --verbose          print the synthesis timing on standard output (single folder)\n"
    "  --version          print the program's version\n"
    "  --help             print this text\n"
    "\n"
    "Numbers are written in plain decimal, the whole argument with no spaces around it.\n"
    "Exit status: 0 success (in the batch form: every input succeeded or was skipped),\n"
    "1 failure (in the batch form: at least one input failed), 2 usage error.\n";

// The program's own options; --help, --version, --verbose, --threads and the batch options are
// those of every feature program.
constexpr OptionForm kSynthOptionForms[] = {
    {"--f0-ratio", "", true, false},
    {"--freq-ratio", "", true, false},
    {"--duration-ratio", "", true, false},
    {"--format", "", true, false},
    {"--ext", "", true, false},
};

// The order matters: ReadSynthSettings turns the index of the chosen name into the encoding, 0 for
// 16-bit, 1 for 24-bit and anything else for float.
constexpr std::array<std::string_view, 3> kFormatNames = {"pcm16", "pcm24", "float"};
// Written without the dot, which RunSynthBatch puts in front to form the output suffix.
constexpr std::array<std::string_view, 4> kExtensionNames = {"wav", "flac", "aif", "aiff"};

struct SynthSettings {
  // An empty ratio means that the option was not given, which is kept apart from a given 1.
  std::optional<double> f0_ratio;
  std::optional<double> freq_ratio;
  std::optional<double> duration_ratio;
  SampleEncoding encoding = SampleEncoding::kPcm16;
  std::string extension = "wav";
  int threads = 0;  // 0: the default, by the signal's length
};

// Returns the problem's text, or nothing when the option is absent or was read. The ratio is set
// only after a successful parse, so an absent or refused option leaves it empty.
std::optional<std::string> ReadRatio(const CommandLine& line, std::string_view name,
                                     std::optional<double>& ratio) {
  if (const auto value = line.Value(name)) {
    double v = 0.0;
    if (auto problem = ParseNumberOption(name, *value, v)) return problem;
    ratio = v;
  }
  return std::nullopt;
}

std::optional<std::string> ReadSynthSettings(const CommandLine& line, int threads,
                                             SynthSettings& s) {
  s.threads = threads;
  if (auto problem = ReadRatio(line, "--f0-ratio", s.f0_ratio)) return problem;
  if (auto problem = ReadRatio(line, "--freq-ratio", s.freq_ratio)) return problem;
  if (auto problem = ReadRatio(line, "--duration-ratio", s.duration_ratio)) return problem;
  // Shared by both choices below; each one reads it only after its own ParseChoiceOption call has
  // reported no problem.
  std::size_t index = 0;
  if (const auto value = line.Value("--format")) {
    if (auto problem = ParseChoiceOption("--format", *value, kFormatNames, index)) return problem;
    s.encoding = index == 0   ? SampleEncoding::kPcm16
                 : index == 1 ? SampleEncoding::kPcm24
                              : SampleEncoding::kFloat;
  }
  if (const auto value = line.Value("--ext")) {
    // In the single form the extension of OUT itself decides the file type, so --ext would have
    // nothing to act on there.
    if (!line.Has("--out-dir")) return "--ext needs --out-dir DIR";
    if (auto problem = ParseChoiceOption("--ext", *value, kExtensionNames, index)) return problem;
    s.extension = std::string(kExtensionNames[index]);
  }
  return std::nullopt;
}

// Every encoding but kPcm24 is worded as 16-bit, so the note fits integer output only. One clipped
// sample in 16-bit output reads "1 sample clipped at 16-bit full scale".
std::string ClippingNote(long long clipped, SampleEncoding encoding) {
  return std::to_string(clipped) + (clipped == 1 ? " sample" : " samples") + " clipped at " +
         (encoding == SampleEncoding::kPcm24 ? "24" : "16") + "-bit full scale";
}

// The rows of a full or a compact folder, block by block, with the folder's contour; a compact
// folder's rows are decoded on the given threads.
class FolderRows {
 public:
  // Fills exactly one of the two readers. The other methods rely on this: they test compact_ and
  // otherwise use full_ without a check.
  FolderRows(const std::string& dir, int threads) : threads_(threads) {
    if (IsCompactFolder(dir)) {
      compact_.emplace(dir);
    } else {
      full_.emplace(dir);
    }
  }
  const Features& contour() const { return compact_ ? compact_->contour() : full_->contour(); }
  void ReadRows(int first, int count, double* const* spectrogram,
                double* const* aperiodicity) const {
    if (compact_) {
      compact_->ReadRows(first, count, spectrogram, aperiodicity, threads_);
    } else {
      full_->ReadRows(first, count, spectrogram, aperiodicity);
    }
  }

 private:
  int threads_;
  std::optional<FeatureFolderReader> full_;
  std::optional<CompactFolderReader> compact_;
};

// The rows of a block of the stretched grid: the input rows it lies between, read into source
// (grown as a block needs), then stretched into rows.
void ReadStretchedRows(const FolderRows& reader, const DurationStretch& stretch, int first,
                       int count, std::optional<RowBlock>& source, int& source_capacity,
                       RowBlock& rows) {
  // Stretched frames and input frames are numbered differently, so the block's range is first
  // translated into the range of input rows it needs.
  int source_first = 0, source_count = 0;
  stretch.SourceFrames(first, count, source_first, source_count);
  // The buffer only grows. After a block that needed 40 input rows, one that needs 30 reuses it
  // and fills the first 30 rows, while one that needs 50 replaces it. Nothing is lost by replacing
  // it, since the rows are read afresh for every block.
  if (!source || source_capacity < source_count) {
    // A row has one value per frequency bin from 0 to half the sampling rate, both ends included:
    // an fft_size of 1024 gives 513.
    source.emplace(source_count, reader.contour().fft_size / 2 + 1);
    source_capacity = source_count;
  }
  reader.ReadRows(source_first, source_count, source->spectrogram.rows(),
                  source->aperiodicity.rows());
  // Takes the same first and count as SourceFrames above, so that the rows just read are the ones
  // this block is stretched from.
  stretch.StretchRows(first, count, source->spectrogram.const_rows(),
                      source->aperiodicity.const_rows(), rows.spectrogram.rows(),
                      rows.aperiodicity.rows());
}

// Synthesizes one folder into its file, block by block of frames: each block's rows read and
// checked (decoded, from a compact folder, and stretched in time), warped, synthesized, and the
// finished samples written. Throws trivox::Error; the result's message notes the clipped samples,
// if any.
ItemResult SynthesizeFolder(const std::string& input, const std::string& output,
                            const SynthSettings& settings, const StageObserver* observer) {
  const FolderRows reader(input, settings.threads);
  std::optional<DurationStretch> stretch;
  // Built from the folder's own contour, before any ratio is applied to it, and kept for the whole
  // run because each block's rows are stretched through it.
  if (settings.duration_ratio) stretch.emplace(reader.contour(), *settings.duration_ratio);
  // An object of its own, so ModifyContour below leaves the reader's contour as it was read.
  Features contour = stretch ? stretch->contour() : reader.contour();
  // Has to come before the synthesis is built from the contour. The frequency ratio is used a
  // second time in the block loop, where the spectrogram rows are warped.
  ModifyContour(contour, settings.f0_ratio, settings.freq_ratio);
  // Declared outside the loop so that ReadStretchedRows can reuse the buffer from block to block;
  // it stays empty without a duration ratio.
  std::optional<RowBlock> source;
  int source_capacity = 0;
  SynthesisStream synthesis(contour, settings.threads, observer);
  // Hides the namespace alias fs within this function.
  const int fs = contour.sampling_frequency_hz;
  // The length is given up front, before any sample exists. With a duration ratio it comes from
  // the stretched contour, not from the folder's.
  SoundFileWriter writer(output, contour.input_length, fs, settings.encoding);
  long long clipped = 0;
  std::vector<double> y;
  ForEachFrameBlock(
      contour.frame_count(), contour.fft_size / 2 + 1, BlockFramesFromEnvironment(),
      [&](int first, int count, RowBlock& rows) {
        // Both branches leave count rows on the output's frame grid in rows, so the steps after
        // them need not know whether time was stretched.
        if (stretch)
          ReadStretchedRows(reader, *stretch, first, count, source, source_capacity, rows);
        else
          reader.ReadRows(first, count, rows.spectrogram.rows(), rows.aperiodicity.rows());
        WarpSpectrogramRows(contour, settings.freq_ratio, count, rows.spectrogram.rows(),
                            settings.threads);
        synthesis.AddRows(count, rows.spectrogram.const_rows(), rows.aperiodicity.const_rows());
        // Leaves y with this block's samples alone, so that none is counted or written twice; the
        // vector's memory is kept for the next block.
        y.clear();
        synthesis.TakeFinished(y);
        clipped += CountClippedSamples(y.data(), static_cast<int>(y.size()), settings.encoding);
        writer.Write(y.data(), static_cast<int64_t>(y.size()));
      });
  // Reached only when every block has been written; an exception in the loop skips it.
  writer.Commit();
  ItemResult result;
  result.ok = true;
  result.frames = contour.frame_count();
  // Length of the audio written, after any stretch: 480000 samples at 48000 Hz are 10 s. The cast
  // keeps the fraction that an integer division would drop.
  result.audio_seconds = static_cast<double>(contour.input_length) / fs;
  result.quality = ContourQuality(contour.f0_hz.data(), contour.frame_count());
  // The quality is optional and must be set by the line above before its clipped count can be
  // filled in.
  result.quality->clipped_samples = clipped;
  // Clipping is only a note: ok stays true, and an empty message means that no sample was clipped.
  if (clipped > 0) result.message = output + ": " + ClippingNote(clipped, settings.encoding);
  return result;
}

int RunSingleFolder(const std::string& input, const std::string& output,
                    const SynthSettings& settings, bool verbose) {
  // With the audio on standard output, the timing goes to standard error.
  std::FILE* const timing_stream = output == "-" ? stderr : stdout;
  const StageObserver print_timing = [timing_stream](std::string_view stage, int ms) {
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    std::fprintf(timing_stream, "%.*s: %d [msec]\n", static_cast<int>(stage.size()), stage.data(),
                 ms);
    std::fflush(timing_stream);
  };
  return RunReportingFailure(kProgram, [&] {
    const ItemResult result =
        SynthesizeFolder(input, output, settings, verbose ? &print_timing : nullptr);
    // Goes to standard error in every case, so it cannot mix with audio sent to standard output.
    if (!result.message.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, result.message.c_str());
  });
}

// The batch settings are taken by value, because the suffix and the input kind are filled in here.
int RunSynthBatch(const CommandLine& line, const SynthSettings& synth, BatchSettings settings) {
  settings.output_suffix = "." + synth.extension;
  settings.input_kind = InputKind::kFeatureFolder;
  BatchTask task;
  // Holds synth by reference, which is valid because the batch runs before this function returns.
  // No observer is passed, so the batch prints no stage timings.
  task.process = [&](const std::string& input, const std::string& output) {
    return SynthesizeFolder(input, output, synth, nullptr);
  };
  task.is_complete = [](const std::string& output) {
    // With an error code the check does not throw on a file system error; such an output counts as
    // not complete.
    std::error_code ec;
    return fs::is_regular_file(output, ec);
  };
  // The frame count of a finished file is not kept; its duration is in its header.
  task.describe = [](const std::string& output, int& frames, double& audio_seconds) {
    // Stands for an unknown frame count.
    frames = -1;
    return ReadSoundFileDuration(output, audio_seconds);
  };
  return RunBatchOnInputs(kProgram, line, settings, task);
}

}  // namespace

int RunSynthProgram(int argc, const char* const* argv) {
  return RunFeatureProgram<SynthSettings>(
      argc, argv,
      {kProgram, kUsage, kSynthOptionForms, "single-folder", "INDIR and OUT", ReadSynthSettings,
       RunSingleFolder, RunSynthBatch});
}

}  // namespace trivox
