#include "velm4/process.h"

#include <charconv>
#include <cmath>
#include <numbers>
#include <string>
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

// One standard normal from two deviates: sqrt(-2 ln u1) cos(2 pi u2). The
// deviates lie strictly inside (0, 1), so the logarithm is finite.
double normal(Generator& g) {
  const double u1 = g.uniform();
  const double u2 = g.uniform();
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

Status logistic(double r, Generator& g, std::span<float> out) {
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
      out[i] = fl(x);
      x = next;
    }
    if (collapsed && ++restarts > MAX_RESTARTS) {
      return failed("logistic:" + shortest(r) + ": the orbit keeps settling on a fixed point (" +
                 std::to_string(MAX_RESTARTS) + " restarts); choose R where the map is chaotic, e.g. 4");
    }
  }
  return {};
}

Status henon(double a, double b, Generator& g, std::span<float> out) {
  double x = 0.1 * g.uniform();
  double y = 0.1 * g.uniform();
  const auto total = static_cast<int64_t>(out.size()) + BURN_IN;
  for (int64_t t = 0; t < total; ++t) {
    if (t >= BURN_IN) out[size_t(t - BURN_IN)] = fl(x);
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

}  // namespace

Result<Process> parse_process(std::string_view text) {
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
      return bad("normal:MEAN,SD needs two numbers with SD > 0, not '" + std::string(args) + "'");
    }
    return Process{Process::Kind::normal, a, b};
  }
  if (name == "ar1") {
    if (!number(args, a) || !(std::fabs(a) < 1.0)) {
      return bad("ar1:PHI needs a number with |PHI| < 1, not '" + std::string(args) + "'");
    }
    return Process{Process::Kind::ar1, a, 0};
  }
  if (name == "logistic") {
    if (!number(args, a) || !(a > 0.0 && a <= 4.0)) {
      return bad("logistic:R needs a number with 0 < R <= 4, not '" + std::string(args) + "'");
    }
    return Process{Process::Kind::logistic, a, 0};
  }
  if (name == "henon") {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos || !number(args.substr(0, comma), a) ||
        !number(args.substr(comma + 1), b)) {
      return bad("henon:A,B needs two numbers, not '" + std::string(args) + "'");
    }
    return Process{Process::Kind::henon, a, b};
  }
  return bad("unknown process '" + std::string(text) +
             "' (choose uniform, normal, normal:MEAN,SD, ar1:PHI, logistic:R or henon:A,B)");
}

std::string to_string(const Process& p) {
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
  }
  return {};
}

Status generate(const Process& p, Generator& g, std::span<float> out) {
  switch (p.kind) {
    case Process::Kind::uniform:
      g.fill(out);
      return {};
    case Process::Kind::normal:
      // MEAN + SD z is z itself for the standard normal (0 + 1 z is exact).
      for (float& v : out) v = fl(p.a + p.b * normal(g));
      return {};
    case Process::Kind::ar1: {
      // The first value has the stationary variance 1 / (1 - PHI^2), so no
      // burn-in is needed.
      double x = normal(g) / std::sqrt(1.0 - p.a * p.a);
      for (size_t i = 0; i < out.size(); ++i) {
        if (i > 0) x = p.a * x + normal(g);
        out[i] = fl(x);
      }
      return {};
    }
    case Process::Kind::logistic:
      return logistic(p.a, g, out);
    case Process::Kind::henon:
      return henon(p.a, p.b, g, out);
  }
  return {};
}

}  // namespace velm4
