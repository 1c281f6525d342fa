#pragma once

// The processes a study draws its series from, so that it measures size
// (the same process for X and Y) or power (different ones). Every process
// is driven by the replication's own generator; the series are computed in
// double precision and stored rounded to float.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velm4/error.h"

namespace velm4 {

class Generator;

struct Process {
  enum class Kind : uint8_t {
    uniform,   // the generator's deviates themselves
    normal,    // a + b z, z standard normal by Box-Muller (cosine branch) from two deviates
    ar1,       // x(t) = a x(t-1) + e(t), e standard normal, stationary start
    logistic,  // x(t+1) = a x(t) (1 - x(t)), a start deviate, 100 steps of burn-in
    henon,     // x(t+1) = 1 - a x(t)^2 + y(t), y(t+1) = b x(t); 100 steps of burn-in
  };
  Kind kind = Kind::uniform;
  double a = 0, b = 0;
  bool operator==(const Process&) const = default;
};

// "uniform", "normal" (normal:0,1), "normal:MEAN,SD" (SD > 0), "ar1:PHI"
// (|PHI| < 1), "logistic:R" (0 < R <= 4),
// "henon:A,B" (A, B finite). An error (invalid_design) names the fault.
Result<Process> parse_process(std::string_view text);

// The text that parse_process reads back to p: numbers in their shortest
// round-trip form.
std::string to_string(const Process& p);

// The steps discarded before a logistic or Henon series starts.
inline constexpr int32_t BURN_IN = 100;
// A logistic orbit that lands on a fixed point (x(t+1) = x(t), 0 included)
// in floating point restarts from a fresh deviate, with its burn-in, and the
// series goes on from there; after this many restarts within one series the
// process is refused (a parameter whose orbit always settles).
inline constexpr int32_t MAX_RESTARTS = 100;
// A Henon orbit beyond this magnitude has left the attractor's basin.
inline constexpr double HENON_ESCAPE = 1e6;

// Fills out with the next out.size() values of the process, drawing from g.
// Errors: a logistic orbit that keeps collapsing, a Henon orbit that escapes.
Status generate(const Process& p, Generator& g, std::span<float> out);

}  // namespace velm4
