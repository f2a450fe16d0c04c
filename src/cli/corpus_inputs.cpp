// Collecting the inputs of a batch run, naming their outputs, and selecting a shard.

#include "cli/corpus_inputs.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>

#include "core/temporary_name.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 15> kAudioExtensions = {
    ".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".au", ".snd",
    ".caf", ".w64",  ".rf64", ".ogg", ".oga",  ".opus", ".mp3"};

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The path made absolute and lexically normal, without a trailing separator.
fs::path Canonical(const std::string& path) {
  fs::path p = fs::absolute(fs::path(path)).lexically_normal();
  if (!p.has_filename() && p.has_parent_path()) p = p.parent_path();
  return p;
}

fs::path CommonFolder(const std::vector<fs::path>& paths) {
  fs::path common = paths.front().parent_path();
  for (const fs::path& p : paths) {
    const fs::path parent = p.parent_path();
    fs::path shared;
    auto a = common.begin(), b = parent.begin();
    for (; a != common.end() && b != parent.end() && *a == *b; ++a, ++b) shared /= *a;
    common = shared;
  }
  return common;
}

std::string OutputName(fs::path relative, InputKind kind) {
  if (kind == InputKind::kAudioFile) relative.replace_extension();
  return relative.generic_string();
}

// The items of the paths named directly, relative to the deepest folder holding all of them.
void AddNamedItems(const std::vector<std::string>& named, InputKind kind,
                   std::vector<CorpusItem>& items) {
  if (named.empty()) return;
  std::vector<fs::path> absolute;
  for (const std::string& p : named) absolute.push_back(Canonical(p));
  const fs::path root = CommonFolder(absolute);
  for (std::size_t i = 0; i < named.size(); ++i)
    items.push_back({named[i], OutputName(absolute[i].lexically_relative(root), kind), ""});
}

// The items found in the folder root, each named by its path relative to root.
void AddFolderItems(const std::string& root, InputKind kind, std::vector<CorpusItem>& items) {
  std::error_code ec;
  auto it =
      fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (IsTemporaryName(path.filename().string())) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code type_ec;
    const bool is_folder = it->is_directory(type_ec);
    const bool take = kind == InputKind::kAudioFile ? !is_folder && it->is_regular_file(type_ec) &&
                                                          IsAudioFileName(path.filename().string())
                                                    : is_folder && IsFeatureFolder(path.string());
    if (!take) continue;
    if (is_folder) it.disable_recursion_pending();
    items.push_back({path.string(), OutputName(path.lexically_relative(root), kind), ""});
  }
  if (ec) throw Error(root + ": the folder cannot be searched (" + ec.message() + ")");
}

void SortAndMarkConflicts(std::vector<CorpusItem>& items) {
  std::sort(items.begin(), items.end(),
            [](const CorpusItem& a, const CorpusItem& b) { return a.input < b.input; });
  items.erase(
      std::unique(items.begin(), items.end(),
                  [](const CorpusItem& a, const CorpusItem& b) { return a.input == b.input; }),
      items.end());
  std::map<std::string, std::string> first_with_name;
  for (CorpusItem& item : items) {
    const auto [it, inserted] = first_with_name.emplace(item.relative, item.input);
    if (!inserted) item.conflict = it->second;
  }
}

}  // namespace

bool IsAudioFileName(std::string_view file_name) {
  const std::string ext = Lowercase(fs::path(file_name).extension().string());
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), ext) != kAudioExtensions.end();
}

bool IsFeatureFolder(const std::string& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(dir) / "meta.json", ec);
}

std::vector<std::string> ReadListFile(const std::string& list_path) {
  std::ifstream in(list_path);
  if (!in) throw Error(list_path + ": the list cannot be read");
  std::vector<std::string> paths;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    paths.push_back(line);
  }
  if (in.bad()) throw Error(list_path + ": the list cannot be read in full");
  return paths;
}

std::vector<CorpusItem> CollectCorpusItems(const std::vector<std::string>& paths, InputKind kind) {
  std::vector<CorpusItem> items;
  std::vector<std::string> named;
  for (const std::string& path : paths) {
    std::error_code ec;
    const bool is_folder = fs::is_directory(path, ec);
    if (is_folder && !(kind == InputKind::kFeatureFolder && IsFeatureFolder(path))) {
      AddFolderItems(path, kind, items);
    } else {
      named.push_back(path);
    }
  }
  AddNamedItems(named, kind, items);
  SortAndMarkConflicts(items);
  return items;
}

std::optional<std::string> ParseShard(const std::string& text, Shard& shard) {
  const std::string problem = "--shard \"" + text + "\" is not I/N with 1 <= I <= N";
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return problem;
  const std::string index = text.substr(0, slash), count = text.substr(slash + 1);
  auto all_digits = [](const std::string& s) {
    return !s.empty() && s.size() <= 9 &&
           std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  if (!all_digits(index) || !all_digits(count)) return problem;
  shard.index = std::stoi(index);
  shard.count = std::stoi(count);
  if (shard.index < 1 || shard.index > shard.count) return problem;
  return std::nullopt;
}

std::vector<CorpusItem> SelectShard(const std::vector<CorpusItem>& items, Shard shard) {
  std::vector<CorpusItem> selected;
  for (std::size_t i = static_cast<std::size_t>(shard.index - 1); i < items.size();
       i += static_cast<std::size_t>(shard.count))
    selected.push_back(items[i]);
  return selected;
}

}  // namespace trivox
