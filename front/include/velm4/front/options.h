#pragma once

// The design options of `velm4 test` and `velm4 study`, one row each: the
// key (and --key), the form its value takes as the docs show it, the
// values it is limited to, each command's default and help. The command
// line's options are made from it; Design{}'s defaults, the Python
// keywords and stub, the R arguments and the docs' tables are checked
// against it by the tests (tests/front).

#include <string_view>

namespace velm4::front {

struct OptionRow {
  std::string_view name;
  std::string_view value;    // "N", "N|auto", ...; "" for a flag
  std::string_view choices;  // "classic,double" when only these are taken; "" otherwise
  // As typed ("" for a flag that is off); none: not an option of the command.
  const char* study_default;
  const char* test_default;
  std::string_view help;
  std::string_view test_help = {};  // when the test's differs
};

inline constexpr OptionRow OPTIONS[] = {
    {"reps", "N", "", "1000", nullptr, "Number of replications"},
    {"nobs", "N", "", "100", nullptr, "Length of both series"},
    {"nobs1", "N", "", "100", nullptr, "Length of series X"},
    {"nobs2", "N", "", "100", nullptr, "Length of series Y"},
    {"delay", "N", "", "1", "1", "Delay between the components of a delay vector"},
    {"dim", "N", "", "3", "3", "Embedding dimension: components per delay vector"},
    {"block", "N|auto", "", "10", "auto",
     "Delay vectors per block, or auto (from the memory of the series' values, sizes and delay vectors)"},
    {"bandwidth", "X|median|auto", "", "0.5", "auto",
     "Bandwidth of the Gaussian kernel; median (the median heuristic) or auto (the max-z test over 0.3 "
     "and 0.6 x the median)"},
    {"gap", "N|auto", "", "0", "auto", "Delay vectors dropped between consecutive blocks, or auto ((dim - 1) x delay)"},
    {"diff", "", "", "", "", "Test the first differences of the series"},
    {"kernel", "K", "", "exact", "auto",
     "exact (every pair of delay vectors), features[:D] (D random Fourier features, 256 by default: time linear "
     "in the length; double arithmetic) or auto (exact while it is cheap, features beyond)"},
    {"seed", "N", "", "12345", "12345", "Replication k is seeded with SEED + k", "Seed of the relabellings"},
    {"permutations", "N", "", "0", "999", "Block relabellings for each replication's permutation p-value (0: none)",
     "Block relabellings for the permutation p-value (0: none)"},
    {"arithmetic", "A", "classic,double", "classic", "double",
     "classic (single precision, the classic study's bits) or double (accurate for long series)",
     "double (accurate) or classic (single precision)"},
    {"x", "P", "", "uniform", nullptr,
     "Process of X: uniform, normal, normal:MEAN,SD, ar1:PHI, logistic:R, henon:A,B, garch:OMEGA,ALPHA,BETA, "
     "arfima:D, sar:PHI,PERIOD, tar:PHI_LOW,PHI_HIGH, t:NU, laplace:MEAN,B or ar2:PHI1,PHI2; "
     "PROCESS+shift:SIZE@FRACTION adds SIZE from FRACTION of the series on"},
    {"y", "P", "", "uniform", nullptr, "Process of Y (as --x)"},
};

// The row of a key (every name above has one; others are a programming
// error, refused at compile time where the name is a constant).
constexpr const OptionRow& option_row(std::string_view name) {
  for (const OptionRow& o : OPTIONS) {
    if (o.name == name) return o;
  }
  throw "no such option";
}

constexpr std::string_view help_of(const OptionRow& o, bool test) {
  return test && !o.test_help.empty() ? o.test_help : o.help;
}

}  // namespace velm4::front
