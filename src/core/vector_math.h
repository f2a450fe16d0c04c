#pragma once
// The transcendental functions of every stage, with one numerically fixed code path.
//
// The C library picks its exp, log, sin and cos at run time from the processor's features (with
// or without fused multiply-add), and the variants differ in the last bit. These functions
// always run SLEEF's code for SSE2 without fused multiply-add, two doubles at a time (a scalar
// call fills both lanes with its argument), so they give the same bits on every x86-64
// processor. Each is accurate to 1 ulp over its whole domain.
//
// The array forms give, element by element, the bits of the scalar forms: an element's value
// never depends on its neighbours or on the array's length or alignment. Their output may be
// their input (in place); otherwise the arrays must not overlap. All functions are pure and
// safe to call from any thread.

namespace trivox {

double Exp(double x);
double Log(double x);
double Sin(double x);
double Cos(double x);
// x to the power y.
double Pow(double x, double y);
double Atan(double x);

struct SinCosValue {
  double sin;
  double cos;
};
SinCosValue SinCos(double x);

// y[i] = Exp(x[i]) for 0 <= i < n.
void ExpArray(const double* x, int n, double* y);
// y[i] = Log(x[i]) for 0 <= i < n.
void LogArray(const double* x, int n, double* y);
// y[i] = Cos(x[i]) for 0 <= i < n.
void CosArray(const double* x, int n, double* y);
// sin_x[i] = Sin(x[i]) and cos_x[i] = Cos(x[i]) for 0 <= i < n; either output may be x.
void SinCosArray(const double* x, int n, double* sin_x, double* cos_x);

namespace detail {

// SLEEF's pure C forms of the same functions, one double at a time: the same algorithms and the
// same bits as the SSE2 forms, for a build without SSE2.
double ExpPureC(double x);
double LogPureC(double x);
double SinPureC(double x);
double CosPureC(double x);
double PowPureC(double x, double y);
double AtanPureC(double x);
SinCosValue SinCosPureC(double x);

}  // namespace detail

}  // namespace trivox
