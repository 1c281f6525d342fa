#pragma once

#include <string_view>

#include "velm4/error.h"

namespace velm4::classic {

// Writes text to standard error at once, unbuffered, retrying short and
// interrupted writes. Failures to write a diagnostic are ignored: there is
// nowhere left to report them.
void write_stderr(std::string_view text);

// The diagnostic of an error that stops the classic run: its lines (the
// arithmetic model's run-time error for a refused root or exponential, the
// unit's message for an output error), then the traceback of the routines
// that were active, innermost first, ending with the program itself.
// Returns the exit status.
int report_failure(const Error& e);

}  // namespace velm4::classic
