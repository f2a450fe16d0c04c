#pragma once
// The inputs of a batch run: files and folders from the command line and from list files, the
// folders searched recursively, each input with the relative name of its output, the whole list
// sorted, and the shard of a job array taken from it.
//
// Output names: every file named directly (on the command line or in a list) is named by its
// path relative to the deepest folder that holds all of them (a single file by its file name);
// every file found in a folder argument by its path relative to that folder. The extension is
// dropped ("spk1/001.wav" names "spk1/001"). Two inputs with one output name are a conflict: the
// first in the sorted list keeps the name, the others fail. One file named several ways (in/x.wav,
// ./in/x.wav, or through a link to its folder) is one input.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace trivox {

// What a batch program takes: audio files (trivox-analyze) or feature folders (trivox-synth).
enum class InputKind { kAudioFile, kFeatureFolder };

struct CorpusItem {
  std::string input;     // the path to read, as given or as found (its bytes, never cut)
  std::string relative;  // output name relative to the output folder, '/'-separated, no extension;
                         // empty for an input that cannot name an output (a NUL byte in its path)
  std::string conflict;  // when not empty: the input that already has this output name
  std::string problem;   // when not empty: why the input fails before it is read, one line
};

// True for the extensions of audio files that a folder search takes (case-insensitive): .wav
// .wave .flac .aif .aiff .aifc .au .snd .caf .w64 .rf64 .ogg .oga .opus .mp3.
bool IsAudioFileName(std::string_view file_name);

// True for a folder holding a meta.json, which a folder search for feature folders takes.
bool IsFeatureFolder(const std::string& dir);

// The paths of a list's text, one a line. A trailing '\r' is dropped; lines that are empty or
// hold only spaces and tabs, and lines starting with '#', are skipped. Nothing else is trimmed:
// a path is every other byte of its line, leading and trailing spaces and NUL bytes included.
std::vector<std::string> ParseListText(std::string_view text);

// ParseListText of a list file. Throws trivox::Error "<list>: ..." when it cannot be read.
std::vector<std::string> ReadListFile(const std::string& list_path);

// The sorted inputs of the paths (files, folders, and what the list files name). A folder is
// searched recursively (files or folders whose name starts with the temporary-name prefix are
// skipped, and a feature folder is not searched further); a link named as an audio file whose
// target is missing is an input with a problem; a path that does not exist stays in the list, to
// fail when it is read; a path holding a NUL byte is an input with a problem and no output name.
// Paths that name one file (their folders resolved, see ResolvedInputKey) are taken once.
std::vector<CorpusItem> CollectCorpusItems(const std::vector<std::string>& paths, InputKind kind);

// The key under which two spellings of one input are one: the path made absolute, its folder
// with every link followed and "." and ".." taken out, and its last name as it is (so that a
// link to a file stays an input of its own). folder_keys caches the resolved folders.
std::string ResolvedInputKey(const std::string& path,
                             std::map<std::string, std::string>& folder_keys);

// A shard of a job array: index from 1 to count.
struct Shard {
  int index = 1;
  int count = 1;
};

// Parses "I/N" with 1 <= I <= N. Returns the problem for a usage error, nothing on success.
std::optional<std::string> ParseShard(const std::string& text, Shard& shard);

// Every count-th item of the sorted list, starting at the index-th (1-based).
std::vector<CorpusItem> SelectShard(const std::vector<CorpusItem>& items, Shard shard);

}  // namespace trivox
