// Writing an output by what its path names: a file replaced atomically (through the target of
// a link), or a device, FIFO or socket written in place.

#include "audio_io/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>

#include "core/output_path.h"

namespace trivox {
namespace {

// Holds SIGPIPE blocked for this thread while it writes to a pipe, FIFO or socket, so that a
// reader that has gone makes the write fail with EPIPE, reported as any failed write, instead of
// ending the process. A SIGPIPE raised meanwhile is taken from the pending set before the old
// mask returns.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &old_mask_);
  }
  ~SigpipeBlock() {
    sigset_t pending;
    if (!was_pending_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{0, 0};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t sigpipe_;
  sigset_t old_mask_;
  bool was_pending_ = false;
};

// Writes the whole content to an open descriptor, which it closes.
OutputWriteStatus WriteToDescriptor(int fd, const OutputContentWriter& write) {
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return OutputWriteStatus::kWriteFailed;
  }
  const SigpipeBlock sigpipe_block;
  const bool written = write(stream) && std::fflush(stream) == 0;
  const bool closed = std::fclose(stream) == 0;
  return written && closed ? OutputWriteStatus::kWritten : OutputWriteStatus::kWriteFailed;
}

// A stream connection to the socket at path, or -1.
int ConnectToSocket(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof(address.sun_path)) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A character device, a FIFO or a socket is written to as it is: it cannot be replaced by a file.
OutputWriteStatus WriteInPlace(const std::string& path, const struct stat& info,
                               const OutputContentWriter& write) {
  const int fd =
      S_ISSOCK(info.st_mode) ? ConnectToSocket(path) : open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return OutputWriteStatus::kOpenFailed;
  return WriteToDescriptor(fd, write);
}

// Writes a temporary file in target's folder and renames it over target once it is complete.
// A file that is replaced keeps its permission bits; a new one has those of any new file.
OutputWriteStatus ReplaceAtomically(const std::string& target, std::optional<mode_t> kept_mode,
                                    const OutputContentWriter& write) {
  std::string temp_path;
  const int fd = CreateTemporaryFile(FolderOf(target), temp_path);
  if (fd < 0) return OutputWriteStatus::kOpenFailed;
  if (kept_mode && fchmod(fd, *kept_mode) != 0) {
    close(fd);
    std::remove(temp_path.c_str());
    return OutputWriteStatus::kWriteFailed;
  }
  if (WriteToDescriptor(fd, write) != OutputWriteStatus::kWritten ||
      std::rename(temp_path.c_str(), target.c_str()) != 0) {
    std::remove(temp_path.c_str());
    return OutputWriteStatus::kWriteFailed;
  }
  return OutputWriteStatus::kWritten;
}

}  // namespace

OutputWriteStatus WriteOutputToPath(const std::string& path, const OutputContentWriter& write) {
  struct stat info;
  std::optional<mode_t> kept_mode;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return OutputWriteStatus::kOpenFailed;
    if (!S_ISREG(info.st_mode)) return WriteInPlace(path, info, write);
    // A file that may not be opened for writing may not be replaced by a rename either.
    if (access(path.c_str(), W_OK) != 0) return OutputWriteStatus::kOpenFailed;
    kept_mode = info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  }
  const std::optional<std::string> target = FollowSymlinks(path);
  if (!target) return OutputWriteStatus::kOpenFailed;
  return ReplaceAtomically(*target, kept_mode, write);
}

OutputWriteStatus WriteOutputToDescriptor(int fd, const OutputContentWriter& write) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return OutputWriteStatus::kOpenFailed;
  return WriteToDescriptor(own, write);
}

}  // namespace trivox
