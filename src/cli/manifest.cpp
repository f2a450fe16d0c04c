// Manifest rows and their file.

#include "cli/manifest.h"

#include <cerrno>
#include <cstring>

#include "features_io/file_bytes.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

std::string Cell(const std::string& text) { return TextForMessage(text); }

std::string Number(double v, const char* format) {
  if (v < 0) return "";
  char text[64];
  std::snprintf(text, sizeof(text), format, v);
  return text;
}

}  // namespace

std::string ManifestLine(const ManifestRow& row) {
  return Cell(row.input) + "\t" + Cell(row.output) + "\t" + row.status + "\t" +
         (row.frames < 0 ? "" : std::to_string(row.frames)) + "\t" +
         Number(row.audio_seconds, "%.6f") + "\t" + Number(row.processing_seconds, "%.3f") + "\t" +
         Cell(row.message) + "\n";
}

ManifestWriter::ManifestWriter(const std::string& path)
    : path_(path), stream_(std::fopen(path.c_str(), "w")) {
  if (!stream_) throw Error(path + ": cannot be created (" + std::strerror(errno) + ")");
  if (std::fputs(kManifestHeader, stream_.get()) < 0 || std::fflush(stream_.get()) != 0)
    throw Error(path + ": cannot be written");
}

void ManifestWriter::Write(const ManifestRow& row) {
  const std::string line = ManifestLine(row);
  if (std::fputs(line.c_str(), stream_.get()) < 0 || std::fflush(stream_.get()) != 0)
    throw Error(path_ + ": cannot be written");
}

}  // namespace trivox
