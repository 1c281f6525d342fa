// The real velm4 run in situations where an output unit fails: the exact
// diagnostic and traceback, the exit status, what reached standard output,
// and what the report (or the tree around it) holds afterwards.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/e2e/e2e_support.h"

namespace {

namespace fs = std::filesystem;

const std::string TRACE_HEAD = "Traceback of active routines, innermost first:\n";
// Where each kind of failure happens: in the open, at the first progress
// record on the console, at a record of the report.
const std::string TRACE_OPEN = TRACE_HEAD + "  OPENREPORT\n  VELM4\n";
const std::string TRACE_RECORD = TRACE_HEAD + "  PUTRECORD\n  PUTFREE\n  VELM4\n";

const std::string REPORT_FILE = ", unit 2, file VODAV/VODAV.OUT\n";
const std::string CONSOLE_FILE = ", unit -1, file CONOUT$\n";

// A complete normal run, made once per process, against which the partial
// outputs are compared.
struct Baseline {
  std::string report;
  std::string out;
};
const Baseline& normal_run() {
  static const Baseline base = [] {
    ScratchDir dir;
    make_dir(dir.at("VODAV"));
    RunOptions options;
    options.cwd = dir.path();
    const RunResult r = run_velm4(options);
    EXPECT_EQ(r.status, 0) << r.err;
    Baseline b{read_file(dir.at(REPORT_REL)), r.out};
    EXPECT_EQ(split_records(b.report).size(), REPORT_RECORDS);
    EXPECT_EQ(split_records(b.out).size(), CONSOLE_RECORDS);
    return b;
  }();
  return base;
}

void makesocket(const std::string& path) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  path.copy(addr.sun_path, path.size());
  EXPECT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(s);
}

const std::string OLD_REPORT = " AN EARLIER REPORT\r\n" + std::string(100, '*') + "\r\n";

// What the report, or the tree it would live in, holds after the failure.
enum class Left {
  unchanged,  // nothing created, nothing changed below the scratch directory
  header,     // exactly the 17 header records of a normal run
  prefix,     // a whole-record prefix of a normal run's report, cut short
};

enum class StdoutCase { capture, full, closed_pipe };

struct Case {
  const char* name;
  void (*setup)(const ScratchDir&);
  bool unprivileged;  // run as uid/gid 65534
  StdoutCase out;
  bool half_size;      // RLIMIT_FSIZE at half of a normal report
  bool ignore_xfsz;
  int status;
  std::string err;    // diagnostic line and traceback
  Left report;
};

const Case CASES[] = {
    {"NoVodavDirectory", [](const ScratchDir&) {}, false, StdoutCase::capture, false, false, 29,
     "velm4: severe (29): file not found" + REPORT_FILE + TRACE_OPEN, Left::unchanged},
    {"VodavIsRegularFile", [](const ScratchDir& d) { write_file(d.at("VODAV"), "not a folder\n"); }, false,
     StdoutCase::capture, false, false, 29, "velm4: severe (29): file not found" + REPORT_FILE + TRACE_OPEN,
     Left::unchanged},
    {"ReportIsDirectory",
     [](const ScratchDir& d) {
       make_dir(d.at("VODAV"));
       make_dir(d.at(REPORT_REL));
     },
     false, StdoutCase::capture, false, false, 9,
     "velm4: severe (9): permission to access file denied" + REPORT_FILE + TRACE_OPEN, Left::unchanged},
    {"ReportIsSymlinkToItself",
     [](const ScratchDir& d) {
       make_dir(d.at("VODAV"));
       ASSERT_EQ(::symlink("VODAV.OUT", d.at(REPORT_REL).c_str()), 0);
     },
     false, StdoutCase::capture, false, false, 43,
     "velm4: severe (43): file name specification error" + REPORT_FILE + TRACE_OPEN, Left::unchanged},
    {"ReportIsSocket",
     [](const ScratchDir& d) {
       make_dir(d.at("VODAV"));
       makesocket(d.at(REPORT_REL));
     },
     false, StdoutCase::capture, false, false, 42, "velm4: severe (42): no such device" + REPORT_FILE + TRACE_OPEN,
     Left::unchanged},
    {"ReportReadOnly",
     [](const ScratchDir& d) {
       make_dir(d.at("VODAV"));
       write_file(d.at(REPORT_REL), OLD_REPORT);
       ::chmod(d.at(REPORT_REL).c_str(), 0444);
     },
     true, StdoutCase::capture, false, false, 47,
     "velm4: severe (47): write to READONLY file" + REPORT_FILE + TRACE_RECORD, Left::unchanged},
    {"VodavNotWritable", [](const ScratchDir& d) { make_dir(d.at("VODAV"), 0555); }, true, StdoutCase::capture,
     false, false, 9, "velm4: severe (9): permission to access file denied" + REPORT_FILE + TRACE_OPEN,
     Left::unchanged},
    {"StdoutIsFullDevice",
     [](const ScratchDir& d) {
       make_dir(d.at("VODAV"));
       write_file(d.at(REPORT_REL), OLD_REPORT + OLD_REPORT + OLD_REPORT + OLD_REPORT + OLD_REPORT + OLD_REPORT);
     },
     false, StdoutCase::full, false, false, 38, "velm4: severe (38): error during write" + CONSOLE_FILE + TRACE_RECORD,
     Left::header},
    {"StdoutPipeClosedByReader", [](const ScratchDir& d) { make_dir(d.at("VODAV")); }, false, StdoutCase::closed_pipe,
     false, false, 38, "velm4: severe (38): error during write" + CONSOLE_FILE + TRACE_RECORD, Left::header},
    {"ReportReachesFileSizeLimit", [](const ScratchDir& d) { make_dir(d.at("VODAV")); }, false, StdoutCase::capture,
     true, true, 38, "velm4: severe (38): error during write" + REPORT_FILE + TRACE_RECORD, Left::prefix},
    // The same with SIGXFSZ at its default action: velm4 must not be killed
    // by the signal, it reports the refused write like any other.
    {"ReportReachesFileSizeLimitSignalDefault", [](const ScratchDir& d) { make_dir(d.at("VODAV")); }, false,
     StdoutCase::capture, true, false, 38, "velm4: severe (38): error during write" + REPORT_FILE + TRACE_RECORD,
     Left::prefix},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class E2EFailure : public testing::TestWithParam<Case> {};

// Each case on one CPU and on all the run may use: the replications' threads
// change nothing of what a failure shows.
TEST_P(E2EFailure, Run) {
  for (const int cpus : {1, 0}) {
    SCOPED_TRACE(cpus == 1 ? "one CPU" : "all CPUs");
    const Case& c = GetParam();
    ScratchDir dir;
    c.setup(dir);
    if (HasFatalFailure()) return;

    RunOptions options;
    options.cwd = dir.path();
    options.cpus = cpus;
    if (c.unprivileged) {
      if (!can_drop_to_nobody(dir.path()))
        GTEST_SKIP() << "cannot run a child as uid/gid " << NOBODY << " in " << dir.path()
                     << ": the permission case needs an unprivileged user";
      options.uid = NOBODY;
      options.gid = NOBODY;
    }
    int full = -1;
    if (c.out == StdoutCase::full) {
      full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
      ASSERT_GE(full, 0) << "/dev/full is missing";
      options.stdout_kind = StdoutKind::fd;
      options.stdout_fd = full;
    } else if (c.out == StdoutCase::closed_pipe) {
      options.stdout_kind = StdoutKind::closed_pipe;
    }
    if (c.half_size) options.fsize = normal_run().report.size() / 2;
    options.ignore_sigxfsz = c.ignore_xfsz;

    const auto before = snapshot(dir.path());
    const RunResult r = run_velm4(options);
    if (full >= 0) ::close(full);

    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);

    const std::string report = exists(dir.at(REPORT_REL)) && c.report != Left::unchanged ? read_file(dir.at(REPORT_REL)) : "";
    switch (c.report) {
      case Left::unchanged:
        EXPECT_EQ(snapshot(dir.path()), before);
        if (c.out == StdoutCase::capture) {
          EXPECT_EQ(r.out, "");
        }
        break;
      case Left::header: {
        const auto normal = split_records(normal_run().report);
        const auto got = split_records(report);
        ASSERT_EQ(got.size(), HEADER_RECORDS);
        for (size_t i = 0; i < HEADER_RECORDS; ++i) EXPECT_EQ(got[i], normal[i]) << "record " << i + 1;
        EXPECT_EQ(report, normal_run().report.substr(0, report.size()));
        break;
      }
      case Left::prefix: {
        const Baseline& normal = normal_run();
        ASSERT_FALSE(report.empty());
        ASSERT_LE(report.size(), *options.fsize);
        EXPECT_EQ(report, normal.report.substr(0, report.size()));
        const size_t records = split_records(report).size();
        // The limit falls among the replication records: the console shows
        // every progress record up to that of the replication whose record
        // failed, the console always one record ahead of the report.
        ASSERT_GT(records, HEADER_RECORDS);
        ASSERT_LT(records, HEADER_RECORDS + CONSOLE_RECORDS);
        EXPECT_EQ(split_records(r.out).size(), records - HEADER_RECORDS + 1);
        EXPECT_EQ(r.out, normal.out.substr(0, r.out.size()));
        break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, E2EFailure, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
