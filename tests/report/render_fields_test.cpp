// The three fields of an output record, one value at a time: the integer
// field (12), the general real field (15) and the fixed-point field (10).

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "report/fields.h"

#include "tests/blanks.h"

namespace velm4 {
namespace {

float float_of(uint32_t bits) { return std::bit_cast<float>(bits); }

std::string general_field(float v) {
  char out[REAL_FIELD_WIDTH];
  real_field(v, out);
  return std::string(out, sizeof out);
}

std::string fixed_field(float v) {
  char out[FIX_FIELD_WIDTH];
  fix_field(v, out);
  return std::string(out, sizeof out);
}

constexpr const char* STARS = "**********";

struct RealCase {
  const char* what;
  float value;
  const char* general;  // general real field, 15 characters
  const char* fixed;    // fixed-point field, 10 characters
};

// The same value through both real fields.
const RealCase REALCASES[] = {
    {"0.5", 0.5f, "··0.5000000····", "··0.500000"},
    {"-0.5", -0.5f, "·-0.5000000····", "·-0.500000"},
    {"1.0", 1.0f, "···1.000000····", "··1.000000"},
    {"100.0", 100.0f, "···100.0000····", "100.000000"},
    {"1000.0", 1000.0f, "···1000.000····", STARS},
    {"12345.0", 12345.0f, "···12345.00····", STARS},
    {"1000000.0", 1000000.0f, "···1000000.····", STARS},
    {"10000000.0", 10000000.0f, "··1.0000000E+07", STARS},
    {"0.1", 0.1f, "··0.1000000····", "··0.100000"},
    {"float below 0.1", float_of(0x3DCCCCCC), "··9.9999994E-02", "··0.100000"},
    {"0.0123456", 0.0123456f, "··1.2345600E-02", "··0.012346"},
    {"-1.5E-5 (nearest float)", float_of(0xB77BA882), "·-1.5000000E-05", "·-0.000015"},
    {"0.0078125", 0.0078125f, "··7.8125000E-03", "··0.007812"},
    {"0.0234375", 0.0234375f, "··2.3437500E-02", "··0.023438"},
    {"0.0", 0.0f, "··0.0000000E+00", "··0.000000"},
    {"-0.0", float_of(0x80000000), "··0.0000000E+00", "··0.000000"},
    {"largest finite", float_of(0x7F7FFFFF), "··3.4028235E+38", STARS},
    {"NaN", float_of(0x7FC00000), "·NaN···········", "·NaN······"},
    {"+Infinity", float_of(0x7F800000), "·Infinity······", "·Infinity·"},
    {"-Infinity", float_of(0xFF800000), "·-Infinity·····", "·-Infinity"},

    // Any NaN is just NaN: sign and payload are not shown.
    {"negative NaN", float_of(0xFFC00000), "·NaN···········", "·NaN······"},
    {"signalling NaN with payload", float_of(0x7F800001), "·NaN···········", "·NaN······"},
    // The longest general field: sign, 8 digits, 2-digit exponent.
    {"most negative finite", float_of(0xFF7FFFFF), "·-3.4028235E+38", STARS},
    {"-1.0", -1.0f, "··-1.000000····", "·-1.000000"},
    {"-12.5", -12.5f, "··-12.50000····", "-12.500000"},

    // Exact ties at the 8th significant digit: 7 digits, ties to even.
    {"1234567.5 (tie, up to even)", 1234567.5f, "···1234568.····", STARS},
    {"1234568.5 (tie, down to even)", 1234568.5f, "···1234568.····", STARS},
    {"123456.25 (tie, down to even)", 123456.25f, "···123456.2····", STARS},
    {"123456.75 (tie, up to even)", 123456.75f, "···123456.8····", STARS},
    // Exact ties at the 9th significant digit: 8 digits, ties to even.
    {"2^-12 (tie, down to even)", float_of(0x39800000), "··2.4414062E-04", "··0.000244"},
    {"3*2^-12 (tie, up to even)", float_of(0x3A400000), "··7.3242188E-04", "··0.000732"},
    {"-0.0078125 (tie in 6 decimals)", -0.0078125f, "·-7.8125000E-03", "·-0.007812"},

    // The edges of the fixed-point form of the general field.
    {"9999999.0", 9999999.0f, "···9999999.····", STARS},
    {"float below 1.0", float_of(0x3F7FFFFF), "··0.9999999····", "··1.000000"},
    // Rounding to 8 digits carries into the next decade.
    {"float below 1E-6", float_of(0x358637BD), "··1.0000000E-06", "··0.000001"},
    {"float below 1E+12", float_of(0x5368D4A5), "··1.0000000E+12", STARS},

    // Subnormals keep a 2-digit exponent; tiny negatives show as plain zero
    // in the fixed-point field.
    {"smallest subnormal", float_of(0x00000001), "··1.4012985E-45", "··0.000000"},
    {"minus smallest subnormal", float_of(0x80000001), "·-1.4012985E-45", "··0.000000"},
    {"largest subnormal", float_of(0x007FFFFF), "··1.1754942E-38", "··0.000000"},
    {"smallest normal", float_of(0x00800000), "··1.1754944E-38", "··0.000000"},
    {"-1E-7", float_of(0xB3D6BF95), "·-1.0000000E-07", "··0.000000"},
    // Around half a unit of the 6th decimal: the exact value decides.
    {"-5E-7 (just below half)", float_of(0xB50637BD), "·-5.0000000E-07", "··0.000000"},
    {"next float (just above half)", float_of(0xB50637BE), "·-5.0000006E-07", "·-0.000001"},

    // The widest values a fixed-point field holds, and the first that it
    // does not.
    {"float below 1000", float_of(0x4479FFFF), "···999.9999····", "999.999939"},
    {"float above -100", float_of(0xC2C7FFFF), "··-99.99999····", "-99.999992"},
    {"-100.0", -100.0f, "··-100.0000····", STARS},
    {"1234.5", 1234.5f, "···1234.500····", STARS},
};

TEST(RenderFields, GeneralRealField) {
  for (const RealCase& c : REALCASES) {
    EXPECT_EQ(general_field(c.value), blanks(c.general)) << c.what;
  }
}

TEST(RenderFields, FixedPointField) {
  for (const RealCase& c : REALCASES) {
    EXPECT_EQ(fixed_field(c.value), blanks(c.fixed)) << c.what;
  }
}

TEST(RenderFields, IntegerField) {
  struct Case {
    int32_t value;
    const char* field;
  };
  const Case cases[] = {
      {1, "···········1"},  {100, "·········100"},      {1000, "········1000"},
      {-5, "··········-5"}, {INT32_MIN, "·-2147483648"}, {INT32_MAX, "··2147483647"},
      {0, "···········0"},
  };
  for (const Case& c : cases) {
    char out[INT_FIELD_WIDTH];
    int_field(c.value, out);
    EXPECT_EQ(std::string(out, sizeof out), blanks(c.field)) << c.value;
  }
}

// A renderer writes exactly its width: the characters around the field
// stay as they were.
TEST(RenderFields, WritesExactlyItsWidth) {
  char buf[1 + REAL_FIELD_WIDTH + 1];
  std::string(sizeof buf, '#').copy(buf, sizeof buf);
  real_field(float_of(0xFF7FFFFF), buf + 1);
  EXPECT_EQ(std::string(buf, sizeof buf), "# -3.4028235E+38#");
  std::string(sizeof buf, '#').copy(buf, sizeof buf);
  fix_field(1.0e30f, buf + 1);
  EXPECT_EQ(std::string(buf, 1 + FIX_FIELD_WIDTH + 1), "#**********#");
  std::string(sizeof buf, '#').copy(buf, sizeof buf);
  int_field(INT32_MIN, buf + 1);
  EXPECT_EQ(std::string(buf, 1 + INT_FIELD_WIDTH + 1), "# -2147483648#");
}

}  // namespace
}  // namespace velm4
