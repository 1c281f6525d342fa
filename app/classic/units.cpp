#include "app/classic/units.h"

#include <fcntl.h>
#include <signal.h>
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

void Units::close_all() {
  // Closing adds no byte and cuts nothing: the files keep exactly the
  // records written. Standard output stays open for the process.
  if (report_.connected) ::close(report_.fd);
  report_ = Unit{};
  console_ = Unit{};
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
  int fd = open_retry(REPORT_PATH, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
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
    if (n <= 0) {
      if (done > 0 && u.regular) {
        const off_t at = ::lseek(u.fd, 0, SEEK_CUR);
        if (at >= 0) {
          const off_t start = at - static_cast<off_t>(done);
          while (::ftruncate(u.fd, start) != 0 && errno == EINTR) {
          }
        }
      }
      return fail(ERR_WRITE, "error during write");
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
