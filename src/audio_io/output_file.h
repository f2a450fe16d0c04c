#pragma once
// Writing an output file by what its path names, for every format the programs write:
// - a regular file or nothing: the content is written in the path's folder under a temporary name
//   (see core/temporary_name.h) and renamed over the path only when all of it was written and
//   closed, so a failure never leaves a half-written file and never destroys an existing one. A
//   replaced file keeps its permission bits.
// - a symbolic link (or a chain of them): the same for the file the link names, so the link
//   stays; a link to nothing creates its target.
// - a character device, a FIFO or a socket: written to directly (a FIFO waits for its reader),
//   every write checked; a reader that goes away is a write failure, not a signal.
//
// An output is written either whole (WriteOutputToPath) or in pieces (OutputStream): opened by
// these rules, written chunk by chunk, and committed at the end; an output that is not committed
// leaves no temporary file behind and a replaced file as it was.
//
// Thread safety: the functions keep no state; a write blocks SIGPIPE for the calling thread only.
// An OutputStream is used by one thread at a time.

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace trivox {

enum class OutputWriteStatus {
  kWritten,
  kOpenFailed,   // the output (or its temporary file) could not be created or opened
  kWriteFailed,  // a write, the close or the final rename failed; a replaced file is intact
};

// Writes the content to the stream it is given and returns false when any write failed; the
// stream is flushed and closed by the caller of the writer.
using OutputContentWriter = std::function<bool(std::FILE* stream)>;

// An output being written: a temporary file renamed over its target by Commit, or a device, FIFO
// or socket written in place. Move-only; destroying an uncommitted stream closes it and removes
// its temporary file, so an interrupted output never replaces the old file.
class OutputStream {
 public:
  // Opens path by the rules above; status() tells whether that worked (kOpenFailed when path
  // names a folder or an existing file that may not be written, when the temporary file cannot
  // be created, or when the device, FIFO or socket cannot be opened).
  static OutputStream ToPath(const std::string& path);
  // Writes to a copy of the open descriptor fd (standard output for an output named "-"), with
  // the checks of a device above; fd itself stays open.
  static OutputStream ToDescriptor(int fd);

  OutputStream(OutputStream&& other) noexcept;
  OutputStream& operator=(OutputStream&& other) noexcept;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;
  ~OutputStream();

  // kWritten while the output is open and every write so far succeeded; kOpenFailed or
  // kWriteFailed once something failed.
  OutputWriteStatus status() const { return status_; }
  // The system's error number of the first failure (ENOSPC, EFBIG, EACCES, ...), 0 when none
  // was reported.
  int error() const { return error_; }

  // Appends count bytes; false (and status() kWriteFailed) when the write fails or an earlier
  // step failed. Nothing is written after a failure.
  bool Write(const void* bytes, std::size_t count);
  // Runs the writer on the open stream; false as for Write when it reports a failure.
  bool Write(const OutputContentWriter& write);

  // Flushes and closes the output and, for a file, renames the temporary file over its target.
  // Returns the final status; a failed commit removes the temporary file.
  OutputWriteStatus Commit();

  // Closes the output without committing it: a temporary file is removed and a replaced file
  // stays as it was. The destructor does this for a stream that was not committed.
  void Discard();

 private:
  OutputStream() = default;
  static OutputStream ToOwnedDescriptor(int fd);
  OutputStream Failed(int error);  // this stream, not opened, for the system's error
  void NoteWriteFailure();         // a write failed: keeps the first errno

  std::FILE* stream_ = nullptr;
  std::string temp_path_;  // empty for an output written in place
  std::string target_;
  OutputWriteStatus status_ = OutputWriteStatus::kOpenFailed;
  int error_ = 0;
};

// Writes the content to path by the rules above. kOpenFailed when path names a folder or an
// existing file that may not be written, when the temporary file cannot be created, or when the
// device, FIFO or socket cannot be opened. error, when given, receives the system's error number of
// the first failure (0 when none).
OutputWriteStatus WriteOutputToPath(const std::string& path, const OutputContentWriter& write,
                                    int* error = nullptr);

// Writes the content to a copy of the open descriptor fd (standard output for an output named
// "-"), with the checks of a device above; fd itself stays open.
OutputWriteStatus WriteOutputToDescriptor(int fd, const OutputContentWriter& write,
                                          int* error = nullptr);

// What went wrong with the output at path, for a message after "<path>: ": "cannot be created"
// or "could not be written in full", with the system's reason in parentheses ("(No space left on
// device)"; "(the folder a/b does not exist)" for a missing folder), none when error is 0.
std::string DescribeOutputFailure(const std::string& path, OutputWriteStatus status, int error);

}  // namespace trivox
