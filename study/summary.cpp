#include <cmath>

#include "numeric/fl.h"
#include "velm4/study.h"

namespace velm4 {

// REPSUMMARY
Summary summarize(std::span<const Statistic> results) {
  Summary sum;
  sum.reps = int64_t(results.size());
  // Each quantity's mean and variance are independent of the others; only
  // the order within each running sum (ascending replications) matters.
  struct Quantity {
    double Statistic::*value;
    MeanVar* out;
  };
  const Quantity quantities[] = {
      {&Statistic::q, &sum.q},   {&Statistic::qxx, &sum.qxx}, {&Statistic::qyy, &sum.qyy},
      {&Statistic::qxy, &sum.qxy}, {&Statistic::s, &sum.s},   {&Statistic::sigma, &sum.sigma},
  };
  // The divisors are the replication count and one less, as floats (exact
  // up to 2^24 replications).
  const float meandiv = fl(double(sum.reps));
  const float vardiv = fl(double(sum.reps - 1));
  for (const Quantity& q : quantities) {
    float mean = 0.0f;
    for (const Statistic& r : results) mean = fl(double(mean) + double(float(r.*q.value)));
    mean = fl(double(mean) / double(meandiv));
    float var = 0.0f;
    for (const Statistic& r : results) {
      // The deviation and its square stay unrounded; only the sum is stored.
      const double v = double(float(r.*q.value));
      var = fl((v - double(mean)) * (v - double(mean)) + double(var));
    }
    *q.out = {mean, fl(double(var) / double(vardiv))};
  }
  for (const Statistic& r : results) {
    if (double(float(r.s)) > 3.0) ++sum.nexceed;
  }
  return sum;
}

double quantile(std::span<const double> sorted, double p) {
  if (sorted.empty()) return std::nan("");
  const double h = double(sorted.size() - 1) * p;
  const double lo = std::floor(h);
  const auto i = size_t(lo);
  if (i + 1 >= sorted.size()) return sorted.back();
  return sorted[i] + (h - lo) * (sorted[i + 1] - sorted[i]);
}

}  // namespace velm4
