// The trivox run: argument check, input, frame grid, the five timed stages in their fixed order,
// the optional modification, and the output file, on top of the library's streams: the analysis
// gives the contour, then block by block of frames its rows are warped, synthesized and the
// finished samples written, so that no whole table and no whole output is held.
//
// The spectral envelope and the synthesis draw from one noise generator in that order; the
// analysis starts it from its seeds and the contour carries its state on to the synthesis.
//
// The transcript keeps some rules on purpose, since scripts read it as it has always been: a
// missing or unreadable input prints "File not found." twice, around the wait for a key (skipped
// without a terminal); the ratios are read with std::atof, so "1.5x" is 1.5 and "abc" is 0; a
// wrong argument count prints a bare "error". They are not slips to tidy: ProgramTest in
// tests/cli/program_test.cpp (ArgumentCounts, MissingInputReportsTwiceWithoutWaiting,
// RatiosAreReadAsAtofReadsThem) fixes them.

#include "cli/trivox_run.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "audio_io/wav_file.h"
#include "cli/console.h"
#include "cli/exit_status.h"
#include "cli/frame_blocks.h"
#include "cli/thread_option.h"
#include "core/stage_timer.h"
#include "trivox/stream.h"
#include "trivox/trivox.h"

namespace trivox {
namespace {

void PrintFileInformation(int fs, int bits, int x_length) {
  const double duration_s = static_cast<double>(x_length) / static_cast<double>(fs);
  std::printf("File information\n");
  std::printf("Sampling : %d Hz %d Bit\n", fs, bits);
  std::printf("Length %d [sample]\n", x_length);
  std::printf("Length %f [sec]\n", duration_s);
}

// The reader's own message first, then the program's.
void ReportUnreadableInput(const std::string& reader_message) {
  std::fputs(reader_message.c_str(), stdout);
  std::printf("error: File not found.\n");
  std::fflush(stdout);
  WaitForKeyPressIfInteractive();
  std::printf("error: File not found.\n");
}

// Rejects ratios the modification cannot apply, before the analysis, naming them as typed: a
// negative or non-finite F0 ratio, and a frequency ratio that is not finite or below 1/h
// (h = fft_size/2), for which the warped axis would not ascend or the fill would read before
// bin 0.
bool CheckRatioArguments(const char* const* argv, int fs, std::optional<double> f0_ratio,
                         std::optional<double> freq_ratio) {
  const int fft_size = AnalysisFftSize(fs);
  switch (CheckModificationRatios(fft_size, f0_ratio, freq_ratio)) {
    case RatioCheck::kValid:
      return true;
    case RatioCheck::kBadF0Ratio:
      std::printf("error: the F0 ratio \"%s\" must be a finite number of 0 or more.\n", argv[3]);
      return false;
    case RatioCheck::kBadFrequencyRatio:
      std::printf("error: the frequency ratio \"%s\" must be a finite number of at least 1/%d.\n",
                  argv[4], fft_size / 2);
      return false;
  }
  return false;
}

// The output WAV file, written block by block as the samples become final. A failure to open or
// to write it is reported once the run is over, where the transcript has always put it; the
// synthesis goes on meanwhile and its samples are dropped.
class RunOutput {
 public:
  RunOutput(int argc, const char* const* argv, int y_length, int fs) : argv_(argv) {
    if (argc >= 3) writer_.emplace(OutputStream::ToPath(argv[2]), y_length, fs);
  }

  void Write(const std::vector<double>& y) {
    if (writer_) writer_->Write(y.data(), static_cast<int64_t>(y.size()));
  }

  // Commits the file and prints what went wrong; returns the exit status.
  int Finish() {
    if (!writer_) {
      std::printf("File cannot be opened.\n");
      return kExitFailure;
    }
    switch (writer_->Commit()) {
      case OutputWriteStatus::kWritten:
        return kExitSuccess;
      case OutputWriteStatus::kOpenFailed:
        std::printf("File cannot be opened.\n");
        return kExitFailure;
      case OutputWriteStatus::kWriteFailed:
        std::printf("error: the output file \"%s\" could not be written in full.\n", argv_[2]);
        return kExitFailure;
    }
    return kExitFailure;
  }

 private:
  const char* const* argv_;
  std::optional<WaveStreamWriter> writer_;
};

// Per block of frames: the analysis' rows, the frequency warp, the synthesis, and the samples
// that became final written out. The stages run block after block, so each one's time is the
// total over the blocks, printed once the last block is done, in the transcript's order.
void AnalyseAndSynthesize(const AnalysisStream& analysis, const Features& contour,
                          std::optional<double> freq_ratio, int threads, SynthesisStream& synthesis,
                          RunOutput& output) {
  const int bins = contour.fft_size / 2 + 1;
  StageClock envelope, aperiodicity, synthesis_clock;
  std::vector<double> y;
  ForEachFrameBlock(
      contour.frame_count(), bins, BlockFramesFromEnvironment(),
      [&](int first, int count, RowBlock& rows) {
        envelope.Run([&] { analysis.ComputeEnvelopeRows(first, count, rows.spectrogram.rows()); });
        aperiodicity.Run(
            [&] { analysis.ComputeAperiodicityRows(first, count, rows.aperiodicity.rows()); });
        WarpSpectrogramRows(contour, freq_ratio, count, rows.spectrogram.rows(), threads);
        y.clear();
        synthesis_clock.Run([&] {
          synthesis.AddRows(count, rows.spectrogram.const_rows(), rows.aperiodicity.const_rows());
          synthesis.TakeFinished(y);
        });
        output.Write(y);
      });
  PrintStageTiming("CORVA", envelope.total_ms());
  PrintStageTiming("ROVANE_AP", aperiodicity.total_ms());
  std::printf("\nSynthesis\n");
  PrintStageTiming("TESSAN", synthesis_clock.total_ms());
}

}  // namespace

int RunTrivox(int argc, const char* const* argv) {
  IgnoreFileSizeSignal();
  if (argc < 2 || argc > 6) {
    std::printf("error\n");
    return kExitUsage;
  }
  const ThreadSetting threads = ThreadCountFromEnvironment();
  if (threads.problem) {
    std::printf("error: %s\n", threads.problem->c_str());
    return kExitUsage;
  }
  if (const std::optional<std::string> problem = BlockFramesProblem()) {
    std::printf("error: %s\n", problem->c_str());
    return kExitUsage;
  }

  int fs = 0, bits = 0, x_length = 0;
  std::string reader_message;
  const std::optional<std::vector<double>> input =
      ReadWaveFile(argv[1], fs, bits, x_length, &reader_message);
  if (!input) {
    ReportUnreadableInput(reader_message);
    return kExitFailure;
  }

  PrintFileInformation(fs, bits, x_length);
  try {
    CheckAnalysisInput(fs, x_length);
  } catch (const Error& e) {
    std::printf("error: %s\n", e.what());
    return kExitFailure;
  }
  // The ratios as std::atof reads them; with fewer than three user arguments nothing changes.
  const std::optional<double> f0_ratio =
      argc >= 4 ? std::optional<double>(std::atof(argv[3])) : std::nullopt;
  const std::optional<double> freq_ratio =
      argc >= 5 ? std::optional<double>(std::atof(argv[4])) : std::nullopt;
  if (!CheckRatioArguments(argv, fs, f0_ratio, freq_ratio)) return kExitFailure;

  const StageObserver print_timing = PrintStageTiming;
  int status = kExitFailure;
  try {
    std::printf("\nAnalysis\n");
    AnalysisOptions options;
    options.threads = threads.threads;
    const AnalysisStream analysis(input->data(), x_length, fs, options, &print_timing);
    Features contour = analysis.contour();
    ModifyContour(contour, f0_ratio, freq_ratio);
    SynthesisStream synthesis(contour, threads.threads);
    RunOutput output(argc, argv, contour.input_length, fs);
    AnalyseAndSynthesize(analysis, contour, freq_ratio, threads.threads, synthesis, output);
    status = output.Finish();
  } catch (const Error& e) {
    std::printf("error: %s\n", e.what());
    return kExitFailure;
  }
  std::printf("complete.\n");
  return status;
}

}  // namespace trivox
