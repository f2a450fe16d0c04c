#pragma once
// Arithmetic on one complex value (real part, imaginary part) for the transform engine.
// Internal to the fft subsystem.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#include <immintrin.h>
#endif

#include "core/vector_math_avx.h"

namespace trivox::detail::complex_ops {

// One complex value. On processors with two-double vector registers it lives in one register;
// every operation is the same sequence of IEEE additions, multiplications and sign changes in
// both forms, so the results do not depend on which form is compiled.
#if defined(__SSE2__)
struct Cx {
  __m128d v;
};
inline Cx MakeCx(double re, double im) { return {_mm_set_pd(im, re)}; }
inline __m128d SignMask(double low, double high) { return _mm_set_pd(high, low); }
inline Cx Negate(Cx z, __m128d mask) { return {_mm_xor_pd(z.v, mask)}; }
inline Cx operator+(Cx a, Cx b) { return {_mm_add_pd(a.v, b.v)}; }
inline Cx operator-(Cx a, Cx b) { return {_mm_sub_pd(a.v, b.v)}; }
inline Cx Conj(Cx z) { return Negate(z, SignMask(0.0, -0.0)); }
inline Cx NegateRe(Cx z) { return Negate(z, SignMask(-0.0, 0.0)); }
inline Cx Swapped(Cx z) { return {_mm_shuffle_pd(z.v, z.v, 1)}; }
inline Cx TimesI(Cx z) { return Negate(Swapped(z), SignMask(-0.0, 0.0)); }
inline Cx Mul(Cx w, Cx z) {
  const __m128d wr = _mm_unpacklo_pd(w.v, w.v), wi = _mm_unpackhi_pd(w.v, w.v);
  const __m128d cross = _mm_xor_pd(_mm_mul_pd(wi, Swapped(z).v), SignMask(-0.0, 0.0));
  return {_mm_add_pd(_mm_mul_pd(wr, z.v), cross)};
}
inline Cx Scale(double s, Cx z) { return {_mm_mul_pd(_mm_set1_pd(s), z.v)}; }
// exp(i pi/4) z = c4 ((re - im), (re + im)), with c4 = cos(pi/4).
inline Cx TimesOmega(double c4, Cx z) {
  const __m128d re = _mm_unpacklo_pd(z.v, z.v), im = _mm_unpackhi_pd(z.v, z.v);
  return {_mm_mul_pd(_mm_set1_pd(c4), _mm_add_pd(re, _mm_xor_pd(im, SignMask(-0.0, 0.0))))};
}
// exp(3 i pi/4) z = (-c4 (re + im), c4 (re - im)).
inline Cx TimesOmega3(double c4, Cx z) {
  const __m128d re = _mm_unpacklo_pd(z.v, z.v), im = _mm_unpackhi_pd(z.v, z.v);
  return {_mm_mul_pd(_mm_set_pd(c4, -c4), _mm_add_pd(re, _mm_xor_pd(im, SignMask(0.0, -0.0))))};
}
// W^(Q-c) = i conj(W^c) and W^(3(Q-c)) = -i conj(W^3c), Q a quarter of the block.
inline Cx MirrorFirst(Cx w) { return Swapped(w); }
inline Cx MirrorThird(Cx w) { return Negate(Swapped(w), SignMask(-0.0, -0.0)); }
inline Cx Load(const double* p) { return {_mm_loadu_pd(p)}; }
inline Cx LoadConj(const double* p) { return Negate(Load(p), SignMask(0.0, -0.0)); }
inline void Store(double* p, Cx z) { _mm_storeu_pd(p, z.v); }
#else
struct Cx {
  double re;
  double im;
};
inline Cx MakeCx(double re, double im) { return {re, im}; }
inline Cx operator+(Cx a, Cx b) { return {a.re + b.re, a.im + b.im}; }
inline Cx operator-(Cx a, Cx b) { return {a.re - b.re, a.im - b.im}; }
inline Cx Conj(Cx z) { return {z.re, -z.im}; }
inline Cx NegateRe(Cx z) { return {-z.re, z.im}; }
inline Cx TimesI(Cx z) { return {-z.im, z.re}; }
inline Cx Mul(Cx w, Cx z) { return {w.re * z.re - w.im * z.im, w.re * z.im + w.im * z.re}; }
inline Cx Scale(double s, Cx z) { return {s * z.re, s * z.im}; }
inline Cx TimesOmega(double c4, Cx z) { return {c4 * (z.re - z.im), c4 * (z.re + z.im)}; }
inline Cx TimesOmega3(double c4, Cx z) { return {-c4 * (z.re + z.im), c4 * (z.re - z.im)}; }
inline Cx MirrorFirst(Cx w) { return {w.im, w.re}; }
inline Cx MirrorThird(Cx w) { return {-w.im, -w.re}; }
inline Cx Load(const double* p) { return {p[0], p[1]}; }
inline Cx LoadConj(const double* p) { return {p[0], -p[1]}; }
inline void Store(double* p, Cx z) {
  p[0] = z.re;
  p[1] = z.im;
}
#endif

// a + i b.
inline Cx PlusTimesI(Cx a, Cx b) { return a + TimesI(b); }

template <bool kConjugate>
inline Cx LoadMaybeConj(const double* p) {
  if constexpr (kConjugate) {
    return LoadConj(p);
  } else {
    return Load(p);
  }
}

// Two neighbouring complex values in one four-double register, where the processor has them
// (checked once at run time). Each lane performs exactly the operations of Cx.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define TRIVOX_WIDE_VECTORS 1

// Whether the four-double forms run: decided once, as for the transcendentals (on processors
// with AVX, unless TRIVOX_SSE2_ONLY asks for the two-double forms); the tests switch it off to
// compare the two forms bit for bit.
inline bool& WideVectorsEnabled() {
  static bool enabled = trivox::detail::AvxFormsChosen();
  return enabled;
}
inline bool UseWideVectors() { return WideVectorsEnabled(); }

#define TRIVOX_WIDE __attribute__((target("avx"))) inline

struct Cx2 {
  __m256d v;
};
TRIVOX_WIDE __m256d WideMask(double low, double high) {
  return _mm256_set_pd(high, low, high, low);
}
TRIVOX_WIDE Cx2 operator+(Cx2 a, Cx2 b) { return {_mm256_add_pd(a.v, b.v)}; }
TRIVOX_WIDE Cx2 operator-(Cx2 a, Cx2 b) { return {_mm256_sub_pd(a.v, b.v)}; }
TRIVOX_WIDE Cx2 Swapped(Cx2 z) { return {_mm256_permute_pd(z.v, 0x5)}; }
TRIVOX_WIDE Cx2 TimesI(Cx2 z) { return {_mm256_xor_pd(Swapped(z).v, WideMask(-0.0, 0.0))}; }
TRIVOX_WIDE Cx2 Mul(Cx2 w, Cx2 z) {
  const __m256d wr = _mm256_movedup_pd(w.v), wi = _mm256_permute_pd(w.v, 0xF);
  const __m256d cross = _mm256_xor_pd(_mm256_mul_pd(wi, Swapped(z).v), WideMask(-0.0, 0.0));
  return {_mm256_add_pd(_mm256_mul_pd(wr, z.v), cross)};
}
// c4 (re - im, re + im), the difference and the sum formed by one alternating add of z and its
// swap, (re - im, im + re): x - y is x + (-y) and x + y is y + x exactly, so the bits are those of
// the two-double form.
TRIVOX_WIDE Cx2 TimesOmega(double c4, Cx2 z) {
  return {_mm256_mul_pd(_mm256_set1_pd(c4), _mm256_addsub_pd(z.v, Swapped(z).v))};
}
// a + i b = (a.re - b.im, a.im + b.re), by one alternating add.
TRIVOX_WIDE Cx2 PlusTimesI(Cx2 a, Cx2 b) { return {_mm256_addsub_pd(a.v, Swapped(b).v)}; }
// c4 ((-re) - im, (-im) + re) by one alternating add of -z and the swap of z: (-re) - im is
// -(re + im) exactly, and c4 (-x) is (-c4) x, so the bits are those of the two-double form.
TRIVOX_WIDE Cx2 TimesOmega3(double c4, Cx2 z) {
  const __m256d negated = _mm256_xor_pd(z.v, _mm256_set1_pd(-0.0));
  return {_mm256_mul_pd(_mm256_set1_pd(c4), _mm256_addsub_pd(negated, Swapped(z).v))};
}
TRIVOX_WIDE Cx2 Scale(double s, Cx2 z) { return {_mm256_mul_pd(_mm256_set1_pd(s), z.v)}; }
TRIVOX_WIDE Cx2 Conj(Cx2 z) { return {_mm256_xor_pd(z.v, WideMask(0.0, -0.0))}; }
TRIVOX_WIDE Cx2 NegateRe(Cx2 z) { return {_mm256_xor_pd(z.v, WideMask(-0.0, 0.0))}; }
// Two complex factors spread for the product with a four-double vector: 8 doubles holding their
// real parts each twice, then their imaginary parts as (-im, im). The product w z is then
// re z + (-im, im) swap(z), the very operations of Mul without rearranging w at run time.
struct Spread2 {
  const double* f;
};
TRIVOX_WIDE Cx2 Mul(Spread2 w, Cx2 z) {
  return {_mm256_add_pd(_mm256_mul_pd(_mm256_loadu_pd(w.f), z.v),
                        _mm256_mul_pd(_mm256_loadu_pd(w.f + 4), Swapped(z).v))};
}
// The two complex values exchanged.
TRIVOX_WIDE Cx2 Reversed(Cx2 z) { return {_mm256_permute2f128_pd(z.v, z.v, 0x01)}; }
TRIVOX_WIDE Cx2 Load2(const double* p) { return {_mm256_loadu_pd(p)}; }
TRIVOX_WIDE void Store2(double* p, Cx2 z) { _mm256_storeu_pd(p, z.v); }
// One complex value from each of two arrays: low lane from `low`, high lane from `high`.
TRIVOX_WIDE Cx2 LoadLanes(const double* low, const double* high) {
  return {_mm256_loadu2_m128d(high, low)};
}
TRIVOX_WIDE void StoreLanes(double* low, double* high, Cx2 z) {
  _mm256_storeu2_m128d(high, low, z.v);
}
// The same complex value in both lanes.
TRIVOX_WIDE Cx2 BothLanes(Cx w) { return {_mm256_set_m128d(w.v, w.v)}; }
#endif

}  // namespace trivox::detail::complex_ops
