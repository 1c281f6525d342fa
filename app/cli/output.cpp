#include "app/cli/output.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

namespace velm4::cli {
namespace {

// The temporary files a signal must remove: fixed storage, written before
// the handlers can see an entry and read by them with async-signal-safe
// calls only.
constexpr int CLEANUP_SLOTS = 8;
char cleanup_path[CLEANUP_SLOTS][PATH_MAX];
volatile sig_atomic_t cleanup_used[CLEANUP_SLOTS];

int take_slot(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < CLEANUP_SLOTS; ++i) {
    if (!cleanup_used[i]) {
      std::memcpy(cleanup_path[i], path.c_str(), path.size() + 1);
      // The path is whole before a handler can see the entry: the compiler
      // may not move the copy past the flag (the handler runs on this thread).
      std::atomic_signal_fence(std::memory_order_release);
      cleanup_used[i] = 1;
      return i;
    }
  }
  return -1;
}

void release_slot(int slot) {
  if (slot >= 0) cleanup_used[slot] = 0;
  // Nothing written to the entry later (by a new take) comes before this.
  std::atomic_signal_fence(std::memory_order_release);
}

// The line a handler writes: head, the signal's name, tail (set_interrupt_note).
char interrupt_head[256];
char interrupt_tail[PATH_MAX + 512];
volatile sig_atomic_t interrupt_noted = 0;

void say(const char* text) {
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(STDERR_FILENO, text, left);
    if (n <= 0) return;
    text += n;
    left -= size_t(n);
  }
}

void on_signal(int sig) {
  for (int i = 0; i < CLEANUP_SLOTS; ++i) {
    if (cleanup_used[i]) {
      std::atomic_signal_fence(std::memory_order_acquire);
      ::unlink(cleanup_path[i]);
    }
  }
  if (interrupt_noted) {
    std::atomic_signal_fence(std::memory_order_acquire);
    say(interrupt_head);
    say(sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP");
    say(interrupt_tail);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

constexpr size_t FLUSH_AT = 1 << 16;

// A file as messages name it: by the option that gave it and its path
// ("--csv s.csv"), or by its path alone (a grid's files, which no option
// names).
std::string named(const std::string& option, const std::string& path) {
  return option.empty() ? path : option + " " + path;
}

}  // namespace

void install_cleanup_handlers() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  ::sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // A reader that goes away makes the write fail with EPIPE, reported like
  // any other write error.
  ::signal(SIGPIPE, SIG_IGN);
}

void set_interrupt_note(std::string_view command, std::string_view note) {
  interrupt_noted = 0;
  std::atomic_signal_fence(std::memory_order_release);
  // On a terminal the line replaces a progress line that may stand there.
  std::string head = ::isatty(STDERR_FILENO) ? "\r\033[K" : "";
  head.append("velm4 ").append(command).append(": stopped by ");
  std::string tail(note.substr(0, sizeof interrupt_tail - 2));
  tail.push_back('\n');
  if (head.size() >= sizeof interrupt_head) return;
  std::memcpy(interrupt_head, head.c_str(), head.size() + 1);
  std::memcpy(interrupt_tail, tail.c_str(), tail.size() + 1);
  std::atomic_signal_fence(std::memory_order_release);
  interrupt_noted = 1;
}

void clear_interrupt_note() { interrupt_noted = 0; }

Error Output::fail(int err) const {
  const std::string name = fd_ == 1 || path_ == "-" ? "standard output" : path_;
  return Error{ErrorKind::output, "cannot write " + named(option_, name) + ": " + std::strerror(err), {}, 1};
}

Result<std::unique_ptr<Output>> Output::open(const std::string& path, std::string_view option) {
  std::unique_ptr<Output> out(new Output);
  out->path_ = path;
  out->option_ = std::string(option);
  if (path == "-") {
    out->fd_ = 1;
    return out;
  }
  auto error = [&](const std::string& why) {
    return Error{ErrorKind::output, "cannot write " + named(out->option_, path) + ": " + why, {}, 1};
  };
  if (path.empty()) return error("the file name is empty");
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return error("it is a folder");
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
      // Written directly, opened for writing only: a FIFO waits for its
      // reader, as for any other program.
      int fd;
      do fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      while (fd < 0 && errno == EINTR);
      if (fd < 0) return error(std::strerror(errno));
      out->fd_ = fd;
      return out;
    }
  }
  const std::filesystem::path p(path);
  const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
  struct stat ds;
  if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode)) {
    return error("the folder " + dir + " does not exist");
  }
  // ".NAME.velm4-XXXXXX" beside the file, so that the rename stays within
  // one file system; the mark tells the program's own temporaries from a
  // user's hidden files (".grid.csv.backup").
  std::string temp = dir;
  temp.append("/.");
  temp.append(p.filename().string());
  temp.append(TEMPORARY_MARK);
  temp.append("XXXXXX");
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return error(std::strerror(errno));
  out->fd_ = fd;
  out->temp_ = temp;
  out->slot_ = take_slot(temp);
  return out;
}

Output::~Output() { discard(); }

Status Output::flush() {
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor (set so by whoever handed it over): wait
      // until it takes more.
      pollfd pfd{fd_, POLLOUT, 0};
      ::poll(&pfd, 1, -1);
      continue;
    }
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  buffer_.clear();
  return {};
}

Status Output::write(std::string_view bytes) {
  buffer_.append(bytes);
  if (buffer_.size() >= FLUSH_AT) return flush();
  return {};
}

Status Output::commit() {
  if (Status st = flush(); !st) return st;
  if (temp_.empty()) {
    if (fd_ > 2 && ::close(fd_) != 0) {
      fd_ = -1;
      return fail(errno);
    }
    fd_ = -1;
    return {};
  }
  // A new file gets the permissions any program's new file gets (0666
  // less the umask); mkostemp made it 0600.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd_, 0666 & ~mask) != 0 || ::fsync(fd_) != 0) return fail(errno);
  const int rc = ::close(fd_);
  fd_ = -1;
  if (rc != 0) return fail(errno);
  if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail(errno);
  release_slot(slot_);
  slot_ = -1;
  temp_.clear();
  return {};
}

void Output::discard() {
  if (fd_ > 2) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    release_slot(slot_);
    slot_ = -1;
    temp_.clear();
  }
}

}  // namespace velm4::cli
