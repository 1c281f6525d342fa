#include <cmath>
#include <cstdio>

#include "numeric/unit_scale.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

// Block pairs beyond which the classic arithmetic's results drift from the
// exact ones by more than their Monte Carlo error (measured; README).
constexpr int64_t CLASSIC_PAIR_LIMIT = 20000;
// Blocks per series below which the p-values are unreliable, and the
// lag-1 autocorrelation above which blocks shorter than SHORT_BLOCK make
// the permutation p-value too small (both measured; README).
constexpr int64_t FEW_BLOCKS = 10;
constexpr double HIGH_LAG1 = 0.3;
constexpr int32_t SHORT_BLOCK = 20;

std::string fixed2(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

}  // namespace

double upper_tail(double s) { return 0.5 * std::erfc(s / std::sqrt(2.0)); }

SeriesSummary describe(std::span<const double> v, const Design& d) {
  SeriesSummary r;
  r.n = int64_t(v.size());
  r.blocks = blocks_of(d, r.n);
  r.left_out = r.blocks > 0 ? vectors_of(d, r.n) - (r.blocks * (d.block + d.gap) - d.gap) : vectors_of(d, r.n);
  if (v.empty()) return r;
  // On the series times a power of two, so that no square overflows or
  // underflows; the moments are scaled back at the end.
  const double unit = unit_scale<double>({v});
  double sum = 0;
  for (const double x : v) sum += unit * x;
  const double mean = sum / double(v.size());
  double ss = 0, cross = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    const double e = unit * v[i] - mean;
    ss += e * e;
    if (i > 0) cross += e * (unit * v[i - 1] - mean);
  }
  r.mean = mean / unit;
  r.sd = v.size() > 1 ? std::sqrt(ss / double(v.size() - 1)) / unit : 0.0;
  r.lag1 = ss > 0 ? cross / ss : 0.0;
  return r;
}

std::vector<Warning> design_warnings(const Design& d) {
  std::vector<Warning> w;
  // Single-precision running sums over many block pairs lose the small
  // differences Q is made of.
  const int64_t nbt = blocks_of(d, d.nobs1) + blocks_of(d, d.nobs2);
  const int64_t pairs = nbt * (nbt - 1) / 2;
  if (d.arithmetic == Arithmetic::classic && pairs > CLASSIC_PAIR_LIMIT) {
    w.push_back({"classic_precision", std::to_string(pairs) +
                                          " block pairs are more than single-precision sums carry accurately "
                                          "(about " +
                                          std::to_string(CLASSIC_PAIR_LIMIT) + "); use --arithmetic double"});
  }
  if (d.gap == 0 && d.permutations > 0) {
    w.push_back({"overlapping_blocks",
                 "--gap 0: consecutive blocks share observations, which makes the permutation p-value too small; "
                 "--gap auto removes that"});
  }
  return w;
}

Result<TestResult> run_test(std::span<const double> x, std::span<const double> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names) {
  Design shape = d;
  shape.nobs1 = int32_t(std::min<size_t>(x.size(), INT32_MAX));
  shape.nobs2 = int32_t(std::min<size_t>(y.size(), INT32_MAX));
  Result<Statistic> st = two_sample(x, y, shape, ws);
  if (!st) return std::move(st).error();
  TestResult r;
  r.stat = *st;
  r.p_asymptotic = upper_tail(r.stat.s);
  r.x = describe(x, shape);
  r.y = describe(y, shape);
  if (r.x.blocks < FEW_BLOCKS || r.y.blocks < FEW_BLOCKS) {
    r.warnings.push_back({"few_blocks", "fewer than 10 blocks in a series (" + std::to_string(r.x.blocks) + " and " +
                                            std::to_string(r.y.blocks) + "): the p-values are unreliable"});
  }
  for (Warning& w : design_warnings(shape)) r.warnings.push_back(std::move(w));
  for (int i = 0; i < 2; ++i) {
    const SeriesSummary& s = i == 0 ? r.x : r.y;
    if (d.block < SHORT_BLOCK && s.lag1 > HIGH_LAG1) {
      r.warnings.push_back({"short_blocks", names[size_t(i)] + " has a lag-1 autocorrelation of " + fixed2(s.lag1) +
                                                ": with blocks shorter than 20 the permutation p-value is too "
                                                "small; use --block 20 or more"});
    }
  }
  if (ws.keep_permuted) {
    for (const double q : ws.permuted_q) r.permuted_s.push_back(q / r.stat.sigma);
  }
  return r;
}

}  // namespace velm4
