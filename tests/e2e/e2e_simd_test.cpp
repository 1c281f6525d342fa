// The classic program under VELM4_SIMD: every vector unit this processor
// runs gives the recorded report and console byte for byte (a unit it
// lacks is named as skipped), and a value that names no unit of the build
// is refused before anything is written.
#include <gtest/gtest.h>

#include "numeric/simd.h"
#include "tests/e2e/e2e_support.h"
#include "tests/units.h"

namespace {

class E2ESimd : public testing::TestWithParam<int64_t> {};

TEST_P(E2ESimd, TheClassicRunIsTheRecordedOne) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  const RunResult r = run_in(dir, {}, {"VELM4_SIMD=" + velm4::simd::name(GetParam())});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == classic_report()) << "the report differs from the recorded one";
  EXPECT_TRUE(r.out == classic_console()) << "the console differs from the recorded one";
}

INSTANTIATE_TEST_SUITE_P(Units, E2ESimd, testing::ValuesIn(velm4::testing_support::all_units()),
                         velm4::testing_support::unit_name);

TEST(E2ESimdChoice, AnUnknownUnitIsRefusedAndTouchesNothing) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  const auto before = snapshot(dir.path());
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"study", "--reps", "2"}}) {
    const RunResult r = run_in(dir, args, {"VELM4_SIMD=avx1024"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("velm4: VELM4_SIMD=avx1024 names no vector unit of this build (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("portable)\n"), std::string::npos) << r.err;
    EXPECT_EQ(snapshot(dir.path()), before);
  }
  // The version names the unit in use, the widest VELM4_SIMD allows.
  const RunResult v = run_in(dir, {"--version"}, {"VELM4_SIMD=portable"});
  EXPECT_NE(v.out.find("; in use: portable\n"), std::string::npos) << v.out;
}

}  // namespace
