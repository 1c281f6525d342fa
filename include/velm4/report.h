#pragma once

// The classic fixed-layout report of a study, for any design, written to
// any record sink.
//
// Output statements: a free-form statement lays out texts, integers and
// reals by fixed rules in records of at most 80 characters; a formatted
// statement writes two reals through two fixed-point fields (10 wide, 6
// decimals). Every finished record goes to the sink at once, whole.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "velm4/design.h"
#include "velm4/error.h"
#include "velm4/study.h"

namespace velm4 {

// Where finished records go: put() receives each record's bytes (content
// followed by CR LF), one call per record, the moment the record is
// finished; the bytes are valid only during the call. An error ends the
// statement (and the block) that wrote the record.
class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual Status put(std::string_view record) = 0;
};

struct Item {
  enum Kind : uint8_t { TEXT, INTEGER, REAL } kind;
  std::string_view text;
  int32_t int_value;
  float real_value;
};
inline Item text_item(std::string_view t) { return Item{Item::TEXT, t, 0, 0.0f}; }
inline Item int_item(int32_t v) { return Item{Item::INTEGER, {}, v, 0.0f}; }
inline Item real_item(float v) { return Item{Item::REAL, {}, 0, v}; }

// Free-form record limit, in characters (terminator not counted).
inline constexpr int32_t FREE_LIMIT = 80;
// A formatted record through the pair format: two fixed-point fields of 10.
inline constexpr int32_t PAIR_LENGTH = 20;

// PUTFREE and PUTPAIR: a sink's error comes back with the statement's name
// added to its trail.
Status put_free(RecordSink& sink, std::initializer_list<Item> items);
Status put_pair(RecordSink& sink, float first, float second);

// The records of a study, in the order the classic run issues them: the
// header block and the replication records on the report, a progress
// record on the console before each replication, the closing block on the
// report. The header shows the design's delay, dimension, block length,
// bandwidth (rounded to float), both lengths and the replications.
Status header_block(RecordSink& report, const Design& d);
Status progress_record(RecordSink& console, int64_t rep);
Status replication_record(RecordSink& report, float s, int64_t rep);
// The standard deviations shown are fl(sqrt(var)), taken as each record is
// written: a variance that is a NaN stops the block at the first record
// that needs it, with a sqrt_domain error and an empty trail.
Status closing_block(RecordSink& report, const Summary& sum);

}  // namespace velm4
