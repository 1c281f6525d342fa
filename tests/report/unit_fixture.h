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

#include "report/unit.h"

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void put(int32_t unit, const std::string& record) { PUTRECORD(unit, record.data(), record.size()); }

// Each test gets a scratch directory holding VODAV/; the unit under test
// runs in a forked child that changes into it.
class UnitFixture : public testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "fast");
    std::string pattern = (std::filesystem::temp_directory_path() / "velm4-unit-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    SCRATCH = pattern;
    std::filesystem::create_directory(SCRATCH + "/VODAV");
  }
  void TearDown() override { std::filesystem::remove_all(SCRATCH); }

  std::string REPORT() const { return SCRATCH + "/VODAV/VODAV.OUT"; }
  void ENTER() const {
    if (::chdir(SCRATCH.c_str()) != 0) std::_Exit(99);
  }

  std::string SCRATCH;
};

