#pragma once

// The vector units a test runs on: every unit the build compiles the kernel
// for (numeric/simd.h), PORTABLE included. A unit this processor lacks is
// skipped by name, so that the test output says which ones were not run.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "numeric/simd.h"

namespace velm4::testing_support {

inline const std::vector<int64_t>& all_units() { return simd::compiled(); }

// The test name suffix of a unit: "avx512", "sse4", "portable", ...
inline std::string unit_name(const testing::TestParamInfo<int64_t>& info) { return simd::name(info.param); }

}  // namespace velm4::testing_support

// Skips the running test, naming the unit, where the processor lacks it.
#define VELM4_SKIP_MISSING_UNIT(unit)                                                                 \
  do {                                                                                                \
    if (!::velm4::simd::supported(unit))                                                              \
      GTEST_SKIP() << "vector unit " << ::velm4::simd::name(unit) << " skipped: this processor lacks it"; \
  } while (0)
