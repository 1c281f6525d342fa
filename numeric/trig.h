#pragma once

// The cosine, the sine and the logarithm the random Fourier features need,
// in plain double operations (no library call, no contraction), so that
// the features are the same bits on every processor whatever its libm and
// vector unit: glibc picks its own versions of sin, cos and log by the
// processor, and they need not agree in the last place.

#include <cstdint>

namespace velm4 {

// s[i] = sin(t[i]) and c[i] = cos(t[i]), within a few units in the last
// place for |t| up to 2^23 pi/2 (about 1.3e7: Cody-Waite reduction by a
// three-part pi/2); beyond, still the same bits everywhere, with an error
// growing with |t|. Finite t only.
void sincos_batch(const double* t, double* s, double* c, int64_t n);

// The instruction sets the loop is compiled for; no result depends on the
// one that runs (the tests compare them).
enum class TrigTarget { sse2, avx2, avx512 };
bool has_trig_target(TrigTarget target);
const char* trig_target_name(TrigTarget target);
void sincos_batch_on(TrigTarget target, const double* t, double* s, double* c, int64_t n);

// For the delay vectors u_k = (v[k], v[k + delay], ..., v[k + (dim - 1)
// delay]), k < n: the sums over k of cos(w . u_k) and sin(w . u_k), the
// phase w . u_k summed over the components in order, each sum compensated
// in 32 interleaved lanes (value k in lane k mod 32) whose sums and errors
// are then added in lane order: the same bits on every instruction set.
// Reads v[0 .. n + (dim - 1) delay).
struct PhaseSums {
  double cos = 0, sin = 0;
};
PhaseSums phase_sums(const double* v, int64_t n, const double* w, int32_t dim, int32_t delay);
PhaseSums phase_sums_on(TrigTarget target, const double* v, int64_t n, const double* w, int32_t dim, int32_t delay);

// The natural logarithm of a positive finite x, within a few units in the
// last place.
double log_of(double x);

}  // namespace velm4
