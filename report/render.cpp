#include "report/render.h"

#include <cstring>

#include "report/fields.h"

namespace {

// The record under construction during one free-form statement. Positions
// are written strictly left to right, so the current position is also the
// furthest one and the content is BUF[0 .. POS).
struct FREEREC {
  enum class PREVKIND : uint8_t { NONE, TEXT, NUMBER };
  char BUF[FREELIMIT + 2];  // content plus CR LF
  int32_t POS;
  bool LEADBLANK;  // set on a fresh record, cleared by its first item
  PREVKIND PREV;
  const RECORDSINK* SINK;

  int32_t SPACE() const { return FREELIMIT - POS; }

  void START() {
    POS = 0;
    LEADBLANK = true;
    PREV = PREVKIND::NONE;
  }

  void FINISH() {
    const size_t len = static_cast<size_t>(POS);
    BUF[len] = '\r';
    BUF[len + 1] = '\n';
    SINK->PUT(SINK->CONTEXT, BUF, len + 2);
    START();
  }

  void BLANK() { BUF[POS++] = ' '; }

  // Integers and reals: a number that does not fit goes whole to a fresh
  // record. Both fields start with a blank of their own, so the leading
  // blank of a record is never written in front of them.
  void NUMBER(const ITEM& item) {
    const int32_t width = item.KIND == ITEM::INTEGER ? INTWIDTH : REALWIDTH;
    if (SPACE() < width) FINISH();
    if (item.KIND == ITEM::INTEGER) {
      INTFIELD(item.INTVAL, BUF + POS);
    } else {
      REALFIELD(item.REALVAL, BUF + POS);
    }
    POS += width;
    LEADBLANK = false;
    PREV = PREVKIND::NUMBER;
  }

  // Texts are split across records where they meet the limit. The test for
  // moving the whole text to a fresh record compares its length with the
  // space left before the separator blank; the separator, once written,
  // stays as the last character of the record it ends.
  void TEXT(std::string_view text) {
    const size_t r0 = static_cast<size_t>(SPACE());
    if (PREV == PREVKIND::NUMBER && SPACE() >= 1) BLANK();
    if (text.size() > r0 && POS > 0) FINISH();
    for (;;) {
      if (LEADBLANK) {
        BLANK();
        LEADBLANK = false;
      }
      const size_t space = static_cast<size_t>(SPACE());
      if (text.size() <= space) {
        std::memcpy(BUF + POS, text.data(), text.size());
        POS += static_cast<int32_t>(text.size());
        break;
      }
      std::memcpy(BUF + POS, text.data(), space);
      POS = FREELIMIT;
      text.remove_prefix(space);
      FINISH();
    }
    PREV = PREVKIND::TEXT;
  }

  void END() {
    if (POS == 0 && LEADBLANK) BLANK();
    FINISH();
  }
};

}  // namespace

void PUTFREETO(const RECORDSINK& sink, std::initializer_list<ITEM> items) {
  FREEREC rec;
  rec.SINK = &sink;
  rec.START();
  for (const ITEM& item : items) {
    if (item.KIND == ITEM::TEXT) {
      rec.TEXT(item.TEXTVAL);
    } else {
      rec.NUMBER(item);
    }
  }
  rec.END();
}

void PUTPAIRTO(const RECORDSINK& sink, float first, float second) {
  // No leading blank: the record starts with the first character of field 1.
  char buf[PAIRLENGTH + 2];
  FIXFIELD(first, buf);
  FIXFIELD(second, buf + FIXWIDTH);
  buf[PAIRLENGTH] = '\r';
  buf[PAIRLENGTH + 1] = '\n';
  sink.PUT(sink.CONTEXT, buf, sizeof buf);
}
