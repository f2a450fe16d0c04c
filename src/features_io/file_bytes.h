#pragma once
// Whole-file reads and writes for the feature files.

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include "trivox/trivox.h"

namespace trivox {

// A file that cannot be opened or read; its message names the path.
class FileReadError : public Error {
 public:
  using Error::Error;
};

// A regular file opened for reading, with its size in bytes. Anything else that a path can name
// (a FIFO, a device, a socket, a folder) is refused when opened, without blocking on a FIFO that
// has no writer, so that a reader never waits forever or reads an endless device. Move-only; the
// file is closed by the destructor.
class RegularFile {
 public:
  // Throws FileReadError "<path>: no such file", "<path>: cannot be read (...)" or
  // "<path>: is not a regular file".
  explicit RegularFile(const std::string& path);
  ~RegularFile();
  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;

  // Size in bytes when opened.
  std::size_t size() const { return size_; }

  // The next count bytes. Throws FileReadError "<path>: cannot be read (...)" when the file
  // ends before them or a read fails.
  std::string Read(std::size_t count);

  // count bytes from offset into out, leaving the position of Read where it was. Throws
  // FileReadError as Read does. Safe from several threads at once.
  void ReadAt(std::size_t offset, std::size_t count, char* out) const;

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t size_ = 0;
};

// The bytes of the regular file at path (see RegularFile). A file larger than max_bytes is
// refused before it is read: "<path>: is N bytes, more than the M such a file may have".
std::string ReadFileBytes(const std::string& path,
                          std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Creates path with the bytes. Throws trivox::Error "<path>: ..." on any failure.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// The text with every control byte (below 0x20, and 0x7F) written as \xNN, so that a message
// quoting the contents of a file stays on one line.
std::string TextForMessage(std::string_view text);

// The same escaping, with the backslash itself escaped too when escape_backslash is set, so that
// the escaped text can be read back unambiguously.
std::string EscapeControlBytes(std::string_view text, bool escape_backslash);

}  // namespace trivox
