/*
 * Turns the run's design, replication results and summary into report records, handing item lists
 * to put_free and pairs of reals to put_pair. The functions keep no state between calls, so the
 * record order is the order in which the caller invokes them and, within a block, the order of the
 * statements. A refused record ends its block and its status goes back to the caller, while
 * records already written stay written.
 */
#include <cmath>

#include "numeric/fl.h"
#include "velm4/report.h"

namespace velm4 {
namespace {

// The writes of a block in order; the first failure ends the block.
#define PUT(statement)                          \
  do {                                          \
    if (Status st_ = (statement); !st_) return st_; \
  } while (false)

// An empty item list still produces a record: put_free writes a single blank before the
// terminator.
Status empty(RecordSink& s) { return put_free(s, {}); }

}  // namespace

// HEADERBLOCK
Status header_block(RecordSink& r, const Design& d) {
  PUT(put_free(r, {text_item(" PROGRAM: VELM4 ")}));
  PUT(empty(r));
  PUT(put_free(r, {text_item(" THE PROGRAM TESTS THE H0-HYPOTHESIS THAT TIME SERIES")}));
  PUT(put_free(r, {text_item(" REALIZATIONS OF THE SAME PROCESS.IT BUILDS UP PHASE ")}));
  PUT(put_free(r, {text_item(" SPACE AND CALCULATES Q^ AND VAR(Q^). ")}));
  PUT(put_free(r, {text_item(" FOR IDENTICAL PROCESSES S = Q^/ SQRT(VAR(Q^)) ")}));
  PUT(put_free(r, {text_item(" HAS MEAN 0 AND STANDARD DEVIATION 1. ")}));
  PUT(put_free(r, {text_item(" OTHERWISE LARGER VALUES OF S ARE EXPECTED")}));
  PUT(empty(r));
  PUT(put_free(r, {text_item(" NTAU (DELAY) = "), int_item(d.delay)}));
  PUT(put_free(r, {text_item(" NDIM (EMBEDDING DIM) ="), int_item(d.dim)}));
  PUT(put_free(r, {text_item(" BLOCK LENGTH = "), int_item(d.block)}));
  PUT(put_free(r, {text_item(" BANDWIDTH = "), real_item(fl(d.bandwidth))}));
  PUT(put_free(r, {text_item(" NOBS1  = "), int_item(d.nobs1), text_item(" NOBS2 = "),
                   int_item(d.nobs2)}));
  // A valid design has at most 2^24 replications: the count fits the field.
  PUT(put_free(r, {text_item(" NUMBER OF REPLICATIONS = "), int_item(int32_t(d.reps))}));
  PUT(empty(r));
  PUT(put_free(r, {text_item(" MEAN VALUES (AVERAGED OVER NREP REPL) TEST STATs:")}));
  return {};
}

// PROGRESSRECORD: the replication number as the classic real counter.
Status progress_record(RecordSink& c, int64_t rep) {
  // Every whole number up to 2^24 is exact in a float. Replication 1 shows as 1.000000, and from
  // 10000000 on the field changes to 1.0000000E+07.
  return put_free(c, {text_item("NREP = "), real_item(fl(double(rep)))});
}

// REPLICATIONRECORD
Status replication_record(RecordSink& r, float s, int64_t rep) {
  return put_free(r, {real_item(s), real_item(fl(double(rep)))});
}

// CLOSINGBLOCK
Status closing_block(RecordSink& r, const Summary& sum) {
  // fl(sqrt(var)), checked as the arithmetic model checks every root.
  float sd = 0.0f;
  auto root = [&sd](double var) -> Status {
    // Negated so that NaN, for which every comparison is false, is refused along with negative
    // values.
    if (!(double(var) >= 0.0)) {
      return Error{ErrorKind::sqrt_domain, "a variance over the replications is not a number", {}};
    }
    sd = fl(std::sqrt(double(var)));
    return {};
  };
  struct Line {
    const char* name;
    const char* root;
    const MeanVar& mv;
  };
  const Line first[] = {{" Q = ", " SQRT(Q) = ", sum.q},
                        {" QXX = ", " SQRT(QXX) = ", sum.qxx},
                        {" QYY = ", " SQRT(QYY) = ", sum.qyy},
                        {" QXY = ", " SQRT(QXY) = ", sum.qxy}};
  const Line second[] = {{" S = (Q/SIGMA) = ", " SQRT(S) =", sum.s},
                         {" SIGMA = ", " SQRT(SIGMA) = ", sum.sigma}};
  PUT(empty(r));
  for (const Line& l : first) {
    // Must come before the record, which reads sd. A bad variance in a later line therefore leaves
    // the earlier lines already written.
    PUT(root(l.mv.var));
    PUT(put_free(r, {text_item(l.name), real_item(fl(l.mv.mean)), text_item(l.root), real_item(sd)}));
  }
  PUT(empty(r));
  for (const Line& l : second) {
    PUT(root(l.mv.var));
    PUT(put_free(r, {text_item(l.name), real_item(fl(l.mv.mean)), text_item(l.root), real_item(sd)}));
  }
  PUT(empty(r));
  PUT(put_free(r, {text_item(" TEST STATISTICS: Q, QXX, QXY, QYY  AND SDs")}));
  for (const Line& l : first) {
    // sd holds only the latest root, so each one is taken again for this second listing.
    PUT(root(l.mv.var));
    // Fields are 10 wide with 6 decimals: 999.5 fits as 999.500000, but 1000 needs 11 characters
    // and shows as asterisks. The free-form lines above still give such values.
    PUT(put_pair(r, fl(l.mv.mean), sd));
  }
  PUT(empty(r));
  PUT(put_free(r, {text_item(" TEST STATISTIC S, SIGMA AND SDs ")}));
  for (const Line& l : second) {
    PUT(root(l.mv.var));
    PUT(put_pair(r, fl(l.mv.mean), sd));
  }
  PUT(put_free(r, {text_item(" TOTAL NUMBER OF S-VALUES > 3:  "), int_item(int32_t(sum.nexceed))}));
  return {};
}

#undef PUT

}  // namespace velm4
