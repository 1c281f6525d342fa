#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string_view>

// Output statements: a free-form statement lays out texts, integers and
// reals by fixed rules in records of at most 80 characters; a formatted
// statement writes two reals through two fixed-point fields (10 wide, 6
// decimals). Every finished record goes to its unit at once.

struct ITEM {
  enum KIND : uint8_t { TEXT, INTEGER, REAL } KIND;
  std::string_view TEXTVAL;
  int32_t INTVAL;
  float REALVAL;
};
inline ITEM TEXTITEM(std::string_view t) { return ITEM{ITEM::TEXT, t, 0, 0.0f}; }
inline ITEM INTITEM(int32_t v) { return ITEM{ITEM::INTEGER, {}, v, 0.0f}; }
inline ITEM REALITEM(float v) { return ITEM{ITEM::REAL, {}, 0, v}; }

// The statements on a unit: each finished record (content, CR, LF) goes to
// PUTRECORD of report/unit.h, one call per record, in order.
void PUTFREE(int32_t unit, std::initializer_list<ITEM> items);
void PUTPAIR(int32_t unit, float first, float second);

// Free-form record limit, in characters (terminator not counted).
inline constexpr int32_t FREELIMIT = 80;
// A formatted record through PAIRFMT: two fixed-point fields of 10.
inline constexpr int32_t PAIRLENGTH = 20;

// Where a statement's finished records go: PUT receives CONTEXT unchanged
// and each record's bytes (content followed by CR LF), one call per record,
// the moment the record is finished. The bytes are valid only during the
// call. PUTFREE and PUTPAIR are these statements with the unit as sink.
struct RECORDSINK {
  void (*PUT)(void* context, const char* bytes, size_t length);
  void* CONTEXT;
};
void PUTFREETO(const RECORDSINK& sink, std::initializer_list<ITEM> items);
void PUTPAIRTO(const RECORDSINK& sink, float first, float second);
