// The output units in a child process each: connection, the cut at the
// first record, the error mapping of the open, and refused writes. Every
// case checks the exit status, the exact error stream and the file's bytes.

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/app/units_fixture.h"

namespace {

using testing::StrEq;

const std::string TRACE_OPEN = "Traceback of active routines, innermost first:\n  OPENREPORT\n  VELM4\n";
const std::string TRACE_WRITE = "Traceback of active routines, innermost first:\n  PUTRECORD\n  VELM4\n";

using UnitOpenDeathTest = UnitFixture;
using UnitWriteDeathTest = UnitFixture;

// A normal run: the open creates or reuses the file, the first record cuts
// it, the stop closes it and leaves it exactly as written, with nothing on
// the error stream.
TEST_F(UnitOpenDeathTest, FirstRecordReplacesEarlierContent) {
  struct Case {
    const char* what;
    bool existing;
  };
  for (const Case& c : {Case{"existing longer report", true}, Case{"no report yet", false}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(report());
    if (c.existing) spit(report(), std::string(5000, 'x') + "\r\n");
    EXPECT_EXIT(
        {
          enter();
          open_report();
          put(UNIT_REPORT, " PROGRAM: VELM4 \r\n");
          // The cut happens at the first record, not at the stop.
          struct stat st;
          if (::stat("VODAV/VODAV.OUT", &st) != 0 || st.st_size != 18) std::_Exit(98);
          put(UNIT_REPORT, " \r\n");
          stop_run();
        },
        testing::ExitedWithCode(0), StrEq(""));
    EXPECT_EQ(slurp(report()), " PROGRAM: VELM4 \r\n \r\n");
  }
}

// Every descriptor in use: the open fails with number 30.
TEST_F(UnitOpenDeathTest, NoDescriptorLeft) {
  EXPECT_EXIT(
      {
        enter();
        struct rlimit lim;
        ::getrlimit(RLIMIT_NOFILE, &lim);
        if (lim.rlim_cur > 64) lim.rlim_cur = 64;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        while (::dup(STDERR_FILENO) >= 0) {
        }
        if (errno != EMFILE) std::_Exit(98);
        open_report();
        std::_Exit(97);
      },
      testing::ExitedWithCode(30),
      StrEq("velm4: severe (30): open failure, unit 2, file VODAV/VODAV.OUT\n" + TRACE_OPEN));
  EXPECT_FALSE(std::filesystem::exists(report()));
}

// Installs a filter that makes every read-write open fail with rdwr and,
// when rdonly is nonzero, every other open with rdonly: the system errors
// that no real file can be made to produce on demand.
bool refuse_opens(int rdwr, int rdonly) {
#if defined(__x86_64__)
  constexpr __u32 arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr __u32 arch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  const __u32 flagslow = offsetof(seccomp_data, args) + 2 * sizeof(__u64);  // little endian
  const __u32 other = rdonly != 0 ? SECCOMP_RET_ERRNO | static_cast<__u32>(rdonly) : SECCOMP_RET_ALLOW;
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, flagslow),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, O_ACCMODE),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, O_RDWR, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(rdwr)),
      BPF_STMT(BPF_RET | BPF_K, other),
  };
  sock_fprog prog{static_cast<unsigned short>(std::size(code)), code};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// Each system error of the open and its diagnostic. Where the read-only
// retry is let through, the unit connects and its first record fails,
// the earlier content untouched.
TEST_F(UnitOpenDeathTest, SystemErrorsMapToDiagnostics) {
  struct Case {
    int rdwr;    // errno of the read-write open
    int rdonly;  // errno of the read-only retry, 0: it succeeds
    int status;
    std::string err;
  };
  const std::string file = ", unit 2, file VODAV/VODAV.OUT\n";
  const std::string readonly = "velm4: severe (47): write to READONLY file" + file + TRACE_WRITE;
  const std::string denied = "velm4: severe (9): permission to access file denied" + file + TRACE_OPEN;
  const std::string notfound = "velm4: severe (29): file not found" + file + TRACE_OPEN;
  const std::string openfail = "velm4: severe (30): open failure" + file + TRACE_OPEN;
  const std::string nodevice = "velm4: severe (42): no such device" + file + TRACE_OPEN;
  const std::string exists = "velm4: severe (10): cannot overwrite existing file" + file + TRACE_OPEN;
  const std::string name = "velm4: severe (43): file name specification error" + file + TRACE_OPEN;
  const Case cases[] = {
      {EACCES, 0, 47, readonly},
      {EPERM, 0, 47, readonly},
      {EROFS, 0, 47, readonly},
      {EACCES, EACCES, 9, denied},
      {EROFS, ENOENT, 9, denied},
      {EISDIR, EACCES, 9, denied},
      {ENOENT, ENOENT, 29, notfound},
      {ENOTDIR, ENOTDIR, 29, notfound},
      {EMFILE, EMFILE, 30, openfail},
      {ENFILE, ENFILE, 30, openfail},
      {ENODEV, ENODEV, 42, nodevice},
      {ENXIO, ENXIO, 42, nodevice},
      {EEXIST, EEXIST, 10, exists},
      {ENAMETOOLONG, ENAMETOOLONG, 43, name},
      {ELOOP, ELOOP, 43, name},
      {EIO, EIO, 30, "Input/output error\n" + openfail},
      {ETXTBSY, ETXTBSY, 30, "Text file busy\n" + openfail},
  };
  const std::string old = "OLD REPORT\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open errno " << c.rdwr << ", retry errno " << c.rdonly);
    spit(report(), old);
    EXPECT_EXIT(
        {
          enter();
          if (!refuse_opens(c.rdwr, c.rdonly)) std::_Exit(96);
          open_report();
          put(UNIT_REPORT, " PROGRAM: VELM4 \r\n");
          std::_Exit(97);
        },
        testing::ExitedWithCode(c.status), StrEq(c.err));
    EXPECT_EQ(slurp(report()), old);
  }
}

// The console unit on standard output: a disk file is cut after its first
// record at the position it had, a device is written as it is, and a
// refused write stops the run with number 38 on unit -1.
TEST_F(UnitWriteDeathTest, ConsoleOnFileIsCutAtFirstRecord) {
  struct Case {
    const char* what;
    std::string before;  // the file's content
    off_t at;            // standard output's position in it
    std::string after;
  };
  const Case cases[] = {
      {"at the start", std::string(300, 'z'), 0, "NREP = 1.0\r\nNREP = 2.0\r\n"},
      {"past a kept prefix", "KEEP\r\n" + std::string(300, 'z'), 6, "KEEP\r\nNREP = 1.0\r\nNREP = 2.0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = scratch + "/stdout";
    spit(out, c.before);
    EXPECT_EXIT(
        {
          enter();
          const int fd = ::open("stdout", O_WRONLY);
          if (fd < 0 || ::lseek(fd, c.at, SEEK_SET) != c.at || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(98);
          put(UNIT_CONSOLE, "NREP = 1.0\r\n");
          put(UNIT_CONSOLE, "NREP = 2.0\r\n");
          stop_run();
        },
        testing::ExitedWithCode(0), StrEq(""));
    EXPECT_EQ(slurp(out), c.after);
  }
}

TEST_F(UnitWriteDeathTest, ConsoleOnFullDevice) {
  EXPECT_EXIT(
      {
        enter();
        const int fd = ::open("/dev/full", O_WRONLY);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) std::_Exit(98);
        put(UNIT_CONSOLE, "NREP = 1.0\r\n");
        std::_Exit(97);
      },
      testing::ExitedWithCode(38),
      StrEq("velm4: severe (38): error during write, unit -1, file CONOUT$\n" + TRACE_WRITE));
}

// A file-size limit in the middle of a record: the partial record is taken
// back off, so the report ends with the last whole record. SIGXFSZ is left
// at its default action: the unit itself must keep it from killing the run.
// (The limit applies to the child's captured error stream too, so every
// limit stays above the diagnostic's length.)
TEST_F(UnitWriteDeathTest, SizeLimitLeavesWholeRecords) {
  const std::string one = std::string(298, '1') + "\r\n";
  const std::string two = std::string(198, '2') + "\r\n";
  const std::string three = std::string(198, '3') + "\r\n";
  struct Case {
    rlim_t limit;
    std::string kept;
  };
  const Case cases[] = {
      {300, one},              // exactly at a record's end
      {420, one},              // inside the second record
      {250, ""},               // inside the first record
      {699, one + two},        // one byte short of the third
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit);
    std::filesystem::remove(report());
    EXPECT_EXIT(
        {
          enter();
          ::signal(SIGXFSZ, SIG_DFL);
          rlimit lim;
          lim.rlim_cur = lim.rlim_max = c.limit;
          if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) std::_Exit(98);
          open_report();
          put(UNIT_REPORT, one);
          put(UNIT_REPORT, two);
          put(UNIT_REPORT, three);
          std::_Exit(97);
        },
        testing::ExitedWithCode(38),
        StrEq("velm4: severe (38): error during write, unit 2, file VODAV/VODAV.OUT\n" + TRACE_WRITE));
    EXPECT_EQ(slurp(report()), c.kept);
  }
}

}  // namespace
