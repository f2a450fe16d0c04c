#pragma once
// Outputs are written under a temporary name beside their final path and renamed into place when
// complete. Every such name starts with one prefix, so that a file or folder left behind by a
// killed process is recognisable, and so that the programs skip it when they scan folders for
// inputs. After the prefix comes a mark of the final name the temporary is for, so that the
// temporaries of one output can be told from those of the others in its folder (a batch run
// removes those its own outputs' killed workers, or earlier killed runs, left behind).

#include <cstdint>
#include <string>
#include <string_view>

namespace trivox {

inline constexpr std::string_view kTemporaryNamePrefix = ".trivox-tmp-";

// True for a file or folder name (the last path component, not a whole path) that starts with
// kTemporaryNamePrefix.
inline bool IsTemporaryName(std::string_view file_name) {
  return file_name.substr(0, kTemporaryNamePrefix.size()) == kTemporaryNamePrefix;
}

// The start of every temporary name for the final file or folder name final_name (the last path
// component): kTemporaryNamePrefix, six letters and digits from a 64-bit FNV-1a hash of the name,
// and '-'. Two names share a mark with a chance of about 1 in 5.7e10.
inline std::string TemporaryNamePrefixFor(std::string_view final_name) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : final_name) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  std::string prefix(kTemporaryNamePrefix);
  for (int i = 0; i < 6; ++i) {
    prefix += kLetters[hash % 62];
    hash /= 62;
  }
  return prefix + "-";
}

}  // namespace trivox
