#pragma once

// The two arithmetics of the statistic. Each formula is written once over a
// policy A:
//   A::real           the type every value is stored in;
//   A::store(v)       a double expression stored as a value of A::real;
//   A::Sum            a running sum, add(v) then value();
//   A::TWO_PASS       whether the pooled variance is taken about the mean
//                     (two passes) rather than as mean square - square of mean,
//                     on the input scaled by a power of two into [1, 2)
//                     (unit_scale), so that no scale of the data overflows;
//   A::exp_batch      the kernel's exponential of n arguments in a vector unit
//                     (numeric/simd.h), and A::exp1 of one, with the
//                     arithmetic model's refusals.
//
// classic: every value a float, rounded where it is stored, every sum rounded
// after every term in its written order: the classic study's bits.
// double: the same formulas in double precision with no rounding to single,
// sums compensated (Neumaier), the variance in two passes.

#include <cmath>
#include <cstdint>

#include "numeric/dexp.h"
#include "numeric/fl.h"
#include "numeric/kexp.h"

namespace velm4 {

struct ClassicArithmetic {
  using real = float;
  static constexpr bool TWO_PASS = false;
  static float store(double v) { return fl(v); }
  static ExpCheck exp_batch(const float* x, float* y, int64_t n, int64_t unit) { return kexp_batch(x, y, n, unit); }
  // fl(exp(x)), and its fault.
  static float exp1(float x, ExpFault& fault) {
    const double e = std::exp(double(x));
    fault = exp_fault(double(x), e);
    return fl(e);
  }
  class Sum {
   public:
    void add(double v) { s_ = fl(double(s_) + v); }
    // The same for a float term: the double sum of two floats rounded to
    // float is their correctly rounded sum (double carries more than twice
    // float's precision and two bits more), which the float addition gives
    // with one operation's latency instead of two conversions'.
    void add(float v) { s_ = s_ + v; }
    float value() const { return s_; }

   private:
    float s_ = 0.0f;
  };
};

struct DoubleArithmetic {
  using real = double;
  static constexpr bool TWO_PASS = true;
  static double store(double v) { return v; }
  static ExpCheck exp_batch(const double* x, double* y, int64_t n, int64_t unit) { return dexp_batch(x, y, n, unit); }
  static double exp1(double x, ExpFault& fault) {
    fault = std::isnan(x) ? ExpFault::domain : x > 700.0 ? ExpFault::overflow : ExpFault::none;
    return dexp1(x);
  }
  // Neumaier's compensated sum: the rounding error of every addition is
  // kept apart and added back at the end, so the result is as if the sum
  // were accumulated in about twice the precision, in any order.
  class Sum {
   public:
    void add(double v) {
      const double t = s_ + v;
      if (std::fabs(s_) >= std::fabs(v)) {
        c_ += (s_ - t) + v;
      } else {
        c_ += (v - t) + s_;
      }
      s_ = t;
    }
    double value() const { return s_ + c_; }

   private:
    double s_ = 0.0, c_ = 0.0;
  };
};

}  // namespace velm4
