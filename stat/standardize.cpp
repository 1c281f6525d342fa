#include <cfloat>
#include <cmath>

#include "numeric/unit_scale.h"
#include "stat/steps.h"

namespace velm4::detail {
namespace {

// Single precision cannot hold the sum of squares of the series: it
// overflows at some value (Error::at names the first), or the squares all
// fall below the normal floats, where they keep too few digits (Error::at
// names the largest value). The result otherwise.
template <class A, class In>
Result<int64_t> out_of_range(std::span<const In> x, std::span<const In> y, float xsqsum) {
  if (std::isinf(xsqsum)) {
    typename A::Sum sq;
    int64_t i = 0;
    for (std::span<const In> series : {x, y}) {
      for (const In in : series) {
        const double v = double(A::store(double(in)));
        sq.add(v * v);
        if (std::isinf(sq.value())) {
          return Error{ErrorKind::out_of_range,
                       "a value too large for the classic arithmetic: its sum of squares overflows single precision; "
                       "--arithmetic double holds it",
                       {"STANDARDIZE"}, 0, i};
        }
        ++i;
      }
    }
  }
  if (xsqsum < FLT_MIN) {
    int64_t i = 0, largest = -1;
    double m = 0;
    for (std::span<const In> series : {x, y}) {
      for (const In in : series) {
        const double a = std::fabs(double(A::store(double(in))));
        if (a > m) m = a, largest = i;
        ++i;
      }
    }
    if (largest >= 0) {
      return Error{ErrorKind::out_of_range,
                   "the largest value of series too small for the classic arithmetic: their squares fall below single "
                   "precision's normal range; --arithmetic double holds them",
                   {"STANDARDIZE"}, 0, largest};
    }
  }
  return int64_t{0};
}

}  // namespace

// STANDARDIZE
template <class A, class In>
Result<Pooled<A>> standardize(std::span<const In> x, std::span<const In> y, std::span<typename A::real> xs,
                              std::span<typename A::real> ys) {
  using real = typename A::real;
  Pooled<A> p;
  // The double arithmetic works on the input times a power of two (exact),
  // so that its squares hold for any scale of the data; the standardised
  // values are the same bits for any power-of-two scale.
  const double unit = A::TWO_PASS ? unit_scale<In>({x, y}) : 1.0;
  auto input = [unit](In in) { return A::store(unit * double(in)); };

  // One running sum and one running sum of squares over both series, all of
  // X before any of Y. The square enters the sum unrounded: only the
  // accumulated value is stored. An input value is stored as a real first.
  typename A::Sum xsum, xsqsum;
  for (std::span<const In> series : {x, y}) {
    for (const In in : series) {
      const real v = input(in);
      xsum.add(double(v));
      xsqsum.add(double(v) * double(v));
    }
  }
  p.xsum = xsum.value();
  p.xsqsum = xsqsum.value();
  if constexpr (!A::TWO_PASS) {
    if (Result<int64_t> bad = out_of_range<A>(x, y, p.xsqsum); !bad) return std::move(bad).error();
  }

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
        const double d = double(input(in)) - double(p.xmean);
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
      const real d = A::store(double(input(in[i])) - double(p.xmean));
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
