// trivox-analyze: the command line, the analysis of one file into its folder, and the batch form.

#include "cli/analyze_program.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "api/corpus_quality.h"
#include "api/option_table.h"
#include "cli/batch_run.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/feature_program.h"
#include "cli/frame_blocks.h"
#include "cli/thread_option.h"
#include "core/message_format.h"
#include "core/stage_timer.h"
#include "features_io/compact_folder.h"
#include "features_io/feature_folder.h"
#include "features_io/file_bytes.h"
#include "features_io/json.h"
#include "features_io/signal_file.h"
#include "trivox/coding.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// Turns a parsed command line into analysis settings, then runs them on one input or on each input
// of a batch; both forms meet in AnalyzeInto, which picks the full or the compact folder. An input
// is read whole and its analysis started, which yields the contour; the rows then come block by
// block, are rounded or coded, and are appended to a folder writer. Commit comes after the last
// block, so an exception on the way leaves the folder uncommitted. Problems with options travel as
// optional strings, failures of the analysis as Error with the input's name in front.
constexpr const char* kProgram = "trivox-analyze";

// Ends with an empty line because Usage appends the table's option lines directly after it and
// kUsageTail after those.
constexpr const char* kUsageHead =
    "usage: trivox-analyze [options] IN OUTDIR\n"
    "       trivox-analyze [options] --out-dir DIR [--list FILE] INPUT...\n"
    "       trivox-analyze --compact [options] IN OUTDIR\n"
    "\n"
    "Analyses the audio file IN on a frame grid (5 ms by default) and writes the folder OUTDIR\n"
    "with f0.npy, time_axis.npy, spectrogram.npy, aperiodicity.npy (.npy arrays), meta.json and\n"
    "f0.csv. OUTDIR must not exist or be an empty folder; it appears only once every file is\n"
    "complete. IN may be WAV (any PCM or float layout), FLAC, AIFF or another format that\n"
    "libsndfile reads; - (or a pipe) is standard input, read as the file of the same bytes.\n"
    "\n"
    "With --compact the folder holds f0.npy, time_axis.npy, mcep.npy (the envelope's\n"
    "mel-cepstrum, frames x (order + 1)), bap.npy (band aperiodicity in dB, frames x bands) and\n"
    "meta.json, a few dozen values per frame; trivox-synth reads it as a full folder.\n"
    "\n"
    "The second form analyses every INPUT file, every audio file found in an INPUT folder\n"
    "(searched recursively) and every path listed in FILE (one a line) into\n"
    "DIR/<path relative to its input root, without extension>, and writes DIR/manifest.tsv.\n"
    "\n";

// These lines are kept by hand, unlike the table's: a limit or a name changed in
// ReadCodingOptions, ReadAnalyzeSettings or the arrays of names below has to be changed here too.
constexpr const char* kUsageTail =
    "  --f0-method M      palix (default) or robust: normalised autocorrelation and one best\n"
    "                     path, for noisy recordings, high voices and clean run edges\n"
    "  --channel K        analyse channel K (from 1) of a multi-channel file; default: the mean\n"
    "  --dtype T          float64 (default) or float32 for f0, spectrogram and aperiodicity\n"
    "                     (f0, mcep and bap with --compact); with --compact also float16:\n"
    "                     mcep and bap as IEEE halves, f0 as float32\n"
    "  --compact          write a compact folder of coded features\n"
    "  --cepstrum-order N with --compact: the mel-cepstrum's order, 1 to fft_size / 8\n"
    "                     (default by rate: 42 at 16 kHz, 60 at 44.1 and 48 kHz)\n"
    "  --alpha A          with --compact: the frequency warp's all-pass constant, -0.9 to 0.9\n"
    "                     (default by rate: 0.41 at 16 kHz, 0.55 at 44.1 and 48 kHz)\n"
    "  --aperiodicity-bands N  with --compact: octave bands of the aperiodicity, 1 to\n"
    "                     log2(fft_size) - 3 (default by rate: 5 at 16 kHz, 7 at 44.1 kHz)\n"
    "  --out-dir DIR      batch form: the folder the outputs go below\n"
    "  --list FILE        batch form: also the paths in FILE, one a line (may be repeated)\n"
    "  --jobs N           batch form: files analysed at once (default: one per core)\n"
    "  --shard I/N        batch form: only every N-th input of the sorted list, from the I-th\n"
    "  --skip-existing    batch form: skip inputs whose output folder is complete\n"
    "  --manifest FILE    batch form: the manifest path (default DIR/manifest.tsv, or\n"
    "                     DIR/manifest-I-of-N.tsv with --shard)\n"
    "  --threads N        threads per file, 1 to 1024 (default: $TRIVOX_THREADS, else by the\n"
    "                     input's length, at most the usable processors, or one per file in\n"
    "                     the batch form)\n"
    "  --verbose          print the stage timings and a summary on standard output (single file)\n"
    "  --version          print the program's version\n"
    "  --help             print this text\n"
    "\n"
    "Numbers are written in plain decimal, the whole argument with no spaces around it.\n"
    "Exit status: 0 success (in the batch form: every input succeeded or was skipped),\n"
    "1 failure (in the batch form: at least one input failed), 2 usage error.\n";

// The usage: the numeric options' lines come from the option table.
const std::string& Usage() {
  // Built on the first call and kept until the program ends, so the c_str() pointer that
  // RunAnalyzeProgram hands on stays valid.
  static const std::string usage = [] {
    std::string text = kUsageHead;
    for (const NumericOptionEntry& entry : NumericAnalysisOptions()) text += OptionHelpLines(entry);
    return text + kUsageTail;
  }();
  return usage;
}

// The program's own options: the numeric ones of the table, then the others.
std::vector<OptionForm> OwnOptionForms() {
  // The first flag of a form is true for an option that is followed by a value, as read with
  // line.Value, and false for the bare switch --compact.
  std::vector<OptionForm> forms;
  for (const NumericOptionEntry& entry : NumericAnalysisOptions())
    forms.push_back({entry.flag, "", true, false});
  forms.push_back({"--channel", "", true, false});
  forms.push_back({"--dtype", "", true, false});
  forms.push_back({"--f0-method", "", true, false});
  for (const char* name : {"--cepstrum-order", "--alpha", "--aperiodicity-bands"})
    forms.push_back({name, "", true, false});
  forms.push_back({"--compact", "", false, false});
  return forms;
}

// kDtypeNames and kDtypes run in parallel: the index that ParseChoiceOption finds in the names
// selects the type, so "float32" gives index 1 and kFloat32. A new entry must take the same
// position in both.
constexpr std::array<std::string_view, 3> kDtypeNames = {"float64", "float32", "float16"};
constexpr std::array<NpyType, 3> kDtypes = {NpyType::kFloat64, NpyType::kFloat32,
                                            NpyType::kFloat16};
// ReadAnalysisOptions compares the index with 1 to recognise robust and takes the other as palix,
// so the order matters.
constexpr std::array<std::string_view, 2> kF0MethodNames = {"palix", "robust"};

// Filled once by ReadAnalyzeSettings and only read afterwards; in the batch form the same settings
// serve every input. What the command line doesn't give keeps the defaults set here and in the
// option structs.
struct AnalyzeSettings {
  int channel = 0;  // 0: the mean of the channels
  NpyType dtype = NpyType::kFloat64;
  AnalysisOptions options;
  bool compact = false;
  CodingOptions coding;  // with compact: overrides of the rate's defaults
};

// The value of a numeric option of the table, when given, within its range.
std::optional<std::string> ReadNumericOption(const CommandLine& line,
                                             const NumericOptionEntry& entry, AnalysisOptions& o) {
  const auto text = line.Value(entry.flag);
  if (!text) return std::nullopt;
  // A whole-number option hands its bounds, cast to int, to ParseIntOption, which checks the range
  // itself; the other options are parsed first and checked below.
  if (entry.whole) {
    int v = 0;
    if (auto problem = ParseIntOption(entry.flag, *text, static_cast<int>(entry.min),
                                      static_cast<int>(entry.max), v))
      return problem;
    entry.set(o, v);
    return std::nullopt;
  }
  double v = 0.0;
  if (auto problem = ParseNumberOption(entry.flag, *text, v)) return problem;
  // Written as a negated "inside" test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(v >= entry.min && v <= entry.max)) {
    // The value is shown as the user typed it, not as parsed. Flag and unit are printed with an
    // explicit length, which doesn't rely on a terminating zero, and the space before the unit is
    // dropped when there is none.
    return detail::Format("%.*s %s%s%.*s is outside %s", static_cast<int>(entry.flag.size()),
                          entry.flag.data(), text->c_str(), entry.unit.empty() ? "" : " ",
                          static_cast<int>(entry.unit.size()), entry.unit.data(),
                          RangeText(entry).c_str());
  }
  entry.set(o, v);
  return std::nullopt;
}

// The options of the table and --f0-method; a setting of one F0 method needs that method.
std::optional<std::string> ReadAnalysisOptions(const CommandLine& line, AnalysisOptions& o) {
  // Read before the table's options, because the next loop compares the chosen method with the one
  // each option belongs to; without --f0-method the default in o counts.
  if (const auto value = line.Value("--f0-method")) {
    std::size_t index = 0;
    if (auto problem = ParseChoiceOption("--f0-method", *value, kF0MethodNames, index))
      return problem;
    o.f0_method = index == 1 ? F0Method::kRobust : F0Method::kPalix;
  }
  for (const NumericOptionEntry& entry : NumericAnalysisOptions()) {
    // An option that only one method reads is refused under the other instead of being ignored:
    // given with the default palix, a robust-only option ends in "applies only to --f0-method
    // robust".
    const std::optional<F0Method> only = OnlyMethodReading(entry.field);
    if (only && *only != o.f0_method && line.Value(entry.flag))
      return detail::Format("%.*s applies only to --f0-method %s",
                            static_cast<int>(entry.flag.size()), entry.flag.data(),
                            F0MethodName(*only));
  }
  for (const NumericOptionEntry& entry : NumericAnalysisOptions()) {
    if (auto problem = ReadNumericOption(line, entry, o)) return problem;
  }
  // Checked once every option is in, since either bound may be a default: raising the floor alone
  // can pass the ceiling. Equal values are refused too, so a floor and a ceiling of 400 Hz fail.
  if (o.f0_floor_hz >= o.f0_ceil_hz)
    return detail::Format(
        "the F0 floor %g Hz must lie below the F0 ceiling %g Hz (--f0-floor, "
        "--f0-ceil)",
        o.f0_floor_hz, o.f0_ceil_hz);
  return std::nullopt;
}

// The coding options, which need --compact. The order's and band count's upper limits depend on
// the transform length, so they are checked for each input.
std::optional<std::string> ReadCodingOptions(const CommandLine& line, AnalyzeSettings& s) {
  // Set first, because the loop below refuses each coding option when the switch is absent.
  s.compact = line.Has("--compact");
  for (const char* name : {"--cepstrum-order", "--alpha", "--aperiodicity-bands"})
    if (line.Has(name) && !s.compact) return std::string(name) + " needs --compact";
  int value = 0;
  if (const auto text = line.Value("--cepstrum-order")) {
    // 65536 is only a coarse bound while the transform length is unknown; ResolveCoding gets the
    // requested order together with the input's rate and fft_size later. The 30 for the bands
    // works the same way.
    if (auto problem = ParseIntOption("--cepstrum-order", *text, 1, 65536, value)) return problem;
    s.coding.order = value;
  }
  if (const auto text = line.Value("--aperiodicity-bands")) {
    if (auto problem = ParseIntOption("--aperiodicity-bands", *text, 1, 30, value)) return problem;
    s.coding.bands = value;
  }
  if (const auto text = line.Value("--alpha")) {
    double alpha = 0.0;
    if (auto problem = ParseNumberOption("--alpha", *text, alpha)) return problem;
    // The negated form refuses a NaN as well; both ends, -0.9 and 0.9, are allowed.
    if (!(alpha >= -0.9 && alpha <= 0.9)) return "--alpha " + *text + " is outside -0.9 ... 0.9";
    s.coding.alpha = alpha;
  }
  return std::nullopt;
}

// Returns the first problem found, or nullopt when s is complete; after a problem s may be partly
// filled and must not be used.
std::optional<std::string> ReadAnalyzeSettings(const CommandLine& line, int threads,
                                               AnalyzeSettings& s) {
  s.options.threads = threads;
  if (auto problem = ReadAnalysisOptions(line, s.options)) return problem;
  if (const auto value = line.Value("--channel")) {
    // The range starts at 1, so the 0 that stands for the mean of the channels can't be typed; it
    // is reached only by leaving the option out.
    if (auto problem = ParseIntOption("--channel", *value, 1, 65535, s.channel)) return problem;
  }
  if (const auto value = line.Value("--dtype")) {
    std::size_t index = 0;
    if (auto problem = ParseChoiceOption("--dtype", *value, kDtypeNames, index)) return problem;
    s.dtype = kDtypes[index];
  }
  if (auto problem = ReadCodingOptions(line, s)) return problem;
  // Needs both the type and the --compact switch, so it has to follow the two reads above.
  if (s.dtype == NpyType::kFloat16 && !s.compact) return "--dtype float16 needs --compact";
  return std::nullopt;
}

// Runs a step of the analysis of input, putting the input's path in front of its message.
template <typename Step>
auto NamingInput(const std::string& input, Step step) {
  // Only Error is caught and rethrown with the prefix; other exceptions pass through unchanged.
  // Nesting two calls for the same input would put its name in front twice.
  try {
    return step();
  } catch (const Error& e) {
    throw Error(input + ": " + e.what());
  }
}

// The envelope and aperiodicity rows of frames first ... first + count - 1, each stage timed; a
// failure names the input.
void ComputeBlockRows(const AnalysisStream& analysis, const std::string& name, int first, int count,
                      RowBlock& rows, StageClock& envelope, StageClock& aperiodicity) {
  // The rows are filled from the start of the block's buffers: row 0 holds frame first. The clocks
  // belong to the caller and add up over all its blocks.
  NamingInput(name, [&] {
    envelope.Run([&] { analysis.ComputeEnvelopeRows(first, count, rows.spectrogram.rows()); });
    aperiodicity.Run(
        [&] { analysis.ComputeAperiodicityRows(first, count, rows.aperiodicity.rows()); });
    return 0;
  });
}

// A file read in full and its analysis started, the input named as its messages name it (- is
// standard input); a failure names the input. The analysis reads the samples in place.
struct AnalyzedInput {
  // The initialisers build on each other: the analysis uses the samples and the rate in signal,
  // and name for its error text. The observer is handed to the analysis here; the stages run per
  // block are reported separately by ReportBlockStages.
  AnalyzedInput(const std::string& input, const AnalyzeSettings& settings,
                const StageObserver* observer)
      : signal(ReadSignalFile(input, settings.channel)),
        name(input == "-" ? "standard input" : input),
        analysis(NamingInput(name, [&] {
          return AnalysisStream(signal.samples.data(), length(), signal.fs, settings.options,
                                observer);
        })) {}
  // A copy's analysis would still point at the samples of the object it was copied from, so
  // copying is forbidden; declaring this also leaves the type without a move.
  AnalyzedInput(const AnalyzedInput&) = delete;
  AnalyzedInput& operator=(const AnalyzedInput&) = delete;

  int length() const { return static_cast<int>(signal.samples.size()); }

  // Members are initialised in the order of declaration, whatever the constructor's list says:
  // signal, then name, then analysis. Moving analysis up would let it read members that don't
  // exist yet. Destruction runs the other way, so the samples outlive the analysis that reads
  // them.
  const SignalFile signal;
  const std::string name;
  const AnalysisStream analysis;
};

// Passes the block stages' total times to the observer, when there is one: the envelope, the
// aperiodicity and, for a compact folder, the coding.
void ReportBlockStages(const StageObserver* observer, const StageClock& envelope,
                       const StageClock& aperiodicity, const StageClock* coding = nullptr) {
  // Both cases mean that nobody listens: no observer at all, or one that holds no function. The
  // pointer is tested first because the second test dereferences it.
  if (observer == nullptr || !*observer) return;
  (*observer)("CORVA", envelope.total_ms());
  (*observer)("ROVANE_AP", aperiodicity.total_ms());
  if (coding != nullptr) (*observer)("coding", coding->total_ms());
}

// The result of a file analysed in full: its frames and seconds, a warning for a file shorter
// than its header says, and the contour for a caller that keeps it.
ItemResult FinishedItem(const AnalyzedInput& in, Features& contour, Features* kept) {
  const SignalFile& signal = in.signal;
  ItemResult result;
  result.ok = true;
  result.frames = contour.frame_count();
  // The cast makes this a floating-point division: 24000 samples at 16000 Hz give 1.5 seconds,
  // where integers would give 1.
  result.audio_seconds = static_cast<double>(in.length()) / signal.fs;
  // Measured on the contour as the caller holds it, so after the rounding when a narrower type was
  // chosen. The assignment also gives the optional its value, which the next line relies on.
  result.quality = ContourQuality(contour.f0_hz.data(), contour.frame_count());
  result.quality->clipped_samples = CountFullScaleSamples(signal.samples.data(), in.length());
  // The warning leaves ok true: the single form prints it and goes on, and the batch form prints
  // it and still records the row as "ok".
  if (const std::optional<std::string> warning = ShortFileWarning(signal))
    result.message = in.name + ": " + *warning;
  // Must stay last among the uses of contour, since the move empties it for this function and for
  // the caller, whose object it is.
  if (kept != nullptr) *kept = std::move(contour);
  return result;
}

// Analyses one file into its folder, block by block of frames: the contour first, then the rows
// of each block appended to the tables. Throws trivox::Error naming the file.
ItemResult AnalyzeFile(const std::string& input, const std::string& output,
                       const AnalyzeSettings& settings, const StageObserver* observer,
                       Features* kept = nullptr) {
  const AnalyzedInput in(input, settings, observer);
  Features contour = in.analysis.contour();
  const bool float32 = settings.dtype == NpyType::kFloat32;
  // Done before the writer is made, because the writer takes the contour in its constructor.
  if (float32) RoundStreamsToFloat32(contour);
  FeatureFolderWriter writer(contour, output, settings.dtype);
  // A real signal's spectrum has fft_size / 2 + 1 distinct bins, both ends included: 1024 gives
  // 513.
  const int bins = contour.fft_size / 2 + 1;
  // Declared outside the loop so that the times of all blocks add up to one total per stage.
  StageClock envelope, aperiodicity;
  // AppendRows is told how many rows come but not which frame they start at, so the blocks have to
  // arrive in frame order and without gaps.
  ForEachFrameBlock(
      contour.frame_count(), bins, BlockFramesFromEnvironment(),
      [&](int first, int count, RowBlock& rows) {
        ComputeBlockRows(in.analysis, in.name, first, count, rows, envelope, aperiodicity);
        // Rounds the rows in place, so it has to come after both tables are computed and before
        // they are appended.
        if (float32)
          RoundRowsToFloat32(count, bins, rows.spectrogram.rows(), rows.aperiodicity.rows());
        writer.AppendRows(count, rows.spectrogram.const_rows(), rows.aperiodicity.const_rows());
      });
  ReportBlockStages(observer, envelope, aperiodicity);
  // Reached only when every block was computed and appended; an exception from the loop skips it.
  writer.Commit();
  return FinishedItem(in, contour, kept);
}

// Analyses one file into a compact folder, block by block: each block's rows computed, coded and
// appended to the tables. Throws trivox::Error naming the file.
ItemResult AnalyzeFileCompact(const std::string& input, const std::string& output,
                              const AnalyzeSettings& settings, const StageObserver* observer,
                              Features* kept) {
  const AnalyzedInput in(input, settings, observer);
  Features contour = in.analysis.contour();
  // Built before the writer, so an order or band count that doesn't suit this input's transform
  // length fails, with the input named, before an output folder is begun.
  const FeatureCoder coder = NamingInput(in.name, [&] {
    return FeatureCoder(
        contour.sampling_frequency_hz, contour.fft_size,
        ResolveCoding(contour.sampling_frequency_hz, contour.fft_size, settings.coding));
  });
  // A reference into coder, which therefore has to live as long as p is used, here to the end of
  // the function.
  const CodingParameters& p = coder.parameters();
  const bool float32 = settings.dtype == NpyType::kFloat32;
  const bool float16 = settings.dtype == NpyType::kFloat16;
  // A float16 folder keeps F0 in float32.
  if (float32 || float16) RoundStreamsToFloat32(contour);
  CompactFolderWriter writer(contour, p, output, settings.dtype);
  const int block = BlockFramesFromEnvironment();
  // One block's worth of coded rows, overwritten by each block; only the first count rows are
  // current. With a block of 256 and 100 frames, 100 rows are enough; with 300 frames there are
  // 256, and the second block uses 44 of them. An order of 42 takes 43 columns, as the
  // coefficients count from 0.
  RowMatrix mcep(std::min(block, contour.frame_count()), p.order + 1);
  RowMatrix bap(std::min(block, contour.frame_count()), p.band_count);
  StageClock envelope, aperiodicity, coding;
  // The same block value sizes mcep and bap above; a larger one here would write past their last
  // row.
  ForEachFrameBlock(
      contour.frame_count(), coder.bins(), block, [&](int first, int count, RowBlock& rows) {
        ComputeBlockRows(in.analysis, in.name, first, count, rows, envelope, aperiodicity);
        coding.Run([&] {
          // The coder gets the envelope and aperiodicity in full double precision; only its
          // results are rounded, below.
          coder.EncodeRows(count, rows.spectrogram.const_rows(), rows.aperiodicity.const_rows(),
                           mcep.rows(), bap.rows(), settings.options.threads);
        });
        // The dtype is a single value, so at most one of the two roundings runs, and neither does
        // for float64.
        if (float32) {
          RoundTableToFloat32(count, p.order + 1, mcep.rows());
          RoundTableToFloat32(count, p.band_count, bap.rows());
        }
        if (float16) {
          // Unlike the float32 rounding, this one is told the table's name and the first frame,
          // and an Error it throws gets the input's name in front.
          NamingInput(in.name, [&] {
            RoundTableToFloat16("mel_cepstrum", first, count, p.order + 1, mcep.rows());
            RoundTableToFloat16("band_aperiodicity", first, count, p.band_count, bap.rows());
            return 0;
          });
        }
        writer.AppendRows(count, mcep.const_rows(), bap.const_rows());
      });
  ReportBlockStages(observer, envelope, aperiodicity, &coding);
  writer.Commit();
  return FinishedItem(in, contour, kept);
}

// The one entry to the analysis for both forms of the program. kept receives the contour if the
// caller wants it; the batch form leaves it null.
ItemResult AnalyzeInto(const std::string& input, const std::string& output,
                       const AnalyzeSettings& settings, const StageObserver* observer,
                       Features* kept = nullptr) {
  return settings.compact ? AnalyzeFileCompact(input, output, settings, observer, kept)
                          : AnalyzeFile(input, output, settings, observer, kept);
}

int RunSingleFile(const std::string& input, const std::string& output,
                  const AnalyzeSettings& settings, bool verbose) {
  // The features are six files: there is no stream that could carry them.
  if (output == "-")
    return UsageError(kProgram, "OUTDIR is a folder of files and cannot be standard output (-)");
  // A named object, because the analysis gets its address and uses it until the run is over.
  const StageObserver print_timing = PrintStageTiming;
  return RunReportingFailure(kProgram, [&] {
    // Filled through the kept argument once the folder is committed; it is needed only for the
    // summary that --verbose prints.
    Features features;
    const ItemResult result =
        AnalyzeInto(input, output, settings, verbose ? &print_timing : nullptr, &features);
    // Printed with or without --verbose, and to standard error, so that standard output carries
    // only the timings and the summary.
    if (!result.message.empty()) std::fprintf(stderr, "%s: %s\n", kProgram, result.message.c_str());
    if (verbose)
      std::printf("%s: %d frames, %d Hz, fft_size %d, %d samples\n", output.c_str(),
                  features.frame_count(), features.sampling_frequency_hz, features.fft_size,
                  features.input_length);
  });
}

bool IsCompleteFolder(const std::string& dir) {
  // With an error code the test answers false for a missing or unreadable path instead of
  // throwing. Only the presence of regular files is checked, not what they contain.
  std::error_code ec;
  for (const char* name :
       {"meta.json", "f0.npy", "time_axis.npy", "spectrogram.npy", "aperiodicity.npy", "f0.csv"})
    if (!fs::is_regular_file(fs::path(dir) / name, ec)) return false;
  return true;
}

bool IsCompleteCompactFolder(const std::string& dir) {
  std::error_code ec;
  for (const char* name : {"meta.json", "f0.npy", "time_axis.npy", "mcep.npy", "bap.npy"})
    if (!fs::is_regular_file(fs::path(dir) / name, ec)) return false;
  // Asked last, once all five files are known to be there, so the names alone don't decide that a
  // folder is compact.
  return IsCompactFolder(dir);
}

// Frames and seconds of a finished folder, from its meta.json.
bool DescribeFolder(const std::string& dir, int& frames, double& audio_seconds) {
  // frames and audio_seconds are assigned only after every check has passed, so on false they are
  // untouched. The batch driver then records the skipped row with -1 for both.
  try {
    const JsonObject meta = ParseFlatJsonObject(ReadFileBytes((fs::path(dir) / "meta.json")));
    const JsonValue* count = FindMember(meta, "frame_count");
    const JsonValue* length = FindMember(meta, "input_length");
    const JsonValue* rate = FindMember(meta, "sampling_frequency_hz");
    // The rate is a divisor below, so zero or a negative value counts as no description. A length
    // of 48000 at a rate of 16000 gives 3 seconds.
    if (!count || !length || !rate || rate->number <= 0) return false;
    frames = static_cast<int>(count->number);
    audio_seconds = length->number / rate->number;
    return true;
  } catch (const Error&) {
    return false;
  }
}

// settings is taken by value because the input kind is filled in here; analyze is only read.
int RunAnalyzeBatch(const CommandLine& line, const AnalyzeSettings& analyze,
                    BatchSettings settings) {
  settings.input_kind = InputKind::kAudioFile;
  BatchTask task;
  // Captures analyze by reference, which holds because the task is used only within this call. An
  // Error thrown here becomes a "failed" row in the batch driver, and the other inputs go on.
  task.process = [&](const std::string& input, const std::string& output) {
    return AnalyzeInto(input, output, analyze, nullptr);
  };
  // The test follows the form asked for: with --compact and --skip-existing, a full folder left by
  // an earlier run lacks mcep.npy and bap.npy and so isn't skipped.
  task.is_complete = analyze.compact ? IsCompleteCompactFolder : IsCompleteFolder;
  task.describe = DescribeFolder;
  return RunBatchOnInputs(kProgram, line, settings, task);
}

}  // namespace

int RunAnalyzeProgram(int argc, const char* const* argv) {
  // Kept in a local variable so that the forms live until RunFeatureProgram returns.
  const std::vector<OptionForm> own_forms = OwnOptionForms();
  // The shared driver gets what is particular to this program: its texts, its options and three
  // callbacks, which read the settings, run one file and run a batch.
  return RunFeatureProgram<AnalyzeSettings>(
      argc, argv,
      {kProgram, Usage().c_str(), own_forms, "single-file", "IN and OUTDIR", ReadAnalyzeSettings,
       RunSingleFile, RunAnalyzeBatch});
}

}  // namespace trivox
