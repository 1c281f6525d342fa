#include <cmath>

#include "stat/steps.h"

namespace velm4::detail {

// STANDARDIZE
template <class A, class In>
Result<Pooled<A>> standardize(std::span<const In> x, std::span<const In> y, std::span<typename A::real> xs,
                              std::span<typename A::real> ys) {
  using real = typename A::real;
  Pooled<A> p;
  // One running sum and one running sum of squares over both series, all of
  // X before any of Y. The square enters the sum unrounded: only the
  // accumulated value is stored. An input value is stored as a real first.
  typename A::Sum xsum, xsqsum;
  for (std::span<const In> series : {x, y}) {
    for (const In in : series) {
      const real v = A::store(double(in));
      xsum.add(double(v));
      xsqsum.add(double(v) * double(v));
    }
  }
  p.xsum = xsum.value();
  p.xsqsum = xsqsum.value();

  // Mean, mean square and the small-sample factor, each stored; the integer
  // enters the quotients exactly.
  const auto npool = static_cast<int64_t>(x.size() + y.size());
  p.xmean = A::store(double(p.xsum) / double(npool));
  p.xmsq = A::store(double(p.xsqsum) / double(npool));
  p.vfac = A::store(double(npool) / double(npool - 1));

  if constexpr (A::TWO_PASS) {
    // The mean square of the deviations: mean square - square of mean would
    // cancel for a series with a large offset.
    typename A::Sum dev;
    for (std::span<const In> series : {x, y}) {
      for (const In in : series) {
        const double d = double(A::store(double(in))) - double(p.xmean);
        dev.add(d * d);
      }
    }
    p.w = A::store(3.0 * (dev.value() / double(npool)));
  } else {
    // W from the stored (rounded) mean and mean square, the square and the
    // difference kept in double; only W itself is stored.
    p.w = A::store(3.0 * (double(p.xmsq) - double(p.xmean) * double(p.xmean)));
  }
  if (std::isnan(double(p.w))) {
    return Error{ErrorKind::sqrt_domain, "the pooled variance of the two series is not a number", {"STANDARDIZE"}};
  }
  if (!(double(p.w) > 0.0)) {
    return Error{ErrorKind::degenerate,
                 A::TWO_PASS ? "the pooled series has no spread (W = 0): both series are one constant"
                             : "the pooled series has no spread in single precision (W = 3 x pooled variance "
                               "<= 0): a constant series, or one whose variance cancels; the double "
                               "arithmetic computes it stably",
                 {"STANDARDIZE"}};
  }
  // The root of W is not rounded before the doubling: XSCALE is the one
  // stored value.
  p.xscale = A::store(2.0 * std::sqrt(double(p.w)));

  // The root of VFAC is the same unrounded double for every value, so it is
  // taken once (VFAC > 0 for any NPOOL >= 2). It multiplies the deviation
  // (it does not divide it), and the product is formed before the division
  // by XSCALE. The deviation is stored before it is scaled.
  const double rootvfac = std::sqrt(double(p.vfac));
  auto scale = [&](std::span<const In> in, std::span<real> out) {
    for (size_t i = 0; i < in.size(); ++i) {
      const real d = A::store(double(A::store(double(in[i]))) - double(p.xmean));
      out[i] = A::store((rootvfac * double(d)) / double(p.xscale));
    }
  };
  scale(x, xs);
  scale(y, ys);
  return p;
}

template Result<Pooled<ClassicArithmetic>> standardize<ClassicArithmetic, float>(std::span<const float>,
                                                                                std::span<const float>,
                                                                                std::span<float>,
                                                                                std::span<float>);
template Result<Pooled<ClassicArithmetic>> standardize<ClassicArithmetic, double>(std::span<const double>,
                                                                                 std::span<const double>,
                                                                                 std::span<float>,
                                                                                 std::span<float>);
template Result<Pooled<DoubleArithmetic>> standardize<DoubleArithmetic, float>(std::span<const float>,
                                                                              std::span<const float>,
                                                                              std::span<double>,
                                                                              std::span<double>);
template Result<Pooled<DoubleArithmetic>> standardize<DoubleArithmetic, double>(std::span<const double>,
                                                                               std::span<const double>,
                                                                               std::span<double>,
                                                                               std::span<double>);

}  // namespace velm4::detail
