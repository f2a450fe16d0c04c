#pragma once
// Entry points of the fuzz targets. The libFuzzer programs in fuzz/ call them on every generated
// input, and the replay test calls them on every kept input, so a fault found once stays covered
// by the normal test suite. Each entry returns normally for every input it accepts; it returns a
// description of the first broken promise (a wrong length, a non-finite sample, a value outside
// its stage's range), or nothing when all held.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace trivox::robustness {

// The WAV reader on arbitrary bytes: ReadWaveFile on a file holding them and on a pipe holding
// them (which must give the same result), and CheckWaveHeader / FindWaveData on a seekable and on
// a non-seekable stream of them.
std::optional<std::string> FuzzWaveReader(const uint8_t* data, size_t size);

// The libsndfile reader on arbitrary bytes as a file image held in memory (its virtual I/O, as for
// a pipe), which must give what it gives for a file of them: the same verdict, message and sample
// bits; an accepted file has a rate, channels and at most the longest input. Then the programs'
// reader, ReadSignalFile, on the file and on a pipe of the bytes, which must agree likewise. Every
// refusal is a trivox::Error of one line; anything else thrown is a broken promise.
std::optional<std::string> FuzzSoundFileReader(const uint8_t* data, size_t size);

// The whole analysis, modification and synthesis, through the library calls of the trivox run
// (Analyze, ModifyFeatures, Synthesize) after its own checks, on a short signal whose sampling
// frequency (2400 ... 96000 Hz), length (0 ... 1 s), waveform and ratios are drawn from the bytes.
std::optional<std::string> FuzzAnalysisSynthesis(const uint8_t* data, size_t size);

// trivox-synth's input: ReadFeatureFolder on a folder made from the bytes, and for a folder it
// accepts the optional ratios and the synthesis. Byte 0 chooses the ratios (bit 0: F0 ratio 1.5,
// bit 1: frequency ratio 0.8); the rest holds meta.json, f0.npy, spectrogram.npy,
// aperiodicity.npy and time_axis.npy in this order, each ended by the line "--8<--"; files
// after the last section are absent.
std::optional<std::string> FuzzFeatureFolder(const uint8_t* data, size_t size);

// The batch form's list reader: ParseListText on the bytes as a list, whose paths must be lines
// of it that are not blank or comments; then, unless a path has a ".." component, the inputs
// CollectCorpusItems makes of the paths taken below a small corpus (files, a linked folder, a
// link to nothing, a link loop): sorted, every file once, a path with a NUL byte failing with a
// one-line problem and no output name, every output name kept by one input or marked a conflict.
std::optional<std::string> FuzzListReader(const uint8_t* data, size_t size);

// The manifest: the bytes as a cell must escape to a cell without control bytes that reads back
// as the bytes; the bytes as an earlier manifest are refused with a one-line message or read
// into rows of the header's width, which three rows of a run (one for the first row's output
// under another spelling) replace or join; the merged table must read back as its rows.
std::optional<std::string> FuzzManifest(const uint8_t* data, size_t size);

}  // namespace trivox::robustness
