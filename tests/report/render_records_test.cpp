// Whole statements: how free-form items are laid out, separated and wrapped
// into records, and the formatted pair record. Records are captured from the
// statements' sink, terminator included, one element per handed-over record.

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velm4/report.h"

#include "tests/blanks.h"

namespace velm4 {
namespace {

float float_of(uint32_t bits) { return std::bit_cast<float>(bits); }

// Every record a statement hands over, CR LF included.
class Capture final : public RecordSink {
 public:
  explicit Capture(std::vector<std::string>& records) : records_(records) {}
  Status put(std::string_view record) override {
    records_.emplace_back(record);
    return {};
  }

 private:
  std::vector<std::string>& records_;
};

// The records of one free-form statement, each still with its CR LF.
std::vector<std::string> free_records(std::initializer_list<Item> items) {
  std::vector<std::string> records;
  Capture sink(records);
  EXPECT_TRUE(put_free(sink, items).ok());
  return records;
}

std::vector<std::string> pair_records(float first, float second) {
  std::vector<std::string> records;
  Capture sink(records);
  EXPECT_TRUE(put_pair(sink, first, second).ok());
  return records;
}

// Expected records: content with '·' for blanks; CR LF is appended here.
std::vector<std::string> records_of(std::initializer_list<std::string> contents) {
  std::vector<std::string> out;
  for (const std::string& c : contents) out.push_back(blanks(c) + "\r\n");
  return out;
}

const std::string R1 = "···1.000000····";  // the general field of 1.0
const std::string A100(100, 'A');
const std::string A79(79, 'A');
const std::string A70(70, 'A');
const std::string B20(20, 'B');
const std::string C200(200, 'C');
const std::string T64(64, 'T');

struct Case {
  const char* what;
  std::initializer_list<Item> items;
  std::vector<std::string> records;
};

TEST(RenderFree, Records) {
  const Case cases[] = {
      {"text and integer",
       {text_item(" NTAU (DELAY) = "), int_item(1)},
       records_of({"··NTAU·(DELAY)·=············1"})},
      {"text and real", {text_item(" BANDWIDTH = "), real_item(0.5f)}, records_of({"··BANDWIDTH·=···0.5000000····"})},
      {"two texts and two integers",
       {text_item(" NOBS1  = "), int_item(100), text_item(" NOBS2 = "), int_item(100)},
       records_of({"··NOBS1··=··········100··NOBS2·=··········100"})},
      {"text without a blank of its own", {text_item("NREP = "), real_item(1000.0f)},
       records_of({"·NREP·=····1000.000····"})},
      {"two reals, no blank before a leading number",
       {real_item(-0.123f), real_item(1.0f)},
       records_of({"·-0.1230000·······1.000000····"})},
      {"texts and reals alternating",
       {text_item(" Q = "), real_item(0.0123f), text_item(" SQRT(Q) = "), real_item(0.5f)},
       records_of({"··Q·=···1.2300000E-02··SQRT(Q)·=···0.5000000····"})},
      {"no items: one blank", {}, records_of({"·"})},
      {"an empty text: its leading blank only", {text_item("")}, records_of({"·"})},
      {"two texts are joined", {text_item("AB"), text_item("CD")}, records_of({"·ABCD"})},
      {"two integers are joined", {int_item(1), int_item(-5)}, records_of({"···········1··········-5"})},
      {"six reals: the sixth moves whole to a second record",
       {real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f)},
       records_of({R1 + R1 + R1 + R1 + R1, R1})},
      {"a text of 100 is split at the limit", {text_item(A100)},
       records_of({"·" + std::string(79, 'A'), "·" + std::string(21, 'A')})},
      {"a text of 200 spans three records", {text_item(C200)},
       records_of({"·" + std::string(79, 'C'), "·" + std::string(79, 'C'), "·" + std::string(42, 'C')})},
      {"a text exactly filling the record leaves no empty record", {text_item(A79)}, records_of({"·" + A79})},
      {"a number after a full record opens the next one", {text_item(A79), int_item(7)},
       records_of({"·" + A79, "···········7"})},
      {"a text longer than the space left after a text moves whole",
       {text_item(A70), text_item(B20)},
       records_of({"·" + A70, "·" + B20})},
      // 75 characters of numbers leave 5: the separator is placed, and a text
      // of 6 (more than the 5 left before the separator) moves whole, leaving
      // the separator as the last character of the first record.
      {"text longer than the space: moves, separator stays",
       {real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), text_item("ABCDEF")},
       records_of({R1 + R1 + R1 + R1 + R1 + "·", "·ABCDEF"})},
      // A text of exactly the 5 left is not moved, but after the separator
      // only 4 fit: it is split.
      {"text as long as the space before the separator is split",
       {real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), real_item(1.0f), text_item("ABCDE")},
       records_of({R1 + R1 + R1 + R1 + R1 + "·ABCD", "·E"})},
      {"a number ending at the limit: no room for a separator",
       {text_item(T64), real_item(1.0f), text_item("XY")},
       records_of({"·" + T64 + R1, "·XY"})},
      {"integer extremes", {int_item(INT32_MIN), text_item("X"), int_item(INT32_MAX)},
       records_of({"·-2147483648·X··2147483647"})},
      {"special reals in a record",
       {real_item(float_of(0x7FC00000)), real_item(float_of(0xFF800000)), real_item(float_of(0x80000000))},
       records_of({"·NaN············-Infinity·······0.0000000E+00"})},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(free_records(c.items), c.records) << c.what;
  }
}

// No record ever exceeds the limit, whatever the mix, and every one ends in
// exactly one CR LF.
TEST(RenderFree, NeverExceedsTheLimit) {
  const std::string text(37, 'X');
  for (int32_t lead = 0; lead <= 80; ++lead) {
    const std::string first(static_cast<size_t>(lead), 'L');
    const std::vector<std::string> records =
        free_records({text_item(first), real_item(1.0f), text_item(text), int_item(2), int_item(3), text_item(text),
              real_item(4.0f), text_item(first)});
    for (const std::string& r : records) {
      ASSERT_GE(r.size(), 3u) << lead;
      EXPECT_LE(r.size(), static_cast<size_t>(FREE_LIMIT) + 2) << lead;
      EXPECT_EQ(r.substr(r.size() - 2), "\r\n") << lead;
      EXPECT_EQ(r.substr(0, r.size() - 2).find_first_of("\r\n"), std::string::npos) << lead;
    }
  }
}

TEST(RenderPair, Records) {
  struct PairCase {
    float first, second;
    const char* record;
  };
  const PairCase cases[] = {
      {0.0123f, 0.5f, "··0.012300··0.500000"},
      {-12.5f, 1234.5f, "-12.500000**********"},
      {float_of(0x4479FFFF), float_of(0xC2C7FFFF), "999.999939-99.999992"},  // the widest that fit
      {1000.0f, -100.0f, "********************"},
      {float_of(0x7FC00000), float_of(0xFF800000), "·NaN·······-Infinity"},
      {float_of(0x80000000), float_of(0x80000001), "··0.000000··0.000000"},
  };
  for (const PairCase& c : cases) {
    EXPECT_EQ(pair_records(c.first, c.second), records_of({c.record})) << c.record;
  }
}

}  // namespace
}  // namespace velm4

namespace velm4 {
namespace {

// A sink that refuses its n-th record (from 1).
class Refusing final : public RecordSink {
 public:
  explicit Refusing(int n) : n_(n) {}
  Status put(std::string_view record) override {
    if (++seen_ == n_) return Error{ErrorKind::output, "refused", {"PUTRECORD"}, 38};
    records.emplace_back(record);
    return {};
  }
  std::vector<std::string> records;

 private:
  int n_;
  int seen_ = 0;
};

// A refused record ends the statement: nothing after it is written, and the
// error comes back with the statement's name on its trail.
TEST(RenderErrors, ARefusedRecordEndsTheStatement) {
  Refusing free_sink(2);
  const std::string c200(200, 'C');
  const Status st = put_free(free_sink, {text_item(c200)});  // three records; the second refused
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().trail, (std::vector<std::string>{"PUTRECORD", "PUTFREE"}));
  EXPECT_EQ(exit_status(st.error()), 38);
  EXPECT_EQ(free_sink.records.size(), 1u);

  Refusing pair_sink(1);
  const Status pst = put_pair(pair_sink, 1.0f, 2.0f);
  ASSERT_FALSE(pst.ok());
  EXPECT_EQ(pst.error().trail, (std::vector<std::string>{"PUTRECORD", "PUTPAIR"}));
  EXPECT_TRUE(pair_sink.records.empty());
}

}  // namespace
}  // namespace velm4
