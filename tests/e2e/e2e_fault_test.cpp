// The classic run under faults a careful user meets: a second run in the
// same folder, a FIFO as the report, failing closes, a slow non-blocking
// console and a trim that fails after a short write. Each checks the
// status, the diagnostic and the exact bytes left behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace {

const std::string TRACE_HEAD = "Traceback of active routines, innermost first:\n";
const std::string REPORT_UNIT = ", unit 2, file VODAV/VODAV.OUT\n";
const std::string CONSOLE_UNIT = ", unit -1, file CONOUT$\n";

off_t size_of(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// A run whose console is a 4 KiB pipe that nobody reads yet: it stops at
// its first full pipe, holding its report, until release() reads the pipe.
class BlockedRun {
 public:
  explicit BlockedRun(const ScratchDir& dir) {
    EXPECT_EQ(::pipe2(pipe_, O_CLOEXEC), 0);
    EXPECT_GE(::fcntl(pipe_[1], F_SETPIPE_SZ, 4096), 0);
    RunOptions options;
    options.cwd = dir.path();
    options.stdout_kind = StdoutKind::fd;
    options.stdout_fd = pipe_[1];
    thread_ = std::thread([this, options] { result = run_velm4(options); });
    // The report has its first record once the run holds it.
    const std::string report = dir.at(REPORT_REL);
    for (int i = 0; i < 5000 && size_of(report) < 18; ++i) ::usleep(1000);
  }
  // Reads the console to its end and waits for the run.
  std::string release() {
    ::close(pipe_[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipe_[0], buf, sizeof buf)) != 0;) {
      if (n > 0) out.append(buf, size_t(n));
    }
    ::close(pipe_[0]);
    thread_.join();
    return out;
  }
  RunResult result;

 private:
  int pipe_[2] = {-1, -1};
  std::thread thread_;
};

TEST(E2EFault, ASecondRunInTheSameFolderIsRefusedAndTouchesNothing) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  BlockedRun first(dir);
  const std::string during = read_file(dir.at(REPORT_REL));
  RunOptions options;
  options.cwd = dir.path();
  const RunResult second = run_velm4(options);
  EXPECT_EQ(second.status, 30);
  EXPECT_EQ(second.err, "velm4: severe (30): file in use by another run" + REPORT_UNIT + TRACE_HEAD +
                            "  OPENREPORT\n  VELM4\n");
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(read_file(dir.at(REPORT_REL)).substr(0, during.size()), during);

  const std::string console = first.release();
  EXPECT_EQ(first.result.status, 0) << first.result.err;
  EXPECT_EQ(first.result.err, "");
  EXPECT_TRUE(console == classic_console());
  EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == classic_report());

  // The lock ends with the run: the next one writes the report afresh.
  const RunResult third = run_velm4(options);
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == classic_report());
}

TEST(E2EFault, AFifoReportWaitsForItsReaderAndReachesItWhole) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  ASSERT_EQ(::mkfifo(dir.at(REPORT_REL).c_str(), 0644), 0);
  std::atomic<bool> finished = false;
  RunResult r;
  std::thread run([&] {
    RunOptions options;
    options.cwd = dir.path();
    r = run_velm4(options);
    finished = true;
  });
  ::usleep(200000);  // the reader comes late
  const int fd = ::open(dir.at(REPORT_REL).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  std::string report;
  for (;;) {
    pollfd pfd{fd, POLLIN, 0};
    ::poll(&pfd, 1, 10);
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      report.append(buf, size_t(n));
    } else if (n == 0 && finished) {
      break;
    }
  }
  ::close(fd);
  run.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(report == classic_report()) << report.size() << " bytes";
}

TEST(E2EFault, ASlowNonBlockingConsoleIsWaitedFor) {
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  RunOptions options;
  options.cwd = dir.path();
  options.stdout_kind = StdoutKind::slow_nonblocking_pipe;
  const RunResult r = run_velm4(options);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.out == classic_console()) << r.out.size() << " bytes";
  EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == classic_report());
}

TEST(E2EFault, AFailingCloseIsAFailedWrite) {
  struct Case {
    const char* name;
    const char* shim;
    std::string diagnostic;
  };
  const Case cases[] = {
      {"report", "report", "velm4: severe (38): error during write" + REPORT_UNIT},
      {"console", "stdout", "velm4: severe (38): error during write" + CONSOLE_UNIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    make_dir(dir.at("VODAV"));
    RunOptions options;
    options.cwd = dir.path();
    // The sanitizer runtimes insist on coming first; the shim needs none.
    options.env = {std::string("LD_PRELOAD=") + VELM4_CLOSE_SHIM, std::string("VELM4_SHIM_FAIL_CLOSE=") + c.shim,
                   "ASAN_OPTIONS=verify_asan_link_order=0"};
    const RunResult r = run_velm4(options);
    EXPECT_EQ(r.status, 38);
    EXPECT_EQ(r.err, c.diagnostic + TRACE_HEAD + "  STOPRUN\n  VELM4\n");
    EXPECT_TRUE(r.out == classic_console());
    EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == classic_report());
  }
}

TEST(E2EFault, AFailedTrimIsReported) {
  if (!can_inject_faults()) GTEST_SKIP() << "no seccomp filters here: ftruncate faults cannot be injected";
  // A file-size limit in the middle of a record makes its write short; the
  // trim that would take the partial record back fails (the cut after the
  // first record, at 18 bytes, is let through).
  const std::string whole = classic_report();
  const size_t limit = whole.find("\r\n", whole.size() / 2) - 5;
  ScratchDir dir;
  make_dir(dir.at("VODAV"));
  RunOptions options;
  options.cwd = dir.path();
  options.fsize = limit;
  options.ignore_sigxfsz = true;
  options.faults = {SyscallFault{SYS_ftruncate, SyscallFault::Op::greater, 1, 100, EIO}};
  const RunResult r = run_velm4(options);
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err,
            "velm4: the partial record could not be removed (Input/output error): the file ends in an "
            "incomplete record\nvelm4: severe (38): error during write" +
                REPORT_UNIT + TRACE_HEAD + "  PUTRECORD\n  PUTFREE\n  VELM4\n");
  EXPECT_TRUE(read_file(dir.at(REPORT_REL)) == whole.substr(0, limit));
}

}  // namespace
