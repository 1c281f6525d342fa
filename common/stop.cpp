/*
 * Writes diagnostics straight to the standard error descriptor and ends the process, running the
 * registered closers in order of registration before _exit.
 */
#include "common/stop.h"

#include <cerrno>
#include <unistd.h>

#include "common/trail.h"

namespace {
struct STOPSTATE {
  static constexpr int CAPACITY = 4;
  void (*CLOSER[CAPACITY])();
  int COUNT;
};
// Static storage starts COUNT at zero, so ONSTOP needs no set-up call.
STOPSTATE STOPS;
}  // namespace

void ERRTEXT(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void ONSTOP(void (*closer)()) {
  if (STOPS.COUNT < STOPSTATE::CAPACITY) STOPS.CLOSER[STOPS.COUNT++] = closer;
}

void STOP(int status) {
  // A closer that itself fails must not recurse into another stop.
  const int count = STOPS.COUNT;
  // With the count cleared, a closer that calls STOP finds nothing to run and exits at once.
  STOPS.COUNT = 0;
  for (int i = 0; i < count; ++i) STOPS.CLOSER[i]();
  ::_exit(status);
}

void FATALSTOP(int status) {
  TRACEBACK();
  STOP(status);
}
