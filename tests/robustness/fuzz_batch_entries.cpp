// Entry points of the batch form's readers, shared by the fuzz programs and the replay test: the
// list reader with the input collection it feeds, and the manifest's escaping, reader and merge.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/corpus_inputs.h"
#include "cli/manifest.h"
#include "common/scratch_folder.h"
#include "features_io/file_bytes.h"
#include "robustness/fuzz_entries.h"
#include "trivox/trivox.h"

namespace trivox::robustness {
namespace {

namespace fs = std::filesystem;

using Problem = std::optional<std::string>;

bool IsOneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == std::string::npos &&
         text.find('\0') == std::string::npos;
}

// A small corpus for the listed paths to name: audio files in folders, a file of another kind, a
// linked folder, a link to nothing, a link loop and a left-behind temporary folder.
const testing::ScratchFolder& ListCorpus() {
  static const testing::ScratchFolder scratch = [] {
    testing::ScratchFolder folder("trivox-fuzz-list");
    const fs::path root = folder.path();
    for (const char* name : {"a/x.wav", "a/y.flac", "a/sub/z.wav", "b.wav", "notes.txt",
                             "a/.trivox-tmp-abcdef-ghijkl/w.wav"}) {
      fs::create_directories((root / name).parent_path());
      std::ofstream(root / name) << "x";
    }
    fs::create_directory_symlink("a", root / "link");
    fs::create_symlink("missing.wav", root / "a/gone.wav");
    fs::create_symlink("loop.wav", root / "a/loop.wav");
    return folder;
  }();
  return scratch;
}

// True for a path that stays inside the folder it is put below: no ".." component.
bool StaysBelow(const std::string& path) {
  for (const auto& part : fs::path(path))
    if (part == "..") return false;
  return true;
}

Problem CheckListedPaths(std::string_view text, const std::vector<std::string>& paths) {
  std::size_t lines = text.empty() ? 0 : 1;
  for (const char c : text) lines += c == '\n';
  if (paths.size() > lines) return "more paths than lines";
  for (const std::string& path : paths) {
    if (path.find('\n') != std::string::npos) return "a path holds a line break";
    if (path.find_first_not_of(" \t") == std::string::npos) return "a blank path";
    if (path[0] == '#') return "a comment taken as a path";
    if (text.find(path) == std::string_view::npos) return "a path that is not in the text";
  }
  return std::nullopt;
}

Problem CheckCorpusItems(const std::vector<CorpusItem>& items) {
  std::set<std::string> names, keys;
  std::map<std::string, std::string> folders;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const CorpusItem& item = items[i];
    if (i > 0 && items[i - 1].input > item.input) return "inputs out of order";
    const bool nul = item.input.find('\0') != std::string::npos;
    if (nul != item.relative.empty()) return "a NUL byte and the lack of a name disagree";
    if (nul && item.problem.empty()) return "a path with a NUL byte has no problem";
    if (!item.problem.empty() && !IsOneLine(item.problem))
      return "a problem that is not one line: " + TextForMessage(item.problem);
    if (item.relative.find('\0') != std::string::npos) return "a NUL byte in an output name";
    if (!nul && !keys.insert(ResolvedInputKey(item.input, folders)).second)
      return "one file is two inputs: " + item.input;
    if (!item.relative.empty() && item.conflict.empty() && !names.insert(item.relative).second)
      return "two inputs share an output name without a conflict: " + item.relative;
  }
  return std::nullopt;
}

// The columns of kManifestHeader.
std::size_t ManifestWidth() {
  const std::string_view header = kManifestHeader;
  return static_cast<std::size_t>(std::count(header.begin(), header.end(), '\t')) + 1;
}

// A row of this run for the merge: its cells made from the bytes, as the batch makes them.
ManifestCells RowOf(const std::string& input, const std::string& output, const char* status) {
  return ManifestRowCells({input, output, status, 41, 0.2, 0.5, "a message\twith a tab"});
}

Problem CheckEscaping(std::string_view bytes) {
  const std::string cell = EscapeManifestCell(bytes);
  for (const char c : cell) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return "an escaped cell holds a control byte";
  }
  if (UnescapeManifestCell(cell) != bytes) return "an escaped cell does not read back";
  return std::nullopt;
}

Problem CheckMerge(ManifestTable table, std::string_view bytes) {
  const std::vector<ManifestCells> earlier = table.Rows();
  // This run: a row for the output of the first earlier row, under another spelling, a row of
  // an input without an output, and a row whose cells come from the bytes.
  std::vector<ManifestCells> added;
  if (!earlier.empty())
    added.push_back(RowOf("again", "./" + UnescapeManifestCell(earlier[0][1]), "ok"));
  added.push_back(RowOf(std::string("in/\0.wav", 8), "", "failed"));
  added.push_back(RowOf(std::string(bytes.substr(0, 40)), std::string(bytes.substr(0, 20)), "ok"));
  std::set<std::string> added_keys;
  for (const ManifestCells& row : added) {
    added_keys.insert(ManifestTable::RowKey(row));
    table.Add(row);
  }
  const std::vector<ManifestCells> rows = table.Rows();
  std::size_t kept = 0;
  for (const ManifestCells& row : earlier)
    kept += added_keys.count(ManifestTable::RowKey(row)) == 0;
  if (rows.size() != kept + added.size()) return "the merge lost or doubled rows";
  if (!std::equal(added.begin(), added.end(), rows.end() - static_cast<long>(added.size())))
    return "this run's rows are not the last rows";
  for (std::size_t i = 0; i < kept; ++i)
    if (added_keys.count(ManifestTable::RowKey(rows[i])) > 0)
      return "an earlier row of an output of this run was kept";
  const std::string text = table.Text();
  try {
    if (ManifestTable::Parse(text, "m.tsv").Rows() != rows)
      return "the written table reads back other rows";
  } catch (const Error& e) {
    return std::string("the written table is refused: ") + e.what();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> FuzzListReader(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> paths = ParseListText(text);
  if (Problem p = CheckListedPaths(text, paths)) return p;
  // The paths are taken below the small corpus, as a list run from its folder would take them;
  // a path that would leave it is not searched.
  const std::string root = ListCorpus().path().string();
  std::vector<std::string> below;
  for (const std::string& path : paths) {
    if (!StaysBelow(path)) return std::nullopt;
    below.push_back(root + "/" + path);
  }
  try {
    return CheckCorpusItems(CollectCorpusItems(below, InputKind::kAudioFile));
  } catch (const Error& e) {
    if (!IsOneLine(e.what())) return std::string("a message that is not one line: ") + e.what();
    return std::nullopt;
  }
}

std::optional<std::string> FuzzManifest(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (Problem p = CheckEscaping(bytes)) return p;
  ManifestTable table;
  try {
    table = ManifestTable::Parse(bytes, "m.tsv");
  } catch (const Error& e) {
    if (!IsOneLine(e.what()))
      return "the reader's message is not one line: " + TextForMessage(e.what());
    return std::nullopt;
  }
  for (const ManifestCells& row : table.Rows()) {
    if (row.size() != ManifestWidth()) return "a row of another width";
    for (const std::string& cell : row)
      if (cell.find_first_of("\t\n") != std::string::npos)
        return "a cell holds a tab or line break";
  }
  return CheckMerge(std::move(table), bytes);
}

}  // namespace trivox::robustness
