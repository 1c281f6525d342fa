#include "numeric/simd.h"

#include <cctype>
#include <cstdlib>

#include "hwy/highway.h"

#if HWY_ARCH_ARM_A64 && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace velm4::simd {
namespace {

std::vector<int64_t> compiled_units() {
  std::vector<int64_t> units;
  // Highway's lower bits are the wider targets.
  for (int64_t bits = HWY_TARGETS; bits != 0; bits &= bits - 1) units.push_back(bits & -bits);
  units.push_back(PORTABLE);
  return units;
}

struct Choice {
  int64_t unit = PORTABLE;
  std::string error;
};

Choice choose() {
  Choice c;
  const char* env = std::getenv("VELM4_SIMD");
  if (env == nullptr || *env == '\0') {
    (void)widest_allowed(name(compiled().front()), c.unit);
    return c;
  }
  if (!widest_allowed(env, c.unit)) {
    std::string names;
    for (const int64_t u : compiled()) {
      if (!names.empty()) names += ", ";
      names += name(u);
    }
    c.error = std::string("VELM4_SIMD=") + env + " names no vector unit of this build (" + names + ")";
    (void)widest_allowed(name(compiled().front()), c.unit);
  }
  return c;
}

const Choice& choice() {
  static const Choice c = choose();
  return c;
}

}  // namespace

const std::vector<int64_t>& compiled() {
  static const std::vector<int64_t> units = compiled_units();
  return units;
}

// The processor's features each target's code is compiled for (Highway's
// HWY_TARGET_STR of the target), asked of the processor here rather than
// through libhwy, whose start-up costs every run a few milliseconds.
bool supported(int64_t unit) {
  if (unit == PORTABLE || unit == HWY_EMU128 || unit == HWY_SCALAR) return true;
#if HWY_ARCH_X86
  __builtin_cpu_init();
  const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
  const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                    __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma") && __builtin_cpu_supports("f16c");
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
  if (unit == HWY_SSSE3) return ssse3;
  if (unit == HWY_SSE4) return sse4;
  if (unit == HWY_AVX2) return avx2;
  if (unit == HWY_AVX3) return avx3;
  return false;
#elif HWY_ARCH_ARM_A64 && defined(__linux__)
  const unsigned long hw = getauxval(AT_HWCAP), hw2 = getauxval(AT_HWCAP2);
  if (unit == HWY_NEON) return (hw & HWCAP_ASIMD) != 0;
#ifdef HWCAP_SVE
  if (unit == HWY_SVE) return (hw & HWCAP_SVE) != 0;
#endif
#ifdef HWCAP2_SVE2
  if (unit == HWY_SVE2) return (hw2 & HWCAP2_SVE2) != 0;
#endif
  (void)hw2;
  return false;
#else
  return false;
#endif
}

std::string name(int64_t unit) {
  if (unit == PORTABLE) return "portable";
  if (unit == HWY_AVX3) return "avx512";
  if (unit == HWY_AVX3_DL) return "avx512_dl";
  std::string s = hwy::TargetName(unit);
  for (char& ch : s) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  return s;
}

bool widest_allowed(const std::string& value, int64_t& unit) {
  const std::vector<int64_t>& units = compiled();
  size_t named = units.size();
  for (size_t i = 0; i < units.size(); ++i) {
    if (name(units[i]) == value) named = i;
  }
  // The AVX-512 family answers to "avx512" whichever of its variants the
  // build has.
  if (named == units.size() && value == "avx512") {
    for (size_t i = 0; i < units.size(); ++i) {
      if (name(units[i]).rfind("avx512", 0) == 0 && named == units.size()) named = i;
    }
  }
  if (named == units.size()) return false;
  for (size_t i = named; i < units.size(); ++i) {
    if (supported(units[i])) {
      unit = units[i];
      return true;
    }
  }
  unit = PORTABLE;
  return true;
}

int64_t chosen() { return choice().unit; }

const std::string& choice_error() { return choice().error; }

size_t table_slot(int64_t unit) {
  return (unit & (HWY_EMU128 | HWY_SCALAR)) != 0
             ? size_t(HWY_MAX_DYNAMIC_TARGETS)
             : size_t(hwy::Num0BitsBelowLS1Bit_Nonzero64(uint64_t(HWY_CHOSEN_TARGET_SHIFT(unit)))) - 1;
}

}  // namespace velm4::simd
