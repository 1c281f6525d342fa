// A normal run of the real binary: its files, streams and exit status, and
// the worked records of the study byte for byte.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tests/blanks.h"
#include "tests/e2e/e2e_support.h"

namespace {

// Starts velm4 in a scratch directory, then reads back the report it left and compares that and
// the console text with recorded bytes. runin is the path for every run here: it sets the working
// directory, waits for the result and then loads the report. The E2ERun fixture makes one such run
// for the whole suite and keeps it in first_run, which its tests only read. A test that needs
// another starting state makes a ScratchDir of its own, and creates VODAV in it before calling
// runin.
struct RunOutputs {
  RunResult result;
  std::string report;
};

RunOutputs runin(const ScratchDir& dir, RunOptions options = {}) {
  options.cwd = dir.path();
  RunOutputs run;
  run.result = run_velm4(options);
  run.report = read_file(dir.at(REPORT_REL));
  return run;
}

// One run shared by the tests that only look at its output.
class E2ERun : public testing::Test {
 protected:
  // googletest builds a new fixture object for each test but calls this once per suite, so the
  // shared run has to live in static members. The folder must be made before runin starts the
  // program.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    make_dir(dir_->at("VODAV"));
    first_run = new RunOutputs(runin(*dir_));
  }
  static void TearDownTestSuite() {
    delete first_run;
    delete dir_;
  }
  static ScratchDir* dir_;
  static RunOutputs* first_run;
};
ScratchDir* E2ERun::dir_ = nullptr;
RunOutputs* E2ERun::first_run = nullptr;

TEST_F(E2ERun, EndsWithStatusZeroAndWholeRecords) {
  EXPECT_EQ(first_run->result.status, 0);
  EXPECT_EQ(first_run->result.err, "");
  EXPECT_EQ(split_records(first_run->report).size(), REPORT_RECORDS);
  EXPECT_EQ(split_records(first_run->result.out).size(), CONSOLE_RECORDS);
}

// EXPECT_TRUE on == instead of EXPECT_EQ, so that a mismatch prints the short message and not two
// whole outputs.
TEST_F(E2ERun, ReportAndConsoleEqualTheRecordedRunByteForByte) {
  EXPECT_TRUE(first_run->report == classic_report()) << "the report differs from tests/fixtures/classic_report.out";
  EXPECT_TRUE(first_run->result.out == classic_console()) << "the console differs from tests/fixtures/classic_console.out";
}

TEST_F(E2ERun, HeaderBlockInFull) {
  // The middle dots stand for blanks, which keeps leading and trailing ones visible and countable.
  // The loop below indexes this list up to HEADER_RECORDS, so the two must agree: 17 entries.
  const std::vector<std::string> header = {
      blanks("··PROGRAM:·VELM4·"),
      blanks("·"),
      blanks("··THE·PROGRAM·TESTS·THE·H0-HYPOTHESIS·THAT·TIME·SERIES"),
      blanks("··REALIZATIONS·OF·THE·SAME·PROCESS.IT·BUILDS·UP·PHASE·"),
      blanks("··SPACE·AND·CALCULATES·Q^·AND·VAR(Q^).·"),
      blanks("··FOR·IDENTICAL·PROCESSES·S·=·Q^/·SQRT(VAR(Q^))·"),
      blanks("··HAS·MEAN·0·AND·STANDARD·DEVIATION·1.·"),
      blanks("··OTHERWISE·LARGER·VALUES·OF·S·ARE·EXPECTED"),
      blanks("·"),
      blanks("··NTAU·(DELAY)·=············1"),
      blanks("··NDIM·(EMBEDDING·DIM)·=···········3"),
      blanks("··BLOCK·LENGTH·=···········10"),
      blanks("··BANDWIDTH·=···0.5000000····"),
      blanks("··NOBS1··=··········100··NOBS2·=··········100"),
      blanks("··NUMBER·OF·REPLICATIONS·=·········1000"),
      blanks("·"),
      blanks("··MEAN·VALUES·(AVERAGED·OVER·NREP·REPL)·TEST·STATs:"),
  };
  const std::vector<std::string> records = split_records(first_run->report);
  ASSERT_GE(records.size(), HEADER_RECORDS);
  for (size_t i = 0; i < HEADER_RECORDS; ++i) EXPECT_EQ(records[i], header[i]) << "record " << i + 1;
}

TEST_F(E2ERun, WorkedRecordsByteForByte) {
  const std::vector<std::string> report = split_records(first_run->report);
  const std::vector<std::string> console = split_records(first_run->result.out);
  // The fixed indices below rely on these sizes: 17 header records, 1000 replications and 19
  // closing records make 1036, so replication k is report[16 + k].
  ASSERT_EQ(report.size(), REPORT_RECORDS);
  ASSERT_EQ(console.size(), CONSOLE_RECORDS);

  EXPECT_EQ(console.front(), blanks("·NREP·=····1.000000····"));
  EXPECT_EQ(console.back(), blanks("·NREP·=····1000.000····"));
  EXPECT_EQ(report[17], blanks("··0.3843547·······1.000000····"));  // replication 1
  EXPECT_EQ(report[18], blanks("·-0.9317932·······2.000000····"));  // replication 2
  EXPECT_EQ(report[1016], blanks("·-0.4680648·······1000.000····"));   // replication 1000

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
    EXPECT_EQ(report[static_cast<size_t>(1016 + c.record)], blanks(c.shown)) << "closing record " << c.record;
  }
}

TEST_F(E2ERun, EveryReplicationRecordCarriesItsNumber) {
  const std::vector<std::string> report = split_records(first_run->report);
  const std::vector<std::string> console = split_records(first_run->result.out);
  ASSERT_EQ(report.size(), REPORT_RECORDS);
  ASSERT_EQ(console.size(), CONSOLE_RECORDS);
  for (size_t k = 1; k <= CONSOLE_RECORDS; ++k) {
    // Both the progress record and the replication record end with the
    // replication number in the same 15-character real field.
    const std::string& progress = console[k - 1];
    // With k = 1 this is report[17], the first record after the header.
    const std::string& replication = report[16 + k];
    // The sizes are checked first because the offsets depend on them: 23 - 8 and 30 - 15 both
    // leave the 15 characters of the number.
    ASSERT_EQ(progress.size(), 23u) << k;
    ASSERT_EQ(replication.size(), 30u) << k;
    EXPECT_EQ(progress.substr(8), replication.substr(15)) << k;
  }
}

TEST_F(E2ERun, TwoRunsGiveIdenticalBytes) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  const RunOutputs second = runin(dir);
  EXPECT_EQ(second.result.status, 0);
  EXPECT_EQ(second.report, first_run->report);
  EXPECT_EQ(second.result.out, first_run->result.out);
}

TEST_F(E2ERun, LongerEarlierReportIsReplaced) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  // A writer that did not cut the old file would leave at least 5000 x's behind the new report.
  write_file(dir.at(REPORT_REL), std::string(first_run->report.size() + 5000, 'x'));
  const RunOutputs run = runin(dir);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.report, first_run->report);
}

TEST_F(E2ERun, StdoutToLongerExistingFileHoldsExactlyTheProgressRecords) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  write_file(dir.at("console.txt"), std::string(first_run->result.out.size() + 777, 'y'));
  RunOptions options;
  options.stdout_kind = StdoutKind::file_path;
  options.stdout_path = "console.txt";
  const RunOutputs run = runin(dir, options);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_EQ(run.result.err, "");
  EXPECT_EQ(read_file(dir.at("console.txt")), first_run->result.out);
  EXPECT_EQ(run.report, first_run->report);
}

// The classic run on 1, 2, 7 and all the CPUs it may use: the same bytes.
TEST(E2ERunThreads, EveryAffinityMaskGivesTheRecordedBytes) {
  for (const int cpus : {1, 2, 7, available_cpus()}) {
    // With 4 CPUs the list is 1, 2, 7, 4 and the 7 is passed over; a repeated count merely runs
    // twice.
    if (cpus > available_cpus()) continue;
    SCOPED_TRACE(std::to_string(cpus) + " CPUs");
    ScratchDir dir;
    make_dir(dir.at("VODAV"));
    RunOptions options;
    options.cpus = cpus;
    const RunOutputs run = runin(dir, options);
    EXPECT_EQ(run.result.status, 0) << run.result.err;
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(run.result.out == classic_console());
    EXPECT_TRUE(run.report == classic_report());
  }
}

}  // namespace
