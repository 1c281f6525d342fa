#pragma once

#include <cstdint>

#include "common/array.h"

// The seeded uniform source: Park and Miller's minimal standard generator
// (multiplier 16807, modulus 2^31 - 1) with its states converted exactly to
// single-precision deviates in (0, 1).

struct RNSTATEBLOCK {
  int32_t RNSTATE;  // the seed right after seeding, then the last state drawn
  float RNSCALE;    // 2^-31 * (1 - 2^-24), set by RNINIT
  bool RNREADY;     // RNINIT has run
  bool RNSEEDED;    // a seed was fixed (valid RNSEED, or the clock)
  bool RNFILLED;    // RNFILL has run at least once
};
extern RNSTATEBLOCK RN;

void RNSEED(int32_t seed);
void RNFILL(int32_t NR, ARRAYREF<float> array);

// Inner steps, visible for the tests.
void RNINIT();
int32_t RNSTEP(int32_t s);
float RNDEV(int32_t s);
int32_t RNCLOCK();
