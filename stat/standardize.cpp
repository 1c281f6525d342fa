#include <cmath>

#include "numeric/fl.h"
#include "stat/steps.h"

namespace velm4::detail {

// STANDARDIZE
Result<Pooled> standardize(std::span<const float> x, std::span<const float> y, std::span<float> xs,
                           std::span<float> ys) {
  Pooled p;
  // One running sum and one running sum of squares over both series, all of
  // X before any of Y, each rounded to float after every term. The square
  // enters the sum unrounded: only the accumulated value is stored.
  for (std::span<const float> series : {x, y}) {
    for (const float v : series) {
      p.xsum = fl(double(p.xsum) + double(v));
      p.xsqsum = fl(double(v) * double(v) + double(p.xsqsum));
    }
  }

  // Mean, mean square and the small-sample factor, each stored as a float;
  // the integer enters the quotients exactly.
  const auto npool = static_cast<int64_t>(x.size() + y.size());
  p.xmean = fl(double(p.xsum) / double(npool));
  p.xmsq = fl(double(p.xsqsum) / double(npool));
  p.vfac = fl(double(npool) / double(npool - 1));

  // W is formed from the stored (rounded) mean and mean square, with the
  // square and the difference kept in double; only W itself is stored.
  // The root of W is not rounded before the doubling: XSCALE is the one
  // stored value. "!(w >= 0)" catches a NaN as well as a negative W.
  p.w = fl(3.0 * (double(p.xmsq) - double(p.xmean) * double(p.xmean)));
  if (!(double(p.w) >= 0.0)) {
    return Error{ErrorKind::sqrt_domain,
                 "the pooled variance of the two series is negative or not a number",
                 {"STANDARDIZE"}};
  }
  p.xscale = fl(2.0 * std::sqrt(double(p.w)));

  // The root of VFAC is the same unrounded double for every value, so it is
  // taken once (VFAC > 0 for any NPOOL >= 2). It multiplies the deviation
  // (it does not divide it), and the product is formed before the division
  // by XSCALE. The deviation is stored, so it is rounded to float before it
  // is scaled.
  const double rootvfac = std::sqrt(double(p.vfac));
  auto scale = [&](std::span<const float> in, std::span<float> out) {
    for (size_t i = 0; i < in.size(); ++i) {
      const float d = fl(double(in[i]) - double(p.xmean));
      out[i] = fl((rootvfac * double(d)) / double(p.xscale));
    }
  };
  scale(x, xs);
  scale(y, ys);
  return p;
}

}  // namespace velm4::detail
