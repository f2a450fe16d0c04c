#pragma once
// The manifest of a batch run: a tab-separated table with a header line and one row per input,
// written row by row as the inputs finish, so that a run that is killed keeps the rows it has.
//
//   input  output  status  frames  audio_seconds  processing_seconds  message
//
// status is ok, failed or skipped; frames and seconds are empty when unknown; control bytes in a
// path or message (tabs, line breaks) are written as \xNN so that every row stays one line.

#include <cstdio>
#include <memory>
#include <string>

namespace trivox {

inline constexpr const char* kManifestHeader =
    "input\toutput\tstatus\tframes\taudio_seconds\tprocessing_seconds\tmessage\n";

struct ManifestRow {
  std::string input;
  std::string output;
  std::string status;         // "ok", "failed" or "skipped"
  int frames = -1;            // -1: unknown
  double audio_seconds = -1;  // -1: unknown
  double processing_seconds = -1;
  std::string message;
};

// The row as one line of the table, with its '\n'.
std::string ManifestLine(const ManifestRow& row);

// The manifest file, created (or replaced) with its header line when opened.
// One instance per run; not for concurrent use.
class ManifestWriter {
 public:
  // Throws trivox::Error "<path>: cannot be created (...)".
  explicit ManifestWriter(const std::string& path);

  // Appends the row and flushes it. Throws trivox::Error when the write fails.
  void Write(const ManifestRow& row);

 private:
  struct Closer {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, Closer> stream_;
};

}  // namespace trivox
