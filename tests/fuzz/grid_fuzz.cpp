// The grid file reader on any text, and each design it gives read as the
// command line reads it (its keys, then the design's rules): designs, or a
// one-line usage error naming the line and the key, never a crash, a deep
// recursion or a sanitizer report.
#include <string>
#include <vector>

#include "app/cli/grid.h"
#include "app/cli/front.h"
#include "tests/fuzz/fuzz_driver.h"
#include "velm4/design.h"

namespace {

using velm4::fuzz::expect;

void one(std::string_view input) {
  std::vector<velm4::cli::GridDesign> designs;
  const velm4::cli::KeyValues base = {{"reps", "20"}};
  const std::optional<std::string> bad =
      velm4::cli::grid_file_designs("g.jsonl", std::string(input), base, designs);
  if (bad) {
    expect(velm4::fuzz::one_short_line(*bad), "an error that is not one short line: " + *bad, input);
    expect(bad->starts_with("g.jsonl:") || bad->starts_with("--grid g.jsonl"), "an error that names no line: " + *bad,
           input);
    return;
  }
  expect(!designs.empty(), "no design and no error", input);
  for (const velm4::cli::GridDesign& g : designs) {
    velm4::Design d;
    if (const std::optional<velm4::cli::KeyError> e = velm4::cli::design_from(g.values, d)) {
      expect(velm4::fuzz::one_short_line(e->key + ": " + e->message), "a key error that is not one short line: " + e->message,
             input);
      continue;
    }
    for (const std::string& rule : velm4::validate(d)) {
      expect(velm4::fuzz::one_short_line(rule), "a rule that is not one short line: " + rule, input);
    }
  }
}

const velm4::fuzz::Target TARGET{
    {"{\"reps\": 20}\n{\"nobs\": 2400, \"reps\": 300}\n{\"y\": \"logistic:4\"}\n",
     "{\"nobs\": 200, \"y\": \"logistic:3.9\", \"block\": \"auto\", \"gap\": \"auto\", \"bandwidth\": \"median\"}\n",
     "{\"x\": \"henon:1.4,0.3\", \"dim\": 2, \"delay\": 3, \"diff\": true, \"arithmetic\": \"double\"}\r\n\r\n",
     "{\"nobs1\": 100, \"nobs2\": 150, \"permutations\": 99, \"seed\": 7, \"bandwidth\": 0.25}\n",
     "{\"block\": \"auto\", \"dim\": 100000, \"delay\": 100000}\n",
     "{\"x\": \"ar1:0.5\", \"y\": \"uniform\"}\n{\"x\": \"logistic:4\"}\n"},
    {"{", "}", "[", "]", "\"", ":", ",", "\n", "\r", "null", "true", "false", "1e999", "-2147483648", "2147483647",
     "4294967296", "\"auto\"", "\"median\"", "\"nobs\"", "\"nobs1\"", "\"block\"", "\"dim\"", "\"delay\"", "\"gap\"",
     "\"reps\"", "\"x\"", "\"y\"", "\"bandwidth\"", "\"diff\"", "\"seed\"", "\"permutations\"", "\"arithmetic\"",
     "\"logistic:4\"", "\"henon:1.4,0.3\"", "\"ar1:0.99\"", "\\u0000", "\\n", "0.5", "-1", "\xff"},
    one,
    {},
    1 << 16};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  one(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

#ifndef VELM4_LIBFUZZER
int main(int argc, char** argv) { return velm4::fuzz::run(argc, argv, TARGET); }
#endif
