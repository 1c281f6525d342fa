#pragma once

// An output file of a command (--report, --csv, --json) or standard output.
// Every path is checked before the work starts: a regular file (or a new
// one) is written to a temporary file beside it and renamed over it when
// whole, and removed on a failure or a signal; a FIFO or a device is
// written directly, and "-" is standard output. Writes are buffered.

#include <memory>
#include <string>
#include <string_view>

#include "velm4/error.h"
#include "velm4/report.h"

namespace velm4::cli {

// What a temporary file's name holds between the file's name and its six
// random characters: ".NAME" TEMPORARY_MARK "XXXXXX".
inline constexpr std::string_view TEMPORARY_MARK = ".velm4-";

class Output {
 public:
  // Checks the path and opens the file (the temporary one for a regular
  // file). option names the option in messages ("--csv"); empty, they
  // name the file by its path alone.
  static Result<std::unique_ptr<Output>> open(const std::string& path, std::string_view option);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  Status write(std::string_view bytes);
  // Flushes, closes and renames the temporary file over the path.
  Status commit();
  // Removes the temporary file, if any (nothing is renamed).
  void discard();
  bool is_stdout() const { return fd_ == 1; }

 private:
  Output() = default;
  Status flush();
  Error fail(int err) const;
  std::string path_, temp_, option_;
  int fd_ = -1;
  int slot_ = -1;  // the temporary file's entry in the signal cleanup list
  std::string buffer_;
};

// A record sink that writes to an output.
class OutputSink final : public RecordSink {
 public:
  explicit OutputSink(Output& out) : out_(out) {}
  Status put(std::string_view record) override { return out_.write(record); }

 private:
  Output& out_;
};

// On SIGINT, SIGTERM and SIGHUP: remove the temporary files still open,
// say so (set_interrupt_note), then die of the signal as before.
void install_cleanup_handlers();

// The line an interrupted command writes on standard error before it dies
// of the signal: "velm4 COMMAND: stopped by SIGTERM" and the note (what is
// left and how to go on), set before the work starts.
void set_interrupt_note(std::string_view command, std::string_view note);
// No line from here on: the command has said how it ended.
void clear_interrupt_note();

}  // namespace velm4::cli
