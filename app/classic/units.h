#pragma once

// The classic program's two output units: unit 2, the report file, and
// unit -1, the console (standard output). Each record goes out whole,
// terminator included, in one write system call the moment it is finished;
// nothing is buffered.
//
// A unit that cannot be opened or written gives an output error whose
// message is the diagnostic "velm4: severe (n): <message>, unit <u>, file
// <name>" and whose status is n (the low byte of 0xC0000000 + n). The
// report is named VODAV/VODAV.OUT (below the working directory), the
// console CONOUT$.

#include <cstdint>
#include <string_view>

#include "velm4/error.h"
#include "velm4/report.h"

namespace velm4::classic {

inline constexpr int32_t UNIT_REPORT = 2;
inline constexpr int32_t UNIT_CONSOLE = -1;

class Units {
 public:
  // Broken-pipe and file-size signals are ignored from here on: a reader
  // that has gone away (SIGPIPE) or a file-size limit (SIGXFSZ) must not
  // kill the process unannounced; the write then fails with EPIPE or EFBIG
  // and is reported like any refused write.
  Units();
  ~Units() { (void)close_all(); }
  Units(const Units&) = delete;
  Units& operator=(const Units&) = delete;

  // OPENREPORT: connects unit 2 to the report file for reading and
  // writing, creating it if missing but not emptying it (the directory is
  // never created), and locks it (flock) for this run: a report that another
  // run holds is refused with error 30 before anything is written. A file
  // that may only be read is connected read-only, and its first record
  // fails; a FIFO is opened for writing only and waits for its reader.
  Status open_report();

  // PUTRECORD: one finished record (content followed by CR LF) to its
  // unit in one system call. The console connects at its first record. A
  // disk file is cut right after its first record, so it ends up holding
  // exactly this run's records; after a failed write it still ends with the
  // last whole record.
  Status put_record(int32_t unit, std::string_view bytes);

  // Closes every connected unit (the console, standard output, too),
  // adding and cutting nothing. A failing close is reported like a failed
  // write of its unit (the first, if both fail), with the trail STOPRUN.
  Status close_all();

 private:
  struct Unit {
    int fd = -1;  // the connected descriptor, -1 before connection
    bool connected = false;
    bool readonly = false;     // the read-write open was refused, reading was allowed
    bool cut_pending = false;  // "cut at first write": set the end after the first record
    bool regular = false;      // a disk file, so a failed record can be cut back
  };
  Unit& connect(int32_t unit);
  Unit report_, console_;
};

// A unit as a record sink.
class UnitSink final : public RecordSink {
 public:
  UnitSink(Units& units, int32_t unit) : units_(units), unit_(unit) {}
  Status put(std::string_view record) override { return units_.put_record(unit_, record); }

 private:
  Units& units_;
  int32_t unit_;
};

}  // namespace velm4::classic
