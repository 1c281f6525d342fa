#include "common/trail.h"
#include "report/render.h"
#include "report/unit.h"

// The statements bound to the output units. Kept apart from the rendering so
// that the rendering can be linked and tested on its own, with any sink.

namespace {

void TOUNIT(void* context, const char* bytes, size_t length) {
  PUTRECORD(*static_cast<const int32_t*>(context), bytes, length);
}

}  // namespace

void PUTFREE(int32_t unit, std::initializer_list<ITEM> items) {
  ROUTINE routine("PUTFREE");
  PUTFREETO(RECORDSINK{TOUNIT, &unit}, items);
}

void PUTPAIR(int32_t unit, float first, float second) {
  ROUTINE routine("PUTPAIR");
  PUTPAIRTO(RECORDSINK{TOUNIT, &unit}, first, second);
}
