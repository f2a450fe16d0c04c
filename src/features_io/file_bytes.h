#pragma once
// Whole-file reads and writes for the feature files.

#include <string>

namespace trivox {

// The bytes of path. Throws trivox::Error "<path>: no such file" or "<path>: cannot be read (...)".
std::string ReadFileBytes(const std::string& path);

// Creates path with the bytes. Throws trivox::Error "<path>: ..." on any failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);

}  // namespace trivox
