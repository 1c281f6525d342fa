/*
 * Turns a design's numbers into counts of delay vectors and blocks, prices the storage those
 * counts call for, and words every refusal as text for the user. Storage is computed in double
 * from the same buffer lengths the workspace is given, so a huge design yields a large estimate
 * instead of an integer overflow. validate gathers the broken rules and weighs the storage only
 * when there are none; statistic_memory_rule weighs a single statistic with its helper threads and
 * permutation pairs. No state is kept between calls: the machine's memory is asked for each time.
 */
#include "velm4/design.h"
#include "velm4/design_rules.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "stat/grouped.h"
#include "stat/workspace_buffers.h"
#include "velm4/statistic.h"

namespace velm4 {
namespace {

// printf's %g in the C locale, whatever locale the caller set.
std::string str(double v) {
  char buf[32];
  // to_chars writes no terminating zero, so the string is cut at r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// The machine's physical memory, the bound on one design's storage.
double memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a value it cannot determine; the 1e18 bytes returned then are so large
  // that hardly any design is refused for memory.
  if (pages <= 0 || size <= 0) return 1e18;
  return double(pages) * double(size);
}

// The storage of one statistic's workspace, in values of its arithmetic:
// the lengths its buffers are given (Workspace::reserve).
detail::BufferLengths workspace_values(const Design& d) { return detail::buffer_lengths(d, d.nobs1, d.nobs2); }

double value_bytes(const Design& d) { return d.arithmetic == Arithmetic::classic ? 4.0 : 8.0; }

// Bytes in GB with one decimal ("1638.4 GB"), in the C locale.
std::string gigabytes(double b) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, b / 1e9, std::chars_format::fixed, 1);
  return std::string(buf, r.ptr) + " GB";
}

}  // namespace

// Only the last component of a vector reaches (dim - 1) x delay values ahead: n = 100, dim = 3,
// delay = 2 leave 96 vectors. The result is zero or negative for a series that is too short, which
// blocks_of turns into no blocks.
int64_t vectors_of(const Design& d, int64_t n) { return n - int64_t{d.dim - 1} * d.delay; }

// k blocks with a gap between neighbours take k x block + (k - 1) x gap vectors, hence the gap
// added to both sides of the quotient. With 96 vectors, block 10 and gap 2 this is 98 / 12 = 8
// blocks, which span 94 vectors.
int64_t blocks_of(const Design& d, int64_t n) {
  const int64_t v = vectors_of(d, n);
  const int64_t g = d.gap > 0 ? d.gap : 0;
  return v > 0 && d.block > 0 ? (v + g) / (d.block + g) : 0;
}

// The shortest series for which blocks_of gives 2. Block 10, gap 2, dim 3 and delay 2 need 26
// values: 22 vectors and 24 / 12 = 2 blocks, where 25 values would give 23 / 12 = 1.
int64_t min_length(const Design& d) {
  return 2 * int64_t{d.block} + (d.gap > 0 ? d.gap : 0) + int64_t{d.dim - 1} * d.delay;
}

int64_t workspace_bytes(const Design& d) {
  const double b = workspace_values(d).total() * value_bytes(d);
  // 9e18 lies just below 2^63, so the conversion is in range whenever it is made; larger estimates
  // saturate.
  return b < 9e18 ? int64_t(b) : INT64_MAX;
}

namespace {

// The parts of statistic_bytes.
struct Storage {
  double workspace = 0, helpers = 0, pairs = 0;
  double total() const { return workspace + helpers + pairs; }
};
Storage storage_of(const Design& d, int threads, int kernels) {
  const detail::BufferLengths v = workspace_values(d);
  const double nbt = v.phi;
  const double npair = nbt * (nbt - 1.0) / 2.0;
  const double tiles = npair / double(v.tile_pairs);
  Storage s;
  s.workspace = v.total() * value_bytes(d);
  // The workspace total already holds one tile, so only the other threads - 1 add theirs, and only
  // when there are enough tiles to share out.
  if (tiles >= double(detail::PARALLEL_TILES) && threads > 1) s.helpers = double(threads - 1) * v.tile * value_bytes(d);
  if (d.permutations > 0) {
    // The workspace's pair averages, and a copy of them for each kernel
    // of an aggregated test; each relabelling's Q at each kernel.
    const double sets = kernels > 1 ? double(kernels) + 1.0 : 1.0;
    // With 20 blocks (190 pairs), 3 kernels and 8-byte values, the averages take 4 x 190 x 8 =
    // 6080 bytes. Each Q counts 8 bytes in either arithmetic, and a kernel count below 1 is taken
    // as 1.
    s.pairs = sets * npair * value_bytes(d) + double(d.permutations) * double(std::max(kernels, 1)) * 8.0;
  }
  return s;
}

}  // namespace

double statistic_bytes(const Design& d, int threads, int kernels) { return storage_of(d, threads, kernels).total(); }

std::string statistic_memory_rule(const Design& d, int threads, int kernels) {
  const Storage s = storage_of(d, threads, kernels);
  const double have = memory_bytes();
  // An empty string means the statistic fits. Otherwise the message names the largest part, since
  // the advice differs with it.
  if (s.total() <= have) return {};
  std::string why, way;
  const std::string terms = detail::grouped(int64_t{d.block} * d.block);
  if (s.pairs >= s.workspace + s.helpers) {
    why = "the averages of its block pairs for the permutation test";
    way = "use longer blocks (--block) or no permutations (--permutations 0)";
  } else if (s.helpers >= s.workspace) {
    why = "a tile of block pairs of " + terms + " kernel values each on each of its " + std::to_string(threads) +
          " threads";
    way = "use fewer threads (--threads) or shorter blocks (--block)";
  } else {
    why = "a tile of block pairs of " + terms + " kernel values each";
    way = "use shorter blocks (--block)";
  }
  // The features keep neither tiles nor pairs (their storage is the blocks'
  // feature means): the way out that keeps the design.
  if (d.arithmetic == Arithmetic::double_precision) {
    way += "; the features kernel (--kernel features) needs none of it; the classic arithmetic takes half";
  }
  return "each statistic of this design needs " + gigabytes(s.total()) + " of working storage (" + why + "), more than this machine's " +
         gigabytes(have) + "; " + way;
}

int64_t study_bytes(const Design& d) {
  const double b = double(d.reps) * double(sizeof(Statistic));
  return b < 9e18 ? int64_t(b) : INT64_MAX;
}

// Returns all broken rules at once, empty for a valid design. The adjustments below are made on a
// copy, so the caller's design keeps its values.
std::vector<std::string> validate(const Design& given, bool check_reps) {
  // A block left to the rule is at least its shortest; differences are one
  // value shorter than their series.
  Design d = given;
  if (d.block_auto) d.block = min_auto_block(d);
  // The clamp keeps the decrement from overflowing: INT32_MIN is raised by one and comes back as
  // INT32_MIN, to be refused as too short.
  if (d.diff) {
    // (The lengths are checked below; the differences of no series are none.)
    d.nobs1 = std::max(d.nobs1, INT32_MIN + 1) - 1;
    d.nobs2 = std::max(d.nobs2, INT32_MIN + 1) - 1;
  }
  std::vector<std::string> bad;
  // Stays true only while delay, dim, block and gap are all usable; the length rule is computed
  // from them and would be meaningless otherwise.
  bool shape = true;
  if (d.delay < 1) bad.push_back("delay must be at least 1 (it is " + std::to_string(d.delay) + ")"), shape = false;
  if (d.dim < 1) bad.push_back("dim must be at least 1 (it is " + std::to_string(d.dim) + ")"), shape = false;
  if (d.block < 1) bad.push_back("block must be at least 1 (it is " + std::to_string(d.block) + ")"), shape = false;
  if (d.gap < 0) bad.push_back("gap must be at least 0 (it is " + std::to_string(d.gap) + ")"), shape = false;
  if (d.permutations < 0) {
    bad.push_back("permutations must be at least 0 (it is " + std::to_string(d.permutations) + ")");
  } else if (d.permutations > MAX_PERMUTATIONS) {
    bad.push_back("permutations must be at most " + std::to_string(MAX_PERMUTATIONS) + " (it is " +
                  std::to_string(d.permutations) + ")");
  }
  // Tested as a float too, because the classic arithmetic holds it as one: 1e-60 is positive as a
  // double but rounds to 0, and 1e39 becomes infinite. A NaN fails the first comparison.
  if (!(d.bandwidth > 0.0 && std::isfinite(d.bandwidth) && std::isfinite(float(d.bandwidth)) &&
        float(d.bandwidth) > 0.0f)) {
    bad.push_back("bandwidth must be a positive finite number (it is " + str(d.bandwidth) + ")");
  }
  if (d.kernel != KernelRule::exact) {
    if (d.features < 2 || d.features > MAX_FEATURES || d.features % 2 != 0) {
      bad.push_back("features must be an even number from 2 to " + std::to_string(MAX_FEATURES) + " (it is " +
                    std::to_string(d.features) + ")");
    }
    if (d.kernel == KernelRule::features && d.arithmetic == Arithmetic::classic) {
      bad.push_back("the features kernel needs the double arithmetic (the classic one computes the exact kernel "
                    "only)");
    }
  }
  if (shape) {
    // The formulas divide by NB1 - 1, NB2 - 1, NBT - 2 and NBT - 3: each
    // series needs two whole blocks.
    const int64_t need = min_length(d);
    const char* names[] = {"nobs1", "nobs2"};
    // For a differenced design these are already the lengths of the differences: a series of 26
    // values counts as 25 here.
    const int32_t lengths[] = {d.nobs1, d.nobs2};
    for (int s = 0; s < 2; ++s) {
      if (lengths[s] < need) {
        bad.push_back(std::string(names[s]) + " = " + std::to_string(lengths[s]) +
                      " is too short for two blocks: it must be at least 2 x block + " +
                      std::string(d.gap > 0 ? "gap + " : "") + "(dim - 1) x delay = " +
                      std::to_string(need));
      }
    }
  }
  if (check_reps) {
    if (d.reps < MIN_REPS || d.reps > MAX_REPS) {
      bad.push_back("reps must be between " + std::to_string(MIN_REPS) + " and " + std::to_string(MAX_REPS) +
                    " (it is " + std::to_string(d.reps) + ")");
    }
    // Subtracting from the limit avoids the overflow that seed + reps could meet. The max keeps a
    // zero or negative reps, already reported above, from raising the bound.
    if (d.seed < 0 || d.seed > SEED_LIMIT - std::max<int64_t>(d.reps, 1)) {
      bad.push_back("the seeds seed + 1 ... seed + reps must lie in 1 ... " + std::to_string(SEED_LIMIT) +
                    " (seed is " + std::to_string(d.seed) + ", reps " + std::to_string(d.reps) + ")");
    }
  }
  // The buffer lengths make sense only for a design that has passed the rules above.
  if (bad.empty() && check_reps) {
    const double need = workspace_values(d).total() * value_bytes(d) + double(d.reps) * double(sizeof(Statistic));
    const double have = memory_bytes();
    // Block x block must also fit an int32_t: 46340 is the longest block that passes, as 46341
    // squared exceeds 2147483647.
    if (need > have || double(d.block) * double(d.block) > double(INT32_MAX)) {
      bad.push_back("the design needs " + str(need) + " bytes of working storage, more than this machine's " +
                    str(have));
    }
  }
  return bad;
}

std::string join_rules(const std::vector<std::string>& rules) {
  std::string message;
  for (const std::string& r : rules) {
    if (!message.empty()) message += "; ";
    message += r;
  }
  return message;
}

}  // namespace velm4
