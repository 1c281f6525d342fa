#pragma once

// Shared helpers of the unit tests: bit patterns, checks that a float prints
// as a given rounded decimal, the classic design and the half-step series.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "numeric/fl.h"
#include "velm4/design.h"

namespace velm4::testing_support {

inline uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }
inline uint32_t bits(double v) { return std::bit_cast<uint32_t>(float(v)); }

// v with n significant digits, as %g writes it.
inline std::string sig(double v, int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*g", n, v);
  return buf;
}

// The number of significant digits a decimal text shows.
inline int sig_digits(const std::string& text) {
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
inline testing::AssertionResult prints_as(double v, std::string text) {
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  const std::string got = sig(v, sig_digits(text));
  if (got == text) return testing::AssertionSuccess();
  return testing::AssertionFailure() << sig(v, 9) << " prints as " << got << ", not " << text;
}

// A value the statistic stores, with its exact bits and the rounded decimal
// it is known by; expect_known checks both for each value of a table.
struct Known {
  const char* name;
  float value;
  uint32_t expected;
  const char* rounded;
};

template <size_t N>
void expect_known(const Known (&cases)[N]) {
  for (const Known& c : cases) {
    EXPECT_EQ(bits(c.value), c.expected) << c.name;
    EXPECT_TRUE(prints_as(c.value, c.rounded)) << c.name;
  }
}

// fl((i - 0.5) / 100), i = 1 .. 100.
inline std::vector<float> half_step() {
  std::vector<float> v(100);
  for (int i = 1; i <= 100; ++i) v[size_t(i - 1)] = fl((double(i) - 0.5) / 100.0);
  return v;
}

}  // namespace velm4::testing_support
