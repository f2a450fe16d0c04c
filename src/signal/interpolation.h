#pragma once
// Interpolation and array helpers over caller-owned arrays of doubles. None of them keeps state or
// reports errors; the preconditions are the caller's to meet. Outputs never alias inputs.

namespace trivox {

// Piecewise-linear interpolation of (x[i], y[i]), i < n, at nq non-decreasing queries xq.
// x strictly ascending, n >= 2. Queries outside [x[0], x[n-1]] are extrapolated along the first
// or last segment, never clamped.
void InterpolateLinear(const double* x, const double* y, int n, const double* xq, int nq,
                       double* yq);

// The two halves of InterpolateLinear, for callers that interpolate many arrays on the same
// abscissae and queries: the segment search once (segment[i] = k, the smallest index with
// x[k] > xq[i] limited to 1 ... n-1, and position[i] = (xq[i] - x[k-1]) / (x[k] - x[k-1])), then
// yq[i] = (y[k] - y[k-1]) * position[i] + y[k-1] for each array.
void FindLinearSegments(const double* x, int n, const double* xq, int nq, int* segment,
                        double* position);
void InterpolateOnSegments(const double* y, const int* segment, const double* position, int nq,
                           double* yq);

// d[i] = x[i+1] - x[i] for i = 0 ... n-2; nothing for n <= 1.
void FirstDifference(const double* x, int n, double* d);

// With h = n/2: y[i] = x[h+i] and y[h+i] = x[i] for i < h.
void SwapHalves(const double* x, int n, double* y);

}  // namespace trivox
