// Writing an output by what its path names: a file replaced atomically (through the target of
// a link), or a device, FIFO or socket written in place.

#include "audio_io/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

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
int OpenInPlace(const std::string& path, const struct stat& info) {
  return S_ISSOCK(info.st_mode) ? ConnectToSocket(path) : open(path.c_str(), O_WRONLY | O_CLOEXEC);
}

}  // namespace

OutputStream OutputStream::ToPath(const std::string& path) {
  OutputStream out;
  struct stat info;
  std::optional<mode_t> kept_mode;
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return out.Failed(EISDIR);
    if (!S_ISREG(info.st_mode)) {
      const int fd = OpenInPlace(path, info);
      return fd < 0 ? out.Failed(errno) : ToOwnedDescriptor(fd);
    }
    // A file that may not be opened for writing may not be replaced by a rename either.
    if (access(path.c_str(), W_OK) != 0) return out.Failed(errno);
    kept_mode = info.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
  }
  const std::optional<std::string> target = FollowSymlinks(path);
  if (!target) return out.Failed(ELOOP);
  // A file that is replaced keeps its permission bits; a new one has those of any new file.
  const int fd = CreateTemporaryFile(*target, out.temp_path_);
  if (fd < 0) return out.Failed(errno);
  out.target_ = *target;
  out.status_ = OutputWriteStatus::kWriteFailed;
  if (kept_mode && fchmod(fd, *kept_mode) != 0) {
    out.error_ = errno;
    close(fd);
    std::remove(out.temp_path_.c_str());
    out.temp_path_.clear();
    return out;
  }
  out.stream_ = fdopen(fd, "wb");
  if (out.stream_ == nullptr) {
    out.error_ = errno;
    close(fd);
    std::remove(out.temp_path_.c_str());
    out.temp_path_.clear();
    return out;
  }
  out.status_ = OutputWriteStatus::kWritten;
  return out;
}

OutputStream OutputStream::ToOwnedDescriptor(int fd) {
  OutputStream out;
  out.stream_ = fdopen(fd, "wb");
  if (out.stream_ == nullptr) {
    out.error_ = errno;
    close(fd);
    out.status_ = OutputWriteStatus::kWriteFailed;
    return out;
  }
  out.status_ = OutputWriteStatus::kWritten;
  return out;
}

OutputStream OutputStream::ToDescriptor(int fd) {
  const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return OutputStream().Failed(errno);
  return ToOwnedDescriptor(own);
}

OutputStream::OutputStream(OutputStream&& other) noexcept
    : stream_(std::exchange(other.stream_, nullptr)),
      temp_path_(std::exchange(other.temp_path_, {})),
      target_(std::move(other.target_)),
      status_(other.status_),
      error_(other.error_) {}

OutputStream& OutputStream::operator=(OutputStream&& other) noexcept {
  if (this != &other) {
    Discard();
    stream_ = std::exchange(other.stream_, nullptr);
    temp_path_ = std::exchange(other.temp_path_, {});
    target_ = std::move(other.target_);
    status_ = other.status_;
    error_ = other.error_;
  }
  return *this;
}

OutputStream OutputStream::Failed(int error) {
  status_ = OutputWriteStatus::kOpenFailed;
  error_ = error;
  return std::move(*this);
}

void OutputStream::NoteWriteFailure() {
  if (status_ == OutputWriteStatus::kWritten && error_ == 0) error_ = errno;
  status_ = OutputWriteStatus::kWriteFailed;
}

OutputStream::~OutputStream() { Discard(); }

void OutputStream::Discard() {
  if (stream_ != nullptr) {
    const SigpipeBlock sigpipe_block;
    std::fclose(stream_);
    stream_ = nullptr;
    status_ = OutputWriteStatus::kWriteFailed;  // what was written is not the whole output
  }
  if (!temp_path_.empty()) std::remove(temp_path_.c_str());
  temp_path_.clear();
}

bool OutputStream::Write(const void* bytes, std::size_t count) {
  if (status_ != OutputWriteStatus::kWritten || stream_ == nullptr) return false;
  const SigpipeBlock sigpipe_block;
  errno = 0;
  if (std::fwrite(bytes, 1, count, stream_) != count) NoteWriteFailure();
  return status_ == OutputWriteStatus::kWritten;
}

bool OutputStream::Write(const OutputContentWriter& write) {
  if (status_ != OutputWriteStatus::kWritten || stream_ == nullptr) return false;
  const SigpipeBlock sigpipe_block;
  errno = 0;
  if (!write(stream_)) NoteWriteFailure();
  return status_ == OutputWriteStatus::kWritten;
}

OutputWriteStatus OutputStream::Commit() {
  if (stream_ != nullptr) {
    const SigpipeBlock sigpipe_block;
    errno = 0;
    const bool flushed = std::fflush(stream_) == 0;
    if (!flushed) NoteWriteFailure();
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed) NoteWriteFailure();
  }
  if (!temp_path_.empty() && status_ == OutputWriteStatus::kWritten) {
    if (std::rename(temp_path_.c_str(), target_.c_str()) == 0) {
      temp_path_.clear();
    } else {
      NoteWriteFailure();
    }
  }
  Discard();
  return status_;
}

OutputWriteStatus WriteOutputToPath(const std::string& path, const OutputContentWriter& write,
                                    int* error) {
  OutputStream out = OutputStream::ToPath(path);
  out.Write(write);
  const OutputWriteStatus status = out.Commit();
  if (error != nullptr) *error = out.error();
  return status;
}

OutputWriteStatus WriteOutputToDescriptor(int fd, const OutputContentWriter& write, int* error) {
  OutputStream out = OutputStream::ToDescriptor(fd);
  out.Write(write);
  const OutputWriteStatus status = out.Commit();
  if (error != nullptr) *error = out.error();
  return status;
}

std::string DescribeOutputFailure(const std::string& path, OutputWriteStatus status, int error) {
  const std::string what = status == OutputWriteStatus::kOpenFailed
                               ? "cannot be created"
                               : "could not be written in full";
  if (error == 0) return what;
  if (status == OutputWriteStatus::kOpenFailed && error == ENOENT) {
    const std::string folder = FolderOf(path);
    struct stat info;
    if (stat(folder.c_str(), &info) != 0)
      return what + " (the folder " + folder + " does not exist)";
  }
  return what + " (" + std::strerror(error) + ")";
}

}  // namespace trivox
