#pragma once

// The seeded uniform source: Park and Miller's minimal standard generator
// (multiplier 16807, modulus 2^31 - 1, no shuffle), its states converted
// exactly to single-precision deviates in (0, 1). A value: copy it to fork a
// stream, give each thread its own.

#include <cstdint>
#include <span>

namespace velm4 {

class Generator {
 public:
  static constexpr int32_t MODULUS = 2147483647;  // 2^31 - 1
  static constexpr int32_t MULTIPLIER = 16807;
  // 2^-31 (1 - 2^-24), the float just below 2^-31: the largest state,
  // 2^31 - 2, scales to the float just below 1.0, never to 1.0 itself.
  static constexpr float SCALE = 0x1.fffffep-32f;

  // seed in 1 .. MODULUS - 1 (a precondition: validate() checks a design's
  // seeds); the first deviate is that of the state after the seed.
  explicit Generator(int32_t seed) : state_(seed) {}

  int32_t state() const { return state_; }
  // The next state, which becomes the current one.
  int32_t next_state() { return state_ = step(state_); }
  // The next deviate.
  float uniform() { return deviate(next_state()); }
  // The next out.size() deviates, in index order.
  void fill(std::span<float> out) {
    for (float& v : out) v = uniform();
  }

  // (16807 s) mod (2^31 - 1) for s in 1 .. 2^31 - 2, by Schrage's method:
  // every product stays below 2^31.
  static constexpr int32_t step(int32_t s) {
    constexpr int32_t QUO = MODULUS / MULTIPLIER;  // 127773
    constexpr int32_t REM = MODULUS % MULTIPLIER;  // 2836
    const int32_t hi = s / QUO;
    const int32_t lo = s - hi * QUO;
    const int32_t t = MULTIPLIER * lo - REM * hi;
    return t < 0 ? t + MODULUS : t;
  }
  // fl(s SCALE): the product of a 31-bit state and a 24-bit factor is exact
  // in double, so the store is the one rounding.
  static float deviate(int32_t s) {
    return static_cast<float>(static_cast<double>(s) * static_cast<double>(SCALE));
  }

 private:
  int32_t state_;
};

}  // namespace velm4
