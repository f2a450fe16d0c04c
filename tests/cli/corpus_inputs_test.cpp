// The inputs of a batch run: folder searches, output names, conflicts, list files, spellings of
// one file and shards; the manifest's rows, their escaping and the table an earlier manifest
// and a run make; the progress line's text.

#include "cli/corpus_inputs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "cli/manifest.h"
#include "cli/progress.h"
#include "common/scratch_folder.h"
#include "features_io/file_bytes.h"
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
  // A folder given as the list is refused with one line, not a stream exception that aborts.
  EXPECT_THROW(ReadListFile(P("c")), Error);
}

TEST(ListText, PathsAreTheBytesOfTheirLinesAndBlankLinesAreSkipped) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"a.wav\nb.wav", {"a.wav", "b.wav"}},  // the last line needs no line break
      {"a.wav\r\n\r\n# note\n\n", {"a.wav"}},
      // Lines of spaces and tabs are skipped; other spaces belong to the path.
      {"  \n\t\n \t \r\n b.wav \nc d.wav\t\n", {" b.wav ", "c d.wav\t"}},
      {" # not a comment\n", {" # not a comment"}},
      // A NUL byte stays in the path, with what follows it.
      {"in/a.wav\0/../in/b.wav\n"s, {"in/a.wav\0/../in/b.wav"s}},
      {"\0\n"s, {"\0"s}},
      {"x.wav\r\r\n", {"x.wav\r"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseListText(c.text), c.paths) << TextForMessage(c.text);
}

TEST_F(CorpusInputs, APathWithANulByteFailsAndNamesNothing) {
  using namespace std::string_literals;
  Touch("c/a.wav");
  Touch("c/b.wav");
  const std::string cut = P("c/a.wav") + "\0/../b.wav"s;
  const std::vector<CorpusItem> items =
      CollectCorpusItems({cut, P("c/b.wav")}, InputKind::kAudioFile);
  ASSERT_EQ(items.size(), 2u);
  // The other file is named as if the line were not there: it alone is named directly.
  EXPECT_EQ(items[0].input, cut);
  EXPECT_EQ(items[0].relative, "");
  EXPECT_EQ(items[0].problem,
            TextForMessage(cut) + ": the path holds a NUL byte, which no file name can");
  EXPECT_NE(items[0].problem.find("a.wav\\x00/../b.wav"), std::string::npos);
  EXPECT_EQ(items[1].input, P("c/b.wav"));
  EXPECT_EQ(items[1].relative, "b");
  EXPECT_EQ(items[1].problem, "");
}

TEST_F(CorpusInputs, SpellingsOfOneFileAreOneInput) {
  Touch("c/spk/a.wav");
  Touch("c/spk/b.wav");
  fs::create_directory_symlink("c", dir_ / "linked");
  fs::create_symlink("a.wav", dir_ / "c/spk/alias.wav");
  // The folder search finds c/spk/a.wav and names it; the same file named directly, through ./,
  // .., a doubled separator and a linked folder, is that input once. A link to the file is an
  // input of its own.
  const std::vector<std::string> paths = {P("c"),
                                          P("c/spk/a.wav"),
                                          P("c/./spk/a.wav"),
                                          P("c/spk/../spk/a.wav"),
                                          P("c//spk/a.wav"),
                                          P("linked/spk/a.wav"),
                                          P("c/spk/b.wav")};
  EXPECT_EQ(Describe(CollectCorpusItems(paths, InputKind::kAudioFile), dir_),
            (Named{{"c/spk/a.wav", "spk/a", ""},
                   {"c/spk/alias.wav", "spk/alias", ""},
                   {"c/spk/b.wav", "spk/b", ""}}));
  // Named only directly, the first spelling in sorted order is kept.
  std::map<std::string, std::string> folders;
  EXPECT_EQ(ResolvedInputKey(P("linked/spk/../spk/a.wav"), folders),
            (fs::canonical(dir_) / "c/spk/a.wav").string());
  const std::vector<CorpusItem> named =
      CollectCorpusItems({P("c/spk/a.wav"), P("c/./spk/a.wav")}, InputKind::kAudioFile);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].input, P("c/./spk/a.wav"));
}

TEST_F(CorpusInputs, LinksToNoFileInAFolderSearchFail) {
  Touch("c/a.wav");
  fs::create_symlink("missing.wav", dir_ / "c/gone.wav");
  fs::create_symlink("loop.WAV", dir_ / "c/loop.WAV");
  fs::create_symlink("missing.txt", dir_ / "c/notes.txt");  // no audio name: not an input
  fs::create_symlink("a.wav", dir_ / "c/kept.wav");
  const std::vector<CorpusItem> items = CollectCorpusItems({P("c")}, InputKind::kAudioFile);
  EXPECT_EQ(Describe(items, dir_), (Named{{"c/a.wav", "a", ""},
                                          {"c/gone.wav", "gone", ""},
                                          {"c/kept.wav", "kept", ""},
                                          {"c/loop.WAV", "loop", ""}}));
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].problem, "");
  EXPECT_EQ(items[1].problem,
            P("c/gone.wav") + ": the link leads to no file (No such file or directory)");
  EXPECT_EQ(items[2].problem, "");
  EXPECT_EQ(items[3].problem,
            P("c/loop.WAV") + ": the link leads to no file (Too many levels of symbolic links)");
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
  for (int i = 0; i < 17; ++i) items.push_back({"in" + std::to_string(100 + i), "", "", ""});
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

TEST(Manifest, EscapingReadsBackEveryCell) {
  using namespace std::string_literals;
  const struct {
    std::string text;
    std::string cell;
  } cases[] = {
      {"a\tb.wav", "a\\x09b.wav"},
      // The four characters of an escape are not a tab: their backslash is escaped.
      {"a\\x09b.wav", "a\\x5Cx09b.wav"},
      {"c:\\corpus\\x.wav", "c:\\x5Ccorpus\\x5Cx.wav"},
      {"nul\0byte"s, "nul\\x00byte"},
      {"del\x7F\r\n", "del\\x7F\\x0D\\x0A"},
      {"caf\xC3\xA9 \xFF.wav", "caf\xC3\xA9 \xFF.wav"},  // other bytes stay as they are
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeManifestCell(c.text), c.cell);
    EXPECT_EQ(UnescapeManifestCell(c.cell), c.text) << c.cell;
  }
  EXPECT_NE(EscapeManifestCell("a\tb"), EscapeManifestCell("a\\x09b"));
  // What an earlier manifest wrote without escaping its backslashes reads as it was meant.
  EXPECT_EQ(UnescapeManifestCell("c:\\corpus\\x.wav\\x4"), "c:\\corpus\\x.wav\\x4");
  EXPECT_EQ(UnescapeManifestCell("\\x0a\\x5c"), "\n\\");
}

// An earlier manifest's rows and this run's: a row of this run replaces the earlier rows of its
// output (however its path is spelled), or of its input when it has no output.
TEST(Manifest, TableKeepsEarlierRowsOfOtherOutputs) {
  // A manifest written before the corpus figures: its rows take empty figures.
  const std::string earlier =
      std::string("input\toutput\tstatus\tframes\taudio_seconds\tprocessing_seconds\tmessage\n") +
      "in/a.wav\tout/a\tok\t41\t0.200000\t0.012\t\n"
      "in/b.wav\tout/b\tfailed\t\t\t0.010\tin/b.wav: WAVE error.\n"
      "\n"
      "in/c\\x00.wav\t\tfailed\t\t\t\tnul\n"
      "in/d.wav\tout/d\tok\t41\t0.200000\t0.012\t";
  ManifestTable table = ManifestTable::Parse(earlier, "m.tsv");
  table.Add(ManifestRowCells({"./in/b.wav", "out/./b", "ok", 41, 0.2, 0.02, ""}));
  table.Add(
      ManifestRowCells({std::string("in/c\0.wav", 9), "", "failed", -1, -1.0, -1.0, "nul again"}));
  table.Add(ManifestRowCells({"in/e.wav", "out/e", "ok", 41, 0.2, 0.03, ""}));
  EXPECT_EQ(table.Text(), std::string(kManifestHeader) +
                              "in/a.wav\tout/a\tok\t41\t0.200000\t0.012\t\t\t\t\t\n"
                              "in/d.wav\tout/d\tok\t41\t0.200000\t0.012\t\t\t\t\t\n"
                              "./in/b.wav\tout/./b\tok\t41\t0.200000\t0.020\t\t\t\t\t\n"
                              "in/c\\x00.wav\t\tfailed\t\t\t\tnul again\t\t\t\t\n"
                              "in/e.wav\tout/e\tok\t41\t0.200000\t0.030\t\t\t\t\t\n");
  // Columns in another order, or fewer of them, are put in place.
  EXPECT_EQ(
      ManifestTable::Parse("output\tinput\tstatus\nout/x\tin/x.wav\tskipped\n", "m.tsv").Text(),
      std::string(kManifestHeader) + "in/x.wav\tout/x\tskipped\t\t\t\t\t\t\t\t\n");
  EXPECT_EQ(ManifestTable::Parse("", "m.tsv").Text(), kManifestHeader);
}

TEST(Manifest, TextThatIsNoManifestIsRefused) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"my notes\n",
       "its first line is not the header of a manifest (with input, output and status)"},
      {"input\toutput\n",
       "its first line is not the header of a manifest (with input, output and status)"},
      {"input\toutput\tstatus\tcolour\n", "its header has the column \"colour\""},
      {"input\toutput\tstatus\tstatus\n", "its header has the column \"status\" twice"},
      {std::string(kManifestHeader) + "a\tb\tok\n", "line 2 has 3 cells, not the header's 11"},
  };
  for (const auto& c : cases) {
    try {
      ManifestTable::Parse(c.text, "m.tsv");
      ADD_FAILURE() << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()),
                "m.tsv: " + c.message + "; it is not a manifest, and it is left as it is");
    }
  }
}

TEST(Manifest, RowsCarryTheCorpusFiguresOfProcessedInputs) {
  ManifestRow row{"a.wav", "out/a", "ok", 41, 0.2, 0.0123, ""};
  row.quality = CorpusQuality{0.5, 123.4567, 3, 0.25};
  EXPECT_EQ(ManifestLine(row),
            "a.wav\tout/a\tok\t41\t0.200000\t0.012\t\t0.500000\t123.457\t3\t0.250000\n");
  row.quality = CorpusQuality{0.0, std::nullopt, 0, 0.0};  // no voiced frame: no median
  EXPECT_EQ(ManifestLine(row),
            "a.wav\tout/a\tok\t41\t0.200000\t0.012\t\t0.000000\t\t0\t0.000000\n");
}

TEST(Manifest, RowsStayOneLineAndLeaveUnknownsEmpty) {
  EXPECT_EQ(ManifestLine({"a\tb.wav", "out/a", "ok", 41, 0.2, 0.0123, ""}),
            "a\\x09b.wav\tout/a\tok\t41\t0.200000\t0.012\t\t\t\t\t\n");
  EXPECT_EQ(ManifestLine({"x.wav", "out/x", "failed", -1, -1.0, 0.5, "x.wav: two\nlines"}),
            "x.wav\tout/x\tfailed\t\t\t0.500\tx.wav: two\\x0Alines\t\t\t\t\n");
  EXPECT_EQ(ManifestLine({"y.wav", "out/y", "skipped", -1, -1.0, -1.0, ""}),
            "y.wav\tout/y\tskipped\t\t\t\t\t\t\t\t\n");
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
