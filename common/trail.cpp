/*
 * Holds the shared trail of routine names and prints it.
 */
#include "common/trail.h"

#include "common/stop.h"

TRAILSTATE TRAIL;

void TRACEBACK() {
  ERRTEXT("Traceback of active routines, innermost first:\n");
  const int32_t kept = TRAIL.DEPTH < TRAILSTATE::CAPACITY ? TRAIL.DEPTH : TRAILSTATE::CAPACITY;
  // At depth 40 the innermost 8 names were never stored, so the dots stand for them.
  if (TRAIL.DEPTH > kept) ERRTEXT("  ...\n");
  for (int32_t i = kept - 1; i >= 0; --i) {
    ERRTEXT("  ");
    ERRTEXT(TRAIL.NAME[i]);
    ERRTEXT("\n");
  }
}
