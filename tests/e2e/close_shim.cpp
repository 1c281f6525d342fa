// An LD_PRELOAD shim for the end-to-end tests: close() of the descriptor
// named by VELM4_SHIM_FAIL_CLOSE ("report": the one open on a path ending
// in /VODAV/VODAV.OUT; "stdout": descriptor 1) closes it and then reports
// EIO, as a file system that loses a write at close does.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

extern "C" int close(int fd) {
  const char* what = std::getenv("VELM4_SHIM_FAIL_CLOSE");
  bool fail = false;
  if (what != nullptr && std::strcmp(what, "stdout") == 0) {
    fail = fd == 1;
  } else if (what != nullptr && std::strcmp(what, "report") == 0) {
    char link[64];
    char target[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    const char* suffix = "/VODAV/VODAV.OUT";
    const size_t len = std::strlen(suffix);
    fail = n >= static_cast<ssize_t>(len) && std::memcmp(target + n - static_cast<ssize_t>(len), suffix, len) == 0;
  }
  const long rc = ::syscall(SYS_close, fd);
  if (fail) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(rc);
}
