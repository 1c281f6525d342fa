#pragma once

#include <cstdint>

// The Gaussian kernel's exponential: KVAL = fl(exp(double(KARG))), the
// platform's double exp (through EXP, so a NaN still stops the run with the
// exp DOMAIN diagnostic) rounded to single precision.
//
// The kernel evaluates this some 15 million times per run, and the scalar
// double exp is about half of the run time, so the arguments of a whole block
// pair are handed over at once. Where the processor has AVX2 and FMA (decided
// at run time), every argument in [-104, 0] goes through a vector exp whose
// result is taken only when it provably rounds to the same float as the
// correctly rounded exp; it falls back to EXP otherwise. The platform exp is
// itself qualified (fl of it equals fl of the correctly rounded exp over the
// whole of [-104, 0]), so both paths give the same bits, and an exhaustive
// test compares them for every argument.

// The portable reference: fl(EXP(double(karg))).
float KEXP1(float karg);

// kval[i] = KEXP1(karg[i]) for 0 <= i < n, bit for bit; n <= 0 does nothing.
// karg and kval may be the same array, but must not overlap otherwise.
void KEXPBATCH(const float* karg, float* kval, int32_t n);

// KEXPBATCH, returning how many of the n values came from the portable exp:
// the arguments the vector path could not decide, those outside [-104, 0]
// (their groups of 8 are computed by the portable exp whole), or all n when
// the vector path is not in use. For the tests and the benchmark.
int32_t KEXPBATCHCOUNT(const float* karg, float* kval, int32_t n);

// Whether KEXPBATCH uses the AVX2 + FMA path on this processor.
bool KEXPFAST();
