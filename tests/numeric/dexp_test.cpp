// The double arithmetic's exponential in every vector unit, quickly (the
// exhaustive suite compares it with MPFR): the batch gives the scalar
// form's bits for every entry of its table 2^(i/64), at and beside the
// points where the reduction's integer changes, at the floor and in every
// lane of a vector and past its last whole vector.

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "numeric/dexp.h"
#include "tests/units.h"

namespace velm4 {
namespace {

uint64_t dbits(double v) { return std::bit_cast<uint64_t>(v); }

class DExp : public testing::TestWithParam<int64_t> {};

TEST_P(DExp, EveryTableEntryAndReductionEdgeGivesTheScalarBits) {
  VELM4_SKIP_MISSING_UNIT(GetParam());
  // kk = 64 k + i for every i and a spread of k down to the floor; each at
  // its nearest double, halfway to the next (where rounding to the nearest
  // integer changes) and the doubles on both sides of that.
  std::vector<double> x;
  const double step = 0.6931471805599453 / 64.0;
  for (const int64_t k : {0, -1, -2, -7, -100, -1000, -1010}) {
    for (int64_t i = 0; i < 64; ++i) {
      const double at = double(64 * k - i) * step;
      const double half = at - 0.5 * step;
      for (const double v : {at, half, std::nextafter(half, 0.0), std::nextafter(half, -1e9)}) {
        if (v <= 0.0 && v >= DEXP_FLOOR) x.push_back(v);
      }
    }
  }
  for (const double v : {0.0, -0.0, -0x1p-1074, -1e-300, DEXP_FLOOR, std::nextafter(DEXP_FLOOR, 0.0),
                         std::nextafter(DEXP_FLOOR, -1e9), -745.0}) {
    x.push_back(v);
  }
  // Shifted by every offset into a batch of every length up to 17 past it,
  // so that each value meets every lane and the tail.
  for (size_t shift = 0; shift < 8; ++shift) {
    std::vector<double> in(shift, -0.25);
    in.insert(in.end(), x.begin(), x.end());
    for (size_t extra = 0; extra <= 17; ++extra) {
      std::vector<double> batch(in.begin(), in.end() - int64_t(extra < in.size() ? extra : 0));
      std::vector<double> out(batch.size());
      ASSERT_TRUE(dexp_batch(batch.data(), out.data(), int64_t(batch.size()), GetParam()).ok());
      for (size_t j = 0; j < batch.size(); ++j) {
        ASSERT_EQ(dbits(out[j]), dbits(dexp1(batch[j]))) << "x = " << batch[j] << " at " << j << " of "
                                                        << batch.size();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Units, DExp, testing::ValuesIn(testing_support::all_units()), testing_support::unit_name);

}  // namespace
}  // namespace velm4
