#pragma once
// Outputs are written under a temporary name beside their final path and renamed into place when
// complete. Every such name starts with one prefix, so that a file or folder left behind by a
// killed process is recognisable, and so that the programs skip it when they scan folders for
// inputs.

#include <string_view>

namespace trivox {

inline constexpr std::string_view kTemporaryNamePrefix = ".trivox-tmp-";

// True for a file or folder name (the last path component, not a whole path) that starts with
// kTemporaryNamePrefix.
inline bool IsTemporaryName(std::string_view file_name) {
  return file_name.substr(0, kTemporaryNamePrefix.size()) == kTemporaryNamePrefix;
}

}  // namespace trivox
