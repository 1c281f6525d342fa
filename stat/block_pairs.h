#pragma once

// The one order of the block pairs: pair p (from 0) is (i, j) with
// i = 1 .. NBT - 1 and j = 0 .. i - 1, p = i (i - 1) / 2 + j. The kernel's
// tiles, the running sums, each process's share and a relabelling's Q all
// take the pairs in this order: their sums are added in the same order
// whoever computes them.

#include <cstdint>

namespace velm4::detail {

// (i, j) moved n pairs on.
inline void advance_pairs(int64_t& i, int64_t& j, int64_t n = 1) {
  for (j += n; j >= i; ++i) j -= i;
}

// The pair at index p.
inline void pair_at(int64_t p, int64_t& i, int64_t& j) {
  i = 1;
  j = 0;
  advance_pairs(i, j, p);
}

// f(i, j) for every pair of nbt blocks, in the order.
template <class F>
void for_each_pair(int64_t nbt, F&& f) {
  for (int64_t i = 1; i < nbt; ++i) {
    for (int64_t j = 0; j < i; ++j) f(i, j);
  }
}

}  // namespace velm4::detail
