/*
 * Runs the program under test as a child process under chosen conditions and collects its exit
 * status and both output streams. A run goes through run_velm4, which lists the JSON files in the
 * working folder, lets run_child fork, set up, exec and drain the child, then lists them again and
 * hands new or changed documents to the schema checker. The checker is itself started through
 * run_child, so its run is not checked in turn. Scratch directories, file helpers and tree
 * snapshots serve the tests and these steps alike; their failures are mostly reported as
 * GoogleTest failures, not as return values.
 */
#include "tests/e2e/e2e_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <cstddef>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

// The child adds its entries here after the fork, so the parent's own environment stays as it was.
extern char** environ;

#ifndef VELM4_BINARY
#error "VELM4_BINARY must name the velm4 executable under test"
#endif

namespace {

std::string errnotext(int err) { return std::string(std::strerror(err)); }

// Removes a tree without following symbolic links. Directories are opened
// up first, so that a test that took away their permission bits does not
// leave the tree behind.
void removetree(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlink(path.c_str());
    return;
  }
  ::chmod(path.c_str(), 0700);
  if (DIR* dir = ::opendir(path.c_str())) {
    // The names are collected and the directory closed before recursing, so one descriptor is open
    // at a time however deep the tree is, and no entry vanishes while readdir walks.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) removetree(path + "/" + name);
  }
  ::rmdir(path.c_str());
}

// Continues after short writes and interrupted calls; on false, errno is that of the failed write.
// Zero bytes succeed without a call.
bool writeall(int fd, const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// Between fork and exec only plain system calls: report a failed setup
// step with its errno and leave.
[[noreturn]] void childfail(const char* what, int status) {
  // Saved first, because the writes below may change errno.
  const int err = errno;
  const char* text = std::strerror(err);
  writeall(STDERR_FILENO, "e2e child: ", 11);
  writeall(STDERR_FILENO, what, std::strlen(what));
  writeall(STDERR_FILENO, ": ", 2);
  writeall(STDERR_FILENO, text, std::strlen(text));
  writeall(STDERR_FILENO, "\n", 1);
  ::_exit(status);
}

// An unprivileged child may not reach the build tree: it runs a copy of
// the binary in a world-readable directory, made once per process.
const std::string& publiccopy(const std::string& binary) {
  // The static owner keeps the copy until the test process exits, when its destructor removes it.
  // Forked children leave by exec or _exit, so they do not run that destructor and delete the
  // directory early.
  static std::unique_ptr<ScratchDir> dir;
  static std::string copy;
  if (!dir) {
    dir = std::make_unique<ScratchDir>();
    copy = dir->at("velm4");
    write_file(copy, read_file(binary));
    ::chmod(copy.c_str(), 0755);
  }
  return copy;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/velm4-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, NUL-terminated buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  // On failure dir_path_ stays empty, which tells the destructor that there is nothing to remove.
  if (::mkdtemp(buf.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << pattern << ": " << errnotext(errno);
    return;
  }
  dir_path_ = buf.data();
  // mkdtemp creates the directory with mode 0700, which would shut out a child running under
  // another uid.
  if (::chmod(dir_path_.c_str(), 0755) != 0) ADD_FAILURE() << "chmod " << dir_path_ << ": " << errnotext(errno);
}

ScratchDir::~ScratchDir() {
  if (!dir_path_.empty()) removetree(dir_path_);
}

std::string ScratchDir::at(std::string_view rel) const { return dir_path_ + "/" + std::string(rel); }

namespace {

// The seccomp filter of RunOptions::faults: for each fault, the call number,
// then the argument test, then the error; every other call is allowed.
bool install_faults(const std::vector<SyscallFault>& faults) {
#if defined(__x86_64__)
  // Faults are tested in the order given, and the first one that matches decides. The program has
  // 4 fixed instructions plus 3 for an unconditional fault or 5 for one with an argument test, so
  // a single unconditional fault makes 7.
  std::vector<sock_filter> code;
  code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
  // Call numbers differ between architectures, so a call made under another one is allowed
  // untested. Jump offsets count instructions to skip: a match skips the return that follows.
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  for (const SyscallFault& f : faults) {
    const __u32 ret = SECCOMP_RET_ERRNO | static_cast<__u32>(f.err);
    // The call number is loaded again for each fault, since an argument test before it leaves the
    // argument in the accumulator.
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
    if (f.op == SyscallFault::Op::any) {
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(f.nr), 0, 1));
      code.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
      continue;
    }
    // Another call number skips the load, the comparison and the return, 3 instructions, and lands
    // on the next fault. Adding an instruction to this group means changing the offset.
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(f.nr), 0, 3));
    // Filters load 32 bits at a time, and on little-endian x86-64 the low half of an argument
    // comes first. The arguments start at offset 16, so argument 1 is read at 16 + 8 = 24.
    const __u32 low = static_cast<__u32>(offsetof(seccomp_data, args) + sizeof(__u64) * static_cast<size_t>(f.arg));
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, low));
    // BPF_JGT compares unsigned and strictly: with value 4096, an argument of 4096 passes and 4097
    // fails.
    const __u16 jump = f.op == SyscallFault::Op::equal ? BPF_JEQ : BPF_JGT;
    code.push_back(BPF_JUMP(BPF_JMP | jump | BPF_K, f.value, 0, 1));
    code.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog prog{static_cast<unsigned short>(code.size()), code.data()};
  // Without privileges the kernel accepts a filter only after no_new_privs is set, so the order
  // matters. Both settings survive exec and cannot be undone.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
#else
  (void)faults;
  return false;
#endif
}

}  // namespace

int available_cpus() {
  cpu_set_t mask;
  // When the mask cannot be read the answer is 1, so callers get a usable thread count.
  return ::sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 1;
}

bool can_inject_faults() {
#if defined(__x86_64__)
  const pid_t pid = ::fork();
  // The filter cannot be removed again, so it is tried in a throwaway child. getppid normally
  // cannot fail, so a negative result shows that the fault took effect.
  if (pid == 0) ::_exit(install_faults({SyscallFault{__NR_getppid}}) && ::getppid() < 0 ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
#else
  return false;
#endif
}

namespace {

RunResult run_child(const RunOptions& options) {
  // The status stays -1 when the parent fails before or at the fork; a child that fails its setup
  // gives 126 or 127 instead.
  RunResult result;
  std::string binary = options.binary.empty() ? std::string(VELM4_BINARY) : options.binary;
  if (options.uid.has_value() || options.gid.has_value()) binary = publiccopy(binary);

  // Everything the child needs is prepared here, before the fork.
  std::vector<std::string> args = options.args;
  // argv points into binary and args, so neither may be changed or go out of scope before the
  // fork.
  std::vector<char*> argv;
  argv.push_back(binary.data());
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* cwd = options.cwd.c_str();
  const char* outpath = options.stdout_path.c_str();

  // Index 0 is the parent's read end, index 1 the child's write end. All are close-on-exec: the
  // program keeps only the copies dup2 makes, which do not inherit the flag. In outpipe, -1 means
  // no descriptor.
  int errpipe[2];
  int outpipe[2] = {-1, -1};
  if (options.stderr_terminal) {
    struct termios raw {};
    ::cfmakeraw(&raw);
    if (::openpty(&errpipe[0], &errpipe[1], nullptr, &raw, nullptr) != 0) {
      ADD_FAILURE() << "openpty: " << errnotext(errno);
      return result;
    }
    ::fcntl(errpipe[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(errpipe[1], F_SETFD, FD_CLOEXEC);
  } else if (::pipe2(errpipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errnotext(errno);
    return result;
  }
  const bool slow = options.stdout_kind == StdoutKind::slow_nonblocking_pipe;
  const bool outcapture = options.stdout_kind == StdoutKind::capture || slow;
  if (outcapture || options.stdout_kind == StdoutKind::closed_pipe) {
    if (::pipe2(outpipe, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << errnotext(errno);
      ::close(errpipe[0]);
      ::close(errpipe[1]);
      return result;
    }
    if (slow && ::fcntl(outpipe[1], F_SETPIPE_SZ, 4096) < 0) {
      ADD_FAILURE() << "F_SETPIPE_SZ: " << errnotext(errno);
    }
    if (!outcapture) {
      // The reader is gone before the first byte is written.
      ::close(outpipe[0]);
      outpipe[0] = -1;
    }
  }

  const pid_t pid = ::fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << errnotext(errno);
    for (int fd : {errpipe[0], errpipe[1], outpipe[0], outpipe[1]})
      if (fd >= 0) ::close(fd);
    return result;
  }

  if (pid == 0) {
    // Standard error is connected first, so that childfail can report later steps to the parent.
    // If this step fails there is nowhere to report, hence the bare exit.
    if (::dup2(errpipe[1], STDERR_FILENO) < 0) ::_exit(126);

    // Ignored signals and the signal mask survive exec, so whatever the test runner set would
    // otherwise carry over into the program.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, nullptr);
    struct sigaction xfsz = dfl;
    xfsz.sa_handler = options.ignore_sigxfsz ? SIG_IGN : SIG_DFL;
    ::sigaction(SIGXFSZ, &xfsz, nullptr);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Comes before the files are opened, so relative stdout_path and stdin_path are resolved in
    // cwd.
    if (::chdir(cwd) != 0) childfail("chdir", 126);

    switch (options.stdout_kind) {
      case StdoutKind::capture:
      case StdoutKind::closed_pipe:
        if (::dup2(outpipe[1], STDOUT_FILENO) < 0) childfail("dup2 stdout", 126);
        break;
      case StdoutKind::slow_nonblocking_pipe:
        if (::dup2(outpipe[1], STDOUT_FILENO) < 0) childfail("dup2 stdout", 126);
        // O_NONBLOCK belongs to the write end only; the parent's reads from the other end are
        // unaffected.
        if (::fcntl(STDOUT_FILENO, F_SETFL, O_WRONLY | O_NONBLOCK) < 0) childfail("O_NONBLOCK", 126);
        break;
      case StdoutKind::file_path: {
        const int fd = ::open(outpath, O_WRONLY | O_CREAT, 0644);
        if (fd < 0) childfail("open stdout file", 126);
        // open returns descriptor 1 itself if the parent had it closed; closing fd would then
        // close standard output.
        if (fd != STDOUT_FILENO) {
          if (::dup2(fd, STDOUT_FILENO) < 0) childfail("dup2 stdout", 126);
          ::close(fd);
        }
        break;
      }
      case StdoutKind::fd:
        // dup2 onto the same descriptor does nothing and would leave a close-on-exec flag set, so
        // the flag is cleared by hand.
        if (options.stdout_fd == STDOUT_FILENO) {
          ::fcntl(STDOUT_FILENO, F_SETFD, 0);
        } else if (::dup2(options.stdout_fd, STDOUT_FILENO) < 0) {
          childfail("dup2 stdout", 126);
        }
        break;
    }

    if (options.fsize.has_value()) {
      struct rlimit limit {};
      // With the hard limit equal to the soft one, an unprivileged program cannot raise it again.
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.fsize);
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) childfail("setrlimit RLIMIT_FSIZE", 126);
    }
    if (options.address_space.has_value()) {
      struct rlimit limit {};
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(*options.address_space);
      if (::setrlimit(RLIMIT_AS, &limit) != 0) childfail("setrlimit RLIMIT_AS", 126);
    }
    // Groups go before the uid, because after setuid the process may no longer have the right to
    // change them. setgroups also replaces the supplementary groups inherited from the parent.
    if (options.gid.has_value()) {
      const gid_t gid = *options.gid;
      if (::setgroups(1, &gid) != 0) childfail("setgroups", 126);
      if (::setgid(gid) != 0) childfail("setgid", 126);
    }
    if (options.uid.has_value() && ::setuid(*options.uid) != 0) childfail("setuid", 126);

    if (options.stdin_closed) ::close(STDIN_FILENO);
    if (!options.stdin_path.empty()) {
      // Opened after the identity change, so the file must be readable by the new user.
      const int in = ::open(options.stdin_path.c_str(), O_RDONLY);
      if (in < 0 || ::dup2(in, STDIN_FILENO) < 0) childfail("stdin", 126);
      ::close(in);
    }
    if (options.cpus > 0) {
      cpu_set_t mask, first;
      CPU_ZERO(&first);
      if (::sched_getaffinity(0, sizeof mask, &mask) != 0) childfail("sched_getaffinity", 126);
      // Keeps the lowest CPUs of the inherited mask: with CPUs 2, 3 and 6 allowed and cpus = 2,
      // the run gets 2 and 3. If fewer are allowed, it gets all of those.
      for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < options.cpus; ++cpu) {
        if (CPU_ISSET(size_t(cpu), &mask)) {
          CPU_SET(size_t(cpu), &first);
          ++kept;
        }
      }
      if (::sched_setaffinity(0, sizeof first, &first) != 0) childfail("sched_setaffinity", 126);
    }
    // Installed after the other setup steps, because the filter also applies to the child's own
    // calls: a fault on dup2 or open would otherwise break the setup. The exec below is already
    // subject to it.
    if (!options.faults.empty() && !install_faults(options.faults)) childfail("seccomp", 126);
    // putenv keeps the pointer, not a copy; the strings live in options until exec replaces the
    // process. An entry replaces an inherited variable of the same name.
    for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
    ::execve(argv[0], argv.data(), environ);
    // Reached only when execve has failed.
    childfail("exec", 127);
  }

  ::close(errpipe[1]);
  // The parent must give up its write ends, or its reads would never see end of file.
  if (outpipe[1] >= 0) ::close(outpipe[1]);

  // Both streams are drained together, so that neither pipe can fill up
  // and stall the child.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool killed = false;
  // Without a signal to send it counts as sent, so only the deadline limits the waits.
  bool signalled = options.signal == 0;
  const auto signal_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.signal_after_ms);
  // poll skips negative descriptors, so -1 serves both for an uncaptured output and for a stream
  // that has ended.
  struct pollfd fds[2] = {{errpipe[0], POLLIN, 0}, {outpipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.err, &result.out};
  // Ends when both streams are at their end, not when the child exits: a descendant that still
  // holds a write end keeps the loop going.
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const auto now = std::chrono::steady_clock::now();
    if (!signalled && now >= signal_at) {
      ::kill(pid, options.signal);
      signalled = true;
    }
    // Waits for whichever comes next. With signal_after_ms = 200 and a timeout of 300 s, the first
    // wait lasts at most 200 ms, and once the signal is sent the waits run to the deadline.
    const auto until = signalled ? deadline : std::min(deadline, signal_at);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
    const int wait = killed ? -1 : static_cast<int>(std::max<int64_t>(0, left.count()));
    const int ready = ::poll(fds, 2, wait);
    if (ready < 0 && errno == EINTR) continue;
    // A wait that ran out with the signal unsent goes round again, so that the check at the top
    // can send it.
    if (ready == 0 && !signalled) continue;
    // After the kill the loop keeps draining, without a time limit, so output written before it is
    // still returned.
    if (ready == 0 && !killed) {
      ::kill(pid, SIGKILL);
      killed = true;
      ADD_FAILURE() << "velm4 ran longer than " << options.timeout_seconds << " s and was killed";
      continue;
    }
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, including a hang-up without data.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[65536];
      const size_t want = slow && i == 1 ? 256 : sizeof buf;
      if (slow && i == 1) ::usleep(1000);
      const ssize_t n = ::read(fds[i].fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      // An error ends the stream as end of file does: a pseudo-terminal's master reports EIO, not
      // 0, once the other side is closed.
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(n));
      }
    }
  }

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      ADD_FAILURE() << "waitpid: " << errnotext(errno);
      return result;
    }
  }
  // An exit status of 3 stays 3; death by SIGKILL gives 128 + 9 = 137.
  if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  return result;
}

// Every JSON document a run of velm4 writes is checked against its schema
// (docs/schema, by tools/check-json), whatever the test looks at: the
// regular *.json files under the run's folder that are new or replaced when
// it ends (velm4 renames each into place whole; a file it keeps, or one the
// test wrote, is as it was), and standard output with --json -. Which
// schema is the command's; a grid file a study took is checked as a grid
// file.
struct Seen {
  // A file renamed into place normally brings a new inode, so a replacement shows even when size
  // and time agree.
  ino_t inode;
  timespec mtime;
  off_t size;
};
using Listing = std::map<std::string, Seen>;

// Starting at depth 0, files up to three folders down are found: a/b/c/x.json is listed,
// a/b/c/d/x.json is not. An unreadable folder adds nothing.
void list_json(const std::string& dir, int depth, Listing& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(d);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    struct stat st;
    // lstat keeps symbolic links out: they are neither listed nor followed.
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) && depth < 3) list_json(path, depth + 1, out);
    if (S_ISREG(st.st_mode) && name[0] != '.' && name.ends_with(".json")) out[path] = {st.st_ino, st.st_mtim, st.st_size};
  }
}

bool same(const Seen& a, const Seen& b) {
  return a.inode == b.inode && a.size == b.size && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The command of a run of the velm4 under test (directly or under mpirun):
// "test", "study" or "" (another program, the classic run).
std::string command_of(const RunOptions& options) {
  // With another program the command is looked for just after the velm4 path: mpirun with "-n",
  // "2", the velm4 path, "test" gives "test". Options placed before the command give "".
  auto from = options.args.begin();
  if (!options.binary.empty() && options.binary != VELM4_BINARY) {
    from = std::find(options.args.begin(), options.args.end(), std::string(VELM4_BINARY));
    if (from == options.args.end()) return "";
    ++from;
  }
  if (from == options.args.end() || (*from != "test" && *from != "study")) return "";
  return *from;
}

std::string joined(const std::vector<std::string>& args) {
  std::string s;
  for (const std::string& a : args) s += (s.empty() ? "" : " ") + a;
  return s;
}

}  // namespace

std::string schema_problems(const std::string& kind, const std::vector<std::string>& paths) {
#ifdef VELM4_CHECK_JSON
  RunOptions check;
  // The checker runs in the root folder, so the paths passed in should be absolute.
  check.cwd = "/";
  check.binary = VELM4_CHECK_JSON;
  check.args = {kind};
  check.args.insert(check.args.end(), paths.begin(), paths.end());
  const RunResult r = run_child(check);
  // Output alone counts as a problem, even with status 0; text on standard error alone does not.
  if (r.status == 0 && r.out.empty()) return "";
  return r.out + r.err + (r.status == 0 ? "" : "(tools/check-json: status " + std::to_string(r.status) + ")\n");
#else
  (void)kind;
  (void)paths;
  return "";
#endif
}

RunResult run_velm4(const RunOptions& options) {
  const std::string command = command_of(options);
  Listing before;
  if (!command.empty()) list_json(options.cwd, 0, before);
  RunResult result = run_child(options);
#ifdef VELM4_CHECK_JSON
  if (command.empty()) return result;
  std::vector<std::pair<std::string, std::string>> documents;  // (what, text)
  Listing after;
  list_json(options.cwd, 0, after);
  // Spelled as list_json spells its paths, so that the file holding redirected standard output can
  // be recognised and left out.
  const std::string redirected =
      options.stdout_kind == StdoutKind::file_path ? options.cwd + "/" + options.stdout_path : std::string();
  for (const auto& [path, seen] : after) {
    const auto it = before.find(path);
    if (path == redirected || (it != before.end() && same(it->second, seen))) continue;
    documents.emplace_back(path, read_file(path));
  }
  const auto& a = options.args;
  for (size_t i = 0; i < a.size(); ++i) {
    // Standard output is checked only after a successful run and only when captured, whereas files
    // are checked whatever the status.
    if (result.status == 0 && ((a[i] == "--json" && i + 1 < a.size() && a[i + 1] == "-") || a[i] == "--json=-") &&
        (options.stdout_kind == StdoutKind::capture || options.stdout_kind == StdoutKind::slow_nonblocking_pipe)) {
      documents.emplace_back("standard output", result.out);
    }
  }
  std::string grid;
  for (size_t i = 0; i + 1 < a.size(); ++i) {
    // The last --grid wins, and a relative path is taken from the run's folder, since the checker
    // works elsewhere.
    if (a[i] == "--grid" && result.status == 0) grid = a[i + 1].starts_with("/") ? a[i + 1] : options.cwd + "/" + a[i + 1];
  }
  if (documents.empty() && grid.empty()) return result;
  // The checker reads numbered copies, because standard output has no file of its own. names maps
  // each copy back to its source for the failure message.
  ScratchDir copies;
  std::vector<std::string> paths;
  std::string names;
  for (size_t i = 0; i < documents.size(); ++i) {
    paths.push_back(copies.at(std::to_string(i) + ".json"));
    write_file(paths.back(), documents[i].second);
    names += "\n  " + paths.back() + ": " + documents[i].first;
  }
  if (!paths.empty()) {
    const std::string bad = schema_problems(command, paths);
    // An expectation, not an assertion, so the caller still gets the result.
    EXPECT_EQ(bad, "") << "velm4 " << joined(a) << " wrote documents its schema does not hold:" << names;
  }
  if (!grid.empty() && exists(grid)) {
    const std::string bad = schema_problems("grid", {grid});
    EXPECT_EQ(bad, "") << "velm4 " << joined(a) << " took a grid file its schema does not hold";
  }
#endif
  return result;
}

RunResult run_in(const ScratchDir& dir, std::vector<std::string> args, std::vector<std::string> env) {
  RunOptions options;
  options.cwd = dir.path();
  options.args = std::move(args);
  options.env = std::move(env);
  return run_velm4(options);
}

std::string read_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    ADD_FAILURE() << "open " << path << ": " << errnotext(errno);
    return {};
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read that fails part-way fails the test and returns the bytes read so far.
    if (n < 0) ADD_FAILURE() << "read " << path << ": " << errnotext(errno);
    if (n <= 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void write_file(const std::string& path, std::string_view bytes) {
  // An existing file is emptied in place and keeps its inode and mode; 0644 applies only to a new
  // one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    ADD_FAILURE() << "create " << path << ": " << errnotext(errno);
    return;
  }
  if (!writeall(fd, bytes.data(), bytes.size())) ADD_FAILURE() << "write " << path << ": " << errnotext(errno);
  ::close(fd);
}

void make_dir(const std::string& path, mode_t mode) {
  // A directory that already exists is a failure too.
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0)
    ADD_FAILURE() << "mkdir " << path << ": " << errnotext(errno);
}

bool exists(const std::string& path) {
  struct stat st;
  // A dangling symbolic link counts as existing, since the link is not followed.
  return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> split_records(std::string_view bytes) {
  std::vector<std::string> records;
  size_t start = 0;
  // "a\r\nb\r\n" gives "a" and "b", and empty input gives no records. A trailing fragment fails
  // the test and is not returned.
  while (start < bytes.size()) {
    const size_t lf = bytes.find('\n', start);
    if (lf == std::string_view::npos) {
      ADD_FAILURE() << "output ends in a fragment without CR LF after record " << records.size() << ": \""
                    << bytes.substr(start) << "\"";
      break;
    }
    // The first test keeps the second from looking at a byte before the record, which at position
    // 0 would be outside the view.
    if (lf == start || bytes[lf - 1] != '\r') {
      ADD_FAILURE() << "record " << records.size() + 1 << " ends in a line feed without carriage return: \""
                    << bytes.substr(start, lf - start) << "\"";
      records.emplace_back(bytes.substr(start, lf - start));
    } else {
      // Leaves out the carriage return: for "ab\r\n" the line feed is at 3, so the length is 3 - 1
      // - 0 = 2. A bare "\r\n" gives an empty record.
      records.emplace_back(bytes.substr(start, lf - 1 - start));
    }
    start = lf + 1;
  }
  return records;
}

bool can_drop_to_nobody(const std::string& dir) {
  // Dropping privileges cannot be undone, so a child tries it and the test process keeps its
  // identity.
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const gid_t gid = NOBODY;
    if (::setgroups(1, &gid) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(1);
    // Having dropped, the identity must stick and the directory be reachable.
    if (::setuid(0) == 0 || ::chdir(dir.c_str()) != 0) ::_exit(1);
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

#ifndef VELM4_FIXTURES
#error "VELM4_FIXTURES must name the folder of the recorded outputs"
#endif
std::string classic_report() { return read_file(VELM4_FIXTURES "/classic_report.out"); }
std::string classic_console() { return read_file(VELM4_FIXTURES "/classic_console.out"); }

// Everything below a directory: path -> mode, owner and content (or link
// target), symbolic links not followed (one of them loops).
namespace {
// Returns nothing because ASSERT_EQ needs a void function; if lstat fails, the rest of that
// directory is missing from the tree. Keys start with a slash: under root /tmp/x, the file
// /tmp/x/a/b becomes "/a/b".
void snapshot_into(const std::filesystem::path& root, const std::filesystem::path& dir, std::map<std::string, std::string>& tree) {
  for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator(dir)) {
    struct stat st;
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    // The mode is written in decimal with the file type bits: a regular file of mode 0644 owned by
    // uid 0 starts with "33188 0 ".
    std::string what = std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + " ";
    if (S_ISLNK(st.st_mode)) what += "-> " + std::filesystem::read_symlink(entry.path()).string();
    else if (S_ISREG(st.st_mode)) what += read_file(entry.path());
    // Relative name by hand: std::filesystem::relative would resolve the looping link.
    tree[entry.path().string().substr(root.string().size())] = what;
    // The mode comes from lstat, so a link to a directory is recorded but not entered, and loops
    // cannot trap the walk.
    if (S_ISDIR(st.st_mode)) snapshot_into(root, entry.path(), tree);
  }
}
}  // namespace

// Times and inodes are not recorded, so a file rewritten with the same content, or created and
// removed again, leaves two snapshots equal.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> tree;
  snapshot_into(root, root, tree);
  return tree;
}

