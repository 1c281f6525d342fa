#include "velm4/process.h"

#include "study/excerpt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "numeric/fl.h"
#include "velm4/generator.h"

namespace velm4 {
namespace {

Error bad(std::string message) { return Error{ErrorKind::invalid_design, std::move(message), {}}; }
Error failed(std::string message) { return Error{ErrorKind::process, std::move(message), {}}; }

// A whole text as a finite double, or nothing.
bool number(std::string_view text, double& v) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, v);
  return ec == std::errc() && ptr == end && std::isfinite(v);
}

std::string shortest(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// The comma-separated parts of args, exactly out.size() of them, each a
// finite number.
bool numbers(std::string_view args, std::span<double> out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const size_t comma = args.find(',');
    const bool last = i + 1 == out.size();
    if (last != (comma == std::string_view::npos) || !number(args.substr(0, comma), out[i])) return false;
    if (!last) args.remove_prefix(comma + 1);
  }
  return true;
}

// Where a process stores its values: the shift is added in double before the
// one rounding, from index `from` on (out.size() when there is no shift, so an
// unshifted value is stored exactly as computed).
struct Sink {
  std::span<float> out;
  size_t from;
  double shift;
  size_t size() const { return out.size(); }
  void put(size_t i, double v) const { out[i] = fl(i >= from ? v + shift : v); }
};

// One standard normal from two deviates: sqrt(-2 ln u1) cos(2 pi u2). The
// deviates lie strictly inside (0, 1), so the logarithm is finite.
double normal(Generator& g) {
  const double u1 = g.uniform();
  const double u2 = g.uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Status logistic(double r, Generator& g, const Sink& out) {
  int32_t restarts = 0;
  size_t i = 0;
  while (i < out.size()) {
    double x = g.uniform();
    bool collapsed = false;
    for (int32_t t = 0; t < BURN_IN && !collapsed; ++t) {
      const double next = r * x * (1.0 - x);
      collapsed = next == x;
      x = next;
    }
    for (; i < out.size() && !collapsed; ++i) {
      const double next = r * x * (1.0 - x);
      collapsed = next == x;
      out.put(i, x);
      x = next;
    }
    if (collapsed && ++restarts > MAX_RESTARTS) {
      return failed("logistic:" + shortest(r) + ": the orbit keeps settling on a fixed point (" +
                 std::to_string(MAX_RESTARTS) + " restarts); choose R where the map is chaotic, e.g. 4");
    }
  }
  return {};
}

Status henon(double a, double b, Generator& g, const Sink& out) {
  double x = 0.1 * g.uniform();
  double y = 0.1 * g.uniform();
  const auto total = static_cast<int64_t>(out.size()) + BURN_IN;
  for (int64_t t = 0; t < total; ++t) {
    if (t >= BURN_IN) out.put(size_t(t - BURN_IN), x);
    const double next = 1.0 - a * x * x + y;
    y = b * x;
    x = next;
    if (!(std::fabs(x) <= HENON_ESCAPE)) {
      return failed("henon:" + shortest(a) + "," + shortest(b) +
                 ": the orbit escapes to infinity; the classic parameters are henon:1.4,0.3");
    }
  }
  return {};
}

// GARCH(1,1) from the unconditional variance OMEGA / (1 - ALPHA - BETA),
// GARCH_BURN_IN values discarded.
void garch(double omega, double alpha, double beta, Generator& g, const Sink& out) {
  double var = omega / (1.0 - alpha - beta);
  double x = std::sqrt(var) * normal(g);
  const auto total = static_cast<int64_t>(out.size()) + GARCH_BURN_IN;
  for (int64_t t = 0; t < total; ++t) {
    if (t > 0) {
      var = omega + alpha * x * x + beta * var;
      x = std::sqrt(var) * normal(g);
    }
    if (t >= GARCH_BURN_IN) out.put(size_t(t - GARCH_BURN_IN), x);
  }
}

// ARFIMA(0, d, 0) drawn exactly from its stationary Gaussian law by Hosking's
// (1984) method: x(0) has the variance gamma(0) = Gamma(1 - 2d) / Gamma(1 - d)^2,
// and each later x(t) is normal with the mean and variance given the values
// before it, sum_j phi(t, j) x(t - j) and v(t) = v(t-1) (1 - phi(t, t)^2). The
// coefficients follow by the Durbin-Levinson recursion
// phi(t, j) = phi(t-1, j) - phi(t, t) phi(t-1, t-j) from the partial
// autocorrelations, which for this law are d / (t - d) in closed form (those
// of the autocorrelations rho(k) = rho(k-1) (k - 1 + d) / (k - d)), so the
// recursion needs no autocorrelation at all. Value t costs O(t): O(n^2) in
// all. For d = 0 every coefficient is 0 and v(t) = 1: the values are the
// normals themselves.
void arfima(double d, Generator& g, const Sink& out) {
  const size_t n = out.size();
  if (n == 0) return;
  std::vector<double> x(n), phi(n), before(n);  // phi[j] = phi(t, j), before[j] = phi(t-1, j)
  const double g1 = std::tgamma(1.0 - d);
  double v = std::tgamma(1.0 - 2.0 * d) / (g1 * g1);
  x[0] = std::sqrt(v) * normal(g);
  out.put(0, x[0]);
  for (size_t t = 1; t < n; ++t) {
    const double partial = d / (double(t) - d);
    std::swap(phi, before);
    for (size_t j = 1; j < t; ++j) phi[j] = before[j] - partial * before[t - j];
    phi[t] = partial;
    v *= 1.0 - partial * partial;
    double mean = 0;
    for (size_t j = 1; j <= t; ++j) mean += phi[j] * x[t - j];
    x[t] = mean + std::sqrt(v) * normal(g);
    out.put(t, x[t]);
  }
}

// x(t) = phi x(t - period) + e(t): the period interleaved subsequences are
// independent AR(1)s, so the first period values, drawn with the stationary
// variance 1 / (1 - phi^2), start every one of them stationary.
void sar(double phi, size_t period, Generator& g, const Sink& out) {
  const size_t n = out.size();
  std::vector<double> last(std::min(period, n));  // x(t - period) at t mod period
  // ar1's own arithmetic, so that a period of 1 is ar1 to the bit.
  const double root = std::sqrt(1.0 - phi * phi);
  for (size_t t = 0; t < n; ++t) {
    double& x = last[t % period];
    x = t < period ? normal(g) / root : phi * x + normal(g);
    out.put(t, x);
  }
}

// The threshold AR from 0, BURN_IN values discarded: no closed form gives its
// stationary law to start from.
void tar(double low, double high, Generator& g, const Sink& out) {
  double x = 0;
  const auto total = static_cast<int64_t>(out.size()) + BURN_IN;
  for (int64_t t = 0; t < total; ++t) {
    x = (x < 0.0 ? low : high) * x + normal(g);
    if (t >= BURN_IN) out.put(size_t(t - BURN_IN), x);
  }
}

// Gamma(shape, 1) by Marsaglia and Tsang (2000). With d = shape - 1/3 and
// c = 1 / sqrt(9 d), each try draws a normal x; when v = (1 + c x)^3 > 0 it
// draws a deviate u too and accepts d v if ln u < x^2 / 2 + d - d v + d ln v
// (no squeeze: it would only skip logarithms, never change a value). A shape
// below 1 draws Gamma(shape + 1) and then one deviate u more: Gamma(shape) is
// Gamma(shape + 1) u^(1 / shape).
double gamma_variate(double shape, Generator& g) {
  if (shape < 1.0) {
    const double y = gamma_variate(shape + 1.0, g);
    return y * std::pow(double(g.uniform()), 1.0 / shape);
  }
  const double d = shape - 1.0 / 3.0;
  const double c = 1.0 / std::sqrt(9.0 * d);
  for (;;) {
    const double x = normal(g);
    const double w = 1.0 + c * x;
    if (!(w > 0.0)) continue;
    const double v = w * w * w;
    const double u = g.uniform();
    if (std::log(u) < 0.5 * x * x + d - d * v + d * std::log(v)) return d * v;
  }
}

// Student t: z / sqrt(G / nu), z normal, then G = 2 Gamma(nu / 2), a
// chi-square with nu degrees of freedom.
void student_t(double nu, Generator& g, const Sink& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const double z = normal(g);
    const double chi2 = 2.0 * gamma_variate(0.5 * nu, g);
    out.put(i, z / std::sqrt(chi2 / nu));
  }
}

// Laplace: MEAN - B sgn(u - 1/2) ln(1 - 2 |u - 1/2|) from one deviate u
// (the inverse of its distribution function); its variance is 2 B^2.
void laplace(double mean, double scale, Generator& g, const Sink& out) {
  for (size_t i = 0; i < out.size(); ++i) {
    const double u = g.uniform() - 0.5;
    out.put(i, mean - scale * (u < 0 ? -1.0 : 1.0) * std::log(1.0 - 2.0 * std::fabs(u)));
  }
}

// AR(2) from its stationary law: x(0) with the variance g0, x(1) given
// x(0) with the lag-1 autocorrelation r1 = PHI1 / (1 - PHI2); then the
// recursion. No burn-in is needed.
void ar2(double phi1, double phi2, Generator& g, const Sink& out) {
  const double g0 = (1.0 - phi2) / ((1.0 + phi2) * ((1.0 - phi2) * (1.0 - phi2) - phi1 * phi1));
  const double r1 = phi1 / (1.0 - phi2);
  double back = 0, x = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    const double z = normal(g);
    const double next = i == 0 ? std::sqrt(g0) * z
                        : i == 1 ? r1 * x + std::sqrt(g0 * (1.0 - r1 * r1)) * z
                                 : phi1 * x + phi2 * back + z;
    back = x;
    x = next;
    out.put(i, x);
  }
}

// The processes whose every stored value must be finite: the classic ones
// keep their bytes as they always were.
bool checked(const Process& p) {
  return p.shift != 0.0 || (p.kind != Process::Kind::uniform && p.kind != Process::Kind::normal &&
                            p.kind != Process::Kind::ar1 && p.kind != Process::Kind::logistic &&
                            p.kind != Process::Kind::henon);
}

// A process without its shift.
Result<Process> parse_plain(std::string_view text) {
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view args = colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const bool has_args = colon != std::string_view::npos;
  Process p;
  double a = 0, b = 0;
  if (name == "uniform") {
    if (has_args) return bad("process uniform takes no parameter");
    return p;
  }
  if (name == "normal") {
    // normal:MEAN,SD; plain normal is normal:0,1.
    a = 0, b = 1;
    const size_t comma = args.find(',');
    if (has_args && (comma == std::string_view::npos || !number(args.substr(0, comma), a) ||
                     !number(args.substr(comma + 1), b) || !(b > 0.0))) {
      return bad("normal:MEAN,SD needs two numbers with SD > 0, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::normal, a, b};
  }
  if (name == "ar1") {
    if (!number(args, a) || !(std::fabs(a) < 1.0)) {
      return bad("ar1:PHI needs a number with |PHI| < 1, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::ar1, a, 0};
  }
  if (name == "logistic") {
    if (!number(args, a) || !(a > 0.0 && a <= 4.0)) {
      return bad("logistic:R needs a number with 0 < R <= 4, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::logistic, a, 0};
  }
  if (name == "henon") {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos || !number(args.substr(0, comma), a) ||
        !number(args.substr(comma + 1), b)) {
      return bad("henon:A,B needs two numbers, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::henon, a, b};
  }
  if (name == "garch") {
    double v[3];
    if (!numbers(args, v)) return bad("garch:OMEGA,ALPHA,BETA needs three numbers, not '" + detail::excerpt(args) + "'");
    if (!(v[0] > 0.0 && v[1] >= 0.0 && v[2] >= 0.0 && v[1] + v[2] < 1.0)) {
      return bad("garch:OMEGA,ALPHA,BETA needs OMEGA > 0, ALPHA >= 0, BETA >= 0 and ALPHA + BETA < 1, not '" +
                 detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::garch, v[0], v[1], v[2]};
  }
  if (name == "arfima") {
    if (!number(args, a) || !(a > -0.5 && a < 0.5)) {
      return bad("arfima:D needs a number with -0.5 < D < 0.5, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::arfima, a, 0};
  }
  if (name == "sar") {
    // PERIOD is read as a whole number and bounded before it is used.
    const size_t comma = args.find(',');
    const std::string_view period = comma == std::string_view::npos ? std::string_view() : args.substr(comma + 1);
    int64_t k = 0;
    const bool whole = !period.empty() && [&] {
      const auto [ptr, ec] = std::from_chars(period.data(), period.data() + period.size(), k);
      return ec == std::errc() && ptr == period.data() + period.size();
    }();
    if (comma == std::string_view::npos || !number(args.substr(0, comma), a) || !(std::fabs(a) < 1.0) || !whole ||
        k < 1 || k > SAR_MAX_PERIOD) {
      return bad("sar:PHI,PERIOD needs a number PHI with |PHI| < 1 and a whole number PERIOD from 1 to " +
                 std::to_string(SAR_MAX_PERIOD) + ", not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::sar, a, double(k)};
  }
  if (name == "tar") {
    double v[2];
    if (!numbers(args, v) || !(std::fabs(v[0]) < 1.0 && std::fabs(v[1]) < 1.0)) {
      return bad("tar:PHI_LOW,PHI_HIGH needs two numbers with |PHI_LOW| < 1 and |PHI_HIGH| < 1, not '" +
                 detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::tar, v[0], v[1]};
  }
  if (name == "laplace") {
    double v[2];
    if (!numbers(args, v) || !(v[1] > 0.0)) {
      return bad("laplace:MEAN,B needs two numbers with B > 0, not '" + detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::laplace, v[0], v[1]};
  }
  if (name == "ar2") {
    double v[2];
    // The stationary triangle of (PHI1, PHI2).
    if (!numbers(args, v) || !(v[1] > -1.0 && v[0] + v[1] < 1.0 && v[1] - v[0] < 1.0)) {
      return bad("ar2:PHI1,PHI2 needs two numbers with PHI2 > -1, PHI1 + PHI2 < 1 and PHI2 - PHI1 < 1, not '" +
                 detail::excerpt(args) + "'");
    }
    return Process{Process::Kind::ar2, v[0], v[1]};
  }
  if (name == "t") {
    if (!number(args, a) || !(a > 0.0)) return bad("t:NU needs a number with NU > 0, not '" + detail::excerpt(args) + "'");
    return Process{Process::Kind::t, a, 0};
  }
  return bad("unknown process '" + detail::excerpt(text) +
             "' (choose uniform, normal, normal:MEAN,SD, ar1:PHI, logistic:R, henon:A,B, garch:OMEGA,ALPHA,BETA, "
             "arfima:D, sar:PHI,PERIOD, tar:PHI_LOW,PHI_HIGH, t:NU, laplace:MEAN,B or ar2:PHI1,PHI2, any of them optionally followed by "
             "+shift:SIZE@FRACTION)");
}

std::string plain_string(const Process& p) {
  switch (p.kind) {
    case Process::Kind::uniform:
      return "uniform";
    case Process::Kind::normal:
      return p.a == 0 && p.b == 1 ? "normal" : "normal:" + shortest(p.a) + "," + shortest(p.b);
    case Process::Kind::ar1:
      return "ar1:" + shortest(p.a);
    case Process::Kind::logistic:
      return "logistic:" + shortest(p.a);
    case Process::Kind::henon:
      return "henon:" + shortest(p.a) + "," + shortest(p.b);
    case Process::Kind::garch:
      return "garch:" + shortest(p.a) + "," + shortest(p.b) + "," + shortest(p.c);
    case Process::Kind::arfima:
      return "arfima:" + shortest(p.a);
    case Process::Kind::sar:
      // A whole number, as it is read: shortest form would write 100000 as 1e+05.
      return "sar:" + shortest(p.a) + "," + std::to_string(static_cast<int64_t>(p.b));
    case Process::Kind::tar:
      return "tar:" + shortest(p.a) + "," + shortest(p.b);
    case Process::Kind::t:
      return "t:" + shortest(p.a);
    case Process::Kind::laplace:
      return "laplace:" + shortest(p.a) + "," + shortest(p.b);
    case Process::Kind::ar2:
      return "ar2:" + shortest(p.a) + "," + shortest(p.b);
  }
  return {};
}

Status generate_plain(const Process& p, Generator& g, const Sink& out) {
  switch (p.kind) {
    case Process::Kind::uniform:
      // The deviates are floats already: stored unshifted, they are g.fill's.
      for (size_t i = 0; i < out.size(); ++i) out.put(i, g.uniform());
      return {};
    case Process::Kind::normal:
      // MEAN + SD z is z itself for the standard normal (0 + 1 z is exact).
      for (size_t i = 0; i < out.size(); ++i) out.put(i, p.a + p.b * normal(g));
      return {};
    case Process::Kind::ar1: {
      // The first value has the stationary variance 1 / (1 - PHI^2), so no
      // burn-in is needed.
      double x = normal(g) / std::sqrt(1.0 - p.a * p.a);
      for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0) x = p.a * x + normal(g);
        out.put(i, x);
      }
      return {};
    }
    case Process::Kind::logistic:
      return logistic(p.a, g, out);
    case Process::Kind::henon:
      return henon(p.a, p.b, g, out);
    case Process::Kind::garch:
      garch(p.a, p.b, p.c, g, out);
      return {};
    case Process::Kind::arfima:
      arfima(p.a, g, out);
      return {};
    case Process::Kind::sar:
      sar(p.a, size_t(p.b), g, out);
      return {};
    case Process::Kind::tar:
      tar(p.a, p.b, g, out);
      return {};
    case Process::Kind::t:
      student_t(p.a, g, out);
      return {};
    case Process::Kind::laplace:
      laplace(p.a, p.b, g, out);
      return {};
    case Process::Kind::ar2:
      ar2(p.a, p.b, g, out);
      return {};
  }
  return {};
}

}  // namespace

Result<Process> parse_process(std::string_view text) {
  // The first "+shift:" ends the process: no number of a process holds it
  // (a number's own "+" is that of an exponent, 1e+20).
  const size_t plus = text.find("+shift:");
  Result<Process> p = parse_plain(text.substr(0, plus));
  if (!p || plus == std::string_view::npos) return p;
  const std::string_view base = text.substr(0, plus);
  const std::string_view shift = text.substr(plus + 7);
  const size_t at = shift.find('@');
  double size = 0, fraction = 0;
  if (at == std::string_view::npos || !number(shift.substr(0, at), size) || !number(shift.substr(at + 1), fraction) ||
      !(fraction >= 0.0 && fraction <= 1.0)) {
    return bad(std::string(base) + "+shift:SIZE@FRACTION needs a number SIZE and a number FRACTION with " +
               "0 <= FRACTION <= 1, not '" + detail::excerpt(shift) + "'");
  }
  Process shifted = *p;
  if (size != 0.0) shifted.shift = size, shifted.shift_at = fraction;
  return shifted;
}

std::string to_string(const Process& p) {
  const std::string plain = plain_string(p);
  return p.shift == 0.0 ? plain : plain + "+shift:" + shortest(p.shift) + "@" + shortest(p.shift_at);
}

Status generate(const Process& p, Generator& g, std::span<float> out) {
  const size_t from =
      p.shift == 0.0 ? out.size() : static_cast<size_t>(std::floor(p.shift_at * static_cast<double>(out.size())));
  if (Status st = generate_plain(p, g, Sink{out, from, p.shift}); !st) return st;
  if (checked(p)) {
    for (const float v : out) {
      if (!std::isfinite(v)) {
        return failed(to_string(p) + ": a value lies beyond the range of single precision (3.4e38); choose "
                      "parameters with a smaller spread");
      }
    }
  }
  return {};
}

}  // namespace velm4
