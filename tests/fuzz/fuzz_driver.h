#pragma once

// Bounded fuzzing runs of the readers for CI. GCC has no libFuzzer, so the
// driver mutates its seeds itself (bits, bytes, ranges, tokens of the
// format, splices, long repetitions) for a fixed number of runs from a
// fixed seed: a run is repeatable, and under AddressSanitizer and
// UndefinedBehaviorSanitizer (the asan preset) any report fails it. Each
// target also defines LLVMFuzzerTestOneInput, for a libFuzzer build:
//
//   TARGET [--runs N] [--seed S] [FILE...]   (FILEs: run these inputs only)
//
// A broken invariant prints the input (as escaped text) and aborts.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "numeric/splitmix.h"

namespace velm4::fuzz {

struct Target {
  std::vector<std::string> seeds;
  std::vector<std::string> tokens;  // pieces of the format that mutations insert
  std::function<void(std::string_view)> one;
  // A mutation that knows the format (none: the bytes only); the driver
  // uses it for about half of the runs.
  std::function<std::string(const std::string&, SplitMix&)> mutate;
  size_t max_size = 1 << 16;
};

int run(int argc, char** argv, const Target& target);

// Fails the run when ok is false: says what and the input.
void expect(bool ok, std::string_view what, std::string_view input);

// A message as the program writes it: one line, of a readable length.
bool one_short_line(std::string_view message, size_t at_most = 600);

}  // namespace velm4::fuzz
