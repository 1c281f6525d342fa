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
double lag1(const std::vector<float>& v) {
  const double m = mean(v);
  double num = 0, den = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    den += (v[i] - m) * (v[i] - m);
    if (i > 0) num += (v[i] - m) * (v[i - 1] - m);
  }
  return num / den;
}

TEST(Process, SpecsReadBackAndBadOnesAreNamed) {
  for (const char* text : {"uniform", "normal", "normal:0.5,0.25", "ar1:0.5", "ar1:-0.99", "logistic:4",
                           "logistic:3.7", "henon:1.4,0.3"}) {
    const Result<Process> p = parse_process(text);
    ASSERT_TRUE(p.ok()) << text;
    EXPECT_EQ(to_string(*p), text);
  }
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"gauss", "unknown process 'gauss'"},       {"ar1:1", "|PHI| < 1"},
      {"ar1:", "|PHI| < 1"},                      {"ar1:0.5x", "|PHI| < 1"},
      {"ar1:nan", "|PHI| < 1"},                   {"logistic:0", "0 < R <= 4"},
      {"logistic:4.01", "0 < R <= 4"},            {"henon:1.4", "henon:A,B needs two numbers"},
      {"henon:1.4,inf", "two numbers"},           {"uniform:2", "takes no parameter"},
      {"normal:1", "normal:MEAN,SD needs"},       {"normal:0,-1", "SD > 0"},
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
  EXPECT_NEAR(lag1(normal), 0.0, 0.01);
  // Shifted and scaled: the same draws, MEAN + SD z; normal:0,1 is normal.
  const std::vector<float> shifted = series("normal:0.5,0.25", n);
  for (size_t i = 0; i < 100; ++i) EXPECT_NEAR(shifted[i], 0.5 + 0.25 * double(normal[i]), 1e-7) << i;
  EXPECT_EQ(series("normal:0,1", 1000), std::vector<float>(normal.begin(), normal.begin() + 1000));

  const std::vector<float> ar1 = series("ar1:0.5", n);
  EXPECT_NEAR(lag1(ar1), 0.5, 0.01);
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

TEST(Process, ReproducibleFromTheSeed) {
  for (const char* text : {"normal", "ar1:0.3", "logistic:4", "henon:1.4,0.3"}) {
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
}

}  // namespace
}  // namespace velm4
