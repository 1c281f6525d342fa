#pragma once

// The two-sample statistic of two series: each is embedded in delay
// vectors, the vectors are grouped into blocks, and the two delay-vector
// distributions are compared through the kernel averages of all pairs of
// distinct blocks: Q = QXX + QYY - 2 QXY, its standard deviation estimate
// SIGMA and the standardised S = Q / SIGMA.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velm4/communicator.h"
#include "velm4/design.h"
#include "velm4/error.h"

namespace velm4 {
namespace detail {
class TileBoard;
struct WorkspaceBuffers;
}

struct Statistic {
  // In the classic arithmetic each is a float, held here exactly.
  double q = 0, qxx = 0, qyy = 0, qxy = 0, sigma = 0, s = 0;
  int64_t nb1 = 0, nb2 = 0;  // blocks of X and of Y
  // With design.permutations > 0: the permutation p-value of Q, the
  // smallest p it can give, the relabellings used, and whether they were
  // all of them (an exact p-value). NaN and 0 otherwise.
  double p_permutation = std::numeric_limits<double>::quiet_NaN();
  double p_min = std::numeric_limits<double>::quiet_NaN();
  int64_t permutations = 0;
  bool exact = false;
  // The block length, gap and bandwidth it was computed with (the ones chosen
  // when the design leaves them to a rule).
  int32_t block = 0;
  int32_t gap = 0;
  double bandwidth = 0;
  // The warnings about its series (warning_bits in velm4/warning.h) when
  // the design left something to the rules: a study counts them.
  uint32_t warned = 0;
};

// The vector units the kernel is compiled for, widest first, and the one a
// new Workspace runs KernelPath::batched in: the widest one this processor
// runs that the environment variable VELM4_SIMD allows (portable, sse4,
// avx2, avx512, neon, ...: the widest unit allowed). No result depends on
// it. For example "avx512 avx2 sse4 ssse3 emu128 portable; in use: avx512".
std::string vector_units();
// Empty, or the one-line reason VELM4_SIMD names no unit of this build
// (then the widest unit the processor runs is used).
std::string vector_units_error();

// How the kernel averages are computed; every path gives the same bits.
enum class KernelPath {
  batched,   // tiles of block pairs in a vector unit (the default)
  portable,  // the same tiles in plain C++
  pairwise,  // one kernel value at a time in the written order: the reference
};

// How far a statistic has come: the stage of its work ("kernel",
// "features", "relabellings"; with several bandwidths, which one) and the
// share of that stage done, in 0 ... 1. Called from the statistic's own
// thread only, as often as its work allows (the caller thins it out).
// Nothing depends on it.
using Progress = std::function<void(const std::string& stage, double share)>;

// Whether the caller wants a statistic to stop: asked between tiles of
// block pairs, between blocks of random features (their means, then their
// sums) and between relabellings, from the statistic's own thread only, at
// least as often as on_progress is told (the caller thins it out: a clock
// and a comparison cost nothing against a tile). A
// true answer ends the statistic with ErrorKind::stopped (its helper
// threads joined); false changes nothing, so that a run that is never
// stopped gives the same bits. With several processes it is not asked:
// they go on in step.
using StopRequested = std::function<bool()>;

// The working storage of one statistic, owned by its caller (one per
// thread), sized from the design and grown when longer series come.
class Workspace {
 public:
  explicit Workspace(const Design& d);
  ~Workspace();
  Workspace(Workspace&&) noexcept;
  Workspace& operator=(Workspace&&) noexcept;
  KernelPath path;
  // The vector unit of KernelPath::batched: a Highway target bit, or 0 for
  // the plain C++ loops (the tests run every unit the processor has).
  int64_t simd_unit;

  // Threads for one statistic: its tiles of block pairs (long series) and
  // its permutations. No result depends on it.
  int threads = 1;
  // The processes the relabellings of a permutation test are shared among
  // (none: this one); the p-value is rank 0's and does not depend on them.
  Communicator* comm = nullptr;
  // Told how the work advances (none: nobody), and the stage the kernel
  // now computes is in.
  Progress on_progress;
  std::string stage = "kernel";
  // Asked whether to stop (none: nobody asks).
  StopRequested stop_requested;
  // With keep_permuted, a permutation test leaves the permuted Q of every
  // relabelling here (for a picture of the permutation distribution).
  bool keep_permuted = false;
  std::vector<double> permuted_q;
  // A study's board of tiles in progress (set by the study for its workers):
  // a long statistic offers its tiles to the workers that are done, and
  // board_threads is how many there are. No result depends on it.
  detail::TileBoard* board = nullptr;
  int board_threads = 1;
  int64_t tile_pairs = 0;      // block pairs per tile (a multiple of CHAINGROUP)
  int64_t tile_terms = 16384;  // kernel values per tile (sets tile_pairs); no result depends on it
  void reserve(const Design& d, int64_t n1, int64_t n2);
  // The statistic's own buffers (the series, the blocks' sums, a tile of
  // block pairs), sized by reserve.
  detail::WorkspaceBuffers& buffers() { return *buffers_; }

 private:
  std::unique_ptr<detail::WorkspaceBuffers> buffers_;
};

// TWOSAMPLE: the statistic of series x and y with the design's delay,
// dimension, block length, bandwidth and arithmetic (its lengths and seeds
// are not used: the series' own lengths are). In the classic arithmetic
// double input is first rounded to float. Errors: a series too short for
// two blocks (invalid_design); a pooled series without spread, W <= 0
// (degenerate); the arithmetic model's refusals (sqrt_domain, exp_domain)
// where the classic program stops, with their routine trail.
Result<Statistic> two_sample(std::span<const float> x, std::span<const float> y, const Design& d,
                             Workspace& ws);
Result<Statistic> two_sample(std::span<const double> x, std::span<const double> y, const Design& d,
                             Workspace& ws);

}  // namespace velm4
