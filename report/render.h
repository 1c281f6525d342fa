#pragma once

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

void PUTFREE(int32_t unit, std::initializer_list<ITEM> items);
void PUTPAIR(int32_t unit, float first, float second);
