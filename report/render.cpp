#include <cstring>

#include "report/fields.h"
#include "velm4/report.h"

namespace velm4 {
namespace {

// The record under construction during one free-form statement. Positions
// are written strictly left to right, so the current position is also the
// furthest one and the content is buf[0 .. pos). The first refused record
// ends the statement: nothing after it is laid out or written.
struct FreeRecord {
  enum class Prev : uint8_t { none, text, number };
  char buf[FREE_LIMIT + 2];  // content plus CR LF
  int32_t pos = 0;
  bool lead_blank = true;  // set on a fresh record, cleared by its first item
  Prev prev = Prev::none;
  RecordSink* sink = nullptr;
  Status status;

  int32_t space() const { return FREE_LIMIT - pos; }

  void start() {
    pos = 0;
    lead_blank = true;
    prev = Prev::none;
  }

  void finish() {
    const size_t len = static_cast<size_t>(pos);
    buf[len] = '\r';
    buf[len + 1] = '\n';
    if (status) status = sink->put(std::string_view(buf, len + 2));
    start();
  }

  void blank() { buf[pos++] = ' '; }

  // Integers and reals: a number that does not fit goes whole to a fresh
  // record. Both fields start with a blank of their own, so the leading
  // blank of a record is never written in front of them.
  void number(const Item& item) {
    const int32_t width = item.kind == Item::INTEGER ? INT_FIELD_WIDTH : REAL_FIELD_WIDTH;
    if (space() < width) finish();
    if (item.kind == Item::INTEGER) {
      int_field(item.int_value, buf + pos);
    } else {
      real_field(item.real_value, buf + pos);
    }
    pos += width;
    lead_blank = false;
    prev = Prev::number;
  }

  // Texts are split across records where they meet the limit. The test for
  // moving the whole text to a fresh record compares its length with the
  // space left before the separator blank; the separator, once written,
  // stays as the last character of the record it ends.
  void text(std::string_view t) {
    const size_t r0 = static_cast<size_t>(space());
    if (prev == Prev::number && space() >= 1) blank();
    if (t.size() > r0 && pos > 0) finish();
    for (;;) {
      if (lead_blank) {
        blank();
        lead_blank = false;
      }
      const size_t room = static_cast<size_t>(space());
      if (t.size() <= room) {
        std::memcpy(buf + pos, t.data(), t.size());
        pos += static_cast<int32_t>(t.size());
        break;
      }
      std::memcpy(buf + pos, t.data(), room);
      pos = FREE_LIMIT;
      t.remove_prefix(room);
      finish();
    }
    prev = Prev::text;
  }

  void end() {
    if (pos == 0 && lead_blank) blank();
    finish();
  }
};

}  // namespace

// PUTFREE
Status put_free(RecordSink& sink, std::initializer_list<Item> items) {
  FreeRecord rec;
  rec.sink = &sink;
  for (const Item& item : items) {
    if (item.kind == Item::TEXT) {
      rec.text(item.text);
    } else {
      rec.number(item);
    }
    if (!rec.status) break;
  }
  if (rec.status) rec.end();
  if (!rec.status) return std::move(rec.status).error().within("PUTFREE");
  return {};
}

// PUTPAIR
Status put_pair(RecordSink& sink, float first, float second) {
  // No leading blank: the record starts with the first character of field 1.
  char buf[PAIR_LENGTH + 2];
  fix_field(first, buf);
  fix_field(second, buf + FIX_FIELD_WIDTH);
  buf[PAIR_LENGTH] = '\r';
  buf[PAIR_LENGTH + 1] = '\n';
  if (Status st = sink.put(std::string_view(buf, sizeof buf)); !st) {
    return std::move(st).error().within("PUTPAIR");
  }
  return {};
}

}  // namespace velm4
