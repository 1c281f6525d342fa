// A normal run of the real binary: its files, streams and exit status, and
// the worked records of the study byte for byte.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blanks.h"
#include "tests/e2e/e2e_support.h"

namespace {

struct RUN {
  RUNRESULT RESULT;
  std::string REPORT;
};

RUN runin(const SCRATCHDIR& dir, RUNOPTIONS options = {}) {
  options.CWD = dir.PATH();
  RUN run;
  run.RESULT = RUNVELM4(options);
  run.REPORT = READFILE(dir.AT(REPORTREL));
  return run;
}

// One run shared by the tests that only look at its output.
class E2ERun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    DIR = new SCRATCHDIR();
    MAKEDIR(DIR->AT("VODAV"));
    FIRST = new RUN(runin(*DIR));
  }
  static void TearDownTestSuite() {
    delete FIRST;
    delete DIR;
  }
  static SCRATCHDIR* DIR;
  static RUN* FIRST;
};
SCRATCHDIR* E2ERun::DIR = nullptr;
RUN* E2ERun::FIRST = nullptr;

TEST_F(E2ERun, EndsWithStatusZeroAndWholeRecords) {
  EXPECT_EQ(FIRST->RESULT.STATUS, 0);
  EXPECT_EQ(FIRST->RESULT.ERR, "");
  EXPECT_EQ(SPLITRECORDS(FIRST->REPORT).size(), REPORTRECORDS);
  EXPECT_EQ(SPLITRECORDS(FIRST->RESULT.OUT).size(), CONSOLERECORDS);
}

TEST_F(E2ERun, ReportAndConsoleEqualTheRecordedRunByteForByte) {
  EXPECT_TRUE(FIRST->REPORT == CLASSICREPORT()) << "the report differs from tests/fixtures/classic_report.out";
  EXPECT_TRUE(FIRST->RESULT.OUT == CLASSICCONSOLE()) << "the console differs from tests/fixtures/classic_console.out";
}

TEST_F(E2ERun, HeaderBlockInFull) {
  const std::vector<std::string> header = {
      BLANKS("··PROGRAM:·VELM4·"),
      BLANKS("·"),
      BLANKS("··THE·PROGRAM·TESTS·THE·H0-HYPOTHESIS·THAT·TIME·SERIES"),
      BLANKS("··REALIZATIONS·OF·THE·SAME·PROCESS.IT·BUILDS·UP·PHASE·"),
      BLANKS("··SPACE·AND·CALCULATES·Q^·AND·VAR(Q^).·"),
      BLANKS("··FOR·IDENTICAL·PROCESSES·S·=·Q^/·SQRT(VAR(Q^))·"),
      BLANKS("··HAS·MEAN·0·AND·STANDARD·DEVIATION·1.·"),
      BLANKS("··OTHERWISE·LARGER·VALUES·OF·S·ARE·EXPECTED"),
      BLANKS("·"),
      BLANKS("··NTAU·(DELAY)·=············1"),
      BLANKS("··NDIM·(EMBEDDING·DIM)·=···········3"),
      BLANKS("··BLOCK·LENGTH·=···········10"),
      BLANKS("··BANDWIDTH·=···0.5000000····"),
      BLANKS("··NOBS1··=··········100··NOBS2·=··········100"),
      BLANKS("··NUMBER·OF·REPLICATIONS·=·········1000"),
      BLANKS("·"),
      BLANKS("··MEAN·VALUES·(AVERAGED·OVER·NREP·REPL)·TEST·STATs:"),
  };
  const std::vector<std::string> records = SPLITRECORDS(FIRST->REPORT);
  ASSERT_GE(records.size(), HEADERRECORDS);
  for (size_t i = 0; i < HEADERRECORDS; ++i) EXPECT_EQ(records[i], header[i]) << "record " << i + 1;
}

TEST_F(E2ERun, WorkedRecordsByteForByte) {
  const std::vector<std::string> report = SPLITRECORDS(FIRST->REPORT);
  const std::vector<std::string> console = SPLITRECORDS(FIRST->RESULT.OUT);
  ASSERT_EQ(report.size(), REPORTRECORDS);
  ASSERT_EQ(console.size(), CONSOLERECORDS);

  EXPECT_EQ(console.front(), BLANKS("·NREP·=····1.000000····"));
  EXPECT_EQ(console.back(), BLANKS("·NREP·=····1000.000····"));
  EXPECT_EQ(report[17], BLANKS("··0.3843547·······1.000000····"));  // replication 1
  EXPECT_EQ(report[18], BLANKS("·-0.9317932·······2.000000····"));  // replication 2
  EXPECT_EQ(report[1016], BLANKS("·-0.4680648·······1000.000····"));   // replication 1000

  // The closing block: record r is report[1016 + r].
  struct Closing {
    int record;
    const char* shown;
  };
  const Closing closing[] = {
      {1, "·"},
      {2, "··Q·=··-7.9429446E-05··SQRT(Q)·=···8.2170591E-03"},
      {3, "··QXX·=···0.6354105······SQRT(QXX)·=···1.8789157E-02"},
      {7, "··S·=·(Q/SIGMA)·=··-2.1132564E-02··SQRT(S)·=··0.9985600····"},
      {10, "··TEST·STATISTICS:·Q,·QXX,·QXY,·QYY··AND·SDs"},
      {11, "·-0.000079··0.008217"},
      {16, "··TEST·STATISTIC·S,·SIGMA·AND·SDs·"},
      {17, "·-0.021133··0.998560"},
      {19, "··TOTAL·NUMBER·OF·S-VALUES·>·3:············17"},
  };
  for (const Closing& c : closing) {
    EXPECT_EQ(report[static_cast<size_t>(1016 + c.record)], BLANKS(c.shown)) << "closing record " << c.record;
  }
}

TEST_F(E2ERun, EveryReplicationRecordCarriesItsNumber) {
  const std::vector<std::string> report = SPLITRECORDS(FIRST->REPORT);
  const std::vector<std::string> console = SPLITRECORDS(FIRST->RESULT.OUT);
  ASSERT_EQ(report.size(), REPORTRECORDS);
  ASSERT_EQ(console.size(), CONSOLERECORDS);
  for (size_t k = 1; k <= CONSOLERECORDS; ++k) {
    // Both the progress record and the replication record end with the
    // replication number in the same 15-character real field.
    const std::string& progress = console[k - 1];
    const std::string& replication = report[16 + k];
    ASSERT_EQ(progress.size(), 23u) << k;
    ASSERT_EQ(replication.size(), 30u) << k;
    EXPECT_EQ(progress.substr(8), replication.substr(15)) << k;
  }
}

TEST_F(E2ERun, TwoRunsGiveIdenticalBytes) {
  SCRATCHDIR dir;
  MAKEDIR(dir.AT("VODAV"));
  const RUN second = runin(dir);
  EXPECT_EQ(second.RESULT.STATUS, 0);
  EXPECT_EQ(second.REPORT, FIRST->REPORT);
  EXPECT_EQ(second.RESULT.OUT, FIRST->RESULT.OUT);
}

TEST_F(E2ERun, LongerEarlierReportIsReplaced) {
  SCRATCHDIR dir;
  MAKEDIR(dir.AT("VODAV"));
  WRITEFILE(dir.AT(REPORTREL), std::string(FIRST->REPORT.size() + 5000, 'x'));
  const RUN run = runin(dir);
  EXPECT_EQ(run.RESULT.STATUS, 0);
  EXPECT_EQ(run.REPORT, FIRST->REPORT);
}

TEST_F(E2ERun, StdoutToLongerExistingFileHoldsExactlyTheProgressRecords) {
  SCRATCHDIR dir;
  MAKEDIR(dir.AT("VODAV"));
  WRITEFILE(dir.AT("console.txt"), std::string(FIRST->RESULT.OUT.size() + 777, 'y'));
  RUNOPTIONS options;
  options.STDOUT = STDOUTKIND::FILEPATH;
  options.STDOUTPATH = "console.txt";
  const RUN run = runin(dir, options);
  EXPECT_EQ(run.RESULT.STATUS, 0);
  EXPECT_EQ(run.RESULT.ERR, "");
  EXPECT_EQ(READFILE(dir.AT("console.txt")), FIRST->RESULT.OUT);
  EXPECT_EQ(run.REPORT, FIRST->REPORT);
}

}  // namespace
