#pragma once

// A scratch directory holding VODAV/ for each test of the output units; the
// code under test runs in a forked child (a death test) that changes into
// it, so the parent can look at the files afterwards.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/classic/diagnostics.h"
#include "app/classic/units.h"

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

using velm4::classic::UNIT_CONSOLE;
using velm4::classic::UNIT_REPORT;

// The units of the (child) process under test, and the classic program's
// handling of their errors: the diagnostic, the units closed, the status.
inline velm4::classic::Units& units() {
  static velm4::classic::Units u;
  return u;
}
inline void check(velm4::Status st) {
  if (st.ok()) return;
  const int status = velm4::classic::report_failure(st.error());
  (void)units().close_all();
  std::_Exit(status);
}
inline void open_report() { check(units().open_report()); }
inline void put(int32_t unit, const std::string& record) { check(units().put_record(unit, record)); }
[[noreturn]] inline void stop_run() {
  check(units().close_all());
  std::_Exit(0);
}

// Each test gets a scratch directory holding VODAV/; the unit under test
// runs in a forked child that changes into it.
class UnitFixture : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string pattern = (std::filesystem::temp_directory_path() / "velm4-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    std::filesystem::create_directory(scratch + "/VODAV");
  }
  void TearDown() override { std::filesystem::remove_all(scratch); }

  std::string report() const { return scratch + "/VODAV/VODAV.OUT"; }
  void enter() const {
    if (::chdir(scratch.c_str()) != 0) std::_Exit(99);
  }

  std::string scratch;
};

