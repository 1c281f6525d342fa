/*
 * Turns the error that stopped a run into one text, diagnostic first and traceback after, and
 * sends it straight to descriptor 2, leaving the caller the exit status.
 */
#include "app/classic/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velm4::classic {

void write_stderr(std::string_view text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 ends the loop too, since retrying without progress could spin forever.
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int report_failure(const Error& e) {
  std::string text;
  switch (e.kind) {
    case ErrorKind::sqrt_domain:
      text = "\nrun-time error M6201: MATH\n- sqrt: DOMAIN error\n";
      break;
    case ErrorKind::exp_domain:
      text = "\nrun-time error M6201: MATH\n- exp: DOMAIN error\n";
      break;
    case ErrorKind::exp_overflow:
      text = "\nrun-time error M6203: MATH\n- exp: OVERFLOW error\n";
      break;
    default:
      text = e.message + "\n";
      break;
  }
  text += "Traceback of active routines, innermost first:\n";
  // The trail is already innermost first, so a trail of PUTRECORD alone prints PUTRECORD, then
  // VELM4.
  for (const std::string& routine : e.trail) text += "  " + routine + "\n";
  text += "  VELM4\n";
  write_stderr(text);
  return exit_status(e);
}

}  // namespace velm4::classic
