#pragma once

#include <cstddef>
#include <cstdint>

// The two output units: unit 2, the report file, and unit -1, the console
// (standard output). Each record goes out whole, terminator included, in one
// write system call the moment it is finished; nothing is buffered.

inline constexpr int32_t UNIT_REPORT = 2;
inline constexpr int32_t UNIT_CONSOLE = -1;

// A unit that cannot be opened or written stops the run: the error stream
// gets "velm4: severe (n): <message>, unit <u>, file <name>" and the
// traceback, every connected unit is closed and the exit status is n (the
// low byte of 0xC0000000 + n). The report is named VODAV/VODAV.OUT (below
// the working directory), the console CONOUT$.

// Connects unit 2 to the report file VODAV/VODAV.OUT for reading and
// writing, creating it if missing but not emptying it (the directory is
// never created); returns only on success. A file that may only be read is
// connected read-only, and its first record fails.
void OPENREPORT();

// Writes one finished record (content followed by CR LF) to its unit in one
// system call. The console unit (standard output) connects at its first
// record. A disk file is cut right after its first record, so it ends up
// holding exactly this run's records; after a failed write it still ends
// with the last whole record.
void PUTRECORD(int32_t unit, const char* bytes, size_t length);

// Closes every connected unit (adding and cutting nothing) and ends the
// process with exit status 0.
[[noreturn]] void STOPRUN();
