#pragma once
// The two kernels of the mel-cepstral coder besides its weighted row sums: the log of the
// envelope values the encoder's fit reads, and the decoder, which sums the cosine series on an
// even grid of the warped axis, interpolates it onto the bins and takes the exponential. Each has
// a plain form and an AVX form that runs the same rounded operations (no fused multiply-add) on
// four values side by side, so both give the same bits; the dispatch follows AvxFormsChosen().

namespace trivox {

// y[i] = ln x[i] for positive finite x[i] (subnormal ones included), within a few ulps. y may be
// x. Its own polynomial on the mantissa: a third of the cost of the library's 1-ulp log.
void LogOfPositive(const double* x, int n, double* y);

// The decoded log power's limit: exp(700) and exp(-700) are finite and above zero.
inline constexpr double kLogPowerLimit = 700.0;

// The decoder's tables, built by its owner. The grid points are b_j = pi j / intervals,
// j = 0 ... intervals; the series is even about 0 and about pi, so the grid's ends fold back.
struct WarpedGridTables {
  int coefficients;  // order + 1
  int intervals;     // even
  // cos(m pi j / intervals) at [m * stride + j] for j = 0 ... intervals / 2; stride is a multiple
  // of 4 and the columns past intervals / 2 hold any finite value.
  int stride;
  const double* cosines;
  int bins;
  // Bin k takes the grid points first[k] - 2 ... first[k] + 3, with the six interpolation
  // weights at [6 * k].
  const int* first;
  const double* weights;
};

// Doubles of scratch DecodeOnWarpedGrid needs.
int WarpedGridScratchSize(const WarpedGridTables& t);

// For each of count coefficient rows c: power[k] = exp(clamp(2 L(k), -kLogPowerLimit,
// kLogPowerLimit)), where L(k) is the sum over q = 0 ... 5, in that order, of
// weights[6 k + q] * S(b_(first[k] - 2 + q)), and S(b) = E(b) + O(b), E and O the sums of
// c[m] cos(m b) over the even and the odd m, each in ascending order (S(pi - b) = E(b) - O(b)).
// A sum that is not a number clamps to kLogPowerLimit.
void DecodeOnWarpedGrid(const WarpedGridTables& t, int count, const double* const* coefficients,
                        double* const* power, double* scratch);

namespace detail {

// Constants both forms share. The natural log's series 2 s (1 + z / 3 + z^2 / 5 + ...) in
// z = s^2, s = (m - 1) / (m + 1) for a mantissa m within [sqrt(1/2), sqrt(2)]: z <= 0.0295, so
// the terms past z^9 / 19 are below 2e-17 of the sum.
inline constexpr double kLogSeries[9] = {1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9, 1.0 / 11,
                                         1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19};
// exp(r) for |r| <= ln 2 / 2 by its Taylor series to r^10 / 10!: the rest is below 2.2e-13 of
// the value, far below what the decoder's interpolation leaves (about 1e-4).
inline constexpr double kExpSeries[11] = {1.0,         1.0,          1.0 / 2,      1.0 / 6,
                                          1.0 / 24,    1.0 / 120,    1.0 / 720,    1.0 / 5040,
                                          1.0 / 40320, 1.0 / 362880, 1.0 / 3628800};
// ln 2 in two parts: the first has 32 significant bits, so its product with an exponent below
// 2^21 is exact.
inline constexpr double kLn2High = 0x1.62e42feep-1;
inline constexpr double kLn2Low = 0x1.a39ef35793c76p-33;
inline constexpr double kLog2E = 1.4426950408889634;
inline constexpr double kSqrt2 = 1.4142135623730951;
// Added and taken away again, it rounds a value below 2^51 to the nearest integer.
inline constexpr double kRoundingShift = 0x1.8p52;

// The plain and the AVX forms (the AVX form built with AVX enabled: call it only where the
// processor has AVX).
void LogOfPositivePlain(const double* x, int n, double* y);
void LogOfPositiveAvx(const double* x, int n, double* y);
void DecodeOnWarpedGridPlain(const WarpedGridTables& t, int count,
                             const double* const* coefficients, double* const* power,
                             double* scratch);
void DecodeOnWarpedGridAvx(const WarpedGridTables& t, int count, const double* const* coefficients,
                           double* const* power, double* scratch);

}  // namespace detail
}  // namespace trivox
