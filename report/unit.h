#pragma once

#include <cstddef>
#include <cstdint>

// The two output units: unit 2, the report file, and unit -1, the console
// (standard output). Each record goes out whole, terminator included, in one
// write system call the moment it is finished; nothing is buffered.

inline constexpr int32_t UNIT_REPORT = 2;
inline constexpr int32_t UNIT_CONSOLE = -1;

// Connects unit 2 to the report file; returns only on success.
void OPENREPORT();

// Writes one finished record (content followed by CR LF) to its unit.
void PUTRECORD(int32_t unit, const char* bytes, size_t length);

// Closes every connected unit and ends the process with exit status 0.
[[noreturn]] void STOPRUN();
