// The public file calls (trivox/audio_files.h, trivox/feature_files.h): audio written in every
// container and encoding and read back through libsndfile's own interface, the channel policy on
// a stereo file made by libsndfile, the block writer against the whole-file writer, and feature
// folders against the folders trivox-analyze writes.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/same_bits.h"
#include "common/scratch_folder.h"
#include "common/sound_fixtures.h"
#include "common/test_data.h"
#include "trivox/audio_files.h"
#include "trivox/feature_files.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

namespace fs = std::filesystem;

// Runs f and hands back the text of the Error it throws. Having "no error" as the answer for a
// quiet return lets a test compare whole messages and also ask merely that something was refused.
// An exception of another type is not caught here and fails the test in GoogleTest.
std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "no error";
}

// A chirp at 0.9 of full scale with two samples beyond it, -1.25 and 1.5, that the integer
// encodings clip.
std::vector<double> TestSignal() {
  std::vector<double> y;
  // The phase grows with n squared, so the pitch rises along the signal and neighbouring samples
  // differ. The peak of 0.9 keeps the sine itself inside full scale, which leaves the two samples
  // set below as the only ones that clip; the count of 2 expected from CountClippedSamples rests
  // on that.
  for (int n = 0; n < 2000; ++n) y.push_back(0.9 * std::sin(0.001 * n * n + 0.3));
  y[100] = -1.25;
  y[1500] = 1.5;
  return y;
}

// The integer a b-bit file stores for s: s * (2^(b-1) - 1) truncated toward zero, clipped.
int64_t Stored(double s, int bits) {
  const double full = std::ldexp(1.0, bits - 1);
  // For 16 bits full is 32768. A sample of 1.5 gives 49150.5, truncated to 49150 and clipped to
  // 32767; -1.25 gives -40958.75, truncated to -40958 and clipped to -32768. The range has one
  // more step below zero than above, hence the two different limits.
  const double v = std::trunc(s * (full - 1.0));
  return static_cast<int64_t>(std::fmax(-full, std::fmin(full - 1.0, v)));
}

// Writes the same signal under each name and checks it twice: through the fixture reader, which
// shows what the file holds, and through ReadAudioFile, which shows what a caller gets. The
// container is told to the writer by the file name alone, and the upper-case .WAV must work as
// well.
TEST(AudioFiles, EveryContainerAndEncodingStoresTheScaledSamples) {
  const testing::ScratchFolder scratch("trivox_audio_files");
  const std::vector<double> y = TestSignal();
  const struct {
    const char* name;
    SampleEncoding encoding;
    int bits;  // 0 for float samples
  } cases[] = {
      {"a.wav", SampleEncoding::kPcm16, 16},  {"b.WAV", SampleEncoding::kPcm24, 24},
      {"c.wav", SampleEncoding::kFloat, 0},   {"d.flac", SampleEncoding::kPcm16, 16},
      {"e.flac", SampleEncoding::kPcm24, 24}, {"f.aiff", SampleEncoding::kPcm16, 16},
      {"g.aif", SampleEncoding::kFloat, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = scratch.Path(c.name);
    WriteAudioFile(path, y, 22050, c.encoding);
    const testing::SoundFixture file = testing::ReadSoundFixture(path);
    EXPECT_EQ(file.info.samplerate, 22050);
    EXPECT_EQ(file.info.channels, 1);
    // The loop below indexes both results by the length of y, so a wrong frame count has to stop
    // the test here.
    ASSERT_EQ(file.info.frames, static_cast<sf_count_t>(y.size()));
    const AudioSignal back = ReadAudioFile(path);
    ASSERT_EQ(back.samples.size(), y.size());
    EXPECT_EQ(back.fs, 22050);
    for (std::size_t i = 0; i < y.size(); ++i) {
      if (c.bits == 0) {
        // Float files keep samples beyond full scale: 1.5 and -1.25 come back unclipped, and the
        // only change is the rounding of each double to single precision.
        ASSERT_EQ(file.doubles[i], static_cast<float>(y[i])) << i;
        ASSERT_EQ(back.samples[i], static_cast<float>(y[i])) << i;
      } else {
        // libsndfile gives integers left-justified in 32 bits.
        ASSERT_EQ(file.ints[i] / (int64_t{1} << (32 - c.bits)), Stored(y[i], c.bits)) << i;
        // Writing scales by 2^(b-1) - 1 but reading divides by 2^(b-1), so the trip is not an
        // identity even without clipping. In 16 bits 0.9 is stored as 29490 and read as 29490 /
        // 32768, about 0.89996, while the clipped -32768 reads as exactly -1.
        ASSERT_EQ(back.samples[i], std::ldexp(Stored(y[i], c.bits), 1 - c.bits)) << i;
      }
    }
    EXPECT_EQ(CountClippedSamples(y, c.encoding), c.bits == 0 ? 0 : 2);
  }
}

// A stereo 16-bit file made by libsndfile: channel 0 is the mean of the two, 1 and 2 each one.
TEST(AudioFiles, ChannelsAreAveragedOrTakenOneAtATime) {
  const testing::ScratchFolder scratch("trivox_audio_channels");
  const std::string path = scratch.Path("stereo.wav");
  // The pairs include both ends of the 16-bit range. The pair 7 and 8 has a mean of 7.5 steps,
  // which comes out right only if the averaging is done in floating point and not on the stored
  // integers.
  const std::vector<int> left = {1000, -32768, 32767, 7, 0}, right = {-3000, -32768, 1, 8, 5};
  std::vector<int> interleaved;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // Moves a 16-bit value to the top half of a 32-bit int, the layout libsndfile uses for integer
    // samples. The extreme -32768 becomes -2^31, which still just fits.
    interleaved.push_back(left[i] * 65536);
    interleaved.push_back(right[i] * 65536);
  }
  testing::WriteSoundFixture(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 16000, interleaved);
  const AudioSignal mean = ReadAudioFile(path), one = ReadAudioFile(path, 1),
                    two = ReadAudioFile(path, 2);
  // The count describes the file, not the result: samples holds one value per frame whichever
  // channel was asked for.
  EXPECT_EQ(mean.channels, 2);
  ASSERT_EQ(mean.samples.size(), left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(one.samples[i], left[i] / 32768.0);
    EXPECT_EQ(two.samples[i], right[i] / 32768.0);
    EXPECT_EQ(mean.samples[i], (left[i] / 32768.0 + right[i] / 32768.0) / 2.0);
  }
  // rfind with position 0 can match only at the start, so this tests for a prefix and leaves the
  // rest of the message open. The file has two channels, which puts 3 just past the last one.
  EXPECT_EQ(ErrorOf([&] { ReadAudioFile(path, 3); }).rfind(path + ": channel 3", 0), 0u);
  EXPECT_EQ(ErrorOf([&] { ReadAudioFile(path, -1); }).rfind(path + ": channel -1", 0), 0u);
}

TEST(AudioFiles, TheBlockWriterWritesTheWholeFileWritersBytesOrNothing) {
  const testing::ScratchFolder scratch("trivox_audio_writer");
  const std::vector<double> y = TestSignal();
  for (const char* name : {"s.wav", "s.flac"}) {
    SCOPED_TRACE(name);
    const std::string whole = scratch.Path(std::string("whole_") + name);
    const std::string blocks = scratch.Path(std::string("blocks_") + name);
    WriteAudioFile(whole, y, 16000);
    // The writer is told the total length before the first block arrives, and the blocks must add
    // up to it.
    AudioFileWriter writer(blocks, static_cast<int>(y.size()), 16000);
    // The 2000 samples go out as six blocks of 333 and a last one of 2; the min keeps that last
    // span inside y.
    for (std::size_t first = 0; first < y.size(); first += 333)
      writer.Write(std::span(y).subspan(first, std::min<std::size_t>(333, y.size() - first)));
    writer.Commit();
    EXPECT_TRUE(testing::ReadAllBytes(whole) == testing::ReadAllBytes(blocks));
  }
  {
    AudioFileWriter unfinished(scratch.Path("never.wav"), 10, 16000);
    unfinished.Write(std::span(y).first(5));
    // Five samples are already written, so six more would make 11 where 10 were announced, and the
    // call must throw.
    EXPECT_NE(ErrorOf([&] { unfinished.Write(std::span(y).first(6)); }), "no error");
  }
  // The check has to follow the closing brace above: the writer is destroyed there without a
  // Commit, and only then must no file be left under its name.
  EXPECT_FALSE(fs::exists(scratch.Path("never.wav")));
  const std::string flac = scratch.Path("float.flac");
  EXPECT_EQ(ErrorOf([&] { WriteAudioFile(flac, y, 16000, SampleEncoding::kFloat); }),
            flac + ": FLAC holds integer samples only; write 16- or 24-bit PCM to it");
  EXPECT_EQ(ErrorOf([&] { WriteAudioFile(scratch.Path("r.wav"), y, 0); }),
            scratch.Path("r.wav") + ": the sampling frequency 0 Hz must be positive");
  EXPECT_EQ(ErrorOf([&] { ReadAudioFile(scratch.Path("none.wav")); }),
            scratch.Path("none.wav") + ": File not found.");
}

// SaveFeatures writes the files of trivox-analyze (its block-by-block analysis is an independent
// path to the same record), in both element types, and LoadFeatures reads back the values stored.
TEST(FeatureFiles, FoldersAreTheFoldersOfTheAnalysisProgram) {
  const testing::ScratchFolder scratch("trivox_feature_files");
  const AudioSignal x = ReadAudioFile(testing::ExampleRecordingPath());
  // Takes the first second, x.fs samples, which requires the recording to last at least that long.
  const std::vector<double> excerpt(x.samples.begin(), x.samples.begin() + x.fs);
  const std::string wav = scratch.Path("excerpt.wav");
  WriteAudioFile(wav, excerpt, x.fs, SampleEncoding::kFloat);
  // Analyzes the samples read back from the file, not the excerpt in memory. Storing as float may
  // round them, and the byte comparison below holds only if the library and the program start from
  // identical input.
  const Features f = Analyze(ReadAudioFile(wav).samples, x.fs);
  for (const FeatureDtype dtype : {FeatureDtype::kFloat64, FeatureDtype::kFloat32}) {
    const bool float32 = dtype == FeatureDtype::kFloat32;
    SCOPED_TRACE(float32 ? "float32" : "float64");
    const std::string ours = scratch.Path(float32 ? "ours32" : "ours64");
    const std::string program = scratch.Path(float32 ? "program32" : "program64");
    SaveFeatures(f, ours, {dtype});
    // The option is passed for float32 only, so the float64 pass also checks that this is the
    // program's default.
    const std::string command = testing::ProgramPath("trivox-analyze") + " " + testing::Quote(wav) +
                                " " + testing::Quote(program) +
                                (float32 ? " --dtype float32" : "") + " >/dev/null 2>&1";
    ASSERT_EQ(testing::RunShell(command).status, 0) << command;
    for (const char* file :
         {"f0.npy", "time_axis.npy", "spectrogram.npy", "aperiodicity.npy", "f0.csv", "meta.json"})
      EXPECT_TRUE(testing::ReadAllBytes(ours + "/" + file) ==
                  testing::ReadAllBytes(program + "/" + file))
          << file;
    const Features back = LoadFeatures(ours);
    ASSERT_EQ(back.spectrogram.rows(), f.frame_count());
    bool stored = true;
    for (std::size_t i = 0; i < f.aperiodicity.element_count(); ++i) {
      const double a = f.aperiodicity.data()[i];
      // Both arms of the conditional have the common type double, so the float is widened again
      // and the comparison is with the exact value a float32 file can hold.
      stored = stored && back.aperiodicity.data()[i] == (float32 ? static_cast<float>(a) : a);
    }
    EXPECT_TRUE(stored);
    if (!float32) {
      EXPECT_TRUE(testing::SameBits(back.spectrogram, f.spectrogram));
    }
  }
  EXPECT_EQ(ErrorOf([&] { LoadFeatures(scratch.Path("missing")); }),
            scratch.Path("missing") + ": no such folder");
  // The folder ours64 was filled by the first pass of the loop above, so this call meets an
  // existing folder and must refuse it with an error that starts with the path.
  EXPECT_EQ(ErrorOf([&] {
              SaveFeatures(f, scratch.Path("ours64"));
            }).rfind(scratch.Path("ours64") + ":", 0),
            0u);
}

// SaveCompactFeatures writes the files of trivox-analyze --compact, in both element types;
// LoadFeatures decodes a compact folder into the record trivox-synth synthesizes from it.
TEST(FeatureFiles, CompactFoldersAreTheFoldersOfTheAnalysisProgram) {
  const testing::ScratchFolder scratch("trivox_compact_files");
  const AudioSignal x = ReadAudioFile(testing::ExampleRecordingPath());
  const std::vector<double> excerpt(x.samples.begin(), x.samples.begin() + x.fs);
  const std::string wav = scratch.Path("excerpt.wav");
  WriteAudioFile(wav, excerpt, x.fs, SampleEncoding::kFloat);
  const CodedFeatures coded = EncodeFeatures(Analyze(ReadAudioFile(wav).samples, x.fs));
  for (const FeatureDtype dtype :
       {FeatureDtype::kFloat64, FeatureDtype::kFloat32, FeatureDtype::kFloat16}) {
    // The name serves as the trace label, as part of the paths and as the argument of --dtype, so
    // its spelling must be one the program accepts.
    const std::string name = dtype == FeatureDtype::kFloat64   ? "float64"
                             : dtype == FeatureDtype::kFloat32 ? "float32"
                                                               : "float16";
    SCOPED_TRACE(name);
    const std::string ours = scratch.Path("ours-" + name);
    const std::string program = scratch.Path("program-" + name);
    SaveCompactFeatures(coded, ours, {dtype});
    EXPECT_TRUE(IsCompactFeatureFolder(ours));
    const std::string analyze = testing::ProgramPath("trivox-analyze") + " --compact " +
                                testing::Quote(wav) + " " + testing::Quote(program) + " --dtype " +
                                name + " >/dev/null 2>&1";
    ASSERT_EQ(testing::RunShell(analyze).status, 0) << analyze;
    for (const char* file : {"f0.npy", "time_axis.npy", "mcep.npy", "bap.npy", "meta.json"})
      EXPECT_TRUE(testing::ReadAllBytes(ours + "/" + file) ==
                  testing::ReadAllBytes(program + "/" + file))
          << file;
    EXPECT_EQ(LoadCompactFeatures(ours).mel_cepstrum.rows(), coded.frame_count());

    const std::string synthesized = scratch.Path("program-" + name + ".wav");
    // The program synthesizes from its own folder and the library from ours. Their files were just
    // found equal byte for byte, so a difference in the sound would come from decoding, synthesis
    // or writing.
    const std::string synth = testing::ProgramPath("trivox-synth") + " " + testing::Quote(program) +
                              " " + testing::Quote(synthesized) + " >/dev/null 2>&1";
    ASSERT_EQ(testing::RunShell(synth).status, 0) << synth;
    // This path is the same in each pass, so WriteAudioFile has to replace the file of the pass
    // before.
    const std::string library = scratch.Path("library.wav");
    WriteAudioFile(library, Synthesize(LoadFeatures(ours)), x.fs);
    EXPECT_TRUE(testing::ReadAllBytes(library) == testing::ReadAllBytes(synthesized));
  }
  EXPECT_FALSE(IsCompactFeatureFolder(scratch.Path("missing")));

  // float16 is for compact folders; a coefficient a half cannot hold is named, not stored as inf.
  EXPECT_EQ(ErrorOf([&] {
              SaveFeatures(DecodeFeatures(coded), scratch.Path("full16"), {FeatureDtype::kFloat16});
            }),
            "dtype float16 is only for compact folders; a full folder is float64 or float32");
  CodedFeatures loud = coded;
  // The indices count from zero and reappear unchanged in the message, as frame 3, column 1. The
  // edit is made on a copy.
  loud.mel_cepstrum[3][1] = -70000.0;
  EXPECT_EQ(
      ErrorOf([&] { SaveCompactFeatures(loud, scratch.Path("loud"), {FeatureDtype::kFloat16}); }),
      "mel_cepstrum: frame 3, column 1: -70000 is beyond the float16 range (largest 65504)");
  // Neither refused save may leave a folder behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(scratch.Path("loud")));
  EXPECT_FALSE(std::filesystem::exists(scratch.Path("full16")));
}

}  // namespace
}  // namespace trivox
