// Manifest rows, their escaping, the table of an earlier run's rows and this run's, and its file.

#include "cli/manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "audio_io/output_file.h"
#include "features_io/file_bytes.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// Turns the rows of a batch run into escaped text cells, merges them with the rows of an earlier
// manifest and rewrites the file as they arrive. ManifestFile parses an existing file into its
// ManifestTable on construction, and each Add puts a row in the table and saves if the time has
// come. The table holds cells in escaped form and unescapes them only to build the keys that
// decide which earlier rows are replaced. A row added before the next save time stays in memory,
// so a run has to end with Save.
std::string Number(double v, const char* format) {
  if (v < 0) return "";
  char text[64];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Empty cells are kept: n tabs give n + 1 cells, and an empty line gives one empty cell.
std::vector<std::string> SplitAtTabs(std::string_view line) {
  std::vector<std::string> cells;
  while (true) {
    const std::size_t tab = line.find('\t');
    cells.emplace_back(line.substr(0, tab));
    if (tab == std::string_view::npos) return cells;
    line.remove_prefix(tab + 1);
  }
}

std::vector<std::string> HeaderColumns() {
  std::string_view header = kManifestHeader;
  header.remove_suffix(1);  // its '\n'
  return SplitAtTabs(header);
}

std::string JoinLine(const ManifestCells& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += '\t';
    line += cells[i];
  }
  line += '\n';
  return line;
}

// Works on the text of the path alone, so the file need not exist and links are not followed:
// "out/./a" and "out/a" share a key, but a path through a link to out does not.
std::string LexicalKey(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  const fs::path absolute = fs::absolute(fs::path(path), ec);
  return (ec ? fs::path(path) : absolute).lexically_normal().string();
}

// Where each column of the text's header goes among the columns of kManifestHeader.
std::vector<std::size_t> ColumnPlaces(const std::vector<std::string>& header,
                                      const std::string& path) {
  const std::vector<std::string> columns = HeaderColumns();
  // Always throws, which the code after each call relies on: the iterator below is used only when
  // the column was found.
  const auto fail = [&path](const std::string& problem) {
    throw Error(path + ": " + problem + "; it is not a manifest, and it is left as it is");
  };
  for (std::size_t i = 0; i < 3; ++i)
    if (std::find(header.begin(), header.end(), columns[i]) == header.end())
      fail("its first line is not the header of a manifest (with input, output and status)");
  // Entry i is the manifest column of the text's cell i: a header of output, input, status gives
  // 1, 0, 2.
  std::vector<std::size_t> places;
  for (const std::string& name : header) {
    const auto it = std::find(columns.begin(), columns.end(), name);
    if (it == columns.end()) fail("its header has the column \"" + TextForMessage(name) + "\"");
    const auto place = static_cast<std::size_t>(it - columns.begin());
    if (std::find(places.begin(), places.end(), place) != places.end())
      fail("its header has the column \"" + TextForMessage(name) + "\" twice");
    places.push_back(place);
  }
  return places;
}

}  // namespace

std::string EscapeManifestCell(std::string_view text) { return EscapeControlBytes(text, true); }

std::string UnescapeManifestCell(std::string_view cell) {
  std::string out;
  for (std::size_t i = 0; i < cell.size(); ++i) {
    // Decoded bytes are not scanned again, so \x5Cx09 yields the four characters \x09 and not a
    // tab. The size test keeps a sequence cut off at the end of the cell as plain text.
    if (cell[i] == '\\' && i + 3 < cell.size() && cell[i + 1] == 'x' &&
        HexValue(cell[i + 2]) >= 0 && HexValue(cell[i + 3]) >= 0) {
      out += static_cast<char>(HexValue(cell[i + 2]) * 16 + HexValue(cell[i + 3]));
      i += 3;
    } else {
      out += cell[i];
    }
  }
  return out;
}

// The order must match kManifestHeader, since RowKey and the written table go by position. The
// status is put in unescaped, so it must hold no tab, line break or backslash.
ManifestCells ManifestRowCells(const ManifestRow& row) {
  const std::optional<CorpusQuality>& q = row.quality;
  return {EscapeManifestCell(row.input),
          EscapeManifestCell(row.output),
          row.status,
          row.frames < 0 ? "" : std::to_string(row.frames),
          Number(row.audio_seconds, "%.6f"),
          Number(row.processing_seconds, "%.3f"),
          EscapeManifestCell(row.message),
          q ? Number(q->voiced_share, "%.6f") : "",
          q && q->median_f0_hz ? Number(*q->median_f0_hz, "%.3f") : "",
          q ? std::to_string(q->clipped_samples) : "",
          q ? Number(q->octave_jump_share, "%.6f") : ""};
}

std::string ManifestLine(const ManifestRow& row) { return JoinLine(ManifestRowCells(row)); }

ManifestTable ManifestTable::Parse(std::string_view text, const std::string& path) {
  ManifestTable table;
  std::vector<std::size_t> places;
  const std::size_t width = HeaderColumns().size();
  // Skipped empty lines count too, so the number in an error is the line's place in the file.
  for (int line_number = 1; !text.empty(); ++line_number) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty()) continue;
    const std::vector<std::string> cells = SplitAtTabs(line);
    // Empty only until the header is read, because ColumnPlaces returns at least the three
    // required columns or throws.
    if (places.empty()) {
      places = ColumnPlaces(cells, path);
      continue;
    }
    if (cells.size() != places.size())
      throw Error(path + ": line " + std::to_string(line_number) + " has " +
                  std::to_string(cells.size()) + " cells, not the header's " +
                  std::to_string(places.size()) +
                  "; it is not a manifest, and it is left as it is");
    // Starts with every column empty, so those an older header lacks stay empty and each stored
    // row has full width.
    ManifestCells row(width);
    for (std::size_t i = 0; i < cells.size(); ++i) row[places[i]] = cells[i];
    table.earlier_keys_.push_back(RowKey(row));
    table.earlier_.push_back(std::move(row));
  }
  return table;
}

// The prefix keeps a row keyed by its input from replacing one whose output has the same path.
std::string ManifestTable::RowKey(const ManifestCells& row) {
  const std::string output = UnescapeManifestCell(row[1]);
  if (!output.empty()) return "output " + LexicalKey(output);
  return "input " + LexicalKey(UnescapeManifestCell(row[0]));
}

void ManifestTable::Add(ManifestCells row) {
  // The key is taken before the row is moved from. Rows of this run do not replace one another;
  // two with the same key both stay.
  current_keys_.insert(RowKey(row));
  current_.push_back(std::move(row));
}

std::vector<ManifestCells> ManifestTable::Rows() const {
  std::vector<ManifestCells> rows;
  // Earlier rows are filtered here and not removed in Add, so earlier_ and earlier_keys_ stay
  // parallel, index by index.
  for (std::size_t i = 0; i < earlier_.size(); ++i)
    if (current_keys_.count(earlier_keys_[i]) == 0) rows.push_back(earlier_[i]);
  rows.insert(rows.end(), current_.begin(), current_.end());
  return rows;
}

std::string ManifestTable::Text() const {
  std::string text = kManifestHeader;
  for (const ManifestCells& row : Rows()) text += JoinLine(row);
  return text;
}

ManifestFile::ManifestFile(std::string path) : path_(std::move(path)) {
  struct stat info;
  if (stat(path_.c_str(), &info) != 0) {
    // Only a missing file counts as having no earlier manifest. Any other error stops here, since
    // going on with an empty table would later overwrite rows that were not read.
    if (errno == ENOENT) return;
    throw Error(path_ + ": the manifest cannot be read (" + std::strerror(errno) + ")");
  }
  if (!S_ISREG(info.st_mode))
    throw Error(path_ + ": the manifest path names something other than a regular file");
  table_ = ManifestTable::Parse(ReadFileBytes(path_), path_);
}

void ManifestFile::Add(const ManifestRow& row) {
  table_.Add(ManifestRowCells(row));
  unsaved_ = true;
  SaveWhenDue();
}

void ManifestFile::SaveWhenDue() {
  if (unsaved_ && Clock::now() >= next_save_) Save();
}

void ManifestFile::Save() {
  const Clock::time_point start = Clock::now();
  const std::string text = table_.Text();
  const OutputWriteStatus status = WriteOutputToPath(path_, [&text](std::FILE* stream) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  });
  if (status != OutputWriteStatus::kWritten)
    throw Error(path_ + ": the manifest cannot be written");
  // Reached only after a successful write. A failed one leaves the rows marked unsaved and the
  // save time unchanged, so a later SaveWhenDue tries again.
  unsaved_ = false;
  // At most once a second, and no more than a twentieth of the time on rewrites.
  const Clock::time_point end = Clock::now();
  // A rewrite of 0.2 s puts the next one off by 4 s; one under 0.05 s gets the minimum of 1 s. The
  // cost grows with the table, as each save writes all of it.
  next_save_ = end + std::max<Clock::duration>(std::chrono::seconds(1), 20 * (end - start));
}

}  // namespace trivox
