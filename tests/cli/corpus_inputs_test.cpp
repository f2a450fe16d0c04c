// The inputs of a batch run: folder searches, output names, conflicts, list files and shards; the
// manifest's rows and the progress line's text.

#include "cli/corpus_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "cli/manifest.h"
#include "cli/progress.h"
#include "common/scratch_folder.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

class CorpusInputs : public ::testing::Test {
 protected:
  void Touch(const std::string& relative) const {
    fs::create_directories((dir_ / relative).parent_path());
    std::ofstream(dir_ / relative) << "x";
  }
  std::string P(const std::string& relative) const { return (dir_ / relative).string(); }

  testing::ScratchFolder scratch_{"trivox_inputs"};
  fs::path dir_ = scratch_.path();
};

// (input relative to the test folder, output name, conflict relative to the test folder)
using Named = std::vector<std::vector<std::string>>;

Named Describe(const std::vector<CorpusItem>& items, const fs::path& dir) {
  Named named;
  for (const CorpusItem& item : items)
    named.push_back(
        {fs::path(item.input).lexically_relative(dir).string(), item.relative,
         item.conflict.empty() ? "" : fs::path(item.conflict).lexically_relative(dir).string()});
  return named;
}

TEST_F(CorpusInputs, FolderSearchTakesAudioFilesAndSkipsTemporaryNames) {
  for (const char* name :
       {"c/spk1/a.wav", "c/spk1/b.FLAC", "c/spk2/a.wav", "c/spk2/deep/x.aiff", "c/readme.txt",
        "c/spk1/.trivox-tmp-a.wav-1-0", "c/.trivox-tmp-spk3/z.wav", "c/spk2/noext"})
    Touch(name);
  const std::vector<CorpusItem> items = CollectCorpusItems({P("c")}, InputKind::kAudioFile);
  EXPECT_EQ(Describe(items, dir_), (Named{{"c/spk1/a.wav", "spk1/a", ""},
                                          {"c/spk1/b.FLAC", "spk1/b", ""},
                                          {"c/spk2/a.wav", "spk2/a", ""},
                                          {"c/spk2/deep/x.aiff", "spk2/deep/x", ""}}));
}

TEST_F(CorpusInputs, NamedFilesAreRelativeToTheirDeepestCommonFolder) {
  Touch("c/spk1/a.wav");
  Touch("c/spk2/a.wav");
  Touch("c/spk2/b.flac");
  Touch("c/spk2/b.wav");
  std::ofstream(dir_ / "list.txt") << "# corpus\n"
                                   << P("c/spk2/a.wav") << "\r\n\n"
                                   << P("c/spk2/b.flac") << "\n"
                                   << P("c/spk2/b.wav") << "\n";
  std::vector<std::string> paths = {P("c/spk1/a.wav"), P("c/spk1/a.wav")};
  for (const std::string& p : ReadListFile(P("list.txt"))) paths.push_back(p);
  const std::vector<CorpusItem> items = CollectCorpusItems(paths, InputKind::kAudioFile);
  // The same path twice is one input; two files with one name without extension conflict, and
  // the first in sorted order keeps the name.
  EXPECT_EQ(Describe(items, dir_), (Named{{"c/spk1/a.wav", "spk1/a", ""},
                                          {"c/spk2/a.wav", "spk2/a", ""},
                                          {"c/spk2/b.flac", "spk2/b", ""},
                                          {"c/spk2/b.wav", "spk2/b", "c/spk2/b.flac"}}));
  // One file alone is named by its file name; a missing file stays, to fail when read.
  EXPECT_EQ(Describe(CollectCorpusItems({P("c/spk2/b.wav")}, InputKind::kAudioFile), dir_),
            (Named{{"c/spk2/b.wav", "b", ""}}));
  EXPECT_EQ(Describe(CollectCorpusItems({P("missing.wav")}, InputKind::kAudioFile), dir_),
            (Named{{"missing.wav", "missing", ""}}));
  EXPECT_THROW(ReadListFile(P("no-list.txt")), Error);
}

TEST_F(CorpusInputs, FeatureFolderSearchStopsAtEachFeatureFolder) {
  for (const char* name : {"f/spk1/a/meta.json", "f/spk1/a/inner/meta.json", "f/spk2/b.c/meta.json",
                           "f/spk2/notes/readme.txt", "f/.trivox-tmp-x/meta.json"})
    Touch(name);
  EXPECT_EQ(Describe(CollectCorpusItems({P("f")}, InputKind::kFeatureFolder), dir_),
            (Named{{"f/spk1/a", "spk1/a", ""}, {"f/spk2/b.c", "spk2/b.c", ""}}));
  // A feature folder named directly is one input, named by its folder name.
  EXPECT_EQ(Describe(CollectCorpusItems({P("f/spk1/a/")}, InputKind::kFeatureFolder), dir_),
            (Named{{"f/spk1/a/", "a", ""}}));
}

TEST(Shards, EveryShardCountPartitionsTheSortedList) {
  std::vector<CorpusItem> items;
  for (int i = 0; i < 17; ++i) items.push_back({"in" + std::to_string(100 + i), "", ""});
  for (int count = 1; count <= 6; ++count) {
    std::multiset<std::string> seen;
    for (int index = 1; index <= count; ++index) {
      const std::vector<CorpusItem> shard = SelectShard(items, Shard{index, count});
      // Shard I holds the items at positions I, I + N, I + 2N ... (1-based).
      EXPECT_EQ(shard.size(), static_cast<std::size_t>((17 - index) / count + 1));
      for (std::size_t k = 0; k < shard.size(); ++k)
        EXPECT_EQ(shard[k].input, items[index - 1 + k * count].input);
      for (const CorpusItem& item : shard) seen.insert(item.input);
    }
    std::multiset<std::string> all;
    for (const CorpusItem& item : items) all.insert(item.input);
    EXPECT_EQ(seen, all) << count << " shards";
  }
  EXPECT_TRUE(SelectShard({}, Shard{2, 3}).empty());
}

TEST(Shards, ParseAcceptsOnlyIndexSlashCount) {
  Shard shard;
  EXPECT_EQ(ParseShard("3/8", shard), std::nullopt);
  EXPECT_EQ(shard.index, 3);
  EXPECT_EQ(shard.count, 8);
  for (const char* bad :
       {"0/2", "3/2", "1/0", "1", "/2", "1/", "a/b", "-1/2", "1/2/3", " 1/2", "1/9999999999"})
    EXPECT_NE(ParseShard(bad, shard), std::nullopt) << bad;
  EXPECT_EQ(DefaultManifestPath("out", Shard{1, 1}), "out/manifest.tsv");
  EXPECT_EQ(DefaultManifestPath("out", Shard{2, 5}), "out/manifest-2-of-5.tsv");
}

TEST(Manifest, RowsStayOneLineAndLeaveUnknownsEmpty) {
  EXPECT_EQ(ManifestLine({"a\tb.wav", "out/a", "ok", 41, 0.2, 0.0123, ""}),
            "a\\x09b.wav\tout/a\tok\t41\t0.200000\t0.012\t\n");
  EXPECT_EQ(ManifestLine({"x.wav", "out/x", "failed", -1, -1.0, 0.5, "x.wav: two\nlines"}),
            "x.wav\tout/x\tfailed\t\t\t0.500\tx.wav: two\\x0Alines\n");
  EXPECT_EQ(ManifestLine({"y.wav", "out/y", "skipped", -1, -1.0, -1.0, ""}),
            "y.wav\tout/y\tskipped\t\t\t\t\n");
}

TEST(Progress, TextGivesSpeedAndTimeLeft) {
  // 10 of 40 inputs processed in 60 s with 1800 s of audio: 30 audio hours per hour, and the 30
  // left take 180 s more at that pace.
  EXPECT_EQ(ProgressText({10, 1, 40, 1800.0, 10}, 60.0),
            "10/40 files, 1 failed, 30.0 audio h/h, ETA 0:03:00");
  EXPECT_EQ(ProgressText({0, 0, 40, 0.0, 0}, 0.0),
            "0/40 files, 0 failed, 0.0 audio h/h, ETA --:--:--");
  EXPECT_EQ(ProgressText({5, 0, 5, 100.0, 5}, 10.0),
            "5/5 files, 0 failed, 10.0 audio h/h, ETA 0:00:00");
}

}  // namespace
}  // namespace trivox
