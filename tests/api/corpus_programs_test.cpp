// trivox-analyze and trivox-synth on corpora, run as processes with no terminal on standard input:
// the formats libsndfile reads give the features of the 16-bit WAV file they were copied from, the
// analysis options, float32 folders, the output encodings and their clipping report, and the
// batch forms with their manifests, shards and skipped inputs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/program_folder_test.h"
#include "common/same_bits.h"
#include "common/signals.h"
#include "common/sound_fixtures.h"
#include "common/test_data.h"
#include "features_io/feature_folder.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

using testing::ProcessResult;
using testing::Quote;
using testing::ReadText;

std::string Program(const char* name) { return testing::ProgramPath(name); }

std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

const std::string kExample = testing::ExampleRecordingPath();

// Every file below the folder, by relative path, with its bytes.
std::map<std::string, std::string> FolderContents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().lexically_relative(dir).string()] = ReadText(e.path());
  return files;
}

void ExpectSameFolder(const fs::path& a, const fs::path& b) {
  const auto x = FolderContents(a), y = FolderContents(b);
  ASSERT_EQ(x.size(), y.size()) << a << " and " << b;
  for (const auto& [name, bytes] : x) {
    const auto it = y.find(name);
    ASSERT_NE(it, y.end()) << name << " is missing in " << b;
    EXPECT_TRUE(bytes == it->second) << name << " differs between " << a << " and " << b;
  }
}

// The rows of a manifest below its header, split at tabs.
std::vector<std::vector<std::string>> ManifestRows(const fs::path& path) {
  std::istringstream in(ReadText(path));
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line,
            "input\toutput\tstatus\tframes\taudio_seconds\tprocessing_seconds\tmessage\t"
            "voiced_share\tmedian_f0_hz\tclipped_samples\toctave_jump_share");
  std::vector<std::vector<std::string>> rows;
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::size_t start = 0, tab = 0;
    while ((tab = line.find('\t', start)) != std::string::npos) {
      cells.push_back(line.substr(start, tab - start));
      start = tab + 1;
    }
    cells.push_back(line.substr(start));
    EXPECT_EQ(cells.size(), 11u) << line;
    rows.push_back(cells);
  }
  return rows;
}

// The values of a 1-D .npy file of '<f8' or '<f4'.
std::vector<double> LoadVector(const fs::path& path, std::string* descr = nullptr) {
  const std::string bytes = ReadText(path);
  const std::size_t header_length =
      static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  const std::string header = bytes.substr(10, header_length);
  const bool single = header.find("'<f4'") != std::string::npos;
  if (descr != nullptr) *descr = single ? "<f4" : "<f8";
  const std::size_t item = single ? 4 : 8;
  std::vector<double> values((bytes.size() - 10 - header_length) / item);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const char* p = bytes.data() + 10 + header_length + i * item;
    if (single) {
      float v;
      std::memcpy(&v, p, 4);
      values[i] = v;
    } else {
      std::memcpy(&values[i], p, 8);
    }
  }
  return values;
}

// A 55 Hz voice: a steady pulse train through two vocal-tract resonances (500 and 1500 Hz), 1 s
// at 16 kHz, peaks near half of full scale.
std::vector<int16_t> LowVoice() {
  return testing::PulseTrainVowel(16000, 16000, {55.0, 0.0, 500.0, 1500.0, 0.97, 800.0, 30000.0});
}

class CorpusPrograms : public testing::ProgramFolderTest {
 protected:
  CorpusPrograms() : ProgramFolderTest("trivox_corpus") {}
};

TEST_F(CorpusPrograms, LosslessCopiesGiveTheFeaturesOfTheWavFile) {
  const testing::PcmRecording wav = testing::LoadCanonicalWav16(kExample);
  std::vector<int> mono, stereo;
  std::vector<double> as_double;
  for (int16_t v : wav.raw) {
    mono.push_back(static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 16));
    stereo.insert(stereo.end(), 2, mono.back());
    as_double.push_back(v / 32768.0);  // exact in float and double
  }
  const struct {
    const char* name;
    int format;
    int channels;
  } copies[] = {
      {"flac16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1},
      {"flac24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1},
      {"extensible24.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 1},
      {"extensible32.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 1},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1},
      {"aiff16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1},
      {"double.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1},
      // Two equal channels: their mean is the channel, exactly.
      {"stereo.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2},
  };
  ASSERT_EQ(Analyze(Quote(kExample) + " " + QP("reference")).status, 0);
  for (const auto& c : copies) {
    SCOPED_TRACE(c.name);
    const int sub = c.format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE) {
      testing::WriteFloatSoundFixture(P(c.name), c.format, 1, wav.fs, as_double);
    } else {
      testing::WriteSoundFixture(P(c.name), c.format, c.channels, wav.fs,
                                 c.channels == 2 ? stereo : mono);
    }
    const std::string out = std::string("from_") + c.name;
    const ProcessResult r = Analyze(QP(c.name) + " " + QP(out));
    ASSERT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output + r.errors, "");
    ExpectSameFolder(dir_ / "reference", dir_ / out);
  }
}

TEST_F(CorpusPrograms, ChannelOptionTakesOneChannel) {
  // The first second of the recording on the left, the same samples backwards on the right.
  const testing::PcmRecording wav = testing::LoadCanonicalWav16(kExample);
  const std::vector<int16_t> left(wav.raw.begin(), wav.raw.begin() + 16000);
  const std::vector<int16_t> right(left.rbegin(), left.rend());
  std::vector<int> stereo;
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (int16_t v : {left[i], right[i]})
      stereo.push_back(static_cast<int>(static_cast<uint32_t>(static_cast<int32_t>(v)) << 16));
  }
  testing::WriteSoundFixture(P("stereo.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 16000, stereo);
  testing::WriteCanonicalWav16(P("left.wav"), left, 16000);
  testing::WriteCanonicalWav16(P("right.wav"), right, 16000);
  for (const auto& [channel, mono] : {std::pair{"1", "left"}, std::pair{"2", "right"}}) {
    ASSERT_EQ(Analyze(QP(std::string(mono) + ".wav") + " " + QP(std::string(mono) + "_ref")).status,
              0);
    const ProcessResult r = Analyze(std::string("--channel ") + channel + " " + QP("stereo.flac") +
                                    " " + QP(std::string("channel") + channel));
    ASSERT_EQ(r.status, 0) << r.errors;
    ExpectSameFolder(dir_ / (std::string(mono) + "_ref"),
                     dir_ / (std::string("channel") + channel));
  }
  const ProcessResult r = Analyze("--channel 3 " + QP("stereo.flac") + " " + QP("channel3"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "trivox-analyze: " + P("stereo.flac") +
                          ": channel 3 was asked for; the file has 2 channels\n");
  EXPECT_EQ(
      Analyze("--channel 2 " + QP("left.wav") + " " + QP("mono2")).errors,
      "trivox-analyze: " + P("left.wav") + ": channel 2 was asked for; the file has 1 channel\n");
  EXPECT_FALSE(fs::exists(dir_ / "channel3"));
}

TEST_F(CorpusPrograms, LowVoiceNeedsALowerFloor) {
  testing::WriteCanonicalWav16(P("low.wav"), LowVoice(), 16000);
  ASSERT_EQ(Analyze(QP("low.wav") + " " + QP("default")).status, 0);
  const ProcessResult r = Analyze("--f0-floor 40 " + QP("low.wav") + " " + QP("low"));
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::vector<double> f0_default = LoadVector(dir_ / "default" / "f0.npy");
  const std::vector<double> f0_low = LoadVector(dir_ / "low" / "f0.npy");
  ASSERT_EQ(f0_default.size(), 201u);
  ASSERT_EQ(f0_low.size(), 201u);
  // 80 Hz is the default floor: nothing of a 55 Hz voice is voiced.
  EXPECT_EQ(std::count_if(f0_default.begin(), f0_default.end(), [](double f) { return f > 0; }), 0);
  // With a 40 Hz floor nearly every frame is voiced within 3 % of 55 Hz; the frames at the very
  // edges, whose windows reach past the signal, may be missed.
  const auto near_55 = std::count_if(f0_low.begin(), f0_low.end(),
                                     [](double f) { return std::fabs(f - 55.0) < 55.0 * 0.03; });
  EXPECT_GE(near_55, 190) << "of " << f0_low.size();
  // The transform holds three periods of 40 Hz; meta.json records the search range.
  const std::string meta = ReadText(dir_ / "low" / "meta.json");
  for (const char* member : {"\"fft_size\": 2048,", "\"f0_floor_hz\": 40,", "\"f0_ceil_hz\": 800,"})
    EXPECT_NE(meta.find(member), std::string::npos) << member << " in " << meta;
  const ProcessResult synth = Synth(QP("low") + " " + QP("low_out.wav"));
  ASSERT_EQ(synth.status, 0) << synth.errors;
  EXPECT_EQ(testing::LoadCanonicalWav16(P("low_out.wav")).raw.size(), 16000u);

  // Without the kept noise state the synthesis replays the envelope's draws, which depend on the
  // floor: with f0_floor_hz in meta.json the replay gives the same output.
  fs::create_directory(dir_ / "replay");
  for (const char* name : {"f0.npy", "spectrogram.npy", "aperiodicity.npy"})
    fs::copy_file(dir_ / "low" / name, dir_ / "replay" / name);
  std::ofstream(dir_ / "replay" / "meta.json") << "{\"sampling_frequency_hz\": 16000, "
                                                  "\"frame_period_ms\": 5, \"f0_floor_hz\": 40, "
                                                  "\"input_length\": 16000}";
  ASSERT_EQ(Synth(QP("replay") + " " + QP("replay.wav")).status, 0);
  EXPECT_EQ(ReadText(P("replay.wav")), ReadText(P("low_out.wav")));
}

TEST_F(CorpusPrograms, TenMillisecondFramesHalveTheGrid) {
  const testing::PcmRecording wav = testing::LoadCanonicalWav16(kExample);
  ASSERT_EQ(Analyze(Quote(kExample) + " " + QP("five")).status, 0);
  const ProcessResult r = Analyze("--frame-period 10 " + Quote(kExample) + " " + QP("ten"));
  ASSERT_EQ(r.status, 0) << r.errors;
  const std::vector<double> five = LoadVector(dir_ / "five" / "f0.npy");
  const std::vector<double> ten = LoadVector(dir_ / "ten" / "f0.npy");
  // Frames at every 10 ms up to the end: one more than the whole periods in the duration.
  const std::size_t expected = wav.raw.size() * 100 / static_cast<std::size_t>(wav.fs) + 1;
  EXPECT_EQ(ten.size(), expected);
  EXPECT_EQ(ten.size(), (five.size() - 1) / 2 + 1);
  const std::vector<double> t = LoadVector(dir_ / "ten" / "time_axis.npy");
  ASSERT_EQ(t.size(), ten.size());
  EXPECT_EQ(t[3], 3 * 10.0 / 1000.0);
  EXPECT_NE(ReadText(dir_ / "ten" / "meta.json").find("\"frame_period_ms\": 10,"),
            std::string::npos);
  const ProcessResult synth = Synth(QP("ten") + " " + QP("ten.wav"));
  ASSERT_EQ(synth.status, 0) << synth.errors;
  const testing::PcmRecording y = testing::LoadCanonicalWav16(P("ten.wav"));
  EXPECT_EQ(y.raw.size(), wav.raw.size());
  EXPECT_EQ(y.fs, wav.fs);
}

TEST_F(CorpusPrograms, DefaultOptionsSpelledOutGiveTheDefaultFolder) {
  ASSERT_EQ(Analyze(Quote(kExample) + " " + QP("plain")).status, 0);
  const ProcessResult r = Analyze(
      "--f0-floor 80 --f0-ceil=800 --frame-period 5 --f0-bands-per-octave 4 "
      "--f0-decimation-ratio 2 --dtype float64 " +
      Quote(kExample) + " " + QP("spelled"));
  ASSERT_EQ(r.status, 0) << r.errors;
  ExpectSameFolder(dir_ / "plain", dir_ / "spelled");
}

// The filter bank's two options reach the analysis: the folder's contour is the library's for
// the same options, and not the default one.
TEST_F(CorpusPrograms, FilterBankOptionsReachTheAnalysis) {
  const ProcessResult r = Analyze("--f0-bands-per-octave 6 --f0-decimation-ratio 1 " +
                                  Quote(kExample) + " " + QP("bank"));
  ASSERT_EQ(r.status, 0) << r.errors;
  const testing::PcmRecording wav = testing::LoadCanonicalWav16(kExample);
  AnalysisOptions options;
  options.f0_bands_per_octave = 6.0;
  options.f0_decimation_ratio = 1;
  const std::vector<double> f0 = LoadVector(dir_ / "bank" / "f0.npy");
  EXPECT_EQ(f0, trivox::Analyze(wav.samples, wav.fs, options).f0_hz);
  EXPECT_NE(f0, trivox::Analyze(wav.samples, wav.fs).f0_hz);
}

TEST_F(CorpusPrograms, BadOptionsAreUsageErrors) {
  const struct {
    std::string args;
    std::string first_line;
  } cases[] = {
      {"--f0-floor 300 --f0-ceil 300 a b",
       "the F0 floor 300 Hz must lie below the F0 ceiling 300 Hz (--f0-floor, --f0-ceil)"},
      {"--f0-floor 900 a b",
       "the F0 floor 900 Hz must lie below the F0 ceiling 800 Hz (--f0-floor, --f0-ceil)"},
      {"--f0-floor 10 a b", "--f0-floor 10 Hz is outside 20 ... 2000 Hz"},
      {"--f0-ceil 1e9 a b", "--f0-ceil 1e9 Hz is outside 40 ... 20000 Hz"},
      {"--f0-ceil nan a b", "--f0-ceil nan Hz is outside 40 ... 20000 Hz"},
      {"--frame-period 0 a b", "--frame-period 0 ms is outside 1 ... 1000 ms"},
      {"--frame-period 5ms a b", "--frame-period \"5ms\" is not a number"},
      {"--channel 0 a b", "--channel \"0\" is not an integer from 1 to 65535"},
      {"--dtype float16 a b", "--dtype float16 needs --compact"},
      {"--dtype float8 a b", "--dtype \"float8\" is not one of float64, float32, float16"},
      {"--jobs 4 a b", "--jobs needs --out-dir DIR"},
      {"--out-dir d --jobs 0 a", "--jobs \"0\" is not an integer from 1 to 4096"},
      {"--out-dir d --shard 3/2 a", "--shard \"3/2\" is not I/N with 1 <= I <= N"},
      {"--out-dir d --shard 1 a", "--shard \"1\" is not I/N with 1 <= I <= N"},
      {"--out-dir d", "expected inputs after --out-dir DIR"},
      {"--out-dir d --manifest '' a", "--manifest needs a file name"},
      {"--list l a b", "--list needs --out-dir DIR"},
      {"--out-dir d --verbose a", "--verbose applies to the single-file form"},
      {"--jobs", "--jobs needs a value"},
      {"--skip-existing=1 a b", "--skip-existing takes no value"},
      {"--f0-method yin a b", "--f0-method \"yin\" is not one of palix, robust"},
      {"--voicing-threshold 0.3 a b", "--voicing-threshold applies only to --f0-method robust"},
      {"--f0-method palix --octave-jump-cost 1 a b",
       "--octave-jump-cost applies only to --f0-method robust"},
      // Each method's own options have no effect on the other, in both forms.
      {"--f0-method robust --f0-bands-per-octave 8 a b",
       "--f0-bands-per-octave applies only to --f0-method palix"},
      {"--f0-decimation-ratio 2 --f0-method robust a b",
       "--f0-decimation-ratio applies only to --f0-method palix"},
      {"--out-dir d --f0-method robust --f0-decimation-ratio 3 a",
       "--f0-decimation-ratio applies only to --f0-method palix"},
      {"--out-dir d --voicing-threshold 0.5 a",
       "--voicing-threshold applies only to --f0-method robust"},
      {"--f0-method robust --voicing-threshold 1.5 a b",
       "--voicing-threshold 1.5 is outside 0 ... 1"},
      {"--f0-method robust --octave-jump-cost -1 a b", "--octave-jump-cost -1 is outside 0 ... 10"},
      {"--f0-bands-per-octave 0.5 a b", "--f0-bands-per-octave 0.5 is outside 1 ... 48"},
      {"--f0-decimation-ratio 13 a b",
       "--f0-decimation-ratio \"13\" is not an integer from 1 to 12"},
      {"--f0-decimation-ratio 1.5 a b",
       "--f0-decimation-ratio \"1.5\" is not an integer from 1 to 12"},
      // One rule for numbers: the whole text in plain decimal, no spaces, no hexadecimal.
      {"--out-dir d --jobs ' 4' a", "--jobs \" 4\" is not an integer from 1 to 4096"},
      {"--out-dir d --jobs +4 a", "--jobs \"+4\" is not an integer from 1 to 4096"},
      {"--threads ' 3' a b", "--threads \" 3\" must be a whole number of threads from 1 to 1024."},
      {"--f0-floor 0x50 a b", "--f0-floor \"0x50\" is not a number"},
      {"--f0-floor '80 ' a b", "--f0-floor \"80 \" is not a number"},
      {"--f0-floor ' 80' a b", "--f0-floor \" 80\" is not a number"},
      {"--out-dir d --shard ' 1/2' a", "--shard \" 1/2\" is not I/N with 1 <= I <= N"},
  };
  for (const auto& c : cases) {
    const ProcessResult r = Analyze(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.output, "") << c.args;
    // The problem in one line, then where the usage is; not the whole usage.
    EXPECT_EQ(r.errors, "trivox-analyze: " + c.first_line +
                            "\ntrivox-analyze: see trivox-analyze --help for the usage\n")
        << c.args;
  }
  // TRIVOX_THREADS follows the same rule as --threads.
  const ProcessResult spaced = Run("TRIVOX_THREADS=' 3' " + Program("trivox-analyze") + " a b");
  EXPECT_EQ(spaced.status, 2);
  EXPECT_EQ(FirstLine(spaced.errors),
            "trivox-analyze: TRIVOX_THREADS \" 3\" must be a whole number of threads from 1 to "
            "1024.");
  const ProcessResult r = Synth("--format pcm8 d y.wav");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(FirstLine(r.errors),
            "trivox-synth: --format \"pcm8\" is not one of pcm16, pcm24, float");
  EXPECT_EQ(FirstLine(Synth("--ext mp3 --out-dir o d").errors),
            "trivox-synth: --ext \"mp3\" is not one of wav, flac, aif, aiff");
  EXPECT_FALSE(fs::exists("d"));
}

// The robust method from the program: the folder holds the library's robust contour, meta.json
// records the method and the settings given, the synthesis reads the folder, and the batch form
// passes the method on.
TEST_F(CorpusPrograms, RobustMethodFolderRecordsItsSettings) {
  const ProcessResult r =
      Analyze("--f0-method robust --voicing-threshold 0.4 --octave-jump-cost 0.7 " +
              Quote(kExample) + " " + QP("robust"));
  ASSERT_EQ(r.status, 0) << r.errors;
  // Read back, the folder gives the method and every setting, the defaults included.
  const Features read = ReadFeatureFolder((dir_ / "robust").string());
  EXPECT_EQ(read.f0_method, F0Method::kRobust);
  const RobustF0Options defaults;
  EXPECT_EQ(read.robust_f0.voicing_threshold_strength, 0.4);
  EXPECT_EQ(read.robust_f0.octave_jump_cost_per_octave, 0.7);
  EXPECT_EQ(read.robust_f0.silence_threshold_of_peak, defaults.silence_threshold_of_peak);
  EXPECT_EQ(read.robust_f0.voicing_transition_cost, defaults.voicing_transition_cost);
  EXPECT_EQ(read.robust_f0.subharmonic_cost_per_octave, defaults.subharmonic_cost_per_octave);
  EXPECT_NE(ReadText(dir_ / "robust" / "meta.json").find("\"f0_method\": \"robust\""),
            std::string::npos);

  const testing::PcmRecording wav = testing::LoadCanonicalWav16(kExample);
  std::vector<double> x(wav.raw.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = wav.raw[i] / 32768.0;
  AnalysisOptions options;
  options.f0_method = F0Method::kRobust;
  options.robust_f0.voicing_threshold_strength = 0.4;
  options.robust_f0.octave_jump_cost_per_octave = 0.7;
  const Features f = trivox::Analyze(x.data(), static_cast<int>(x.size()), wav.fs, options);
  EXPECT_TRUE(testing::SameBits(LoadVector(dir_ / "robust" / "f0.npy"), f.f0_hz));

  const ProcessResult synth = Synth(QP("robust") + " " + QP("robust.wav"));
  ASSERT_EQ(synth.status, 0) << synth.errors;
  EXPECT_EQ(testing::LoadCanonicalWav16(P("robust.wav")).raw.size(), wav.raw.size());

  const ProcessResult batch =
      Analyze("--f0-method robust --voicing-threshold 0.4 --octave-jump-cost 0.7 --out-dir " +
              QP("batch") + " " + Quote(kExample));
  ASSERT_EQ(batch.status, 0) << batch.errors;
  EXPECT_TRUE(testing::SameBits(LoadVector(dir_ / "batch" / fs::path(kExample).stem() / "f0.npy"),
                                f.f0_hz));
}

TEST_F(CorpusPrograms, VersionInEveryProgram) {
  for (const char* program : {"trivox", "trivox-analyze", "trivox-synth"}) {
    const ProcessResult r = Run(Program(program) + " --version");
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.output, std::string(program) + " " + TRIVOX_VERSION + "\n");
    EXPECT_EQ(r.errors, "");
  }
}

// --help as the only argument prints the usage on standard output and succeeds, in trivox too,
// where any other single argument is an input without an output.
TEST_F(CorpusPrograms, HelpInEveryProgram) {
  for (const char* program : {"trivox", "trivox-analyze", "trivox-synth"}) {
    const ProcessResult r = Run(Program(program) + " --help");
    EXPECT_EQ(r.status, 0) << program;
    EXPECT_EQ(r.output.rfind(std::string("usage: ") + program + " ", 0), 0u) << r.output;
    EXPECT_EQ(r.output.back(), '\n') << program;
    EXPECT_EQ(r.errors, "") << program;
  }
}

TEST_F(CorpusPrograms, Float32FolderHoldsTheRoundedStreams) {
  ASSERT_EQ(Analyze(Quote(kExample) + " " + QP("f64")).status, 0);
  const ProcessResult r = Analyze("--dtype float32 " + Quote(kExample) + " " + QP("f32"));
  ASSERT_EQ(r.status, 0) << r.errors;
  std::string descr;
  const std::vector<double> f0_32 = LoadVector(dir_ / "f32" / "f0.npy", &descr);
  EXPECT_EQ(descr, "<f4");
  const std::vector<double> f0_64 = LoadVector(dir_ / "f64" / "f0.npy");
  ASSERT_EQ(f0_32.size(), f0_64.size());
  for (std::size_t i = 0; i < f0_64.size(); ++i)
    ASSERT_EQ(f0_32[i], static_cast<double>(static_cast<float>(f0_64[i]))) << "frame " << i;
  LoadVector(dir_ / "f32" / "time_axis.npy", &descr);
  EXPECT_EQ(descr, "<f8");
  // Three streams of frames x 513 values: half the bytes of float64, plus the headers.
  for (const char* name : {"spectrogram.npy", "aperiodicity.npy"})
    EXPECT_EQ(fs::file_size(dir_ / "f32" / name) - 128,
              (fs::file_size(dir_ / "f64" / name) - 128) / 2)
        << name;
  EXPECT_NE(ReadText(dir_ / "f32" / "meta.json").find("\"dtype\": \"float32\""), std::string::npos);
  EXPECT_NE(ReadText(dir_ / "f64" / "meta.json").find("\"dtype\": \"float64\""), std::string::npos);
  const ProcessResult synth = Synth(QP("f32") + " " + QP("y32.wav"));
  ASSERT_EQ(synth.status, 0) << synth.errors;
  EXPECT_EQ(testing::LoadCanonicalWav16(P("y32.wav")).raw.size(),
            testing::LoadCanonicalWav16(kExample).raw.size());
}

// Clipping: the streams of the recording with the envelope 1000 times stronger (30 dB up).
void AmplifyEnvelope(const fs::path& folder) {
  const fs::path path = folder / "spectrogram.npy";
  std::string bytes = ReadText(path);
  const std::size_t header_length =
      static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
  for (std::size_t at = 10 + header_length; at + 8 <= bytes.size(); at += 8) {
    double v;
    std::memcpy(&v, bytes.data() + at, 8);
    v *= 1000.0;
    std::memcpy(bytes.data() + at, &v, 8);
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST_F(CorpusPrograms, OutputEncodingsAndTheClippingCount) {
  ASSERT_EQ(Analyze(Quote(kExample) + " " + QP("d")).status, 0);
  ASSERT_EQ(Synth(QP("d") + " " + QP("pcm16.wav")).status, 0);
  const testing::PcmRecording pcm16 = testing::LoadCanonicalWav16(P("pcm16.wav"));
  ASSERT_EQ(Synth("--format float " + QP("d") + " " + QP("float.wav")).status, 0);
  const testing::SoundFixture floats = testing::ReadSoundFixture(P("float.wav"));
  ASSERT_EQ(floats.doubles.size(), pcm16.raw.size());
  EXPECT_EQ(floats.info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
  // Each 16-bit sample is the synthesized one times 32767, truncated; the float file holds that
  // sample rounded to 24 bits of mantissa, an error below 0.002 of a 16-bit step, so its truncation
  // may land one step away where the product is within that of an integer.
  for (std::size_t i = 0; i < pcm16.raw.size(); ++i)
    ASSERT_LE(std::fabs(pcm16.raw[i] - std::trunc(floats.doubles[i] * 32767.0)), 1.0) << i;
  ASSERT_EQ(Synth("--format pcm24 " + QP("d") + " " + QP("pcm24.flac")).status, 0);
  const testing::SoundFixture pcm24 = testing::ReadSoundFixture(P("pcm24.flac"));
  EXPECT_EQ(pcm24.info.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  ASSERT_EQ(pcm24.ints.size(), pcm16.raw.size());
  ASSERT_EQ(Synth(QP("d") + " " + QP("pcm16.flac")).status, 0);
  const testing::SoundFixture flac16 = testing::ReadSoundFixture(P("pcm16.flac"));
  ASSERT_EQ(flac16.ints.size(), pcm16.raw.size());
  for (std::size_t i = 0; i < pcm16.raw.size(); ++i)
    ASSERT_EQ(flac16.ints[i] >> 16, pcm16.raw[i]) << i;
  ProcessResult r = Synth("--format float " + QP("d") + " " + QP("float.flac"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.errors, "trivox-synth: " + P("float.flac") +
                          ": FLAC holds integer samples only; write 16- or 24-bit PCM to it\n");

  AmplifyEnvelope(dir_ / "d");
  ASSERT_EQ(Synth("--format float " + QP("d") + " " + QP("loud.wav")).status, 0);
  const testing::SoundFixture loud = testing::ReadSoundFixture(P("loud.wav"));
  long long beyond16 = 0, beyond24 = 0;
  for (double v : loud.doubles) {
    beyond16 += std::fabs(std::trunc(v * 32767.0)) > 32767.0 + (v < 0);
    beyond24 += std::fabs(std::trunc(v * 8388607.0)) > 8388607.0 + (v < 0);
  }
  ASSERT_GT(beyond16, 0);
  r = Synth(QP("d") + " " + QP("loud16.wav"));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "trivox-synth: " + P("loud16.wav") + ": " + std::to_string(beyond16) +
                          " samples clipped at 16-bit full scale\n");
  r = Synth("--format pcm24 " + QP("d") + " " + QP("loud24.wav"));
  EXPECT_EQ(r.errors, "trivox-synth: " + P("loud24.wav") + ": " + std::to_string(beyond24) +
                          " samples clipped at 24-bit full scale\n");
  EXPECT_EQ(Synth("--format float " + QP("d") + " " + QP("loud2.wav")).errors, "");
}

// Audio files of the tone below a folder tree, with a broken one, an unrelated file and a
// temporary folder left behind by a killed run.
void MakeSmallCorpus(const fs::path& root, int files) {
  std::vector<int16_t> tone(3200);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 150.0 * i / 16000.0));
  for (int k = 0; k < files; ++k) {
    const fs::path sub = root / ("spk" + std::to_string(k % 3));
    fs::create_directories(sub);
    testing::WriteCanonicalWav16((sub / ("utt" + std::to_string(k) + ".wav")).string(), tone,
                                 16000);
  }
  fs::create_directories(root / ".trivox-tmp-left-behind");
  testing::WriteCanonicalWav16((root / ".trivox-tmp-left-behind" / "x.wav").string(), tone, 16000);
  std::ofstream(root / "notes.txt") << "not audio";
}

TEST_F(CorpusPrograms, TwoShardsCoverTheInputsOnce) {
  MakeSmallCorpus(dir_ / "corpus", 7);
  for (const char* shard : {"1/2", "2/2"}) {
    const ProcessResult r = Analyze(std::string("--out-dir ") + QP("out") + " --jobs 2 --shard " +
                                    shard + " " + QP("corpus"));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output + r.errors, "");
  }
  std::multiset<std::string> inputs;
  std::vector<std::string> first;
  for (const char* manifest : {"manifest-1-of-2.tsv", "manifest-2-of-2.tsv"}) {
    const auto rows = ManifestRows(dir_ / "out" / manifest);
    for (const auto& row : rows) {
      inputs.insert(row[0]);
      EXPECT_EQ(row[2], "ok") << row[0];
    }
    if (first.empty()) first.push_back(std::to_string(rows.size()));
  }
  std::multiset<std::string> expected;
  for (int k = 0; k < 7; ++k)
    expected.insert(P("corpus") + "/spk" + std::to_string(k % 3) + "/utt" + std::to_string(k) +
                    ".wav");
  EXPECT_EQ(inputs, expected);    // every input once: no overlap, nothing missing
  EXPECT_EQ(first.front(), "4");  // inputs 1, 3, 5, 7 of the sorted seven
  for (int k = 0; k < 7; ++k)
    EXPECT_TRUE(fs::exists(dir_ / "out" / ("spk" + std::to_string(k % 3)) /
                           ("utt" + std::to_string(k)) / "meta.json"))
        << k;
  EXPECT_FALSE(fs::exists(dir_ / "out" / ".trivox-tmp-left-behind"));
}

// The F0 values of a feature folder's f0.csv (a header line, then "time,f0" rows).
std::vector<double> CsvContour(const fs::path& folder) {
  std::istringstream in(ReadText(folder / "f0.csv"));
  std::string line;
  std::getline(in, line);
  std::vector<double> f0;
  while (std::getline(in, line)) f0.push_back(std::stod(line.substr(line.find(',') + 1)));
  return f0;
}

TEST_F(CorpusPrograms, ManifestRowsCarryTheCorpusFiguresOfEachInput) {
  // A 150 Hz tone with 7 samples at the 16-bit extremes, and one of silence: known truths for the
  // figures that the contour in the folder cross-checks.
  std::vector<int16_t> tone(8000), silence(8000, 0);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(8000 * std::sin(2 * std::numbers::pi * 150.0 * i / 16000.0));
  for (int k = 0; k < 7; ++k) tone[1000 + 600 * k] = k % 2 == 0 ? 32767 : -32768;
  fs::create_directories(P("figures"));
  testing::WriteCanonicalWav16(P("figures/tone.wav"), tone, 16000);
  testing::WriteCanonicalWav16(P("figures/silence.wav"), silence, 16000);
  const ProcessResult r = Analyze("--out-dir " + QP("out") + " " + QP("figures"));
  ASSERT_EQ(r.status, 0) << r.errors;
  const auto rows = ManifestRows(dir_ / "out" / "manifest.tsv");
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& row : rows) {
    ASSERT_EQ(row[2], "ok") << row[0];
    const bool is_tone = row[0] == P("figures/tone.wav");
    const std::vector<double> f0 = CsvContour(row[1]);
    std::vector<double> voiced;
    for (double v : f0)
      if (v > 0) voiced.push_back(v);
    EXPECT_NEAR(std::stod(row[7]), static_cast<double>(voiced.size()) / f0.size(), 1e-6) << row[0];
    EXPECT_EQ(row[9], is_tone ? "7" : "0");
    if (!is_tone) {
      EXPECT_EQ(row[7] + "|" + row[8] + "|" + row[10], "0.000000||0.000000");
      continue;
    }
    ASSERT_GT(voiced.size(), f0.size() / 2);
    // A steady tone: the median lies at its frequency within the tracker's accuracy (1 %), and
    // no neighbouring frames are an octave apart.
    EXPECT_NEAR(std::stod(row[8]), 150.0, 1.5);
    EXPECT_EQ(row[10], "0.000000");
  }
}

TEST_F(CorpusPrograms, ListsNameOutputsByTheirCommonFolderAndConflictsFail) {
  MakeSmallCorpus(dir_ / "corpus", 3);
  fs::copy_file(dir_ / "corpus" / "spk1" / "utt1.wav", dir_ / "corpus" / "spk1" / "utt4.wav");
  const testing::SoundFixture copy = testing::ReadSoundFixture(P("corpus/spk1/utt1.wav"));
  testing::WriteSoundFixture(P("corpus/spk1/utt4.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1,
                             16000, copy.ints);
  std::ofstream(dir_ / "list.txt") << P("corpus/spk0/utt0.wav") << "\n"
                                   << P("corpus/spk1/utt4.wav") << "\n"
                                   << P("corpus/spk1/utt4.flac") << "\n";
  const ProcessResult r = Analyze("--out-dir " + QP("out") + " --list " + QP("list.txt") + " " +
                                  QP("corpus/spk2/utt2.wav"));
  EXPECT_EQ(r.status, 1);
  const std::string conflict = P("corpus/spk1/utt4.wav") + ": its output " + P("out/spk1/utt4") +
                               " is also the output of " + P("corpus/spk1/utt4.flac");
  EXPECT_EQ(r.errors, "trivox-analyze: " + conflict + "\n");
  std::map<std::string, std::vector<std::string>> by_input;
  for (const auto& row : ManifestRows(dir_ / "out" / "manifest.tsv")) by_input[row[0]] = row;
  ASSERT_EQ(by_input.size(), 4u);
  EXPECT_EQ(by_input[P("corpus/spk0/utt0.wav")][1], P("out/spk0/utt0"));
  EXPECT_EQ(by_input[P("corpus/spk2/utt2.wav")][1], P("out/spk2/utt2"));
  EXPECT_EQ(by_input[P("corpus/spk1/utt4.flac")][2], "ok");
  EXPECT_EQ(by_input[P("corpus/spk1/utt4.wav")][2], "failed");
  EXPECT_EQ(by_input[P("corpus/spk1/utt4.wav")][6], conflict);
  // The FLAC copy of the file gives its features.
  ASSERT_EQ(Analyze(QP("corpus/spk1/utt1.wav") + " " + QP("single")).status, 0);
  ExpectSameFolder(dir_ / "single", dir_ / "out" / "spk1" / "utt4");
}

TEST_F(CorpusPrograms, SynthBatchEqualsSingleFolderRuns) {
  MakeSmallCorpus(dir_ / "corpus", 4);
  ASSERT_EQ(Analyze("--out-dir " + QP("features") + " " + QP("corpus")).status, 0);
  ProcessResult r =
      Synth("--out-dir " + QP("audio") + " --jobs 3 --f0-ratio 1.2 " + QP("features"));
  ASSERT_EQ(r.status, 0) << r.errors;
  const auto rows = ManifestRows(dir_ / "audio" / "manifest.tsv");
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) {
    EXPECT_EQ(row[2], "ok");
    const fs::path relative = fs::path(row[0]).lexically_relative(dir_ / "features");
    const std::string single = P("single.wav");
    fs::remove(single);
    ASSERT_EQ(Synth(Quote(row[0]) + " " + Quote(single) + " --f0-ratio 1.2").status, 0);
    EXPECT_EQ(row[1], (dir_ / "audio" / relative).string() + ".wav");
    EXPECT_EQ(ReadText(row[1]), ReadText(single)) << row[1];
    EXPECT_EQ(row[3], "41");  // 0.2 s: 41 frames of 5 ms
    EXPECT_EQ(row[4], "0.200000");
  }
  // A re-run skips every file; the skipped rows give the duration from the file's header.
  r = Synth("--out-dir " + QP("audio") + " --skip-existing " + QP("features"));
  ASSERT_EQ(r.status, 0) << r.errors;
  for (const auto& row : ManifestRows(dir_ / "audio" / "manifest.tsv")) {
    EXPECT_EQ(row[2], "skipped") << row[0];
    EXPECT_EQ(row[3], "");
    EXPECT_EQ(row[4], "0.200000");
  }
  r = Synth("--out-dir " + QP("flac") + " --ext flac " + QP("features"));
  ASSERT_EQ(r.status, 0) << r.errors;
  EXPECT_EQ(testing::ReadSoundFixture(P("flac/spk0/utt0.flac")).info.frames, 3200);
}

TEST_F(CorpusPrograms, ProgressLineOnlyOnATerminal) {
  if (std::system("command -v script >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "script (util-linux) is not installed to give the program a terminal";
  MakeSmallCorpus(dir_ / "corpus", 3);
  const std::string analyze =
      Program("trivox-analyze") + " --out-dir " + QP("out") + " --jobs 2 " + QP("corpus");
  // script runs the command on a pseudo-terminal and keeps what it printed in the typescript.
  const ProcessResult r = Run("script -q -e -c " + Quote(analyze) + " " + QP("typescript.txt"));
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  const std::string typescript = ReadText(dir_ / "typescript.txt");
  EXPECT_NE(typescript.find("\r3/3 files, 0 failed, "), std::string::npos) << typescript;
  EXPECT_NE(typescript.find(" audio h/h, ETA 0:00:00"), std::string::npos) << typescript;
  // Without a terminal: nothing at all.
  const ProcessResult quiet = Analyze("--out-dir " + QP("out2") + " --jobs 2 " + QP("corpus"));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output + quiet.errors, "");
}

// The shared recordings at both rates plus a broken file, analysed four at a time, give the
// folders of single-file runs; the manifest has the failed row; a re-run skips what is complete.
TEST_F(CorpusPrograms, BatchOfTheSharedRecordingsEqualsSingleFileRuns) {
  TRIVOX_REQUIRE_SHARED_FOLDERS("testdata/16000", "testdata/44100");
  const fs::path shared = testing::SharedPath("testdata");
  const fs::path corpus = dir_ / "corpus";
  std::vector<fs::path> inputs;
  for (const char* rate : {"16000", "44100"}) {
    fs::create_directories(corpus / rate);
    for (const auto& e : fs::directory_iterator(shared / rate)) {
      fs::copy_file(e.path(), corpus / rate / e.path().filename());
      inputs.push_back(corpus / rate / e.path().filename());
    }
  }
  std::ofstream(corpus / "16000" / "broken.wav") << "RIFF but nothing else";
  const ProcessResult r = Analyze("--out-dir " + QP("out") + " --jobs 4 " + Quote(corpus.string()));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "");  // no progress line without a terminal
  const std::string broken = (corpus / "16000" / "broken.wav").string();
  EXPECT_EQ(r.errors, "trivox-analyze: " + broken + ": WAVE error.\n");

  auto rows = ManifestRows(dir_ / "out" / "manifest.tsv");
  ASSERT_EQ(rows.size(), inputs.size() + 1);
  int failed = 0;
  for (const auto& row : rows) {
    if (row[2] == "failed") {
      ++failed;
      EXPECT_EQ(row[0], broken);
      EXPECT_EQ(row[6], broken + ": WAVE error.");
      EXPECT_FALSE(fs::exists(row[1]));
    } else {
      EXPECT_EQ(row[2], "ok") << row[0];
      EXPECT_EQ(row[6], "") << row[0];
    }
  }
  EXPECT_EQ(failed, 1);
  for (const fs::path& input : inputs) {
    SCOPED_TRACE(input.string());
    const fs::path single = dir_ / "single";
    fs::remove_all(single);
    ASSERT_EQ(Analyze(Quote(input.string()) + " " + Quote(single.string())).status, 0);
    const fs::path relative = input.lexically_relative(corpus).replace_extension();
    ExpectSameFolder(single, dir_ / "out" / relative);
  }

  // Again with --skip-existing: every finished folder is skipped, the broken file fails again.
  const ProcessResult again =
      Analyze("--out-dir " + QP("out") + " --skip-existing " + Quote(corpus.string()));
  EXPECT_EQ(again.status, 1);
  rows = ManifestRows(dir_ / "out" / "manifest.tsv");
  ASSERT_EQ(rows.size(), inputs.size() + 1);
  for (const auto& row : rows) {
    EXPECT_EQ(row[2], row[0] == broken ? "failed" : "skipped") << row[0];
    if (row[2] == "skipped") {
      EXPECT_NE(row[3], "") << row[0];
    }
  }
}

// WAV files whose data chunk ends before the size it declares: the samples present are analysed,
// with a warning naming both counts on standard error in the single-file form and in the ok row
// of the manifest in the batch form. A size of 0xFFFFFFFF, as streaming writers leave it, a
// missing half sample and a complete file warn of nothing.
TEST_F(CorpusPrograms, ShortDataChunksWarnWithTheSamplesFoundAndExpected) {
  std::vector<int16_t> tone(6000);
  for (int i = 0; i < 6000; ++i) tone[i] = static_cast<int16_t>(3000 * ((i / 53) % 2 ? 1 : -1));
  const struct {
    const char* name;
    std::optional<uint32_t> declared_bytes;  // the data chunk's size field, if not the data's
    std::string warning;                     // empty: none
  } cases[] = {
      {"short.wav", 20000, "the file holds 6000 samples; its header announces 10000"},
      // Half a sample missing: no whole sample lost.
      {"odd.wav", 12001, ""},
      {"streamed.wav", 0xFFFFFFFFu, ""},
      {"whole.wav", std::nullopt, ""},
  };
  fs::create_directory(dir_ / "in");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / "in" / c.name).string();
    testing::WriteCanonicalWav16(path, tone, 16000);
    if (c.declared_bytes) {
      std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(40);
      for (int i = 0; i < 4; ++i) f.put(static_cast<char>((*c.declared_bytes >> (8 * i)) & 0xFF));
    }
    const ProcessResult r = Analyze(Quote(path) + " " + QP(std::string(c.name) + ".d"));
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.errors,
              c.warning.empty() ? "" : "trivox-analyze: " + path + ": " + c.warning + "\n");
  }
  const ProcessResult batch = Analyze("--out-dir " + QP("out") + " " + QP("in"));
  EXPECT_EQ(batch.status, 0) << batch.errors;
  const auto rows = ManifestRows(dir_ / "out" / "manifest.tsv");
  ASSERT_EQ(rows.size(), std::size(cases));
  for (const auto& row : rows) {
    for (const auto& c : cases) {
      if (fs::path(row[0]).filename() != c.name) continue;
      EXPECT_EQ(row[2], "ok") << row[0];
      EXPECT_EQ(row[6], c.warning.empty() ? "" : row[0] + ": " + c.warning) << row[0];
    }
  }
}

}  // namespace
}  // namespace trivox
