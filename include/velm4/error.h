#pragma once

// What failed, as a value: every fallible function of the library returns a
// Result<T> (a T or an Error) or a Status (nothing or an Error). Nothing in
// the library prints, exits or throws for these; the caller decides.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace velm4 {

enum class ErrorKind {
  invalid_design,   // the design breaks a rule (the message lists every one)
  sqrt_domain,      // square root of a negative number, -infinity or a NaN
  exp_domain,       // exponential of a NaN
  exp_overflow,     // exponential whose result overflows double precision
  degenerate,       // a pooled series with no spread (W <= 0)
  output,           // a sink refused a record (status: the unit's error number)
  input,            // a series could not be read
  process,          // a process could not produce its series (an orbit that collapses or escapes)
  too_large,        // the work asked for needs more memory than it may take
  out_of_range,     // a value the arithmetic cannot hold (Error::at names it)
  stopped,          // the caller asked the work to stop (Workspace::stop_requested)
};

struct Error {
  ErrorKind kind;
  std::string message;
  // The routines that were active, innermost first, as named in a
  // traceback (STANDARDIZE, BLOCKSUMS, QSTAT, TWOSAMPLE, ...). Each level
  // adds its own name as the error passes through it.
  std::vector<std::string> trail;
  // The exit status a program reports this error with; 0 leaves it to the
  // kind (see exit_status).
  int status = 0;
  // The input value the error is about, counted from 0 over X's values and
  // then Y's; -1 when it is about no single value.
  int64_t at = -1;

  Error within(std::string_view routine) && {
    trail.emplace_back(routine);
    return std::move(*this);
  }
};

// The status of an error: its own, or 2 for an invalid design (a usage
// error), 3 for the arithmetic model's refusals, 1 for the rest.
inline int exit_status(const Error& e) {
  if (e.status != 0) return e.status;
  switch (e.kind) {
    case ErrorKind::invalid_design:
      return 2;
    case ErrorKind::sqrt_domain:
    case ErrorKind::exp_domain:
    case ErrorKind::exp_overflow:
      return 3;
    default:
      return 1;
  }
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}
  Result(Error error) : v_(std::move(error)) {}
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const& { return std::get<0>(v_); }
  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : e_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return e_; }
  Error&& error() && { return std::move(e_); }

 private:
  Error e_{ErrorKind::output, {}, {}};
  bool failed_ = false;
};

}  // namespace velm4
