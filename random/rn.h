#pragma once

#include <cstdint>

#include "common/array.h"

// The seeded uniform source: Park and Miller's minimal standard generator
// (multiplier 16807, modulus 2^31 - 1, no shuffle) with its states converted
// exactly to single-precision deviates in (0, 1). One process-wide state,
// used from one thread; nothing is allocated.

struct RNSTATEBLOCK {
  int32_t RNSTATE;  // the seed right after seeding, then the last state drawn
  float RNSCALE;    // 2^-31 * (1 - 2^-24), set by RNINIT
  bool RNREADY;     // RNINIT has run
  bool RNSEEDED;    // a seed was fixed (valid RNSEED, or the clock)
  bool RNFILLED;    // RNFILL has run at least once
};
extern RNSTATEBLOCK RN;  // starts all zero: RNSTATE 0, RNSCALE 0.0, flags false

// seed 1..2147483646 fixes the state (and the stream that follows it);
// seed 0 takes the state from the clock and changes nothing else;
// any other seed leaves the state alone, except that it seeds from the
// clock when nothing was seeded yet. It never reports anything.
void RNSEED(int32_t seed);

// Writes the next NR deviates to array(1..NR) in index order, continuing
// the stream. The first fill seeds from the clock if no valid seed was set.
// NR < 1 writes nothing and stops the run (status STATUS_FILLCOUNT); an
// array shorter than NR stops it with the bounds diagnostic.
void RNFILL(int32_t NR, ARRAYREF<float> array);

// Inner steps, visible for the tests.
void RNINIT();              // sets RNSCALE once
int32_t RNSTEP(int32_t s);  // (16807 * s) mod (2^31 - 1), s in 1..2147483646
float RNDEV(int32_t s);     // fl(s * RNSCALE)
int32_t RNCLOCK();          // 10000*hour + 100*minute + second + 1, or 123457
