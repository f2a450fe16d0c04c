#pragma once
// The coding's defaults by sampling frequency. The row of the nearest tabulated rate (nearest in
// the ratio of the rates) applies:
//
//   rate (Hz)   alpha   order   bands
//    8000       0.31     24       4
//   11025       0.35     30       4
//   16000       0.41     42       5
//   22050       0.45     46       6
//   24000       0.46     48       6
//   32000       0.50     54       6
//   44100       0.55     60       7
//   48000       0.55     60       7
//
// alpha makes the all-pass warp follow the mel scale at the rate. The orders at 16 and 44.1 kHz
// are the highest that keep a float32 compact folder within 0.15 and 0.25 GB per audio hour (42
// at 16 kHz: 204 bytes a frame, 0.147 GB/h, which leaves room for the headers of utterances of a
// few seconds) or that bring the output's log-spectral distance to within 0.1 dB of a full
// folder's (60 at 44.1 kHz) on the coding benchmark's recordings; the other rates' orders are
// scaled between them. At 16 kHz what the output loses is the fine structure of the voiced
// frames' envelopes above 3 kHz, ripples a few hundred Hz apart that 43 coefficients on a
// mel-like warp cannot hold however the fit is weighted (bench/compact_features_benchmark
// attribute). The band counts are the octaves of the aperiodicity estimate above 300 ... 600
// Hz, trunc(log2(fs / 600)) + 1: fewer bands merge the low octaves where the aperiodicity changes
// fastest.

namespace trivox {

struct CodingDefaults {
  int sampling_frequency_hz;
  double alpha;
  int order;
  int band_count;
};

CodingDefaults DefaultCoding(int sampling_frequency_hz);

}  // namespace trivox
