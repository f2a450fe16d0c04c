#pragma once
// The coding's defaults by sampling frequency. The row of the nearest tabulated rate (nearest in
// the ratio of the rates) applies:
//
//   rate (Hz)   alpha   order   bands
//    8000       0.31     24       4
//   11025       0.35     30       4
//   16000       0.41     40       5
//   22050       0.45     46       6
//   24000       0.46     48       6
//   32000       0.50     54       6
//   44100       0.55     60       7
//   48000       0.55     60       7
//
// alpha makes the all-pass warp follow the mel scale at the rate; the order and the band count
// keep the synthesized output within 0.3 dB of the log-spectral distance of a full folder's, on
// the 16 and 44.1 kHz recordings of the coding benchmark, while a float32 folder stays within
// 0.15 GB per audio hour at 16 kHz and 0.25 GB at 44.1 kHz.

namespace trivox {

struct CodingDefaults {
  int sampling_frequency_hz;
  double alpha;
  int order;
  int band_count;
};

CodingDefaults DefaultCoding(int sampling_frequency_hz);

}  // namespace trivox
