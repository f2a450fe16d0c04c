// Replays every input kept in fuzz/regressions/<target>/ (each broke a target once) and the
// reader's seed corpus through the same entries that the fuzz programs call, so that a fault
// found by fuzzing stays fixed in every build of the suite, sanitizer builds included.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "robustness/fuzz_entries.h"

namespace trivox::robustness {
namespace {

namespace fs = std::filesystem;

using Entry = std::optional<std::string> (*)(const uint8_t*, size_t);

std::vector<fs::path> InputsIn(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!fs::is_directory(folder)) return files;
  for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file() && e.path().extension() != ".md") files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Runs every file of the folder through the entry; returns how many ran.
int ReplayFolder(const fs::path& folder, Entry entry) {
  int count = 0;
  for (const fs::path& file : InputsIn(folder)) {
    SCOPED_TRACE(file.string());
    const std::vector<uint8_t> bytes = ReadBytes(file);
    const std::optional<std::string> problem = entry(bytes.data(), bytes.size());
    EXPECT_FALSE(problem.has_value()) << problem.value_or("");
    ++count;
  }
  return count;
}

const fs::path kFuzzDir = fs::path(TRIVOX_SOURCE_DIR) / "fuzz";

TEST(FuzzReplay, WaveReaderRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "wav_reader", FuzzWaveReader);
}

TEST(FuzzReplay, AnalysisSynthesisRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "analysis_synthesis", FuzzAnalysisSynthesis);
}

TEST(FuzzReplay, FeatureFolderRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "feature_folder", FuzzFeatureFolder);
}

TEST(FuzzReplay, ListReaderRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "list_reader", FuzzListReader);
}

TEST(FuzzReplay, ManifestRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "manifest", FuzzManifest);
}

// The batch readers' seeds: lists and manifests of every kind the programs meet.
TEST(FuzzReplay, ListReaderAndManifestSeedCorpora) {
  EXPECT_GT(ReplayFolder(kFuzzDir / "corpus" / "list_reader", FuzzListReader), 5);
  EXPECT_GT(ReplayFolder(kFuzzDir / "corpus" / "manifest", FuzzManifest), 5);
}

TEST(FuzzReplay, SoundFileReaderRegressions) {
  ReplayFolder(kFuzzDir / "regressions" / "sound_file_reader", FuzzSoundFileReader);
}

// WAV layouts the WAV reader refuses, AIFF and FLAC of known, unknown and claimed lengths.
TEST(FuzzReplay, SoundFileReaderSeedCorpus) {
  EXPECT_GT(ReplayFolder(kFuzzDir / "corpus" / "sound_file_reader", FuzzSoundFileReader), 10);
}

// The reader's seeds are small and fast; they hold one file of every reader failure.
TEST(FuzzReplay, WaveReaderSeedCorpus) {
  EXPECT_GT(ReplayFolder(kFuzzDir / "corpus" / "wav_reader", FuzzWaveReader), 20);
}

// Small folders: valid ones of every accepted encoding and malformed ones.
TEST(FuzzReplay, FeatureFolderSeedCorpus) {
  EXPECT_GT(ReplayFolder(kFuzzDir / "corpus" / "feature_folder", FuzzFeatureFolder), 8);
}

}  // namespace
}  // namespace trivox::robustness
