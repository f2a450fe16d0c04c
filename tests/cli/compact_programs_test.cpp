// trivox-analyze --compact and trivox-synth on compact folders, run as processes: the folder's
// files and meta.json, the synthesis against the library's decode and synthesis of the same
// folder, every block size, the batch form, usage errors, and folders whose meta.json disagrees
// with their tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "common/process.h"
#include "common/program_folder_test.h"
#include "common/test_data.h"
#include "core/half_float.h"
#include "features_io/compact_folder.h"
#include "features_io/json.h"
#include "features_io/npy.h"
#include "features_io/signal_file.h"
#include "trivox/coding.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::ProgramPath;
using testing::Quote;
using testing::ReadText;

// Runs the two programs as shell processes in a folder of each test's own and holds their files
// against what the library computes in the test process. CompactExample makes the starting folder.
// The tests read its tables and meta.json back, or hand it to trivox-synth and let ExpectPcm16Of
// compare the samples with the library's synthesis of the same stored features. Other tests give
// wrong options, or spoil copies of a good folder with SetMember and the table writers, and check
// the exit status, the start of standard error and that no output appeared.
class CompactPrograms : public testing::ProgramFolderTest {
 protected:
  CompactPrograms() : ProgramFolderTest("trivox_compact") {}
  // The example recording analysed into a compact folder of that name, once per test.
  std::string CompactExample(const std::string& name, const std::string& options = "") const {
    // The options go into the command unquoted so that the shell splits them into separate words;
    // the two paths are quoted.
    const ProcessResult r = Analyze("--compact " + options + " " +
                                    Quote(testing::ExampleRecordingPath()) + " " + QP(name));
    // A function that returns a value cannot use ASSERT, so after a failed run the caller still
    // gets the path and its own reads fail next.
    EXPECT_EQ(r.status, 0) << r.errors;
    return P(name);
  }
};

// The samples of a 16-bit file synthesized by the program are the library's samples of the same
// features, s * 32767 truncated toward zero and clipped, read back as v / 32768.
void ExpectPcm16Of(const std::string& wav, const std::vector<double>& y) {
  const SignalFile read = ReadSignalFile(wav);
  // The loop below indexes both vectors with one counter, so a length mismatch has to end the
  // helper here. It ends only the helper: the calling test goes on.
  ASSERT_EQ(read.samples.size(), y.size());
  // For y = 0.5 the product 16383.5 is cut to 16383 and read back as 16383 / 32768; y = 1.5 is
  // clipped first and gives 32767 / 32768. Dividing by a power of two is exact here, so the
  // samples can be compared with ==.
  for (std::size_t i = 0; i < y.size(); ++i)
    ASSERT_EQ(read.samples[i], std::trunc(std::clamp(y[i], -1.0, 1.0) * 32767) / 32768)
        << "sample " << i;
}

TEST_F(CompactPrograms, AnalyzeWritesTheCodedTablesAndSynthReadsThem) {
  const std::string folder = CompactExample("c");
  for (const char* name : {"f0.npy", "time_axis.npy", "mcep.npy", "bap.npy", "meta.json"})
    EXPECT_TRUE(fs::is_regular_file(fs::path(folder) / name)) << name;
  // A compact folder holds the mel cepstrum in place of the full spectrogram, not beside it.
  EXPECT_FALSE(fs::exists(fs::path(folder) / "spectrogram.npy"));
  const testing::NpyArray mcep = testing::LoadNpy(folder + "/mcep.npy");
  const testing::NpyArray bap = testing::LoadNpy(folder + "/bap.npy");
  // One row per frame; an order of 42 needs 43 columns, since the coefficients count from 0.
  EXPECT_EQ(mcep.shape, (std::vector<size_t>{1421, 43}));
  EXPECT_EQ(bap.shape, (std::vector<size_t>{1421, 5}));
  const JsonObject meta = ParseFlatJsonObject(ReadText(fs::path(folder) / "meta.json"));
  EXPECT_EQ(FindMember(meta, "kind")->text, "compact");
  EXPECT_EQ(FindMember(meta, "alpha")->number, 0.41);
  EXPECT_EQ(FindMember(meta, "order")->number, 42);
  EXPECT_EQ(FindMember(meta, "fft_size")->number, 1024);
  // Six edges bound the five columns of bap.npy. The top edge is half of 16000 Hz, each one below
  // is half the next down to 500, and the lowest band reaches to 0.
  EXPECT_EQ(FindMember(meta, "band_edges_hz")->numbers,
            (std::vector<double>{0, 500, 1000, 2000, 4000, 8000}));

  // The program's tables are the library's coding of the program-free analysis.
  const SignalFile s = ReadSignalFile(testing::ExampleRecordingPath());
  // The qualified name picks the library's function; a plain Analyze in these tests runs the
  // program.
  const Features full = trivox::Analyze(s.samples, s.fs);
  const CodedFeatures coded = EncodeFeatures(full);
  // Exact equality is right because the tables are float64 unless --dtype says otherwise, so
  // storing them loses nothing.
  EXPECT_TRUE(Matrix(1421, 43, mcep.data) == coded.mel_cepstrum);
  EXPECT_TRUE(Matrix(1421, 5, bap.data) == coded.band_aperiodicity);

  struct Case {
    const char* options;
    // An empty optional stands for an option that is not given, which differs from a given ratio
    // of 0 as in the last case.
    std::optional<double> f0_ratio, freq_ratio;
  };
  for (const Case c :
       {Case{"", std::nullopt, std::nullopt}, Case{"--f0-ratio 1.25 --freq-ratio 0.9", 1.25, 0.9},
        Case{"--f0-ratio 0", 0.0, std::nullopt}}) {
    SCOPED_TRACE(c.options);
    // Every case writes the same out.wav, so a failed run must stop the test, or the previous
    // case's file would be compared.
    ASSERT_EQ(Synth(std::string(c.options) + " " + Quote(folder) + " " + QP("out.wav")).status, 0);
    // Decoded anew for each case because ModifyFeatures changes the features in place, and the
    // ratios of two cases would otherwise add up.
    Features decoded = DecodeFeatures(ReadCompactFolder(folder));
    ModifyFeatures(decoded, c.f0_ratio, c.freq_ratio);
    ExpectPcm16Of(P("out.wav"), Synthesize(decoded));
  }
}

TEST_F(CompactPrograms, EveryBlockSizeAndThreadCountGivesTheSameBytes) {
  const std::string whole = CompactExample("whole");
  ASSERT_EQ(Synth(Quote(whole) + " " + QP("whole.wav")).status, 0);
  // The 1421 frames make 203 full blocks of 7, while blocks of 333 give four full ones and a last
  // one of 89, so both an even and an uneven division are run.
  for (const char* env : {"TRIVOX_BLOCK_FRAMES=7 TRIVOX_THREADS=3", "TRIVOX_BLOCK_FRAMES=333"}) {
    SCOPED_TRACE(env);
    // Clears the previous round's folder, so that its files cannot stand in for ones this round
    // failed to write.
    fs::remove_all(P("blocks"));
    ASSERT_EQ(Run(std::string(env) + " " + ProgramPath("trivox-analyze") + " --compact " +
                  Quote(testing::ExampleRecordingPath()) + " " + QP("blocks"))
                  .status,
              0);
    // meta.json is compared too, so neither the block size nor the thread count may leave a trace
    // in it.
    for (const char* name : {"f0.npy", "time_axis.npy", "mcep.npy", "bap.npy", "meta.json"})
      EXPECT_TRUE(testing::ReadAllBytes(whole + "/" + name) ==
                  testing::ReadAllBytes(P("blocks") + "/" + name))
          << name;
    ASSERT_EQ(Run(std::string(env) + " " + ProgramPath("trivox-synth") + " " + QP("blocks") + " " +
                  QP("blocks.wav"))
                  .status,
              0);
    EXPECT_TRUE(testing::ReadAllBytes(P("whole.wav")) == testing::ReadAllBytes(P("blocks.wav")));
  }
}

TEST_F(CompactPrograms, OptionsAndFloat32) {
  const std::string folder = CompactExample(
      "f32", "--dtype float32 --cepstrum-order 24 --alpha 0.35 --aperiodicity-bands 3");
  const NpyArray mcep = ReadNpyFile(folder + "/mcep.npy");
  EXPECT_EQ(mcep.shape, (std::vector<size_t>{1421, 25}));
  EXPECT_EQ(ReadNpyFile(folder + "/bap.npy").shape, (std::vector<size_t>{1421, 3}));
  // '<f4' is NumPy's name for little-endian float32. The header is checked as text because the
  // shape alone does not tell the stored type.
  EXPECT_NE(ReadText(fs::path(folder) / "mcep.npy").find("'<f4'"), std::string::npos);
  const JsonObject meta = ParseFlatJsonObject(ReadText(fs::path(folder) / "meta.json"));
  EXPECT_EQ(FindMember(meta, "alpha")->number, 0.35);
  EXPECT_EQ(FindMember(meta, "dtype")->text, "float32");
  // Three bands at 16 kHz: 8000 is halved twice, to 4000 and 2000, and the lowest band then takes
  // everything down to 0.
  EXPECT_EQ(FindMember(meta, "band_edges_hz")->numbers, (std::vector<double>{0, 2000, 4000, 8000}));
  ASSERT_EQ(Synth(Quote(folder) + " " + QP("out.wav")).status, 0);
  // The expected samples come from the stored float32 tables, not from a new analysis, so both
  // sides carry the same rounding.
  ExpectPcm16Of(P("out.wav"), Synthesize(DecodeFeatures(ReadCompactFolder(folder))));
}

// float16: the tables are the halves nearest the library's coding (within half a step of each
// value: 2^-11 of it, 2^-25 below the normal range), F0 stays float32, the folder is read and
// synthesized from exactly the stored values, and block size does not move a byte.
TEST_F(CompactPrograms, Float16HoldsTheNearestHalvesOfTheCoding) {
  const std::string folder = CompactExample("f16", "--dtype float16");
  // Only the text up to the first newline, which ends the NPY header, is searched, so bytes of the
  // table cannot match a type name by chance.
  const auto header = [&](const char* name) {
    const std::string text = ReadText(fs::path(folder) / name);
    return text.substr(0, text.find('\n'));
  };
  EXPECT_NE(header("mcep.npy").find("'<f2'"), std::string::npos);
  EXPECT_NE(header("bap.npy").find("'<f2'"), std::string::npos);
  EXPECT_NE(header("f0.npy").find("'<f4'"), std::string::npos);
  EXPECT_NE(header("time_axis.npy").find("'<f8'"), std::string::npos);
  const JsonObject meta = ParseFlatJsonObject(ReadText(fs::path(folder) / "meta.json"));
  EXPECT_EQ(FindMember(meta, "dtype")->text, "float16");

  const SignalFile s = ReadSignalFile(testing::ExampleRecordingPath());
  const CodedFeatures coded = EncodeFeatures(trivox::Analyze(s.samples, s.fs));
  const CodedFeatures stored = ReadCompactFolder(folder);
  // The tuples hold pointers so that the loop does not copy the matrices.
  for (const auto& [name, ours, library] :
       {std::tuple{"mcep", &stored.mel_cepstrum, &coded.mel_cepstrum},
        std::tuple{"bap", &stored.band_aperiodicity, &coded.band_aperiodicity}}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(ours->element_count(), library->element_count());
    // Misses are counted and checked once per table; an expectation per value could print 61103
    // failures for mcep alone.
    std::size_t outside = 0, not_nearest = 0;
    for (std::size_t i = 0; i < ours->element_count(); ++i) {
      const double h = ours->data()[i], v = library->data()[i];
      // Halves have 11 significant bits, so near h = 1.5 they lie 2^-10 apart and half a step is
      // 2^-11. The bound here is 1.5 * 2^-11, up to twice the true half step, which is why the
      // next count tests for the nearest half exactly. The floor 2^-25 is half the fixed step of
      // 2^-24 below the normal range.
      const double half_step = std::max(std::ldexp(1.0, -25), std::ldexp(std::fabs(h), -11));
      outside += std::fabs(h - v) > half_step;
      // The first test asks that the library's value rounds to the stored half, the second that
      // the stored value is itself a half; without it, an unrounded value would pass. A NaN in the
      // table slips through the bound above but is counted here, since it differs from itself.
      not_nearest += HalfBitsFromDouble(v) != HalfBitsFromDouble(h) || RoundToHalf(h) != h;
    }
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(not_nearest, 0u);
  }
  for (int i = 0; i < coded.frame_count(); ++i)
    ASSERT_EQ(stored.f0_hz[i], static_cast<float>(coded.f0_hz[i])) << "frame " << i;

  ASSERT_EQ(Synth(Quote(folder) + " " + QP("out.wav")).status, 0);
  ExpectPcm16Of(P("out.wav"), Synthesize(DecodeFeatures(stored)));
  ASSERT_EQ(Run("TRIVOX_BLOCK_FRAMES=7 TRIVOX_THREADS=3 " + ProgramPath("trivox-analyze") +
                " --compact --dtype float16 " + Quote(testing::ExampleRecordingPath()) + " " +
                QP("blocks"))
                .status,
            0);
  for (const char* name : {"f0.npy", "time_axis.npy", "mcep.npy", "bap.npy", "meta.json"})
    EXPECT_TRUE(testing::ReadAllBytes(folder + "/" + name) ==
                testing::ReadAllBytes(P("blocks") + "/" + name))
        << name;
  // Half the bytes of float32 in the two tables.
  const std::string f32 = CompactExample("f32", "--dtype float32");
  // The headers do not shrink with the values: with equal headers of H bytes the float16 file
  // exceeds half the float32 one by H / 2, and 128 covers any H below 256.
  for (const char* name : {"mcep.npy", "bap.npy"})
    EXPECT_LT(fs::file_size(fs::path(folder) / name), fs::file_size(fs::path(f32) / name) / 2 + 128)
        << name;
}

TEST_F(CompactPrograms, UsageErrorsAndParametersTheTransformCannotHold) {
  const std::string in = Quote(testing::ExampleRecordingPath());
  struct Case {
    const char* arguments;
    int status;
    const char* message;  // the start of standard error
  };
  // Status 2 marks what the arguments alone show to be wrong. The order 129 gives status 1 because
  // its limit depends on the fft_size, so the message names the recording. Messages that end in a
  // newline pin the whole first line; the others only its beginning.
  const Case cases[] = {
      {"--alpha 0.4", 2, "trivox-analyze: --alpha needs --compact\n"},
      {"--cepstrum-order 30", 2, "trivox-analyze: --cepstrum-order needs --compact\n"},
      {"--dtype float16", 2, "trivox-analyze: --dtype float16 needs --compact\n"},
      {"--compact --dtype float8", 2,
       "trivox-analyze: --dtype \"float8\" is not one of float64, float32, float16\n"},
      {"--compact --alpha 0.95", 2, "trivox-analyze: --alpha 0.95 is outside -0.9 ... 0.9\n"},
      {"--compact --aperiodicity-bands 0", 2, "trivox-analyze: --aperiodicity-bands"},
      {"--compact --cepstrum-order 129", 1,
       "trivox-analyze: " TRIVOX_SOURCE_DIR
       "/examples/librivox_ss0870_16k.wav: the cepstrum order 129 is outside 1 ... 128 for "
       "fft_size 1024\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ProcessResult r = Analyze(std::string(c.arguments) + " " + in + " " + QP("out"));
    EXPECT_EQ(r.status, c.status);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.errors.rfind(c.message, 0), 0u) << r.errors;
    EXPECT_FALSE(fs::exists(P("out")));
  }
}

// A copy of the folder with meta.json's member replaced (or removed, for an empty value) or one
// table rewritten.
void SetMember(const std::string& folder, const std::string& key, const JsonValue* value) {
  const JsonObject meta = ParseFlatJsonObject(ReadText(fs::path(folder) / "meta.json"));
  JsonObject out;
  // The other members keep their order and values, and a key that is not in the file changes
  // nothing.
  for (const auto& member : meta) {
    if (member.first != key) {
      out.push_back(member);
    } else if (value != nullptr) {
      out.emplace_back(key, *value);
    }
  }
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // program is started on it.
  std::ofstream(fs::path(folder) / "meta.json", std::ios::binary) << WriteFlatJsonObject(out);
}

TEST_F(CompactPrograms, FoldersThatLieAreRefusedWithOneLine) {
  const std::string good = CompactExample("good");
  struct Case {
    const char* name;
    // Gets the path of a fresh copy of the good folder and changes it in place.
    std::function<void(const std::string&)> spoil;
    std::string message;  // after "trivox-synth: <folder>/"
  };
  // The lambdas below capture these by reference and pass their addresses to SetMember, so they
  // must live as long as the cases.
  const JsonValue order_43 = JsonValue::Number(43), alpha_2 = JsonValue::Number(2),
                  frames = JsonValue::Number(1420), float32 = JsonValue::String("float32"),
                  float16 = JsonValue::String("float16"), float8 = JsonValue::String("float8"),
                  edges = JsonValue::Numbers({0, 1000, 2000, 4000, 6000, 8000}),
                  four_edges = JsonValue::Numbers({0, 1000, 2000, 4000, 8000}),
                  yin = JsonValue::String("yin");
  // Most cases leave each file well formed and break only the agreement between them: order 43
  // asks for 44 columns where 43 are stored, and five edges make four bands for five columns. The
  // six wrong edges have the right count, but 6000 is not half of 8000.
  const Case cases[] = {
      {"order", [&](const std::string& d) { SetMember(d, "order", &order_43); },
       "mcep.npy: 43 columns; meta.json's order needs 44"},
      {"band count", [&](const std::string& d) { SetMember(d, "band_edges_hz", &four_edges); },
       "bap.npy: 5 columns; meta.json's band_edges_hz needs 4"},
      {"edges", [&](const std::string& d) { SetMember(d, "band_edges_hz", &edges); },
       "meta.json: band_edges_hz are not the edges of 5 octave bands at 16000 Hz"},
      {"alpha", [&](const std::string& d) { SetMember(d, "alpha", &alpha_2); },
       "meta.json: alpha 2 is outside -0.9 ... 0.9"},
      {"no alpha", [&](const std::string& d) { SetMember(d, "alpha", nullptr); },
       "meta.json: alpha is missing"},
      {"frame count", [&](const std::string& d) { SetMember(d, "frame_count", &frames); },
       "meta.json: frame_count 1420 differs from the 1421 frames of f0.npy"},
      // A method that no analysis has: refused as in a full folder (a compact one took it).
      {"method", [&](const std::string& d) { SetMember(d, "f0_method", &yin); },
       "meta.json: f0_method is not \"palix\" or \"robust\""},
      {"dtype", [&](const std::string& d) { SetMember(d, "dtype", &float32); },
       "meta.json: dtype float32 disagrees with mcep.npy, which holds float64 values"},
      {"dtype float16", [&](const std::string& d) { SetMember(d, "dtype", &float16); },
       "meta.json: dtype float16 disagrees with mcep.npy, which holds float64 values"},
      {"dtype float8", [&](const std::string& d) { SetMember(d, "dtype", &float8); },
       "meta.json: dtype is not \"float64\", \"float32\" or \"float16\""},
      {"halves under float64",
       [](const std::string& d) {
         const NpyArray a = ReadNpyFile(d + "/bap.npy");
         // Only the table's type changes; meta.json still says float64, and mcep.npy still agrees
         // with it.
         WriteNpyFile(d + "/bap.npy", Matrix(1421, 5, a.values), NpyType::kFloat16);
       },
       "meta.json: dtype float64 disagrees with bap.npy, which holds float16 values"},
      {"short table",
       [](const std::string& d) {
         const NpyArray a = ReadNpyFile(d + "/mcep.npy");
         // Keeps the first 1420 * 43 = 61060 of the 61103 values, so just the last frame's row is
         // missing while f0.npy keeps 1421 frames.
         WriteNpyFile(d + "/mcep.npy", Matrix(1420, 43, std::span(a.values).first(1420 * 43)));
       },
       "mcep.npy: 1420 rows for 1421 frames"},
      {"not finite",
       [](const std::string& d) {
         Matrix bap(1421, 5, ReadNpyFile(d + "/bap.npy").values);
         // The expected message counts frame and column from 0, like these indices.
         bap[700][2] = NAN;
         WriteNpyFile(d + "/bap.npy", bap);
       },
       "bap.npy: frame 700, column 2 is nan; the values must be finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = P(std::string("bad-") + c.name);
    // Copies the files into a new folder. Case names must therefore differ, as copying onto
    // existing files throws; some contain spaces, so the path is quoted for the shell.
    fs::copy(good, bad);
    c.spoil(bad);
    // Makes the last check of the loop speak of this run alone; removing a file that does not
    // exist is no error.
    fs::remove(P("out.wav"));
    const ProcessResult r = Synth(Quote(bad) + " " + QP("out.wav"));
    EXPECT_EQ(r.status, 1);
    const std::string expected = "trivox-synth: " + bad + "/" + c.message;
    EXPECT_EQ(r.errors.rfind(expected, 0), 0u) << r.errors;
    // Together with the prefix test, one newline means that the refusal is the only line printed.
    EXPECT_EQ(std::count(r.errors.begin(), r.errors.end(), '\n'), 1) << r.errors;
    EXPECT_FALSE(fs::exists(P("out.wav")));
  }
}

TEST_F(CompactPrograms, BatchFormWritesCompactFoldersAndSkipsFinishedOnes) {
  fs::create_directories(P("corpus/a"));
  fs::copy_file(testing::ExampleRecordingPath(), P("corpus/one.wav"));
  fs::copy_file(testing::ExampleRecordingPath(), P("corpus/a/two.wav"));
  ASSERT_EQ(Analyze("--compact --out-dir " + QP("out") + " " + QP("corpus")).status, 0);
  // The output folders mirror the tree below the corpus, with the .wav ending dropped.
  for (const char* name : {"out/one", "out/a/two"}) {
    EXPECT_TRUE(IsCompactFolder(P(name))) << name;
    EXPECT_TRUE(testing::ReadAllBytes(P(name) + "/mcep.npy") ==
                testing::ReadAllBytes(CompactExample("single") + "/mcep.npy"));
    // CompactExample uses the same name in the next round, so its folder is removed to let that
    // analysis start without one.
    fs::remove_all(P("single"));
  }
  const std::string manifest = ReadText(P("out/manifest.tsv"));
  EXPECT_NE(manifest.find("\tok\t1421\t"), std::string::npos) << manifest;
  const ProcessResult again =
      Analyze("--compact --skip-existing --out-dir " + QP("out") + " " + QP("corpus"));
  EXPECT_EQ(again.status, 0);
  const std::string skipped = ReadText(P("out/manifest.tsv"));
  // The header and one row for each of the two recordings: the second run replaces the manifest
  // instead of adding to it, and skipped inputs still get a row.
  EXPECT_EQ(std::count(skipped.begin(), skipped.end(), '\n'), 3);
  EXPECT_EQ(skipped.find("\tok\t"), std::string::npos) << skipped;
  // The synthesis' batch form finds the compact folders as it finds full ones.
  ASSERT_EQ(Synth("--out-dir " + QP("wav") + " " + QP("out")).status, 0);
  EXPECT_TRUE(fs::is_regular_file(P("wav/one.wav")));
  EXPECT_TRUE(fs::is_regular_file(P("wav/a/two.wav")));
}

}  // namespace
}  // namespace trivox
