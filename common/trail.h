#pragma once

#include <cstdint>

// The trail of active routines, innermost last, printed as the traceback of
// every fatal diagnostic. Each routine that can stop the run names itself
// with a ROUTINE guard on entry; the guard pops the name on return.
struct TRAILSTATE {
  static constexpr int32_t CAPACITY = 32;
  const char* NAME[CAPACITY];
  int32_t DEPTH;  // may exceed CAPACITY; only the outer names are kept then
};
extern TRAILSTATE TRAIL;

class ROUTINE {
 public:
  explicit ROUTINE(const char* name) {
    if (TRAIL.DEPTH >= 0 && TRAIL.DEPTH < TRAILSTATE::CAPACITY) TRAIL.NAME[TRAIL.DEPTH] = name;
    ++TRAIL.DEPTH;
  }
  ~ROUTINE() { --TRAIL.DEPTH; }
  ROUTINE(const ROUTINE&) = delete;
  ROUTINE& operator=(const ROUTINE&) = delete;
};

// Writes the traceback (innermost routine first) to standard error.
void TRACEBACK();
