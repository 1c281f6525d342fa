#pragma once

// What a Workspace holds for its statistic, and how long each buffer is
// for a design: Workspace::reserve sizes the buffers with buffer_lengths,
// and the design's storage estimate (workspace_bytes, the memory rule)
// counts the same lengths, so that the two cannot drift apart.

#include <cstdint>
#include <vector>

#include "stat/kernel.h"
#include "velm4/design.h"

namespace velm4::detail {

// The float buffers serve the classic arithmetic, the double ones (wide)
// the double one.
struct WorkspaceBuffers {
  std::vector<float> x, y;              // the standardised series
  std::vector<float> phi;               // per-block accumulations
  std::vector<float> comp;              // pooled delay vectors, component by component
  std::vector<float> karg, kval, hblk;  // one tile of block pairs
  std::vector<float> pairs;             // every pair's average, for a permutation test
  struct Wide {
    std::vector<double> x, y, phi, comp, karg, kval, hblk, pairs;
  } wide;
};

// The buffers' lengths in values of the arithmetic, as doubles: a design
// too large for any machine still gets its estimate (and its message)
// without an overflow; a design that fits has them exact.
struct BufferLengths {
  double x = 0, y = 0, phi = 0;
  double comp = 0;   // the pooled vectors and their lane layout (stat/steps.h: pooled_size)
  double tile = 0;   // karg and kval together: what each thread's tile takes
  double hblk = 0;
  int64_t tile_pairs = 0;  // block pairs per tile
  double total() const { return x + y + phi + comp + tile + double(tile_pairs) + double(CHAINGROUP); }
};

inline BufferLengths buffer_lengths(const Design& d, int64_t n1, int64_t n2, int64_t tile_terms = TILE_TERMS) {
  Design shape = d;
  shape.nobs1 = int32_t(n1);
  shape.nobs2 = int32_t(n2);
  const int64_t blocks = blocks_of(shape, n1) + blocks_of(shape, n2);
  const double nbt = double(blocks);
  const double lbsq = double(d.block) * double(d.block);
  const double nv = nbt * double(d.block);
  BufferLengths b;
  b.tile_pairs = tile_pairs_of(d.block, blocks, tile_terms);
  const double pairs = double(b.tile_pairs);
  b.x = double(n1);
  b.y = double(n2);
  b.phi = nbt;
  b.comp = double(d.dim) * (nv + double(LANEPAD)) + double(d.dim) * double(d.block) * (nbt + double(LANEPAD));
  // The vector loops fill whole groups of pairs, up to CHAINGROUP - 1
  // pairs past a tile's last one.
  b.tile = 2.0 * ((pairs + double(CHAINGROUP)) * lbsq + double(LANEPAD));
  b.hblk = pairs + double(CHAINGROUP);
  return b;
}

}  // namespace velm4::detail
