// Collecting the inputs of a batch run, naming their outputs, and selecting a shard.

#include "cli/corpus_inputs.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include "cli/number_text.h"
#include "core/temporary_name.h"
#include "features_io/file_bytes.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// The most shards a corpus is split into: the shard numbers are ints.
constexpr long long kMaxShardCount = 999999999;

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
    items.push_back({named[i], OutputName(absolute[i].lexically_relative(root), kind), "", ""});
}

// Why a link found in a folder search, named as an audio file, gives no file to read; empty when
// it leads to one (or to a folder, which the search does not take).
std::string DanglingLinkProblem(const fs::directory_entry& entry) {
  std::error_code ec;
  if (!entry.is_symlink(ec)) return "";
  struct stat info;
  if (stat(entry.path().c_str(), &info) == 0) return "";
  return entry.path().string() + ": the link leads to no file (" + std::strerror(errno) + ")";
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
    const bool audio =
        kind == InputKind::kAudioFile && !is_folder && IsAudioFileName(path.filename().string());
    std::string problem = audio ? DanglingLinkProblem(*it) : "";
    const bool take = kind == InputKind::kAudioFile
                          ? audio && (!problem.empty() || it->is_regular_file(type_ec))
                          : is_folder && IsFeatureFolder(path.string());
    if (!take) continue;
    if (is_folder) it.disable_recursion_pending();
    items.push_back(
        {path.string(), OutputName(path.lexically_relative(root), kind), "", std::move(problem)});
  }
  if (ec) throw Error(root + ": the folder cannot be searched (" + ec.message() + ")");
}

bool InputOrder(const CorpusItem& a, const CorpusItem& b) {
  return std::tie(a.input, a.relative) < std::tie(b.input, b.relative);
}

// The items found in folder searches, each file once: of the spellings of one file (two folder
// arguments that name one folder), the first in sorted order. Their keys go into taken.
std::vector<CorpusItem> OncePerFile(std::vector<CorpusItem> found, std::set<std::string>& taken,
                                    std::map<std::string, std::string>& folder_keys) {
  std::sort(found.begin(), found.end(), InputOrder);
  std::vector<CorpusItem> once;
  for (CorpusItem& item : found)
    if (taken.insert(ResolvedInputKey(item.input, folder_keys)).second)
      once.push_back(std::move(item));
  return once;
}

// The paths named directly that name a file no folder search found and no earlier path in
// sorted order named.
std::vector<std::string> NewNamedPaths(std::vector<std::string> named, std::set<std::string>& taken,
                                       std::map<std::string, std::string>& folder_keys) {
  std::sort(named.begin(), named.end());
  std::vector<std::string> kept;
  for (std::string& path : named)
    if (taken.insert(ResolvedInputKey(path, folder_keys)).second) kept.push_back(std::move(path));
  return kept;
}

// Sorts the items by input and marks the later of two inputs with one output name.
void SortAndMarkConflicts(std::vector<CorpusItem>& items) {
  std::sort(items.begin(), items.end(), InputOrder);
  std::map<std::string, std::string> first_with_name;
  for (CorpusItem& item : items) {
    if (item.relative.empty()) continue;
    const auto [it, inserted] = first_with_name.emplace(item.relative, item.input);
    if (!inserted) item.conflict = it->second;
  }
}

bool IsBlank(std::string_view line) {
  return line.find_first_not_of(" \t") == std::string_view::npos;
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

std::vector<std::string> ParseListText(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsBlank(line) || line[0] == '#') continue;
    paths.emplace_back(line);
  }
  return paths;
}

std::vector<std::string> ReadListFile(const std::string& list_path) {
  std::error_code ec;
  if (fs::is_directory(list_path, ec)) throw Error(list_path + ": is a folder, not a list file");
  std::ifstream in(list_path, std::ios::binary);
  if (!in) throw Error(list_path + ": the list cannot be read");
  // istream::read turns a failed read (EIO, EISDIR) into badbit; the stream buffer's own
  // iterators would let the library's exception escape instead.
  std::string text;
  char chunk[65536];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) text.append(chunk, in.gcount());
  if (in.bad()) throw Error(list_path + ": the list cannot be read in full");
  return ParseListText(text);
}

std::string ResolvedInputKey(const std::string& path,
                             std::map<std::string, std::string>& folder_keys) {
  const fs::path p = Canonical(path);
  const std::string folder = p.parent_path().string();
  auto it = folder_keys.find(folder);
  if (it == folder_keys.end()) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(folder, ec);
    if (ec) resolved = folder;
    it = folder_keys.emplace(folder, resolved.string()).first;
  }
  return p.has_filename() ? (fs::path(it->second) / p.filename()).string() : it->second;
}

std::vector<CorpusItem> CollectCorpusItems(const std::vector<std::string>& paths, InputKind kind) {
  std::vector<CorpusItem> found, refused;
  std::vector<std::string> named;
  for (const std::string& path : paths) {
    if (path.find('\0') != std::string::npos) {
      const std::string problem =
          TextForMessage(path) + ": the path holds a NUL byte, which no file name can";
      if (std::none_of(refused.begin(), refused.end(),
                       [&](const CorpusItem& item) { return item.input == path; }))
        refused.push_back({path, "", "", problem});
      continue;
    }
    std::error_code ec;
    const bool is_folder = fs::is_directory(path, ec);
    if (is_folder && !(kind == InputKind::kFeatureFolder && IsFeatureFolder(path))) {
      AddFolderItems(path, kind, found);
    } else {
      named.push_back(path);
    }
  }
  std::set<std::string> taken;
  std::map<std::string, std::string> folder_keys;
  std::vector<CorpusItem> items = OncePerFile(std::move(found), taken, folder_keys);
  AddNamedItems(NewNamedPaths(std::move(named), taken, folder_keys), kind, items);
  items.insert(items.end(), refused.begin(), refused.end());
  SortAndMarkConflicts(items);
  return items;
}

std::optional<std::string> ParseShard(const std::string& text, Shard& shard) {
  const std::string problem = "--shard \"" + text + "\" is not I/N with 1 <= I <= N";
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos) return problem;
  const std::string index = text.substr(0, slash), count = text.substr(slash + 1);
  const std::optional<long long> i = ParseCountText(index), n = ParseCountText(count);
  if (!i || !n || *i < 1 || *i > *n || *n > kMaxShardCount) return problem;
  shard.index = static_cast<int>(*i);
  shard.count = static_cast<int>(*n);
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
