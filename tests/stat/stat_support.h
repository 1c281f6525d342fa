#pragma once

// Shared set-up of the statistic's tests: the fixed run parameters, filling
// the static arrays, the half-step test series, and checks that a float
// prints as a given rounded decimal.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fl.h"
#include "stat/twosample.h"

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

// The driver's run parameters.
inline void SETPARAMS() {
  ST.NTAU = 1;
  ST.NDIM = 3;
  ST.LBLOCK = 10;
  ST.BANDW = 0.5f;
}

// Every element of X, Y and PHI, so that a test starts from known contents
// and can see afterwards which elements were written.
inline void FILLALL(float v) {
  for (int32_t i = 1; i <= 500; ++i) {
    ST.X(i) = v;
    ST.Y(i) = v;
  }
  for (int32_t i = 1; i <= 1000; ++i) ST.PHI(i) = v;
}

// Both series set to fl((I - 0.5) / 100), I = 1..100.
inline void HALFSTEP() {
  for (int32_t i = 1; i <= 100; ++i) {
    ST.X(i) = fl((double(i) - 0.5) / 100.0);
    ST.Y(i) = ST.X(i);
  }
}

// v with n significant digits, as %g writes it.
inline std::string SIG(double v, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", n, v);
  return buf;
}

// The number of significant digits a decimal text shows.
inline int SIGDIGITS(const std::string& text) {
  int n = 0;
  bool lead = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (lead && c == '0') continue;
    lead = false;
    ++n;
  }
  return n;
}

// v rounds to text (an optional '+' aside) at the precision text shows.
// Several floats may print alike at 7 digits, so this only confirms a value
// whose exact bits are asserted separately.
inline testing::AssertionResult PRINTSAS(double v, std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  const std::string got = SIG(v, SIGDIGITS(text));
  if (got == text) return testing::AssertionSuccess();
  return testing::AssertionFailure() << SIG(v, 9) << " prints as " << got << ", not " << text;
}

// A value the statistic stores, with its exact bits and the rounded decimal
// it is known by; EXPECTKNOWN checks both for each value of a table.
struct KNOWN {
  const char* name;
  float value;
  uint32_t expected;
  const char* rounded;
};

template <size_t N>
void EXPECTKNOWN(const KNOWN (&cases)[N]) {
  for (const KNOWN& c : cases) {
    EXPECT_EQ(bits(c.value), c.expected) << c.name;
    EXPECT_TRUE(PRINTSAS(c.value, c.rounded)) << c.name;
  }
}
