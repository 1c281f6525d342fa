#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

#include "numeric/unit_scale.h"
#include "stat/steps.h"
#include "velm4/design_rules.h"
#include "velm4/test.h"

namespace velm4 {
namespace {

// Block pairs beyond which the classic arithmetic's results drift from the
// exact ones by more than their Monte Carlo error (measured; docs/study.md).
constexpr int64_t CLASSIC_PAIR_LIMIT = 20000;
// Blocks per series below which the p-values are unreliable (measured;
// docs/test.md).
constexpr int64_t FEW_BLOCKS = 10;
// A block shorter than the block rule's by this factor is too short for
// the series' memory.
constexpr double SHORT_BLOCK_FACTOR = 2.0;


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
    w.push_back({WarningCode::classic_precision, std::to_string(pairs) +
                                          " block pairs are more than single-precision sums carry accurately "
                                          "(about " +
                                          std::to_string(CLASSIC_PAIR_LIMIT) + "); use --arithmetic double"});
  }
  if (d.gap == 0 && d.permutations > 0) {
    w.push_back({WarningCode::overlapping_blocks,
                 "--gap 0: consecutive blocks share observations, which makes the permutation p-value too small; "
                 "--gap auto removes that"});
  }
  return w;
}

namespace {

// S = Q / SIGMA is undefined when every block pair has the same kernel
// average (SIGMA = 0): the delay vectors the blocks use are all alike.
Status defined(const Statistic& st) {
  if (st.sigma > 0) return {};
  return Error{ErrorKind::degenerate,
               "SIGMA = 0: every pair of blocks has the same kernel average (the delay vectors the blocks use are "
               "all alike, a constant stretch for example), so S = Q / SIGMA is undefined",
               {}};
}

// Whether every value of both series is the same one.
bool one_value(std::span<const double> x, std::span<const double> y) {
  const auto differs = [&](double v) { return v != (x.empty() ? y : x).front(); };
  return std::ranges::none_of(x, differs) && std::ranges::none_of(y, differs);
}

// Three significant digits as printf's %.3g writes them in the C locale,
// whatever locale the caller set (a Python program may have set one).
std::string g3(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 3);
  return std::string(buf, r.ptr);
}

// What a volatility warning says first: the clustering and why its
// memory is unknown.
std::string volatility_text(double z) {
  return "the series show volatility clustering (the sizes of their AR(1) innovations depend on each other: z = " +
         g3(z) + ", above " + g3(VOLATILITY_Z) + "); series shorter than " + std::to_string(VOLATILITY_MIN_VALUES) +
         " values cannot show how long it lasts";
}

template <class In>
Result<TestResult> test_of(std::span<const In> x_in, std::span<const In> y_in, const Design& d0, Workspace& ws,
                           const std::array<std::string, 2>& names, const Designed& designed) {
  Design d = d0;
  TestResult r;
  // The series the rules see, in double precision (the differences, with
  // diff, formed exactly in double).
  std::vector<double> xd, yd;
  for (const auto& [in, out] : {std::pair{x_in, &xd}, std::pair{y_in, &yd}}) {
    if (d.diff) {
      for (size_t t = 1; t < in.size(); ++t) out->push_back(double(in[t]) - double(in[t - 1]));
    } else {
      out->assign(in.begin(), in.end());
    }
  }
  std::span<const double> xs(xd), ys(yd);

  if (d.block_auto) {
    const BlockChoice c = choose_block(xs, ys, d);
    d.block = c.block;
    r.block_rule = "politis-white";
    r.block_wanted = c.wanted;
    r.block_source = c.source;
    d.gap = c.gap;
    const std::string spread = !c.spread ? ""
                               : "the blocks are spread over the series: " + std::to_string(MIN_AUTO_BLOCKS) +
                                     " blocks of " + std::to_string(d.block) + " delay vectors, " +
                                     std::to_string(d.gap) + " apart, which weakens their dependence";
    if (c.capped) {
      r.warnings.push_back({WarningCode::short_for_memory,
                            "the series are short for their memory: the block rule wants blocks of " +
                                std::to_string(c.wanted) + " delay vectors, but blocks longer than " +
                                std::to_string(c.longest) + " leave a series fewer than " +
                                std::to_string(MIN_AUTO_BLOCKS) + " blocks; " + (c.spread ? "instead, " + spread + "; " : "") +
                                "the p-values may " + (c.spread ? "still " : "") +
                                "be too small: use longer series, or read a small p-value with caution"});
    }
    if (c.clustered) {
      r.warnings.push_back(
          {WarningCode::volatility, volatility_text(c.volatility) + ", so " +
                             (c.spread ? spread + " (pairs of GARCH(1,1) returns of 500 values with this warning reject "
                                                  "11% at 5% so where the volatility's persistence is 0.95, 27% where "
                                                  "it is 0.99)"
                                       : "the blocks are the longest the series allow (" + std::to_string(d.block) +
                                             " delay vectors) and the p-value may still be too small (pairs of "
                                             "GARCH(1,1) returns of 500 values with this warning reject 12% at 5% "
                                             "so): use --gap auto") +
                             "; read a small p-value with caution, or use longer series"});
    }
  } else {
    const std::span<const double> both[] = {xs, ys};
    if (const double z = short_and_clustered(both); z > 0) {
      r.warnings.push_back({WarningCode::volatility, volatility_text(z) + ", and blocks of " + std::to_string(d.block) +
                                          " delay vectors may be too short for it, which makes the p-value too "
                                          "small: use --block auto --gap auto, or longer series"});
    }
  }
  std::vector<double> bandwidths;
  if (d.bandwidth_rule != BandwidthRule::fixed) {
    r.median_bandwidth = median_bandwidth(xs, ys, d);
    // Without a scale the rule has nothing to choose from; a fixed default
    // in its place would be a design the user never asked for. (Series of
    // one value in all are refused by the statistic itself: no spread.)
    if (!(r.median_bandwidth > 0) && !one_value(xs, ys)) {
      return Error{ErrorKind::degenerate,
                   "the median distance between the delay vectors is 0 (more than half of their pairs "
                   "coincide), so --bandwidth " +
                       std::string(d.bandwidth_rule == BandwidthRule::median ? "median" : "auto") +
                       " has no scale; give the bandwidth as a number",
                   {}};
    }
    if (r.median_bandwidth > 0) {
      if (d.bandwidth_rule == BandwidthRule::aggregated) {
        for (const double m : BANDWIDTH_MULTIPLES) bandwidths.push_back(m * r.median_bandwidth);
      }
      d.bandwidth = r.median_bandwidth;
    }
  }
  const size_t n1 = d.diff ? xd.size() : x_in.size(), n2 = d.diff ? yd.size() : y_in.size();
  {
    Design lengths = d;
    lengths.nobs1 = int32_t(std::min<size_t>(n1, INT32_MAX));
    lengths.nobs2 = int32_t(std::min<size_t>(n2, INT32_MAX));
    const KernelChoice k = choose_kernel(lengths, std::max<int64_t>(int64_t(bandwidths.size()), 1));
    d.kernel = k.kernel;
    r.kernel_reason = k.reason;
  }
  r.design = d;

  Design shape = d;
  shape.nobs1 = int32_t(std::min<size_t>(n1, INT32_MAX));
  shape.nobs2 = int32_t(std::min<size_t>(n2, INT32_MAX));
  r.x = describe(xs, shape);
  r.y = describe(ys, shape);
  if (designed) designed(r);
  std::vector<double> permuted;
  std::vector<double>* keep = ws.keep_permuted ? &permuted : nullptr;
  if (!bandwidths.empty()) {
    Result<detail::Aggregated> a = d.diff ? detail::two_sample_aggregated<double>(xs, ys, shape, bandwidths, ws, keep)
                                          : detail::two_sample_aggregated<In>(x_in, y_in, shape, bandwidths, ws, keep);
    if (!a) return std::move(a).error();
    for (const Statistic& e : a->each) {
      if (Status ok = defined(e); !ok) return std::move(ok).error();
    }
    r.stat = a->each[a->best];
    for (size_t i = 0; i < a->each.size(); ++i) {
      const Statistic& e = a->each[i];
      r.bandwidths.push_back({e.bandwidth, e.q, e.sigma, e.s, e.p_permutation, a->z[i]});
    }
    if (d.permutations > 0) {
      r.stat.p_permutation = a->permutation.p;
      r.stat.p_min = a->permutation.p_min;
      r.stat.permutations = a->permutation.count;
      r.stat.exact = a->permutation.exact;
    }
    r.p_asymptotic = std::numeric_limits<double>::quiet_NaN();
    r.permuted_s = std::move(permuted);
  } else {
    Result<Statistic> st = d.diff ? two_sample(xs, ys, shape, ws) : two_sample(x_in, y_in, shape, ws);
    if (!st) return std::move(st).error();
    if (Status ok = defined(*st); !ok) return std::move(ok).error();
    r.stat = *st;
    r.p_asymptotic = upper_tail(r.stat.s);
    if (ws.keep_permuted) {
      for (const double q : ws.permuted_q) r.permuted_s.push_back(q / r.stat.sigma);
    }
  }

  std::vector<Warning> w;
  // Series short for their memory (or for their volatility) have few
  // blocks for a reason that warning names already.
  const bool short_for_memory = d.block_auto && !r.warnings.empty();
  if ((r.x.blocks < FEW_BLOCKS || r.y.blocks < FEW_BLOCKS) && !short_for_memory) {
    w.push_back({WarningCode::few_blocks, "fewer than " + std::to_string(FEW_BLOCKS) + " blocks in a series (" +
                                              std::to_string(r.x.blocks) + " and " + std::to_string(r.y.blocks) +
                                              "): the p-values are unreliable"});
  }
  for (Warning& dw : design_warnings(shape)) w.push_back(std::move(dw));
  for (Warning& rw : r.warnings) w.push_back(std::move(rw));
  bool level_or_memory = false;  // a series' warning names its level or its memory
  for (int i = 0; i < 2; ++i) {
    const std::span<const double> v = i == 0 ? xs : ys;
    const std::string& name = names[size_t(i)];
    if (!d.block_auto) {
      // A block much shorter than the series' memory asks for makes the
      // relabelled blocks look more alike than they are.
      const double wanted = std::ceil(politis_white_block(v));
      if (wanted > SHORT_BLOCK_FACTOR * double(d.block)) {
        w.push_back({WarningCode::short_blocks, name + "'s memory asks for blocks of about " + g3(wanted) +
                                         " delay vectors (Politis-White); with blocks of " + std::to_string(d.block) +
                                         " the permutation p-value is too small; use --block auto"});
      }
    }
    const double df = dickey_fuller_t(v);
    const std::string it = name + (d.diff ? "'s first differences" : "");
    if (df > DICKEY_FULLER_5) {
      w.push_back({WarningCode::nonstationary, it + (d.diff ? " look" : " looks") + " non-stationary (Dickey-Fuller t = " +
                                                   g3(df) + ", above the 5% critical value " + g3(DICKEY_FULLER_5) +
                                                   ": a unit root is not rejected)" +
                                                   (d.diff ? "" : "; test the first differences with --diff")});
      level_or_memory = true;
      continue;  // a unit root drifts and has d = 1: the warnings below say it again
    }
    // A level that shifts or trends makes the blocks of one series alike:
    // relabelling them hides a difference between the series (or, with a
    // shift in one series only, makes one). A shift looks like a long
    // memory to the memory estimate, and a long memory like shifts: the
    // level is named first, alone.
    const double eta = kpss_level(v);
    if (eta > KPSS_LEVEL_1) {
      w.push_back({WarningCode::level_shift, it + "'s level is not stable (KPSS eta = " + g3(eta) + ", above the 1% critical value " +
                                      g3(KPSS_LEVEL_1) +
                                      "): a shift, a trend or a long memory in the mean; the p-value then weighs the "
                                      "series' levels more than their dynamics: test the segments between shifts "
                                      "apart, or remove the trend"});
      level_or_memory = true;
      continue;
    }
    // Under long memory the blocks stay dependent however long they are.
    const MemoryEstimate lm = long_memory(v);
    const double above = std::max(LONG_MEMORY_D, LONG_MEMORY_SE * lm.se);
    if (lm.d > above) {
      w.push_back({WarningCode::long_memory, it + (d.diff ? " have" : " has") + " long memory (local Whittle d = " + g3(lm.d) +
                                      " +- " + g3(lm.se) + " after an AR(1) filter, above " + g3(above) +
                                      "): its blocks stay dependent however long they are, which makes the "
                                      "p-value too small; read a small p-value with caution"});
      level_or_memory = true;
    }
  }
  // Both series as one process, as they are when the test's hypothesis
  // holds: twice the frequencies see a memory one series is too short to
  // show.
  if (!level_or_memory) {
    const std::span<const double> both[] = {xs, ys};
    const MemoryEstimate lm = long_memory(std::span<const std::span<const double>>(both));
    const double above = std::max(LONG_MEMORY_POOLED_D, LONG_MEMORY_POOLED_SE * lm.se);
    if (lm.d > above) {
      w.push_back({WarningCode::long_memory, std::string(d.diff ? "the series' first differences" : "the series") +
                                                 " have long memory as one process (local Whittle d = " + g3(lm.d) +
                                                 " +- " + g3(lm.se) + " of both after an AR(1) filter, above " +
                                                 g3(above) +
                                                 "): their blocks stay dependent however long they are, which "
                                                 "makes the p-value too small; read a small p-value with caution"});
    }
  }
  r.warnings = std::move(w);
  return r;
}

}  // namespace

Result<TestResult> run_test(std::span<const double> x, std::span<const double> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names, const Designed& designed) {
  return test_of<double>(x, y, d, ws, names, designed);
}

Result<TestResult> run_test(std::span<const float> x, std::span<const float> y, const Design& d, Workspace& ws,
                            const std::array<std::string, 2>& names, const Designed& designed) {
  return test_of<float>(x, y, d, ws, names, designed);
}

}  // namespace velm4
