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
// Thread safety: the functions keep no state; a write blocks SIGPIPE for the calling thread only.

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

// Writes the content to path by the rules above. kOpenFailed when path names a folder or an
// existing file that may not be written, when the temporary file cannot be created, or when the
// device, FIFO or socket cannot be opened.
OutputWriteStatus WriteOutputToPath(const std::string& path, const OutputContentWriter& write);

// Writes the content to a copy of the open descriptor fd (standard output for an output named
// "-"), with the checks of a device above; fd itself stays open.
OutputWriteStatus WriteOutputToDescriptor(int fd, const OutputContentWriter& write);

}  // namespace trivox
