// Whole-file reads and writes with errors that name the file.

#include "features_io/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "trivox/trivox.h"

namespace trivox {

// Reads regular files through an owned descriptor, writes whole byte strings, and escapes control
// bytes in text. A RegularFile opens its path and records the size once, at construction; Read
// then takes bytes from the descriptor's current position, while ReadAt takes them from a given
// offset. ReadFileBytes joins these steps under a size limit. Read failures throw FileReadError;
// an oversized file or a failed write throws Error.
RegularFile::RegularFile(const std::string& path) : path_(path) {
  // O_NONBLOCK keeps the open from waiting for the writer of a FIFO; it changes nothing for a
  // regular file.
  fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    if (errno == ENOENT) throw FileReadError(path + ": no such file");
    throw FileReadError(path + ": cannot be read (" + std::strerror(errno) + ")");
  }
  struct stat info;
  // A directory can be opened read-only too, so the type is checked here. The descriptor is closed
  // by hand because the destructor does not run when a constructor throws.
  if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd_);
    fd_ = -1;
    throw FileReadError(path + ": is not a regular file");
  }
  size_ = static_cast<std::size_t>(info.st_size);
}

RegularFile::~RegularFile() {
  if (fd_ >= 0) close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor now owned here.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
  }
  return *this;
}

// Loops because read may return fewer bytes than asked. Each call moves the file position, so a
// second call continues where the first stopped.
std::string RegularFile::Read(std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = read(fd_, bytes.data() + done, count - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path_ + ": cannot be read (" + std::strerror(errno) + ")");
    if (got == 0) throw FileReadError(path_ + ": cannot be read (it ended early; was it changed?)");
    done += static_cast<std::size_t>(got);
  }
  return bytes;
}

// pread leaves the file position alone, so these calls do not disturb Read or each other.
void RegularFile::ReadAt(std::size_t offset, std::size_t count, char* out) const {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileReadError(path_ + ": cannot be read (" + std::strerror(errno) + ")");
    if (got == 0) throw FileReadError(path_ + ": cannot be read (it ended early; was it changed?)");
    done += static_cast<std::size_t>(got);
  }
}

std::string ReadFileBytes(const std::string& path, std::size_t max_bytes) {
  RegularFile file(path);
  // Checked before Read allocates a buffer of the file's size.
  if (file.size() > max_bytes)
    throw Error(path + ": is " + std::to_string(file.size()) + " bytes, more than the " +
                std::to_string(max_bytes) + " such a file may have");
  return file.Read(file.size());
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw Error(path + ": cannot be created (" + std::strerror(errno) + ")");
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  // Saved before fclose, which can overwrite errno; the first failure is the one reported.
  const int write_error = errno;
  const bool closed = std::fclose(stream) == 0;
  const int error = write_error != 0 ? write_error : errno;
  if (!written || !closed)
    throw Error(path + ": could not be written in full" +
                (error != 0 ? std::string(" (") + std::strerror(error) + ")" : std::string()));
}

std::string TextForMessage(std::string_view text) { return EscapeControlBytes(text, false); }

std::string EscapeControlBytes(std::string_view text, bool escape_backslash) {
  std::string out;
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the test below 0x20; as
    // unsigned they are copied unchanged, which keeps UTF-8 intact.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || (escape_backslash && c == '\\')) {
      // Four characters and the terminator: a newline becomes \x0A.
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
