// The processes: their names and parameters, and each one's defining property, drawn from
// the generator and reproducible from the seed.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/support.h"
#include "velm4/generator.h"
#include "velm4/process.h"

namespace velm4 {
namespace {

using namespace testing_support;

std::vector<float> series(const std::string& text, size_t n, int32_t seed = 4711) {
  const Result<Process> p = parse_process(text);
  EXPECT_TRUE(p.ok()) << text;
  Generator g(seed);
  std::vector<float> v(n);
  EXPECT_TRUE(generate(*p, g, v).ok()) << text;
  return v;
}

double mean(const std::vector<float>& v) {
  double s = 0;
  for (float x : v) s += x;
  return s / double(v.size());
}
double variance(const std::vector<float>& v) {
  const double m = mean(v);
  double s = 0;
  for (float x : v) s += (x - m) * (x - m);
  return s / double(v.size() - 1);
}
// The autocorrelation at lag k.
double acf(const std::vector<float>& v, size_t k = 1) {
  const double m = mean(v);
  double num = 0, den = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    den += (v[i] - m) * (v[i] - m);
    if (i >= k) num += (v[i] - m) * (v[i - k] - m);
  }
  return num / den;
}
double fraction(const std::vector<float>& v, bool (*in)(float)) {
  double c = 0;
  for (float x : v) c += in(x) ? 1.0 : 0.0;
  return c / double(v.size());
}

TEST(Process, TextsReadBackAndBadOnesAreNamed) {
  for (const char* text : {"uniform", "normal", "normal:0.5,0.25", "ar1:0.5", "ar1:-0.99", "logistic:4",
                           "logistic:3.7", "henon:1.4,0.3", "garch:0.1,0.1,0.8", "garch:1e-05,0,0", "arfima:0.3",
                           "arfima:-0.49", "arfima:0", "sar:0.5,12", "sar:-0.9,1", "sar:0.3,100000",
                           "tar:0.5,-0.5", "t:5", "t:0.5", "ar1:0.9+shift:4.6@0.5", "henon:1.4,0.3+shift:-1@0",
                           "uniform+shift:0.25@1", "normal:1e+20,1+shift:1e+20@0.5", "sar:0.5,4+shift:2@0.1",
                           "laplace:0,0.70710678", "laplace:-1,2", "ar2:0.3861,0.041", "ar2:1.5,-0.75"}) {
    const Result<Process> p = parse_process(text);
    ASSERT_TRUE(p.ok()) << text << ": " << p.error().message;
    EXPECT_EQ(to_string(*p), text);
  }
  // A shift of 0 is the plain process.
  for (const char* text : {"ar1:0.5+shift:0@0.3", "ar1:0.5+shift:-0@1"}) {
    EXPECT_EQ(*parse_process(text), *parse_process("ar1:0.5")) << text;
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"gauss", "unknown process 'gauss'"},
      {"ar1:1", "|PHI| < 1"},
      {"ar1:", "|PHI| < 1"},
      {"ar1:0.5x", "|PHI| < 1"},
      {"ar1:nan", "|PHI| < 1"},
      {"logistic:0", "0 < R <= 4"},
      {"logistic:4.01", "0 < R <= 4"},
      {"henon:1.4", "henon:A,B needs two numbers"},
      {"henon:1.4,inf", "two numbers"},
      {"uniform:2", "takes no parameter"},
      {"normal:1", "normal:MEAN,SD needs"},
      {"normal:0,-1", "SD > 0"},
      {"garch:0,0.1,0.8", "OMEGA > 0"},
      {"garch:0.1,-0.1,0.5", "ALPHA >= 0"},
      {"garch:0.1,0.5,0.5", "ALPHA + BETA < 1"},
      {"garch:0.1,0.1", "garch:OMEGA,ALPHA,BETA needs three numbers"},
      {"garch:0.1,0.1,0.8,0", "three numbers"},
      {"garch:0.1,,0.8", "three numbers"},
      {"arfima:0.5", "-0.5 < D < 0.5"},
      {"arfima:-0.5", "-0.5 < D < 0.5"},
      {"arfima", "arfima:D needs a number"},
      {"sar:1,12", "|PHI| < 1"},
      {"sar:0.5,0", "PERIOD from 1 to 100000"},
      {"sar:0.5,100001", "PERIOD from 1 to 100000"},
      {"sar:0.5,99999999999999999999", "PERIOD from 1 to 100000"},
      {"sar:0.5,12.5", "whole number PERIOD"},
      {"sar:0.5", "sar:PHI,PERIOD needs"},
      {"sar:0.5,12,1", "sar:PHI,PERIOD needs"},
      {"tar:0.5,1", "|PHI_HIGH| < 1"},
      {"tar:-1,0", "|PHI_LOW| < 1"},
      {"tar:0.5", "tar:PHI_LOW,PHI_HIGH needs two numbers"},
      {"t:0", "NU > 0"},
      {"t:-3", "NU > 0"},
      {"t:five", "t:NU needs a number"},
      {"t:5,1", "t:NU needs a number"},
      {"laplace:0,0", "B > 0"},
      {"laplace:1", "laplace:MEAN,B needs two numbers"},
      {"ar2:0.5,0.5", "PHI1 + PHI2 < 1"},
      {"ar2:-0.5,0.6", "PHI2 - PHI1 < 1"},
      {"ar2:0,-1", "PHI2 > -1"},
      {"ar1:0.5+shift:1", "ar1:0.5+shift:SIZE@FRACTION needs"},
      {"ar1:0.5+shift:1@1.5", "0 <= FRACTION <= 1"},
      {"ar1:0.5+shift:1@-0.1", "0 <= FRACTION <= 1"},
      {"ar1:0.5+shift:inf@0.5", "a number SIZE"},
      {"ar1:0.5+shift:@0.5", "a number SIZE"},
      {"ar1:0.5+shift:1@0.5+shift:1@0.6", "not '1@0.5+shift:1@0.6'"},
      {"ar1:2+shift:1@0.5", "ar1:PHI needs a number with |PHI| < 1, not '2'"},
      {"shift:1@0.5", "unknown process 'shift:1@0.5'"},
  };
  for (const Bad& b : bad) {
    const Result<Process> p = parse_process(b.text);
    ASSERT_FALSE(p.ok()) << b.text;
    EXPECT_EQ(p.error().kind, ErrorKind::invalid_design);
    EXPECT_NE(p.error().message.find(b.message), std::string::npos) << b.text << ": " << p.error().message;
  }
}

TEST(Process, UniformIsTheGeneratorsOwnDeviates) {
  Generator g(4711);
  std::vector<float> direct(500);
  g.fill(direct);
  const std::vector<float> v = series("uniform", 500);
  for (size_t i = 0; i < v.size(); ++i) ASSERT_EQ(bits(v[i]), bits(direct[i])) << i;
}

TEST(Process, EachHasItsDefiningProperty) {
  const size_t n = 100000;
  const std::vector<float> normal = series("normal", n);
  EXPECT_NEAR(mean(normal), 0.0, 0.01);
  EXPECT_NEAR(variance(normal), 1.0, 0.02);
  EXPECT_NEAR(acf(normal), 0.0, 0.01);
  // Shifted and scaled: the same draws, MEAN + SD z; normal:0,1 is normal.
  const std::vector<float> shifted = series("normal:0.5,0.25", n);
  for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(shifted[i], 0.5 + 0.25 * double(normal[i]), 1e-7) << i;
  EXPECT_EQ(series("normal:0,1", 1000), std::vector<float>(normal.begin(), normal.begin() + 1000));

  const std::vector<float> ar1 = series("ar1:0.5", n);
  EXPECT_NEAR(acf(ar1), 0.5, 0.01);
  EXPECT_NEAR(variance(ar1), 1.0 / (1.0 - 0.25), 0.03);  // stationary from the first value

  // The logistic map at R = 4: values in [0, 1] with the arcsine density
  // (mean 1/2, variance 1/8), each the map of the one before.
  const std::vector<float> logistic = series("logistic:4", n);
  EXPECT_NEAR(mean(logistic), 0.5, 0.01);
  EXPECT_NEAR(variance(logistic), 0.125, 0.005);
  for (size_t i = 1; i < 1000; ++i) {
    const double x = logistic[i - 1];
    EXPECT_NEAR(logistic[i], 4.0 * x * (1.0 - x), 1e-6) << i;
  }

  // The Henon map: x(t+1) = 1 - a x(t)^2 + b x(t-1), on the attractor.
  const std::vector<float> henon = series("henon:1.4,0.3", 5000);
  for (size_t i = 2; i < henon.size(); ++i) {
    const double want = 1.0 - 1.4 * double(henon[i - 1]) * henon[i - 1] + 0.3 * double(henon[i - 2]);
    ASSERT_NEAR(henon[i], want, 1e-5) << i;
    ASSERT_LT(std::fabs(henon[i]), 1.5) << i;
  }
}

// Tolerances are some four standard errors, measured over seeds.
TEST(Process, TheNewProcessesHaveTheirLaws) {
  const size_t n = 100000;
  // GARCH(1,1) at OMEGA = 0.1, ALPHA = 0.1, BETA = 0.8: uncorrelated values
  // of variance OMEGA / (1 - ALPHA - BETA) = 1 whose squares have the lag-1
  // autocorrelation ALPHA (1 - ALPHA BETA - BETA^2) / (1 - 2 ALPHA BETA - BETA^2) = 0.14.
  const std::vector<float> garch = series("garch:0.1,0.1,0.8", n);
  std::vector<float> squares;
  for (float x : garch) squares.push_back(x * x);
  EXPECT_NEAR(variance(garch), 1.0, 0.05);
  EXPECT_NEAR(acf(garch), 0.0, 0.015);
  EXPECT_NEAR(acf(squares), 0.14, 0.04);

  // ARFIMA(0, D, 0): rho(1) = D / (1 - D) and variance Gamma(1 - 2D) / Gamma(1 - D)^2.
  // Long memory makes the estimates of D = 0.25 the looser.
  struct Arfima {
    double d, lag1_tol, var_tol;
  };
  for (const Arfima& a : {Arfima{0.25, 0.04, 0.08}, Arfima{-0.3, 0.02, 0.04}}) {
    const std::vector<float> x = series("arfima:" + std::to_string(a.d), 20000);
    EXPECT_NEAR(acf(x), a.d / (1.0 - a.d), a.lag1_tol) << a.d;
    EXPECT_NEAR(variance(x), std::tgamma(1.0 - 2.0 * a.d) / std::pow(std::tgamma(1.0 - a.d), 2.0), a.var_tol) << a.d;
  }
  // D = 0 and PERIOD = 1 are the plain processes, draw for draw.
  EXPECT_EQ(series("arfima:0", 1000), series("normal", 1000));
  EXPECT_EQ(series("sar:0.5,1", 1000), series("ar1:0.5", 1000));

  const std::vector<float> sar = series("sar:0.6,12", n);
  EXPECT_NEAR(acf(sar, 12), 0.6, 0.015);
  EXPECT_NEAR(acf(sar, 1), 0.0, 0.015);
  EXPECT_NEAR(variance(sar), 1.0 / (1.0 - 0.36), 0.05);  // stationary from the first values

  // TAR: the slope of x(t) on x(t-1), through 0, on either side of 0.
  const std::vector<float> tar = series("tar:0.7,-0.4", n);
  double num[2] = {0, 0}, den[2] = {0, 0};
  for (size_t i = 1; i < tar.size(); ++i) {
    const int side = tar[i - 1] < 0 ? 0 : 1;
    num[side] += double(tar[i]) * tar[i - 1];
    den[side] += double(tar[i - 1]) * tar[i - 1];
  }
  EXPECT_NEAR(num[0] / den[0], 0.7, 0.02);
  EXPECT_NEAR(num[1] / den[1], -0.4, 0.02);

  // t(5): variance NU / (NU - 2), symmetric about 0, 5% beyond each of
  // -+2.015 (the 0.95 quantile). t(1), whose gamma shape 1/2 takes the
  // u^(1 / shape) step, is Cauchy: half its values within -+1.
  const std::vector<float> t5 = series("t:5", n);
  EXPECT_NEAR(variance(t5), 5.0 / 3.0, 0.06);
  EXPECT_NEAR(fraction(t5, [](float x) { return x > 0; }), 0.5, 0.006);
  EXPECT_NEAR(fraction(t5, [](float x) { return x > 2.015f; }), 0.05, 0.003);
  EXPECT_NEAR(fraction(t5, [](float x) { return x < -2.015f; }), 0.05, 0.003);
  EXPECT_NEAR(fraction(series("t:1", n), [](float x) { return std::fabs(x) < 1; }), 0.5, 0.006);
}

TEST(Process, LaplaceAndAR2HaveTheirLaws) {
  const size_t n = 100000;
  // Laplace(0, B): variance 2 B^2, kurtosis 6, P(|x| > B) = 1 / e.
  const std::vector<float> l = series("laplace:0,0.70710678", n);
  EXPECT_NEAR(variance(l), 1.0, 0.03);
  EXPECT_NEAR(fraction(l, [](float x) { return std::fabs(x) > 0.70710678f; }), std::exp(-1.0), 0.006);
  EXPECT_NEAR(fraction(l, [](float x) { return x > 0; }), 0.5, 0.006);
  // AR(2): rho(1) = PHI1 / (1 - PHI2), rho(2) = PHI1 rho(1) + PHI2, from the
  // first values on (a stationary start).
  const std::vector<float> a = series("ar2:1.5,-0.75", n);
  EXPECT_NEAR(acf(a, 1), 1.5 / 1.75, 0.01);
  EXPECT_NEAR(acf(a, 2), 1.5 * 1.5 / 1.75 - 0.75, 0.015);
  // The stationary variance (1 - PHI2) / ((1 + PHI2) ((1 - PHI2)^2 - PHI1^2))
  // = 8.615 for the first value too (400 draws: a standard error of 0.61).
  double first = 0;
  // (Seeds spread over the generator's range: its first deviate is
  // seed x 16807 / (2^31 - 1), tiny for small seeds.)
  for (int32_t k = 1; k <= 400; ++k) {
    const float x = series("ar2:1.5,-0.75", 2, k * 5347321)[0];
    first += double(x) * x;
  }
  EXPECT_NEAR(first / 400, 8.615, 2.0);
  EXPECT_NEAR(variance(a), 8.615, 0.5);
}

TEST(Process, AShiftAddsItsSizeFromItsIndexOn) {
  // Every value of the process itself, SIZE added from floor(FRACTION n) on
  // in double before the one rounding.
  struct Case {
    const char* text;
    size_t n, from;
  };
  for (const Case& c : {Case{"ar1:0.9+shift:4.6@0.5", 1001, 500}, Case{"ar1:0.9+shift:4.6@0", 10, 0},
                        Case{"ar1:0.9+shift:4.6@1", 10, 10}, Case{"ar1:0.9+shift:4.6@0.3", 10, 3}}) {
    const std::vector<float> plain = series("ar1:0.9", c.n);
    const std::vector<float> shifted = series(c.text, c.n);
    for (size_t i = 0; i < c.n; ++i) {
      if (i < c.from) {
        ASSERT_EQ(bits(shifted[i]), bits(plain[i])) << c.text << " " << i;
      } else {
        ASSERT_NEAR(shifted[i], double(plain[i]) + 4.6, 4e-6) << c.text << " " << i;
      }
    }
  }
}

TEST(Process, ReproducibleFromTheSeed) {
  for (const char* text : {"normal", "ar1:0.3", "logistic:4", "henon:1.4,0.3", "garch:0.1,0.1,0.8", "arfima:0.3",
                           "sar:0.5,7", "tar:0.5,-0.5", "t:0.7", "ar1:0.3+shift:1@0.5"}) {
    EXPECT_EQ(series(text, 300, 99), series(text, 300, 99)) << text;
    EXPECT_NE(series(text, 300, 99), series(text, 300, 100)) << text;
  }
}

TEST(Process, OrbitsThatCollapseOrEscapeAreRefused) {
  // R = 2: the fixed point 1/2 attracts every orbit, which settles on it
  // exactly within a few steps.
  Generator g(7);
  std::vector<float> v(100);
  const Status collapse = generate(*parse_process("logistic:2"), g, v);
  ASSERT_FALSE(collapse.ok());
  EXPECT_EQ(collapse.error().kind, ErrorKind::process);
  EXPECT_NE(collapse.error().message.find("fixed point"), std::string::npos);
  const Status escape = generate(*parse_process("henon:3,0.3"), g, v);
  ASSERT_FALSE(escape.ok());
  EXPECT_NE(escape.error().message.find("escapes"), std::string::npos);
  EXPECT_EQ(exit_status(escape.error()), 1);
  // A value beyond single precision is refused, not stored as infinity.
  const Status overflow = generate(*parse_process("ar1:0.5+shift:1e39@0.5"), g, v);
  ASSERT_FALSE(overflow.ok());
  EXPECT_EQ(overflow.error().kind, ErrorKind::process);
  EXPECT_NE(overflow.error().message.find("ar1:0.5+shift:1e+39@0.5: a value lies beyond"), std::string::npos);
}

}  // namespace
}  // namespace velm4
