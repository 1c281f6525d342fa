#pragma once

#include <string_view>

// The one way the process ends. STOP runs the closers that the output units
// registered (so every connected unit is closed and keeps exactly the
// records written), then exits with STATUS. Nothing else calls exit.
//
// A fatal stop writes its diagnostic lines with ERRTEXT first, then calls
// FATALSTOP, which adds the traceback of the active routines.

// Exit statuses chosen by this program for its own diagnostics; the output
// unit failures exit with their error number and math errors with 3.
inline constexpr int STATUS_MATH = 3;
inline constexpr int STATUS_BOUNDS = 4;
inline constexpr int STATUS_FILLCOUNT = 5;

// Writes text to standard error at once, unbuffered, retrying short and
// interrupted writes. Failures to write a diagnostic are ignored: there is
// nowhere left to report them.
void ERRTEXT(std::string_view text);

// Registers a function STOP calls before exiting (at most a few; the output
// units need one).
void ONSTOP(void (*closer)());

[[noreturn]] void STOP(int status);
[[noreturn]] void FATALSTOP(int status);  // traceback, then STOP
