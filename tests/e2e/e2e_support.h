#pragma once

// Support for the end-to-end suites: they run the real velm4 binary, as a
// separate process, in a scratch directory of their own, and look at what it
// leaves behind (exit status, standard output, standard error, the report).
// POSIX and the standard library only, plus GoogleTest for the checks.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The report's path relative to the working directory of a run, and the
// record counts of a complete run.
inline constexpr const char* REPORTREL = "VODAV/VODAV.OUT";
inline constexpr size_t REPORTRECORDS = 1036;  // header 17, replications 1000, closing 19
inline constexpr size_t HEADERRECORDS = 17;
inline constexpr size_t CONSOLERECORDS = 1000;

// A fresh directory under $TMPDIR (or /tmp), mode 0755 so that an
// unprivileged child can enter it; removed with everything in it when the
// object goes. Not copyable.
class SCRATCHDIR {
 public:
  SCRATCHDIR();
  ~SCRATCHDIR();
  SCRATCHDIR(const SCRATCHDIR&) = delete;
  SCRATCHDIR& operator=(const SCRATCHDIR&) = delete;

  const std::string& PATH() const { return DIRPATH; }
  // PATH() + "/" + rel.
  std::string AT(std::string_view rel) const;

 private:
  std::string DIRPATH;
};

// Where the child's standard output goes.
enum class STDOUTKIND {
  CAPTURE,     // a pipe read by RUNVELM4 into RUNRESULT::OUT (the default)
  FILEPATH,    // RUNOPTIONS::STDOUTPATH, opened O_WRONLY | O_CREAT (no O_TRUNC), 0644,
               // relative to the working directory, before privileges are dropped
  FD,          // RUNOPTIONS::STDOUTFD as it is (for example /dev/full)
  CLOSEDPIPE,  // a pipe whose read end is closed before the child starts
};

struct RUNOPTIONS {
  std::string CWD;  // working directory of the run (required)
  std::vector<std::string> ARGS;  // arguments after the program name (none: the classic run)
  STDOUTKIND STDOUT = STDOUTKIND::CAPTURE;
  std::string STDOUTPATH;  // for STDOUTKIND::FILEPATH
  int STDOUTFD = -1;       // for STDOUTKIND::FD
  // Identity the child drops to after fork (setgroups, setgid, setuid),
  // for example 65534. The binary is then run from a world-readable copy.
  std::optional<uid_t> UID;
  std::optional<gid_t> GID;
  std::optional<uint64_t> FSIZE;  // RLIMIT_FSIZE in bytes, soft and hard
  bool IGNORESIGXFSZ = false;     // otherwise SIGXFSZ has its default action
  std::string BINARY;             // empty: the velm4 under test
  int TIMEOUTSECONDS = 300;       // then the child is killed (status 128 + 9)
};

struct RUNRESULT {
  int STATUS = -1;  // exit status, or 128 + signal number if killed
  std::string OUT;  // standard output, for STDOUTKIND::CAPTURE
  std::string ERR;  // standard error, always captured
};

// Runs the binary with ARGS and the parent's environment, SIGPIPE
// at its default action, and waits for it. A failure to set the child up is
// reported on ERR with status 126 (127 if exec failed).
RUNRESULT RUNVELM4(const RUNOPTIONS& options);

// Whole contents of a file; a missing or unreadable file fails the test and
// gives "".
std::string READFILE(const std::string& path);
// Creates or replaces a file with exactly these bytes (mode 0644 before umask).
void WRITEFILE(const std::string& path, std::string_view bytes);
// mkdir with the given mode (then chmod, so the umask does not narrow it).
void MAKEDIR(const std::string& path, mode_t mode = 0755);
bool EXISTS(const std::string& path);  // lstat succeeds

// Splits output into records on "\r\n", terminators removed. Fails the test
// when the bytes do not end with CR LF or hold a line feed without its
// carriage return.
std::vector<std::string> SPLITRECORDS(std::string_view bytes);

// True when a child of this process can drop to uid/gid 65534 for good and
// then enter dir (a run as that user can start there).
bool CANDROPTONOBODY(const std::string& dir);
inline constexpr uid_t NOBODY = 65534;

// The classic run's report and console as recorded once, byte for byte
// (tests/fixtures), checked independently against the study's known values.
std::string CLASSICREPORT();
std::string CLASSICCONSOLE();
