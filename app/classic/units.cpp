#include "app/classic/units.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velm4::classic {
namespace {

// The report's fixed path. The program was written for C:\VODAV\VODAV.OUT;
// this POSIX build takes the root of drive C: to be the working directory,
// so the file is VODAV/VODAV.OUT below it, and diagnostics name it as
// opened here. A port to a system with drive letters puts the original
// path back in this one constant (and its separator with it); the folder
// is never created on any system.
constexpr const char* REPORT_PATH = "VODAV/VODAV.OUT";

// The console unit's name in diagnostics.
constexpr const char* CONSOLE_NAME = "CONOUT$";

// The error numbers of the unit failures. The full status is
// 0xC0000000 + n; a POSIX parent sees its low byte, which for every n here
// is n itself.
constexpr int ERR_READONLY = 47;
constexpr int ERR_WRITE = 38;
constexpr int ERR_NOTFOUND = 29;
constexpr int ERR_DENIED = 9;
constexpr int ERR_OPEN = 30;
constexpr int ERR_NODEVICE = 42;
constexpr int ERR_EXISTS = 10;
constexpr int ERR_NAME = 43;
constexpr int exit_status_of(int n) {
  return static_cast<int>((0xC0000000u + static_cast<unsigned>(n)) & 0xFFu);
}

// The one place a unit's diagnostic is spelled: "velm4: severe (n): <body>,
// unit <u>, file <name>", after any lines of its own (prefix).
Error unit_error(int n, std::string_view body, int32_t unit, const char* file, const char* routine,
                 std::string prefix = {}) {
  std::string line = std::move(prefix);
  line += "velm4: severe (" + std::to_string(n) + "): ";
  line += body;
  line += ", unit " + std::to_string(unit) + ", file " + file;
  return Error{ErrorKind::output, std::move(line), {routine}, exit_status_of(n)};
}

Error open_error(int err) {
  auto fail = [](int n, std::string_view body, std::string prefix = {}) {
    return unit_error(n, body, UNIT_REPORT, REPORT_PATH, "OPENREPORT", std::move(prefix));
  };
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return fail(ERR_NOTFOUND, "file not found");
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return fail(ERR_DENIED, "permission to access file denied");
    case EMFILE:
    case ENFILE:
      return fail(ERR_OPEN, "open failure");
    case ENODEV:
    case ENXIO:
      return fail(ERR_NODEVICE, "no such device");
    case EEXIST:
      return fail(ERR_EXISTS, "cannot overwrite existing file");
    case ENAMETOOLONG:
    case ELOOP:
      return fail(ERR_NAME, "file name specification error");
    default:
      // Any other refusal: the system's own words first, then the
      // diagnostic.
      return fail(ERR_OPEN, "open failure", std::string(std::strerror(err)) + "\n");
  }
}

int open_retry(const char* path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

Units::Units() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

Status Units::close_all() {
  // Closing adds no byte and cuts nothing: the files keep exactly the
  // records written. A failing close may mean that written records never
  // reached the file (an NFS or FUSE write error shows there), so it is a
  // failed write; both units are closed either way, the report first.
  Status result;
  struct Closing {
    Unit& unit;
    int32_t number;
    const char* name;
  };
  for (const Closing& c : {Closing{report_, UNIT_REPORT, REPORT_PATH}, Closing{console_, UNIT_CONSOLE, CONSOLE_NAME}}) {
    if (c.unit.connected && ::close(c.unit.fd) != 0 && errno != EINTR && result) {
      result = unit_error(ERR_WRITE, "error during write", c.number, c.name, "STOPRUN");
    }
    c.unit = Unit{};
  }
  return result;
}

Units::Unit& Units::connect(int32_t unit) {
  if (unit == UNIT_REPORT) return report_;
  Unit& u = console_;
  if (!u.connected) {
    u.fd = STDOUT_FILENO;
    u.connected = true;
    struct stat st;
    u.regular = ::fstat(u.fd, &st) == 0 && S_ISREG(st.st_mode);
    u.cut_pending = u.regular;
  }
  return u;
}

Status Units::open_report() {
  bool readonly = false;
  // A FIFO is opened for writing only, so that the run waits for its reader
  // (a read-write open never blocks, and a report nobody reads would vanish
  // in the pipe).
  struct stat before;
  const bool fifo = ::stat(REPORT_PATH, &before) == 0 && S_ISFIFO(before.st_mode);
  int fd = open_retry(REPORT_PATH, (fifo ? O_WRONLY : O_RDWR | O_CREAT) | O_CLOEXEC, 0666);
  if (fd < 0) {
    const int err = errno;
    if (err != EACCES && err != EPERM && err != EROFS) return open_error(err);
    // Refused for writing: one more try for reading only. Should it
    // succeed, the unit is connected and its first record fails.
    fd = open_retry(REPORT_PATH, O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return open_error(EACCES);
    readonly = true;
  }

  // With a standard descriptor closed at start, the open can hand out 0, 1
  // or 2; the report moves above them so that nothing meant for the
  // console or the error stream can land in it.
  if (fd <= STDERR_FILENO) {
    const int high = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int err = errno;
    ::close(fd);
    if (high < 0) return open_error(err);
    fd = high;
  }

  // The report is held exclusively while this run writes it: a second run
  // in the same folder would cut the file under this one. The lock goes
  // with the descriptor, so it ends when the run does, however it ends.
  // Systems without flock support for the file (ENOLCK, EINVAL) run
  // unlocked, as before.
  int rc;
  do rc = ::flock(fd, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return unit_error(ERR_OPEN, "file in use by another run", UNIT_REPORT, REPORT_PATH, "OPENREPORT");
  }

  Unit& u = report_;
  u.fd = fd;
  u.connected = true;
  u.readonly = readonly;
  struct stat st;
  u.regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  u.cut_pending = u.regular;
  return {};
}

Status Units::put_record(int32_t unit, std::string_view bytes) {
  Unit& u = connect(unit);
  const char* name = unit == UNIT_REPORT ? REPORT_PATH : CONSOLE_NAME;
  auto fail = [&](int n, std::string_view body) {
    return unit_error(n, body, unit, name, "PUTRECORD");
  };
  if (u.readonly) return fail(ERR_READONLY, "write to READONLY file");

  // The whole record in one call; a short write is continued, and a record
  // that cannot be completed is taken back off a disk file, so the file
  // always ends with the last whole record.
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(u.fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor (set so by whoever started this run) that
      // is full for now: wait until it takes more. Only a real error stops
      // the run.
      pollfd pfd{u.fd, POLLOUT, 0};
      while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
      }
      continue;
    }
    if (n <= 0) {
      Error e = fail(ERR_WRITE, "error during write");
      if (done > 0 && u.regular) {
        const off_t at = ::lseek(u.fd, 0, SEEK_CUR);
        int rc = -1;
        int err = errno;
        if (at >= 0) {
          const off_t start = at - static_cast<off_t>(done);
          do rc = ::ftruncate(u.fd, start);
          while (rc != 0 && errno == EINTR);
          err = errno;
        }
        if (rc != 0) {
          // The partial record stays: say so before the diagnostic.
          e.message = std::string("velm4: the partial record could not be removed (") + std::strerror(err) +
                      "): the file ends in an incomplete record\n" + e.message;
        }
      }
      return e;
    }
    done += static_cast<size_t>(n);
  }

  if (u.cut_pending) {
    // The first record replaces whatever the file held: its end is set
    // right after it.
    u.cut_pending = false;
    const off_t at = ::lseek(u.fd, 0, SEEK_CUR);
    int rc = -1;
    if (at >= 0) {
      do rc = ::ftruncate(u.fd, at);
      while (rc != 0 && errno == EINTR);
    }
    if (rc != 0) return fail(ERR_WRITE, "error during write");
  }
  return {};
}

}  // namespace velm4::classic
