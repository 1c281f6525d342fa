#include <cmath>

#include "numeric/arithmetic.h"
#include "velm4/study.h"

namespace velm4 {

namespace {

template <class A>
Summary summary_of(std::span<const Statistic> results) {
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
  // The divisors are the replication count and one less, stored (in the
  // classic arithmetic as floats, exact up to 2^24 replications).
  const double meandiv = double(A::store(double(sum.reps)));
  const double vardiv = double(A::store(double(sum.reps - 1)));
  for (const Quantity& q : quantities) {
    typename A::Sum total;
    for (const Statistic& r : results) total.add(double(A::store(r.*q.value)));
    const auto mean = A::store(double(total.value()) / meandiv);
    typename A::Sum squares;
    for (const Statistic& r : results) {
      // The deviation and its square stay unrounded; only the sum is stored.
      const double v = double(A::store(r.*q.value));
      squares.add((v - double(mean)) * (v - double(mean)));
    }
    *q.out = {double(mean), double(A::store(double(squares.value()) / vardiv))};
  }
  for (const Statistic& r : results) {
    if (double(A::store(r.s)) > 3.0) ++sum.nexceed;
  }
  return sum;
}

}  // namespace

// REPSUMMARY
Summary summarize(std::span<const Statistic> results, Arithmetic arithmetic) {
  return arithmetic == Arithmetic::classic ? summary_of<ClassicArithmetic>(results)
                                           : summary_of<DoubleArithmetic>(results);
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
