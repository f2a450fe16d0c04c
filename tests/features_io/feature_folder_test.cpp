// Feature folders: an exact round trip of every member, the rules for the target folder (never
// half-written, never replacing one with content), the defaults for folders from other programs,
// and the rejection of malformed folders with the file and the problem.

#include "features_io/feature_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "common/scratch_folder.h"
#include "common/test_data.h"
#include "features_io/json.h"
#include "features_io/npy.h"
#include "trivox/stream.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// A valid record of five frames at 16000 Hz with values that exercise every bit of a double.
Features SmallFeatures() {
  Features f;
  f.sampling_frequency_hz = 16000;
  f.frame_period_ms = 5.0;
  f.fft_size = 16;
  // A frame spans 80 samples here, so 330 samples reach past the centre of frame 4 at sample 320
  // but not to that of frame 5 at sample 400. The length, the rate and the period must agree on
  // five frames, because the reader rejects a folder where they do not.
  f.input_length = 330;  // 0.020625 s: frame centres 0 ... 20 ms, five frames
  // Nine columns are fft_size / 2 + 1 for a transform of 16, which is the row width the reader
  // requires.
  f.spectrogram = Matrix(5, 9);
  f.aperiodicity = Matrix(5, 9);
  for (int i = 0; i < 5; ++i) {
    f.time_axis_s.push_back(i * 5.0 / 1000.0);
    // Frame 2 is unvoiced, so the zero that marks it goes through the round trip as well. Thirds
    // such as 100.333... have no short decimal form and show up any rounding in f0.csv.
    f.f0_hz.push_back(i == 2 ? 0.0 : 100.0 + i / 3.0);
    for (int k = 0; k < 9; ++k) {
      // The exponential keeps each value finite and above 0, as the writer demands. The factor 1 +
      // 1e-15 * k moves a value by a few units in the last place, which a text or float32 detour
      // would lose.
      f.spectrogram[i][k] = std::exp(-0.7 * k - i) * (1.0 + 1e-15 * k);
      // The values run from 5e-10 in bin 0 to 0.84 at frame 4, bin 8, inside the [0, 1] that the
      // writer and the reader enforce.
      f.aperiodicity[i][k] = k == 0 ? 5e-10 : std::min(0.9999999995, 0.1 * k + 0.01 * i);
    }
  }
  // The words include both ends of the 32-bit range, 0 and 4294967295. They must not all be 0,
  // since the reader refuses such a state.
  f.noise_state = NoiseState{1u, 4294967295u, 362436069u, 0u};
  return f;
}

// Compares representations rather than values: 0.0 and -0.0 differ here although == calls them
// equal, and a NaN equals its own copy.
bool SameBits(double a, double b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// GoogleTest builds a new fixture object for each test, so each one starts with its own scratch
// folder. The target dir_ is only a name at that point: the tests create it themselves or let the
// writer do so.
class FeatureFolders : public ::testing::Test {
 protected:
  // Sorts the names because directory iteration has no defined order. Hidden entries are listed
  // too, so a forgotten temporary folder shows up whatever it is called. The folder p must exist,
  // or the iterator throws.
  std::vector<std::string> Entries(const fs::path& p) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(p)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Turns the outcome of a call into a string, so that one comparison checks both that it failed
  // and what it said. A call that succeeds gives "(no error)", which matches no expected message.
  // Exceptions of types other than Error pass through and fail the test.
  std::string ErrorOf(const std::function<void()>& call) const {
    try {
      call();
    } catch (const Error& e) {
      return e.what();
    }
    return "(no error)";
  }

  // The order of these three members matters: root_ is initialised from scratch_ and dir_ from
  // root_, and members are initialised in order of declaration.
  testing::ScratchFolder scratch_{"trivox_folder"};
  fs::path root_ = scratch_.path();
  std::string dir_ = (root_ / "features").string();
};

TEST_F(FeatureFolders, RoundTripKeepsEveryMemberExactly) {
  const Features f = SmallFeatures();
  WriteFeatureFolder(f, dir_);
  EXPECT_EQ(Entries(root_), std::vector<std::string>{"features"});  // no temporary left beside
  EXPECT_EQ(Entries(dir_),
            (std::vector<std::string>{"aperiodicity.npy", "f0.csv", "f0.npy", "meta.json",
                                      "spectrogram.npy", "time_axis.npy"}));
  const Features g = ReadFeatureFolder(dir_);
  EXPECT_EQ(g.sampling_frequency_hz, 16000);
  EXPECT_EQ(g.frame_period_ms, 5.0);
  EXPECT_EQ(g.fft_size, 16);
  EXPECT_EQ(g.input_length, 330);
  ASSERT_TRUE(g.noise_state.has_value());
  EXPECT_EQ(g.noise_state->x, 1u);
  EXPECT_EQ(g.noise_state->y, 4294967295u);
  EXPECT_EQ(g.noise_state->z, 362436069u);
  EXPECT_EQ(g.noise_state->w, 0u);
  ASSERT_EQ(g.frame_count(), 5);
  // Bits are compared instead of values, so a lost sign of zero or a change in the last place
  // fails the test.
  for (int i = 0; i < 5; ++i) {
    EXPECT_TRUE(SameBits(g.f0_hz[i], f.f0_hz[i]));
    EXPECT_TRUE(SameBits(g.time_axis_s[i], f.time_axis_s[i]));
    for (int k = 0; k < 9; ++k) {
      EXPECT_TRUE(SameBits(g.spectrogram[i][k], f.spectrogram[i][k]));
      EXPECT_TRUE(SameBits(g.aperiodicity[i][k], f.aperiodicity[i][k]));
    }
  }
  // The test's own .npy reader sees the same shapes and values.
  const testing::NpyArray sp = testing::LoadNpy(dir_ + "/spectrogram.npy");
  EXPECT_EQ(sp.shape, (std::vector<size_t>{5, 9}));
  // The last element of the last row is at offset 4 * 9 + 8 = 44 in row order. Reading it back in
  // place confirms the row layout as well as the shape.
  EXPECT_TRUE(SameBits(sp.at(4, 8), f.spectrogram[4][8]));

  // meta.json holds the members a reader of another language needs, under these names.
  const std::vector<char> meta_bytes = testing::ReadAllBytes(dir_ + "/meta.json");
  // The bytes are parsed with the library's own JSON reader, so this part checks names and values
  // and not the layout of the text.
  const JsonObject meta = ParseFlatJsonObject(std::string(meta_bytes.begin(), meta_bytes.end()));
  EXPECT_EQ(FindMember(meta, "format")->text, "trivox-features");
  EXPECT_EQ(FindMember(meta, "format_version")->number, 1.0);
  EXPECT_EQ(FindMember(meta, "program_version")->text, TRIVOX_VERSION);
  EXPECT_EQ(FindMember(meta, "frame_count")->number, 5.0);
  // The parser holds numbers as doubles, which represent each 32-bit word exactly, so 4294967295
  // can be compared without a tolerance.
  EXPECT_EQ(FindMember(meta, "noise_state")->numbers,
            (std::vector<double>{1.0, 4294967295.0, 362436069.0, 0.0}));

  // f0.csv: a header and one line per frame whose numbers read back to the same doubles.
  std::ifstream csv(dir_ + "/f0.csv");
  std::string line;
  std::getline(csv, line);
  EXPECT_EQ(line, "time_s,f0_hz");
  for (int i = 0; i < 5; ++i) {
    // An assertion, not an expectation: with a line missing, the parse below would work on stale
    // or empty text.
    ASSERT_TRUE(std::getline(csv, line));
    double t = 0.0, f0 = 0.0;
    // Both fields must convert. Getting the same double back takes up to 17 significant digits in
    // the text, so a writer with the default six would fail the bit comparison below.
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf", &t, &f0), 2) << line;
    EXPECT_TRUE(SameBits(t, f.time_axis_s[i]));
    EXPECT_TRUE(SameBits(f0, f.f0_hz[i]));
  }
  // No sixth line may follow, not even an empty one.
  EXPECT_FALSE(std::getline(csv, line));
}

TEST_F(FeatureFolders, ReplacesOnlyAnEmptyFolder) {
  const Features f = SmallFeatures();
  // The target exists but has no entries, the one state in which an existing folder may be
  // replaced.
  fs::create_directory(dir_);
  WriteFeatureFolder(f, dir_ + "/");  // empty: replaced, trailing separator allowed
  EXPECT_EQ(Entries(dir_).size(), 6u);

  // A folder with content, even a previous analysis, is left exactly as it is.
  EXPECT_EQ(ErrorOf([&] { WriteFeatureFolder(f, dir_); }),
            dir_ + ": the folder exists and is not empty; it is left as it is");
  // The count shows that the refused call neither removed files nor added new ones.
  EXPECT_EQ(Entries(dir_).size(), 6u);
  const std::string file = (root_ / "file").string();
  // The stream is a temporary, so the file is closed and on disk before the next statement uses
  // it.
  std::ofstream(file) << "x";
  EXPECT_EQ(ErrorOf([&] { WriteFeatureFolder(f, file); }), file + ": exists and is not a folder");
  EXPECT_EQ(ErrorOf([&] { WriteFeatureFolder(f, "."); }),
            ".: name a new or empty folder to write the features into");
  // A missing parent is named, not created.
  const std::string orphan = (root_ / "missing" / "features").string();
  EXPECT_EQ(ErrorOf([&] { WriteFeatureFolder(f, orphan); }),
            orphan + ": the folder " + (root_ / "missing").string() + " does not exist");
  // After the four refusals the root holds just the folder written first and the plain file. This
  // shows that no temporary folder stayed behind and that "missing" was not created on the way.
  EXPECT_EQ(Entries(root_), (std::vector<std::string>{"features", "file"}));
}

// A write that fails part-way (the process's file-size limit stands in for a full disk) removes
// the temporary folder and leaves nothing at the target; the message names the file in the
// folder asked for, not in the temporary one, with the system's reason.
TEST_F(FeatureFolders, FailedWriteLeavesNothingBehind) {
  Features f = SmallFeatures();
  // The transform size has to change together with the tables: 4096 / 2 + 1 = 2049 columns.
  // Otherwise the record would be refused for its shape before the write that is meant to fail.
  // Five rows of 2049 doubles make 81960 bytes.
  f.fft_size = 4096;
  f.spectrogram = Matrix(5, 2049, 1.0);
  f.aperiodicity = Matrix(5, 2049, 0.5);
  f.input_length = 330;
  // The keyword struct is needed because a function of the same name hides the type.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG, which the writer can report. This must therefore come before the limit is
  // lowered.
  sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Starts from the current limits so that the hard limit stays as it was. Lowering the soft limit
  // alone can be undone below without privilege.
  rlimit small = saved;
  small.rlim_cur = 40000;  // the 82 kB spectrogram.npy cannot be written
  setrlimit(RLIMIT_FSIZE, &small);
  // The error is caught inside this call and kept as text, so control reaches the two restoring
  // calls before anything is checked.
  const std::string error = ErrorOf([&] { WriteFeatureFolder(f, dir_); });
  // The limit holds for the whole process, including output files of the test runner. It is lifted
  // before the signal's old action returns, so no write can meet the limit with the fatal default
  // in force.
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(error,
            dir_ + "/spectrogram.npy: could not be written in full (" + std::strerror(EFBIG) + ")");
  EXPECT_TRUE(Entries(root_).empty());
}

TEST_F(FeatureFolders, RecordsThatCannotBeSynthesizedAreNotWritten) {
  Features f = SmallFeatures();
  // The envelope is a power and must be above 0. The message names the table and not a file,
  // because the record is checked in memory; the empty root below shows that not even a temporary
  // folder remained.
  f.spectrogram[1][3] = -1.0;
  EXPECT_EQ(ErrorOf([&] { WriteFeatureFolder(f, dir_); }),
            "spectrogram: frame 1, bin 3 is -1; the envelope must be finite and above 0.");
  EXPECT_TRUE(Entries(root_).empty());
}

// The three streams and the two members another program has to give; the rest defaults.
TEST_F(FeatureFolders, FoldersFromOtherProgramsTakeTheDefaults) {
  const Features f = SmallFeatures();
  fs::create_directory(dir_);
  // The folder is put together file by file, without time_axis.npy and f0.csv, so reading it
  // depends on neither.
  WriteNpyFile(dir_ + "/f0.npy", f.f0_hz);
  WriteNpyFile(dir_ + "/spectrogram.npy", f.spectrogram);
  WriteNpyFile(dir_ + "/aperiodicity.npy", f.aperiodicity);
  // The members "tool" and "voiced" are unknown to the format. They are present to show that the
  // reader passes over them, a boolean included.
  std::ofstream(dir_ + "/meta.json") << "{\"sampling_frequency_hz\": 16000, \"frame_period_ms\": "
                                        "5.0, \"tool\": \"elsewhere\", \"voiced\": true}";
  const Features g = ReadFeatureFolder(dir_);
  // The size follows from the row width: (9 - 1) * 2 = 16.
  EXPECT_EQ(g.fft_size, 16);
  EXPECT_EQ(g.input_length, 321);  // 4 frames of 80 samples and the sample of the last centre
  EXPECT_FALSE(g.noise_state.has_value());
  // The missing time axis is rebuilt as frame number times period. The comparison is exact, so the
  // rebuilt times must round just as i * 5.0 / 1000.0 does.
  EXPECT_EQ(g.time_axis_s, f.time_axis_s);
}

// The length is the sample offset of the last frame centre, rounded up, plus one. For 1421 frames
// at 16000 Hz and 5 ms that is 1420 * 80 + 1 = 113601; for two frames at 44100 Hz, 220.5 becomes
// 221 and the length 222.
TEST(DefaultInputLength, ReachesTheLastFrameCentreWithTheSameFrameCount) {
  const struct {
    int frames, fs;
    double period_ms;
    int length;
  } cases[] = {
      {1, 16000, 5.0, 1},   {2, 16000, 5.0, 81},       {1421, 16000, 5.0, 113601},
      {2, 44100, 5.0, 222},  // 220.5 samples per frame, rounded up
      {3, 44100, 5.0, 442}, {101, 16000, 10.0, 16001}, {5, 8000, 2.5, 81},
  };
  for (const auto& c : cases) {
    const int n = DefaultInputLength(c.frames, c.fs, c.period_ms);
    EXPECT_EQ(n, c.length) << c.frames << " frames at " << c.fs;
    // The inverse property that matters to a reader: the frame count computed from the default
    // length must be the count it came from, also when the centre falls between two samples.
    EXPECT_EQ(FrameCountFor(n, c.fs, c.period_ms), c.frames);
  }
  // No frames means there is no last centre, and -1 reports it.
  EXPECT_EQ(DefaultInputLength(0, 16000, 5.0), -1);
  // About 2e9 frames of 768000 samples each far exceed what an int holds, so the answer is -1 and
  // not a wrapped number.
  EXPECT_EQ(DefaultInputLength(2000000000, 768000, 1000.0), -1);
}

// A character device with the numbers of the endless zero device, made in the test's own folder;
// where device nodes cannot be made (no privilege), a FIFO, which is not a regular file either.
fs::path MakeEndlessDevice(const fs::path& path) {
  if (mknod(path.c_str(), S_IFCHR | 0644, makedev(1, 5)) != 0) {
    // An expectation is used because a fatal assertion cannot stand in a function that returns a
    // value. The path is returned even when both attempts fail.
    EXPECT_EQ(mkfifo(path.c_str(), 0644), 0);
  }
  return path;
}

// A valid meta.json padded with spaces to exactly bytes bytes.
std::string MetaOfSize(std::size_t bytes) {
  std::string text = "{\"sampling_frequency_hz\": 16000, \"frame_period_ms\": 5}";
  // The padding goes just after the opening brace, where JSON ignores white space. The text itself
  // has 54 characters, so 1048576 bytes take 1048522 spaces. A request for fewer than 54 would
  // wrap around in the unsigned subtraction.
  text.insert(1, bytes - text.size(), ' ');
  return text;
}

TEST_F(FeatureFolders, MetaJsonOfOneMebibyteIsRead) {
  WriteFeatureFolder(SmallFeatures(), dir_);
  // Opening the stream truncates the file from the writer, so just the two required members
  // remain. This is the largest size accepted; one byte more is among the malformed cases below.
  std::ofstream(dir_ + "/meta.json") << MetaOfSize(1048576);
  ASSERT_EQ(fs::file_size(dir_ + "/meta.json"), 1048576u);
  EXPECT_EQ(ReadFeatureFolder(dir_).frame_count(), 5);
}

// Each case starts from a valid folder and breaks one thing.
TEST_F(FeatureFolders, MalformedFoldersAreRejectedNamingTheFileAndTheProblem) {
  // Puts the two required members first, so that the member a case adds is the fault the reader
  // meets, not a missing rate or period.
  const auto meta_with = [](const std::string& members) {
    return "{\"sampling_frequency_hz\": 16000, \"frame_period_ms\": 5, " + members + "}";
  };
  const Features valid = SmallFeatures();
  // Each breakage gets the folder's path and edits files in it. Several lambdas capture valid by
  // reference and copy from it before changing a value, so the record stays intact for the next
  // case.
  const struct {
    const char* what;
    std::function<void(const std::string& d)> breakage;
    std::string message;  // after "<dir>/"
  } cases[] = {
      {"missing stream", [](const std::string& d) { fs::remove(d + "/spectrogram.npy"); },
       "spectrogram.npy: no such file"},
      {"missing meta", [](const std::string& d) { fs::remove(d + "/meta.json"); },
       "meta.json: no such file"},
      {"fewer rows",
       [&](const std::string& d) {
         // The table is stored row after row, so its first 36 values are exactly the first four
         // rows.
         const Matrix rows(4, 9, std::span(valid.spectrogram.data(), 4 * 9));
         WriteNpyFile(d + "/spectrogram.npy", rows);
       },
       "spectrogram.npy: 4 rows for 5 frames"},
      {"narrow rows",
       [&](const std::string& d) { WriteNpyFile(d + "/aperiodicity.npy", Matrix(5, 5, 0.5)); },
       "aperiodicity.npy: row 0 has 5 bins; fft_size 16 needs 9"},
      {"NaN",
       [&](const std::string& d) {
         auto rows = valid.spectrogram;
         rows[2][3] = std::numeric_limits<double>::quiet_NaN();
         WriteNpyFile(d + "/spectrogram.npy", rows);
       },
       "spectrogram.npy: frame 2, bin 3 is nan; the envelope must be finite and above 0"},
      {"zero power",
       [&](const std::string& d) {
         auto rows = valid.spectrogram;
         // Zero is the boundary itself: the lower limit of the envelope is exclusive, unlike that
         // of the aperiodicity and of F0.
         rows[0][0] = 0.0;
         WriteNpyFile(d + "/spectrogram.npy", rows);
       },
       "spectrogram.npy: frame 0, bin 0 is 0; the envelope must be finite and above 0"},
      {"aperiodicity above 1",
       [&](const std::string& d) {
         auto rows = valid.aperiodicity;
         // The bad value is the last one of the table, so a check that stops a row or a column
         // early would miss it.
         rows[4][8] = 1.5;
         WriteNpyFile(d + "/aperiodicity.npy", rows);
       },
       "aperiodicity.npy: frame 4, bin 8 is 1.5; the aperiodicity must lie within [0, 1]"},
      {"negative F0",
       [&](const std::string& d) {
         auto f0 = valid.f0_hz;
         f0[1] = -5.0;
         WriteNpyFile(d + "/f0.npy", f0);
       },
       "f0.npy: frame 1 is -5 Hz; F0 must be finite and 0 or more"},
      {"infinite F0",
       [&](const std::string& d) {
         auto f0 = valid.f0_hz;
         f0[4] = HUGE_VAL;
         WriteNpyFile(d + "/f0.npy", f0);
       },
       "f0.npy: frame 4 is inf Hz; F0 must be finite and 0 or more"},
      {"truncated",
       [](const std::string& d) {
         // Five doubles take 40 bytes, and the cut leaves 37. The loss is not a multiple of 8, so
         // the check has to count bytes and not whole values.
         fs::resize_file(d + "/f0.npy", fs::file_size(d + "/f0.npy") - 3);
       },
       "f0.npy: the shape (5,) needs 40 bytes of data; the file has 37 (truncated)"},
      {"truncated spectrogram",
       [](const std::string& d) {
         fs::resize_file(d + "/spectrogram.npy", fs::file_size(d + "/spectrogram.npy") - 8);
       },
       "spectrogram.npy: the shape (5, 9) needs 360 bytes of data; the file has 352 (truncated)"},
      {"aperiodicity cut in its header",
       [](const std::string& d) { fs::resize_file(d + "/aperiodicity.npy", 40); },
       "aperiodicity.npy: truncated in the header"},
      {"matrix F0", [&](const std::string& d) { WriteNpyFile(d + "/f0.npy", valid.spectrogram); },
       "f0.npy: shape (5, 9) is not one-dimensional"},
      {"vector spectrogram",
       [&](const std::string& d) { WriteNpyFile(d + "/spectrogram.npy", valid.f0_hz); },
       "spectrogram.npy: shape (5,) is not two-dimensional"},
      {"empty F0", [](const std::string& d) { WriteNpyFile(d + "/f0.npy", std::vector<double>{}); },
       "f0.npy: there are no frames"},
      {"frames off the grid",
       [&](const std::string& d) {
         auto t = valid.time_axis_s;
         // The time is 0.1 ms off its place, frame 3 * 5 ms = 0.015 s, and still later than frame
         // 2. An ordering check alone would accept it.
         t[3] = 0.0151;
         WriteNpyFile(d + "/time_axis.npy", t);
       },
       "time_axis.npy: frame 3 is at 0.0151 s; the 5 ms grid puts it at 0.015 s"},
      {"short time axis",
       [](const std::string& d) { WriteNpyFile(d + "/time_axis.npy", std::vector<double>{0.0}); },
       "time_axis.npy: 1 times for 5 frames"},
      {"meta not JSON",
       [](const std::string& d) { std::ofstream(d + "/meta.json") << "{\"a\" 1}"; },
       "meta.json: line 1, column 6: expected ':' after the key"},
      {"rate missing",
       [](const std::string& d) { std::ofstream(d + "/meta.json") << "{\"frame_period_ms\": 5}"; },
       "meta.json: sampling_frequency_hz is missing"},
      {"period missing",
       [](const std::string& d) {
         std::ofstream(d + "/meta.json") << "{\"sampling_frequency_hz\": 16000}";
       },
       "meta.json: frame_period_ms is missing"},
      {"rate as text",
       [](const std::string& d) {
         // The period is missing here too, yet the message names the rate: the rate is judged
         // before the period is looked up.
         std::ofstream(d + "/meta.json") << "{\"sampling_frequency_hz\": \"16000\"}";
       },
       "meta.json: sampling_frequency_hz is not a number"},
      {"fractional rate",
       [](const std::string& d) {
         std::ofstream(d + "/meta.json") << "{\"sampling_frequency_hz\": 16000.5}";
       },
       "meta.json: sampling_frequency_hz 16000.5 is not an integer"},
      {"low rate",
       [](const std::string& d) {
         std::ofstream(d + "/meta.json")
             << "{\"sampling_frequency_hz\": 1000, \"frame_period_ms\": 5}";
       },
       "meta.json: sampling_frequency_hz 1000 is below the lowest supported, 2400 Hz"},
      {"negative period",
       [](const std::string& d) {
         std::ofstream(d + "/meta.json")
             << "{\"sampling_frequency_hz\": 16000, \"frame_period_ms\": -5}";
       },
       "meta.json: frame_period_ms -5 is not a number above 0 and at most 1000"},
      {"length of another grid",
       [&](const std::string& d) {
         // At 80 samples per frame, 16000 samples give 16000 / 80 + 1 = 201 frames.
         std::ofstream(d + "/meta.json") << meta_with("\"input_length\": 16000");
       },
       "meta.json: input_length 16000 at 16000 Hz gives 201 frames of 5 ms, but the streams have "
       "5"},
      {"fft_size not a power of two",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"fft_size\": 18");
       },
       "meta.json: fft_size 18 is not a power of two from 16 to 1048576"},
      {"fft_size of other rows",
       [&](const std::string& d) {
         // The size itself is valid, so it passes the power-of-two check and fails against the
         // rows: 32 / 2 + 1 = 17 columns are needed and 9 are there.
         std::ofstream(d + "/meta.json") << meta_with("\"fft_size\": 32");
       },
       "spectrogram.npy: row 0 has 9 bins; fft_size 32 needs 17"},
      {"frame count",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"frame_count\": 6");
       },
       "meta.json: frame_count 6 differs from the 5 frames of f0.npy"},
      {"short noise state",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"noise_state\": [1, 2, 3]");
       },
       "meta.json: noise_state is not an array of four integers"},
      {"noise word out of range",
       [&](const std::string& d) {
         // The last word is 2 to the power 32, one past the largest 32-bit value. Converted
         // without a check it would become 0.
         std::ofstream(d + "/meta.json") << meta_with("\"noise_state\": [1, 2, 3, 4294967296]");
       },
       "meta.json: noise_state word 4294967296 is not an integer from 0 to 4294967295"},
      {"zero noise state",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"noise_state\": [0, 0, 0, 0]");
       },
       "meta.json: noise_state is all zeros, a state the generator never reaches"},
      {"byte-order mark",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << "\xEF\xBB\xBF" + meta_with("\"fft_size\": 16");
       },
       "meta.json: starts with a UTF-8 byte-order mark, which a JSON file does not carry"},
      {"float32 named over float64 tables",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"dtype\": \"float32\"");
       },
       "meta.json: dtype float32 disagrees with spectrogram.npy, which holds float64 values"},
      {"float16 named in a full folder",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"dtype\": \"float16\"");
       },
       "meta.json: dtype float16 is only for compact folders (kind \"compact\")"},
      {"float16 tables under float64",
       [&](const std::string& d) {
         // The values are read back and stored again as float16 while the spectrogram stays
         // float64. The named dtype thus agrees with the first table, and the message has to point
         // at the second.
         const NpyArray a = ReadNpyFile(d + "/aperiodicity.npy");
         WriteNpyFile(d + "/aperiodicity.npy",
                      Matrix(static_cast<int>(a.shape[0]), static_cast<int>(a.shape[1]), a.values),
                      NpyType::kFloat16);
         std::ofstream(d + "/meta.json") << meta_with("\"dtype\": \"float64\"");
       },
       "meta.json: dtype float64 disagrees with aperiodicity.npy, which holds float16 values"},
      {"floor below the analysis's range",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"f0_floor_hz\": 1");
       },
       "meta.json: f0_floor_hz 1 is not a number from 20 to 2000"},
      {"floor above the analysis's range",
       [&](const std::string& d) {
         // The ceiling is given as well and lies above the floor, so the floor's own range is the
         // rule that fails.
         std::ofstream(d + "/meta.json")
             << meta_with("\"f0_floor_hz\": 2500, \"f0_ceil_hz\": 3000");
       },
       "meta.json: f0_floor_hz 2500 is not a number from 20 to 2000"},
      // A grid so fine that no count holds its frames.
      {"period of 1e-300 ms",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json")
             << "{\"sampling_frequency_hz\": 16000, \"frame_period_ms\": 1e-300, "
                "\"input_length\": 330}";
       },
       "meta.json: input_length 330 at 16000 Hz gives more frames of 1e-300 ms than a count "
       "holds, but the streams have 5 frames"},
      {"one frame",
       [&](const std::string& d) {
         // The two tables still have five rows, so this message shows that the frame count is
         // compared with f0.npy before the row counts are. It also covers the singular "1 frame".
         WriteNpyFile(d + "/f0.npy", std::vector<double>{100.0});
         std::ofstream(d + "/meta.json") << meta_with("\"frame_count\": 2");
       },
       "meta.json: frame_count 2 differs from the 1 frame of f0.npy"},
      {"512 columns",
       [&](const std::string& d) {
         WriteNpyFile(d + "/spectrogram.npy", Matrix(5, 512, 1.0));
         // Replacing meta.json drops the fft_size of 16 that the writer stored. Without that
         // member the size has to come from the rows, and 512 is not a power of two plus one.
         std::ofstream(d + "/meta.json") << meta_with("\"f0_ceil_hz\": 800");
       },
       "spectrogram.npy: rows of 512 values fit no fft_size; a row holds fft_size / 2 + 1 values "
       "for a power-of-two fft_size from 16 to 1048576, so 9, 17, 33, ..., 524289 (here 257 or "
       "513 for fft_size 512 or 1024)"},
      {"newer format",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"format_version\": 2");
       },
       "meta.json: format_version 2 is newer than this program reads (1)"},
      {"other format",
       [&](const std::string& d) {
         std::ofstream(d + "/meta.json") << meta_with("\"format\": \"x\"");
       },
       "meta.json: format is not \"trivox-features\""},
      // Only regular files are read: a FIFO would block the open, a device could be endless.
      {"meta.json a FIFO",
       [](const std::string& d) {
         // The regular file has to go first, because mkfifo fails on a name that exists.
         fs::remove(d + "/meta.json");
         ASSERT_EQ(mkfifo((d + "/meta.json").c_str(), 0644), 0);
       },
       "meta.json: is not a regular file"},
      {"f0.npy a link to a character device",
       [&](const std::string& d) {
         fs::remove(d + "/f0.npy");
         // The device is made beside the folder and reached through a link, so the check must
         // follow the link to its target. Clearing the folder for the next case removes the link
         // and not the device.
         fs::create_symlink(MakeEndlessDevice(root_ / "zero"), d + "/f0.npy");
       },
       "f0.npy: is not a regular file"},
      {"spectrogram.npy a folder",
       [](const std::string& d) {
         fs::remove(d + "/spectrogram.npy");
         fs::create_directory(d + "/spectrogram.npy");
       },
       "spectrogram.npy: is not a regular file"},
      {"meta.json one byte above 1 MiB",
       [&](const std::string& d) { std::ofstream(d + "/meta.json") << MetaOfSize(1048577); },
       "meta.json: is 1048577 bytes, more than the 1048576 such a file may have"},
      // The size is checked against the header before the data are read: a sparse file of
      // 16 GiB is refused at once instead of being read into memory.
      {"f0.npy far longer than its shape",
       [](const std::string& d) { fs::resize_file(d + "/f0.npy", std::uintmax_t{1} << 34); },
       "f0.npy: the shape (5,) needs 40 bytes of data; the file has 17179869056"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an intact folder, and the writer refuses one with content. Removing a folder
    // that does not exist yet, as in the first round, is not an error.
    fs::remove_all(dir_);
    WriteFeatureFolder(valid, dir_);
    c.breakage(dir_);
    // The whole message is compared, so a case passes only if the intended check is the first to
    // fail.
    EXPECT_EQ(ErrorOf([&] { ReadFeatureFolder(dir_); }), dir_ + "/" + c.message);
  }
  EXPECT_EQ(ErrorOf([&] { ReadFeatureFolder(dir_ + "/nothing"); }),
            dir_ + "/nothing: no such folder");
  std::ofstream(dir_ + "/in.wav") << "RIFF";
  EXPECT_EQ(ErrorOf([&] { ReadFeatureFolder(dir_ + "/in.wav"); }),
            dir_ + "/in.wav: is a file, not a feature folder");
}

// The record without its tables, as a stream gives it.
Features ContourOf(Features f) {
  // The parameter is a copy, so the caller keeps its tables. The contour, the lengths and the
  // noise state remain, which is what the row writer takes before any row.
  f.spectrogram = Matrix();
  f.aperiodicity = Matrix();
  return f;
}

// Collects pointers to the rows from first to the end of the table, often more than one block
// needs; the count passed with them sets how many are used. They point into m, which must outlive
// them.
std::vector<const double*> ConstRows(const Matrix& m, int first) {
  std::vector<const double*> p;
  for (int i = first; i < m.rows(); ++i) p.push_back(m[i].data());
  return p;
}

// Row blocks of one, two and all five frames make the files of the whole-record writer, and the
// reader gives back the rows block by block in any order.
TEST_F(FeatureFolders, RowBlocksWriteAndReadTheFilesOfTheWholeRecord) {
  const Features f = SmallFeatures();
  const std::string whole = (root_ / "whole").string();
  WriteFeatureFolder(f, whole);
  // Two does not divide five, so that size ends with a block of a single row: min(2, 5 - 4) = 1.
  for (const int block : {1, 2, 5}) {
    SCOPED_TRACE(block);
    // The folder of the previous block size has content and would be refused as a target.
    fs::remove_all(dir_);
    FeatureFolderWriter writer(ContourOf(f), dir_);
    // Until Commit the rows collect in a temporary folder, so nobody can find a half-written one
    // under the final name.
    EXPECT_FALSE(fs::exists(dir_));
    for (int first = 0; first < 5; first += block)
      writer.AppendRows(std::min(block, 5 - first), ConstRows(f.spectrogram, first).data(),
                        ConstRows(f.aperiodicity, first).data());
    writer.Commit();
    // Comparing bytes covers headers and metadata too: nothing in the six files may depend on how
    // the rows were divided.
    for (const char* file :
         {"f0.npy", "time_axis.npy", "spectrogram.npy", "aperiodicity.npy", "f0.csv", "meta.json"})
      EXPECT_TRUE(testing::ReadAllBytes(dir_ + "/" + file) ==
                  testing::ReadAllBytes(whole + "/" + file))
          << file;

    const FeatureFolderReader reader(dir_);
    // The reader's contour carries no tables; the rows come through ReadRows alone.
    EXPECT_TRUE(reader.contour().spectrogram.empty());
    EXPECT_EQ(reader.contour().f0_hz, f.f0_hz);
    Matrix sp(5, 9), ap = sp;
    // Goes backwards from the block that holds frame 4: for a block of two the starts are (4 / 2)
    // * 2 = 4, then 2 and 0. Reading from the end shows that the reader relies on no running
    // position.
    for (int first = (4 / block) * block; first >= 0; first -= block) {
      std::vector<double*> sp_rows, ap_rows;
      for (int i = first; i < std::min(first + block, 5); ++i) {
        sp_rows.push_back(sp[i].data());
        ap_rows.push_back(ap[i].data());
      }
      reader.ReadRows(first, static_cast<int>(sp_rows.size()), sp_rows.data(), ap_rows.data());
    }
    EXPECT_EQ(sp, f.spectrogram);
    EXPECT_EQ(ap, f.aperiodicity);
  }
}

// A bad row stops the writer with the frame's index on the whole grid; a writer dropped before
// its commit (here after that error) leaves neither the folder nor its temporary sibling.
TEST_F(FeatureFolders, RowWriterStoppedMidwayLeavesNothingBehind) {
  Features f = SmallFeatures();
  f.aperiodicity[3][2] = 1.25;
  {
    // The inner scope ends the writer's life before the root is examined, since its destructor
    // does the clean-up.
    FeatureFolderWriter writer(ContourOf(f), dir_);
    writer.AppendRows(2, ConstRows(f.spectrogram, 0).data(), ConstRows(f.aperiodicity, 0).data());
    EXPECT_EQ(Entries(root_).size(), 1u);  // the temporary folder
    // The bad row is the second of this block, which starts at frame 2. The message must say frame
    // 3, so the writer has to add the rows already appended.
    EXPECT_EQ(ErrorOf([&] {
                writer.AppendRows(3, ConstRows(f.spectrogram, 2).data(),
                                  ConstRows(f.aperiodicity, 2).data());
              }),
              "aperiodicity: frame 3, bin 2 is 1.25; the aperiodicity must lie within [0, 1].");
  }
  EXPECT_TRUE(Entries(root_).empty());
}

// The reader checks the values of the rows it reads: a bad value in the last frame is reported by
// the block that holds it, naming the file, while the blocks before it read as they are.
TEST_F(FeatureFolders, RowReaderReportsABadValueWithItsBlock) {
  const Features valid = SmallFeatures();
  WriteFeatureFolder(valid, dir_);
  auto rows = valid.spectrogram;
  rows[4][7] = -2.0;
  WriteNpyFile(dir_ + "/spectrogram.npy", rows);
  // Construction succeeds although the table holds a bad value: opening checks the folder's form,
  // and the table's values wait for ReadRows.
  const FeatureFolderReader reader(dir_);
  Matrix sp(5, 9), ap = sp;
  std::vector<double*> sp_rows, ap_rows;
  for (int i = 0; i < 5; ++i) {
    sp_rows.push_back(sp[i].data());
    ap_rows.push_back(ap[i].data());
  }
  EXPECT_NO_THROW(reader.ReadRows(0, 4, sp_rows.data(), ap_rows.data()));
  // The row pointers are those of the block, not of the grid: entry 0 receives frame 4, hence the
  // offset of 4 into both lists.
  EXPECT_EQ(
      ErrorOf([&] { reader.ReadRows(4, 1, sp_rows.data() + 4, ap_rows.data() + 4); }),
      dir_ + "/spectrogram.npy: frame 4, bin 7 is -2; the envelope must be finite and above 0");
}

}  // namespace
}  // namespace trivox
