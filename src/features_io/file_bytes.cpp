// Whole-file reads and writes with errors that name the file.

#include "features_io/file_bytes.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "trivox/trivox.h"

namespace trivox {

std::string ReadFileBytes(const std::string& path) {
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  if (stream == nullptr) {
    if (errno == ENOENT) throw Error(path + ": no such file");
    throw Error(path + ": cannot be read (" + std::strerror(errno) + ")");
  }
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) bytes.append(buffer, got);
  const bool failed = std::ferror(stream) != 0;
  std::fclose(stream);
  if (failed) throw Error(path + ": cannot be read (a read failed; is it a folder?)");
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw Error(path + ": cannot be created (" + std::strerror(errno) + ")");
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  const bool closed = std::fclose(stream) == 0;
  if (!written || !closed) throw Error(path + ": could not be written in full");
}

std::string TextForMessage(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[5];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace trivox
