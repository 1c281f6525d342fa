// The library example of docs/library.md: the statistic of two arrays.
#include <cstdio>
#include <vector>

#include <velm4/generator.h>
#include <velm4/statistic.h>

int main() {
  velm4::Design design;  // delay 1, dimension 3, blocks of 10, bandwidth 0.5
  velm4::Generator gen(12346);
  std::vector<float> x(100), y(100);
  gen.fill(x);
  gen.fill(y);
  velm4::Workspace ws(design);
  velm4::Result<velm4::Statistic> r = velm4::two_sample(x, y, design, ws);
  if (!r) return std::fprintf(stderr, "%s\n", r.error().message.c_str()), 1;
  std::printf("Q = %.9g  SIGMA = %.9g  S = %.9g\n", r->q, r->sigma, r->s);
}
