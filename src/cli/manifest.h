#pragma once
// The manifest of a batch run: a tab-separated table with a header line and one row per output,
// which describes the output folder after the run: the rows of an earlier manifest at the same
// path are kept, except those of the outputs (or, for a row without an output, the inputs) that
// this run has rows for, which this run's rows replace.
//
//   input  output  status  frames  audio_seconds  processing_seconds  message
//   voiced_share  median_f0_hz  clipped_samples  octave_jump_share
//
// status is ok, failed or skipped; frames and seconds are empty when unknown. The last four
// columns are the corpus figures of a processed input (api/corpus_quality.h), empty for failed
// and skipped rows; median_f0_hz is empty when no frame is voiced. In every cell the
// control bytes (below 0x20, and 0x7F) and the backslash are written as \xNN, two upper-case hex
// digits, so that every row stays one line and every cell reads back as the bytes it was made
// from: a real tab is \x09, the four characters "\x09" are \x5Cx09.
//
// The file is written like every other output, under a temporary name beside it and renamed
// over it, at the end of the run and while it runs (about once a second at most, and less often
// when a rewrite is slow), so that a run that is killed leaves the rows of its last rewrite.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/corpus_quality.h"

namespace trivox {

inline constexpr const char* kManifestHeader =
    "input\toutput\tstatus\tframes\taudio_seconds\tprocessing_seconds\tmessage\tvoiced_share\t"
    "median_f0_hz\tclipped_samples\toctave_jump_share\n";

struct ManifestRow {
  std::string input;
  std::string output;
  std::string status;         // "ok", "failed" or "skipped"
  int frames = -1;            // -1: unknown
  double audio_seconds = -1;  // -1: unknown
  double processing_seconds = -1;
  std::string message;
  std::optional<CorpusQuality> quality = std::nullopt;
};

// The cell of the bytes, escaped as above.
std::string EscapeManifestCell(std::string_view text);

// The bytes of a cell: every \xNN (hex digits of either case) is the byte NN; any other byte,
// a backslash not followed by two hex digits included, stands for itself, so that a manifest
// written before the backslash was escaped reads as it was meant.
std::string UnescapeManifestCell(std::string_view cell);

// The escaped cells of one row, in the order of kManifestHeader.
using ManifestCells = std::vector<std::string>;

ManifestCells ManifestRowCells(const ManifestRow& row);

// The row as one line of the table, with its '\n'.
std::string ManifestLine(const ManifestRow& row);

// The rows of a manifest: those of an earlier file at the path, and those of this run.
class ManifestTable {
 public:
  ManifestTable() = default;

  // The rows of an earlier manifest's text, their cells put in the columns of kManifestHeader
  // (a column the text lacks is empty). Empty lines are skipped, the last line may lack its '\n'.
  // Throws trivox::Error "<path>: ..." for text that is not such a manifest: a first line that is
  // not a header of its columns (input, output and status among them, each column once), or a row
  // whose number of cells differs from the header's.
  static ManifestTable Parse(std::string_view text, const std::string& path);

  // Adds a row of this run; it replaces the earlier rows with its key (see RowKey).
  void Add(ManifestCells row);

  // The whole table: the header, the earlier rows that no row of this run replaces, in their
  // order, then this run's rows in the order they were added.
  std::string Text() const;

  // The earlier rows kept and this run's rows, in the order of Text.
  std::vector<ManifestCells> Rows() const;

  // What a row describes: its output made absolute and lexically normal, or for a row without
  // an output its input, likewise.
  static std::string RowKey(const ManifestCells& row);

 private:
  std::vector<ManifestCells> earlier_;
  std::vector<std::string> earlier_keys_;
  std::vector<ManifestCells> current_;
  std::set<std::string> current_keys_;
};

// The manifest file of a run: the table, rewritten as rows arrive.
class ManifestFile {
 public:
  // Reads an earlier manifest at path, if there is one. Throws trivox::Error "<path>: ..." when
  // path names something else than a regular file, when the file cannot be read, or when it is
  // not a manifest (see ManifestTable::Parse); it is then left as it is.
  explicit ManifestFile(std::string path);

  // Adds the row, and rewrites the file when the last rewrite is long enough ago (see above).
  // Throws trivox::Error when a rewrite fails.
  void Add(const ManifestRow& row);
  // Rewrites the file if a row came since the last rewrite and that rewrite is long enough ago.
  void SaveWhenDue();
  // Rewrites the file now. Throws trivox::Error "<path>: ..." when it cannot be written.
  void Save();

  const ManifestTable& table() const { return table_; }

 private:
  using Clock = std::chrono::steady_clock;
  std::string path_;
  ManifestTable table_;
  bool unsaved_ = false;
  Clock::time_point next_save_ = Clock::now();
};

}  // namespace trivox
