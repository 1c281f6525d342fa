#pragma once

// Support for the end-to-end suites: they run the real velm4 binary, as a
// separate process, in a scratch directory of their own, and look at what it
// leaves behind (exit status, standard output, standard error, the report).
// POSIX and the standard library only, plus GoogleTest for the checks.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report's path relative to the working directory of a run, and the
// record counts of a complete run.
inline constexpr const char* REPORT_REL = "VODAV/VODAV.OUT";
inline constexpr size_t REPORT_RECORDS = 1036;  // header 17, replications 1000, closing 19
inline constexpr size_t HEADER_RECORDS = 17;
inline constexpr size_t CONSOLE_RECORDS = 1000;

// A fresh directory under $TMPDIR (or /tmp), mode 0755 so that an
// unprivileged child can enter it; removed with everything in it when the
// object goes. Not copyable.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return dir_path_; }
  // path() + "/" + rel.
  std::string at(std::string_view rel) const;

 private:
  std::string dir_path_;
};

// Where the child's standard output goes.
enum class StdoutKind {
  capture,     // a pipe read by run_velm4 into RunResult::out (the default)
  file_path,    // RunOptions::stdout_path, opened O_WRONLY | O_CREAT (no O_TRUNC), 0644,
               // relative to the working directory, before privileges are dropped
  fd,          // RunOptions::stdout_fd as it is (for example /dev/full)
  closed_pipe,  // a pipe whose read end is closed before the child starts
  slow_nonblocking_pipe,  // captured, through a pipe of 4 KiB that the child sees
                          // O_NONBLOCK and that is read slowly (256 bytes a millisecond)
};

// A system call made to fail with err in the run (a seccomp filter
// installed just before exec; x86-64 only): every call of nr whose
// argument arg (its low 32 bits) compares with value as op says.
struct SyscallFault {
  enum class Op { any, equal, greater };
  long nr;
  Op op = Op::any;
  int arg = 0;
  uint32_t value = 0;
  int err = 5;  // EIO
};

struct RunOptions {
  std::string cwd;  // working directory of the run (required)
  std::vector<std::string> args;  // arguments after the program name (none: the classic run)
  StdoutKind stdout_kind = StdoutKind::capture;
  std::string stdout_path;  // for StdoutKind::file_path
  int stdout_fd = -1;       // for StdoutKind::fd
  // Identity the child drops to after fork (setgroups, setgid, setuid),
  // for example 65534. The binary is then run from a world-readable copy.
  std::optional<uid_t> uid;
  std::optional<gid_t> gid;
  std::optional<uint64_t> fsize;  // RLIMIT_FSIZE in bytes, soft and hard
  std::optional<uint64_t> address_space;  // RLIMIT_AS in bytes: allocations past it fail
  bool ignore_sigxfsz = false;     // otherwise SIGXFSZ has its default action
  std::string binary;             // empty: the velm4 under test
  int timeout_seconds = 300;       // then the child is killed (status 128 + 9)
  int cpus = 0;                   // > 0: the run may use only the first cpus CPUs of the mask
  std::vector<SyscallFault> faults;
  std::vector<std::string> env;   // NAME=value entries added to the parent's environment
  std::string stdin_path;         // the child's standard input (empty: the parent's)
  bool stdin_closed = false;      // no standard input at all (descriptor 0 closed)
  bool stderr_terminal = false;   // standard error a pseudo-terminal (raw: no newline translation), still captured
  int signal = 0;                 // sent once, signal_after_ms after the start
  int signal_after_ms = 0;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal number if killed
  std::string out;  // standard output, for StdoutKind::capture
  std::string err;  // standard error, always captured
};

// Runs the binary with args and the parent's environment, SIGPIPE
// at its default action, and waits for it. A failure to set the child up is
// reported on err with status 126 (127 if exec failed).
RunResult run_velm4(const RunOptions& options);

// What tools/check-json says of these files against the schema of kind
// (test, study: a document a file; grid: a design a line), docs/schema:
// "" when they hold. run_velm4 checks every document a run writes so.
std::string schema_problems(const std::string& kind, const std::vector<std::string>& paths);

// run_velm4 in dir with these arguments (and environment entries).
RunResult run_in(const ScratchDir& dir, std::vector<std::string> args, std::vector<std::string> env = {});

// Whole contents of a file; a missing or unreadable file fails the test and
// gives "".
std::string read_file(const std::string& path);
// Creates or replaces a file with exactly these bytes (mode 0644 before umask).
void write_file(const std::string& path, std::string_view bytes);
// mkdir with the given mode (then chmod, so the umask does not narrow it).
void make_dir(const std::string& path, mode_t mode = 0755);
bool exists(const std::string& path);  // lstat succeeds

// Splits output into records on "\r\n", terminators removed. Fails the test
// when the bytes do not end with CR LF or hold a line feed without its
// carriage return.
std::vector<std::string> split_records(std::string_view bytes);

// True when a child of this process can drop to uid/gid 65534 for good and
// then enter dir (a run as that user can start there).
bool can_drop_to_nobody(const std::string& dir);

// The CPUs this process may run on (its affinity mask).
int available_cpus();

// Whether syscall faults can be injected here (seccomp filters, x86-64).
bool can_inject_faults();
inline constexpr uid_t NOBODY = 65534;

// The classic run's report and console as recorded once, byte for byte
// (tests/fixtures), checked independently against the study's known values.
std::string classic_report();
std::string classic_console();

// Everything below a directory: relative path -> mode, owner and content
// (or link target), symbolic links not followed.
std::map<std::string, std::string> snapshot(const std::string& root);
