#pragma once

// The batched kernel's tiles: their sizes and paddings, shared by the plain
// loops (stat/kernel.cpp) and the vector ones (stat/kernel_hwy.cpp).

#include <cstdint>

namespace velm4::detail {

// The vector loops compute whole groups of block pairs, one pair per lane
// (at most CHAINGROUP lanes): a tile holds a multiple of CHAINGROUP pairs,
// and its buffers room for CHAINGROUP pairs more.
inline constexpr int64_t CHAINGROUP = 32;
// The vector loops read and write up to this many values past a row or a
// component's last vector (less than the widest vector of any target).
inline constexpr int64_t LANEPAD = 32;

// From this many tiles on a statistic's tiles are shared among its
// threads (below it one thread does all: the threads would cost more than
// they save); each helper thread then has a tile's scratch of its own.
inline constexpr int64_t PARALLEL_TILES = 64;

// Block pairs per tile for a block length and a block count: about 16 384
// kernel values (the exponents and values of a tile stay in the level-2
// cache), a multiple of CHAINGROUP, and no more than the pairs there are.
inline constexpr int64_t TILE_TERMS = 16384;
inline int64_t tile_pairs_of(int32_t block, int64_t nbt, int64_t terms = TILE_TERMS) {
  const int64_t lbsq = int64_t{block} * block;
  int64_t t = lbsq > 0 ? terms / lbsq / CHAINGROUP * CHAINGROUP : CHAINGROUP;
  if (t < CHAINGROUP) t = CHAINGROUP;
  const int64_t npair = nbt > 1 ? nbt * (nbt - 1) / 2 : 1;
  const int64_t all = (npair + CHAINGROUP - 1) / CHAINGROUP * CHAINGROUP;
  return t < all ? t : all;
}

}  // namespace velm4::detail
