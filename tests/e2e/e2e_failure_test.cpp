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

const std::string TRACEHEAD = "Traceback of active routines, innermost first:\n";
// Where each kind of failure happens: in the open, at the first progress
// record on the console, at a record of the report.
const std::string TRACE_OPEN = TRACEHEAD + "  OPENREPORT\n  VELM4\n";
const std::string TRACE_RECORD = TRACEHEAD + "  PUTRECORD\n  PUTFREE\n  VELM4\n";

const std::string REPORTFILE = ", unit 2, file VODAV/VODAV.OUT\n";
const std::string CONSOLEFILE = ", unit -1, file CONOUT$\n";

// A complete normal run, made once per process, against which the partial
// outputs are compared.
struct BASELINE {
  std::string REPORT;
  std::string OUT;
};
const BASELINE& NORMALRUN() {
  static const BASELINE base = [] {
    SCRATCHDIR dir;
    MAKEDIR(dir.AT("VODAV"));
    RUNOPTIONS options;
    options.CWD = dir.PATH();
    const RUNRESULT r = RUNVELM4(options);
    EXPECT_EQ(r.STATUS, 0) << r.ERR;
    BASELINE b{READFILE(dir.AT(REPORTREL)), r.OUT};
    EXPECT_EQ(SPLITRECORDS(b.REPORT).size(), REPORTRECORDS);
    EXPECT_EQ(SPLITRECORDS(b.OUT).size(), CONSOLERECORDS);
    return b;
  }();
  return base;
}

// Everything below a directory: path -> mode, owner and content (or link
// target), symbolic links not followed (one of them loops).
void SNAPSHOTINTO(const fs::path& root, const fs::path& dir, std::map<std::string, std::string>& tree) {
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) what += "-> " + fs::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) what += READFILE(entry.path());
    // Relative name by hand: fs::relative would resolve the looping link.
    tree[entry.path().string().substr(root.string().size())] = what;
    if (S_ISDIR(st.st_mode)) SNAPSHOTINTO(root, entry.path(), tree);
  }
}
std::map<std::string, std::string> SNAPSHOT(const std::string& root) {
  std::map<std::string, std::string> tree;
  SNAPSHOTINTO(root, root, tree);
  return tree;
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

const std::string OLDREPORT = " AN EARLIER REPORT\r\n" + std::string(100, '*') + "\r\n";

// What the report, or the tree it would live in, holds after the failure.
enum class LEFT {
  UNCHANGED,  // nothing created, nothing changed below the scratch directory
  HEADER,     // exactly the 17 header records of a normal run
  PREFIX,     // a whole-record prefix of a normal run's report, cut short
};

enum class STDOUT { CAPTURE, FULL, CLOSEDPIPE };

struct Case {
  const char* NAME;
  void (*SETUP)(const SCRATCHDIR&);
  bool UNPRIVILEGED;  // run as uid/gid 65534
  STDOUT OUT;
  bool HALFSIZE;      // RLIMIT_FSIZE at half of a normal report
  bool IGNOREXFSZ;
  int STATUS;
  std::string ERR;    // diagnostic line and traceback
  LEFT REPORT;
};

const Case CASES[] = {
    {"NoVodavDirectory", [](const SCRATCHDIR&) {}, false, STDOUT::CAPTURE, false, false, 29,
     "velm4: severe (29): file not found" + REPORTFILE + TRACE_OPEN, LEFT::UNCHANGED},
    {"VodavIsRegularFile", [](const SCRATCHDIR& d) { WRITEFILE(d.AT("VODAV"), "not a folder\n"); }, false,
     STDOUT::CAPTURE, false, false, 29, "velm4: severe (29): file not found" + REPORTFILE + TRACE_OPEN,
     LEFT::UNCHANGED},
    {"ReportIsDirectory",
     [](const SCRATCHDIR& d) {
       MAKEDIR(d.AT("VODAV"));
       MAKEDIR(d.AT(REPORTREL));
     },
     false, STDOUT::CAPTURE, false, false, 9,
     "velm4: severe (9): permission to access file denied" + REPORTFILE + TRACE_OPEN, LEFT::UNCHANGED},
    {"ReportIsSymlinkToItself",
     [](const SCRATCHDIR& d) {
       MAKEDIR(d.AT("VODAV"));
       ASSERT_EQ(::symlink("VODAV.OUT", d.AT(REPORTREL).c_str()), 0);
     },
     false, STDOUT::CAPTURE, false, false, 43,
     "velm4: severe (43): file name specification error" + REPORTFILE + TRACE_OPEN, LEFT::UNCHANGED},
    {"ReportIsSocket",
     [](const SCRATCHDIR& d) {
       MAKEDIR(d.AT("VODAV"));
       makesocket(d.AT(REPORTREL));
     },
     false, STDOUT::CAPTURE, false, false, 42, "velm4: severe (42): no such device" + REPORTFILE + TRACE_OPEN,
     LEFT::UNCHANGED},
    {"ReportReadOnly",
     [](const SCRATCHDIR& d) {
       MAKEDIR(d.AT("VODAV"));
       WRITEFILE(d.AT(REPORTREL), OLDREPORT);
       ::chmod(d.AT(REPORTREL).c_str(), 0444);
     },
     true, STDOUT::CAPTURE, false, false, 47,
     "velm4: severe (47): write to READONLY file" + REPORTFILE + TRACE_RECORD, LEFT::UNCHANGED},
    {"VodavNotWritable", [](const SCRATCHDIR& d) { MAKEDIR(d.AT("VODAV"), 0555); }, true, STDOUT::CAPTURE,
     false, false, 9, "velm4: severe (9): permission to access file denied" + REPORTFILE + TRACE_OPEN,
     LEFT::UNCHANGED},
    {"StdoutIsFullDevice",
     [](const SCRATCHDIR& d) {
       MAKEDIR(d.AT("VODAV"));
       WRITEFILE(d.AT(REPORTREL), OLDREPORT + OLDREPORT + OLDREPORT + OLDREPORT + OLDREPORT + OLDREPORT);
     },
     false, STDOUT::FULL, false, false, 38, "velm4: severe (38): error during write" + CONSOLEFILE + TRACE_RECORD,
     LEFT::HEADER},
    {"StdoutPipeClosedByReader", [](const SCRATCHDIR& d) { MAKEDIR(d.AT("VODAV")); }, false, STDOUT::CLOSEDPIPE,
     false, false, 38, "velm4: severe (38): error during write" + CONSOLEFILE + TRACE_RECORD, LEFT::HEADER},
    {"ReportReachesFileSizeLimit", [](const SCRATCHDIR& d) { MAKEDIR(d.AT("VODAV")); }, false, STDOUT::CAPTURE,
     true, true, 38, "velm4: severe (38): error during write" + REPORTFILE + TRACE_RECORD, LEFT::PREFIX},
    // The same with SIGXFSZ at its default action: velm4 must not be killed
    // by the signal, it reports the refused write like any other.
    {"ReportReachesFileSizeLimitSignalDefault", [](const SCRATCHDIR& d) { MAKEDIR(d.AT("VODAV")); }, false,
     STDOUT::CAPTURE, true, false, 38, "velm4: severe (38): error during write" + REPORTFILE + TRACE_RECORD,
     LEFT::PREFIX},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.NAME; }

class E2EFailure : public testing::TestWithParam<Case> {};

TEST_P(E2EFailure, Run) {
  const Case& c = GetParam();
  SCRATCHDIR dir;
  c.SETUP(dir);
  if (HasFatalFailure()) return;

  RUNOPTIONS options;
  options.CWD = dir.PATH();
  if (c.UNPRIVILEGED) {
    if (!CANDROPTONOBODY(dir.PATH()))
      GTEST_SKIP() << "cannot run a child as uid/gid " << NOBODY << " in " << dir.PATH()
                   << ": the permission case needs an unprivileged user";
    options.UID = NOBODY;
    options.GID = NOBODY;
  }
  int full = -1;
  if (c.OUT == STDOUT::FULL) {
    full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << "/dev/full is missing";
    options.STDOUT = STDOUTKIND::FD;
    options.STDOUTFD = full;
  } else if (c.OUT == STDOUT::CLOSEDPIPE) {
    options.STDOUT = STDOUTKIND::CLOSEDPIPE;
  }
  if (c.HALFSIZE) options.FSIZE = NORMALRUN().REPORT.size() / 2;
  options.IGNORESIGXFSZ = c.IGNOREXFSZ;

  const auto before = SNAPSHOT(dir.PATH());
  const RUNRESULT r = RUNVELM4(options);
  if (full >= 0) ::close(full);

  EXPECT_EQ(r.STATUS, c.STATUS);
  EXPECT_EQ(r.ERR, c.ERR);

  const std::string report = EXISTS(dir.AT(REPORTREL)) && c.REPORT != LEFT::UNCHANGED ? READFILE(dir.AT(REPORTREL)) : "";
  switch (c.REPORT) {
    case LEFT::UNCHANGED:
      EXPECT_EQ(SNAPSHOT(dir.PATH()), before);
      if (c.OUT == STDOUT::CAPTURE) {
        EXPECT_EQ(r.OUT, "");
      }
      break;
    case LEFT::HEADER: {
      const auto normal = SPLITRECORDS(NORMALRUN().REPORT);
      const auto got = SPLITRECORDS(report);
      ASSERT_EQ(got.size(), HEADERRECORDS);
      for (size_t i = 0; i < HEADERRECORDS; ++i) EXPECT_EQ(got[i], normal[i]) << "record " << i + 1;
      EXPECT_EQ(report, NORMALRUN().REPORT.substr(0, report.size()));
      break;
    }
    case LEFT::PREFIX: {
      const BASELINE& normal = NORMALRUN();
      ASSERT_FALSE(report.empty());
      ASSERT_LE(report.size(), *options.FSIZE);
      EXPECT_EQ(report, normal.REPORT.substr(0, report.size()));
      const size_t records = SPLITRECORDS(report).size();
      // The limit falls among the replication records: the console shows
      // every progress record up to that of the replication whose record
      // failed, the console always one record ahead of the report.
      ASSERT_GT(records, HEADERRECORDS);
      ASSERT_LT(records, HEADERRECORDS + CONSOLERECORDS);
      EXPECT_EQ(SPLITRECORDS(r.OUT).size(), records - HEADERRECORDS + 1);
      EXPECT_EQ(r.OUT, normal.OUT.substr(0, r.OUT.size()));
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, E2EFailure, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<Case>& param) { return std::string(param.param.NAME); });

}  // namespace
