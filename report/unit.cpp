#include "report/unit.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/stop.h"
#include "common/trail.h"

namespace {

// The report's fixed path. The program was written for C:\VODAV\VODAV.OUT;
// this POSIX build takes the root of drive C: to be the working directory,
// so the file is VODAV/VODAV.OUT below it, and diagnostics name it as
// opened here. A port to a system with drive letters puts the original
// path back in this one constant (and its separator with it); the folder
// is never created on any system.
constexpr const char* REPORTPATH = "VODAV/VODAV.OUT";

// The console unit's name in diagnostics.
constexpr const char* CONSOLENAME = "CONOUT$";

struct UNIT {
  int FD;            // the connected descriptor, -1 before connection
  bool CONNECTED;
  bool READONLY;     // the read-write open was refused, reading was allowed
  bool CUTPENDING;   // "cut at first write": set the end after the first record
  bool REGULAR;      // a disk file, so a failed record can be cut back
};

struct UNITSTATE {
  UNIT REPORT{-1, false, false, false, false};
  UNIT CONSOLE{-1, false, false, false, false};
  bool PREPARED;     // closer registered, broken-pipe signals ignored
};
UNITSTATE UNITS;

// The error numbers of the unit failures and the process status they give.
// The full status is 0xC0000000 + n; a POSIX parent sees its low byte,
// which for every n here is n itself.
constexpr int ERR_READONLY = 47;
constexpr int ERR_WRITE = 38;
constexpr int ERR_NOTFOUND = 29;
constexpr int ERR_DENIED = 9;
constexpr int ERR_OPEN = 30;
constexpr int ERR_NODEVICE = 42;
constexpr int ERR_EXISTS = 10;
constexpr int ERR_NAME = 43;
constexpr int exitstatus(int n) { return static_cast<int>((0xC0000000u + static_cast<unsigned>(n)) & 0xFFu); }

void CLOSEUNITS() {
  // Closing adds no byte and cuts nothing: the files keep exactly the
  // records written.
  for (UNIT* u : {&UNITS.REPORT, &UNITS.CONSOLE}) {
    if (u->CONNECTED) ::close(u->FD);
    u->CONNECTED = false;
    u->FD = -1;
  }
}

// Done once, before the first unit connects: the stop closes every unit,
// and a reader that has gone away (SIGPIPE) or a file-size limit (SIGXFSZ)
// must not kill the process unannounced; the write then fails with EPIPE
// or EFBIG and is reported like any refused write.
void PREPARE() {
  if (UNITS.PREPARED) return;
  UNITS.PREPARED = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  ONSTOP(CLOSEUNITS);
}

// "velm4: severe (n): <body with unit and file>", the traceback, the stop.
[[noreturn]] void UNITFAIL(int n, std::string_view body, int32_t unit, const char* file) {
  char line[256];
  char* p = line;
  char* const end = line + sizeof line - 1;
  auto put = [&p, end](std::string_view s) {
    for (char c : s)
      if (p < end) *p++ = c;
  };
  auto putint = [&p, end](int32_t v) { p = std::to_chars(p, end, v).ptr; };
  put("velm4: severe (");
  putint(n);
  put("): ");
  put(body);
  put(", unit ");
  putint(unit);
  put(", file ");
  put(file);
  *p++ = '\n';
  ERRTEXT(std::string_view(line, static_cast<size_t>(p - line)));
  FATALSTOP(exitstatus(n));
}

[[noreturn]] void OPENFAIL(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      UNITFAIL(ERR_NOTFOUND, "file not found", UNIT_REPORT, REPORTPATH);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      UNITFAIL(ERR_DENIED, "permission to access file denied", UNIT_REPORT, REPORTPATH);
    case EMFILE:
    case ENFILE:
      UNITFAIL(ERR_OPEN, "open failure", UNIT_REPORT, REPORTPATH);
    case ENODEV:
    case ENXIO:
      UNITFAIL(ERR_NODEVICE, "no such device", UNIT_REPORT, REPORTPATH);
    case EEXIST:
      UNITFAIL(ERR_EXISTS, "cannot overwrite existing file", UNIT_REPORT, REPORTPATH);
    case ENAMETOOLONG:
    case ELOOP:
      UNITFAIL(ERR_NAME, "file name specification error", UNIT_REPORT, REPORTPATH);
    default:
      // Any other refusal: the system's own words first, then the
      // diagnostic.
      ERRTEXT(std::strerror(err));
      ERRTEXT("\n");
      UNITFAIL(ERR_OPEN, "open failure", UNIT_REPORT, REPORTPATH);
  }
}

int OPENRETRY(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Marks a unit "cut at first write" when it is a disk file.
void CLASSIFY(UNIT& u) {
  struct stat st;
  u.REGULAR = ::fstat(u.FD, &st) == 0 && S_ISREG(st.st_mode);
  u.CUTPENDING = u.REGULAR;
}

UNIT& CONNECT(int32_t unit) {
  if (unit == UNIT_REPORT) return UNITS.REPORT;
  UNIT& u = UNITS.CONSOLE;
  if (!u.CONNECTED) {
    PREPARE();
    u.FD = STDOUT_FILENO;
    u.CONNECTED = true;
    CLASSIFY(u);
  }
  return u;
}

}  // namespace

void OPENREPORT() {
  ROUTINE routine("OPENREPORT");
  PREPARE();

  bool readonly = false;
  int fd = OPENRETRY(REPORTPATH, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err == EACCES || err == EPERM || err == EROFS) {
      // Refused for writing: one more try for reading only. Should it
      // succeed, the unit is connected and its first record fails.
      fd = OPENRETRY(REPORTPATH, O_RDONLY | O_CLOEXEC, 0);
      if (fd < 0) UNITFAIL(ERR_DENIED, "permission to access file denied", UNIT_REPORT, REPORTPATH);
      readonly = true;
    } else {
      OPENFAIL(err);
    }
  }

  // With a standard descriptor closed at start, the open can hand out 0, 1
  // or 2; the report moves above them so that nothing meant for the
  // console or the error stream can land in it.
  if (fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    if (high < 0) OPENFAIL(err);
    fd = high;
  }

  UNIT& u = UNITS.REPORT;
  u.FD = fd;
  u.CONNECTED = true;
  u.READONLY = readonly;
  CLASSIFY(u);
}

void PUTRECORD(int32_t unit, const char* bytes, size_t length) {
  ROUTINE routine("PUTRECORD");
  UNIT& u = CONNECT(unit);
  const char* name = unit == UNIT_REPORT ? REPORTPATH : CONSOLENAME;
  if (u.READONLY) UNITFAIL(ERR_READONLY, "write to READONLY file", unit, name);

  // The whole record in one call; a short write is continued, and a record
  // that cannot be completed is taken back off a disk file, so the file
  // always ends with the last whole record.
  size_t done = 0;
  while (done < length) {
    const ssize_t n = ::write(u.FD, bytes + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (done > 0 && u.REGULAR) {
        const off_t at = ::lseek(u.FD, 0, SEEK_CUR);
        if (at >= 0) {
          const off_t start = at - static_cast<off_t>(done);
          while (::ftruncate(u.FD, start) != 0 && errno == EINTR) {
          }
        }
      }
      UNITFAIL(ERR_WRITE, "error during write", unit, name);
    }
    done += static_cast<size_t>(n);
  }

  if (u.CUTPENDING) {
    // The first record replaces whatever the file held: its end is set
    // right after it.
    u.CUTPENDING = false;
    const off_t at = ::lseek(u.FD, 0, SEEK_CUR);
    int rc = -1;
    if (at >= 0) {
      do rc = ::ftruncate(u.FD, at);
      while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) UNITFAIL(ERR_WRITE, "error during write", unit, name);
  }
}

void STOPRUN() { STOP(0); }
