#pragma once
// Whole-file reads and writes for the feature files.

#include <string>
#include <string_view>

namespace trivox {

// The bytes of path. Throws trivox::Error "<path>: no such file" or "<path>: cannot be read (...)".
std::string ReadFileBytes(const std::string& path);

// Creates path with the bytes. Throws trivox::Error "<path>: ..." on any failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The text with every control byte (below 0x20, and 0x7F) written as \xNN, so that a message
// quoting the contents of a file stays on one line.
std::string TextForMessage(std::string_view text);

}  // namespace trivox
