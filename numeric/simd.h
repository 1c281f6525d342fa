#pragma once

// The vector units the kernel is compiled for, and the one a statistic uses.
//
// The kernel's vector code is one source written over Google Highway's
// portable vectors and compiled once per instruction set Highway offers on
// the build's architecture (x86: SSSE3, SSE4, AVX2, AVX-512, and EMU128,
// Highway's own portable lanes; ARM: NEON, SVE). A unit is named by its
// Highway target bit; PORTABLE (0) names the plain C++ loops, with the
// platform's exp in the classic arithmetic (kexp1) and the scalar form of
// velm4's own in the double one (dexp1). Every unit gives the same bits.
//
// The unit in use is the widest one that the processor runs, was compiled,
// and the environment variable VELM4_SIMD allows: VELM4_SIMD names the
// widest unit allowed (portable, emu128, ssse3, sse4, avx2, avx512 on x86;
// neon, sve, sve2 on ARM). Decided once per process, here and nowhere else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velm4::simd {

inline constexpr int64_t PORTABLE = 0;

// The units of this build, widest first, PORTABLE last.
const std::vector<int64_t>& compiled();

// Whether this processor runs the unit (PORTABLE always).
bool supported(int64_t unit);

// Its name as VELM4_SIMD spells it: "avx512", "avx2", "sse4", "portable", ...
std::string name(int64_t unit);

// The widest unit compiled and supported that VELM4_SIMD allows, decided on
// the first call.
int64_t chosen();

// Empty, or why VELM4_SIMD was not understood (the unit then is the widest
// one supported): for the command line to refuse it.
const std::string& choice_error();

// Where a compiled unit's entry lies in a table built by Highway's
// HWY_CHOOSE_TARGET_LIST followed by HWY_CHOOSE_FALLBACK (its dispatch
// table without its own run-time choice, which chosen() makes): the
// targets by their bit, the emulated or scalar lanes last.
size_t table_slot(int64_t unit);

// The unit a VELM4_SIMD value allows at most among the compiled and
// supported ones; false when the value names no unit of this build.
bool widest_allowed(const std::string& value, int64_t& unit);

}  // namespace velm4::simd
