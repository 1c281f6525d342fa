// The study through the library: the classic design's report equals the
// recorded classic run byte for byte, a study of any design writes its own
// header, sinks see replications in order and can stop the study, and the
// summary's running sums are rounded at every step.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/fl.h"
#include "tests/support.h"
#include "velm4/report.h"
#include "velm4/study.h"

namespace velm4 {
namespace {

using namespace testing_support;

class StringSink final : public RecordSink {
 public:
  Status put(std::string_view record) override {
    text.append(record);
    ++records;
    return {};
  }
  std::string text;
  int records = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The classic program's sequence of statements, on string sinks.
struct Written {
  std::string report, console;
  Result<Summary> summary{Summary{}};
};
Written write_study(const Design& d) {
  Written w;
  StringSink report, console;
  EXPECT_TRUE(header_block(report, d).ok());
  StudySink sink;
  sink.begin = [&console](int64_t rep) { return progress_record(console, rep); };
  sink.done = [&report](const Replication& r) { return replication_record(report, float(r.stat.s), r.rep); };
  w.summary = run_study(d, sink);
  if (w.summary.ok()) {
    EXPECT_TRUE(closing_block(report, *w.summary).ok());
  }
  w.report = report.text;
  w.console = console.text;
  return w;
}

TEST(Study, ClassicDesignGivesTheRecordedReportAndConsole) {
  const Written w = write_study(Design{});
  ASSERT_TRUE(w.summary.ok());
  EXPECT_EQ(w.summary->nexceed, 17);
  EXPECT_EQ(w.summary->reps, 1000);
  EXPECT_TRUE(w.report == read_file(VELM4_FIXTURES "/classic_report.out"));
  EXPECT_TRUE(w.console == read_file(VELM4_FIXTURES "/classic_console.out"));
}

TEST(Study, AnyDesignWritesItsOwnHeaderAndOneRecordPerReplication) {
  Design d;
  d.delay = 2;
  d.dim = 4;
  d.block = 7;
  d.bandwidth = 0.3;
  d.nobs1 = 120;
  d.nobs2 = 90;
  d.reps = 25;
  d.seed = 777;
  const Written w = write_study(d);
  ASSERT_TRUE(w.summary.ok());
  for (const char* line : {"  NTAU (DELAY) =            2\r\n", "  NDIM (EMBEDDING DIM) =           4\r\n",
                           "  BLOCK LENGTH =            7\r\n", "  BANDWIDTH =   0.3000000    \r\n",
                           "  NOBS1  =          120  NOBS2 =           90\r\n",
                           "  NUMBER OF REPLICATIONS =           25\r\n"}) {
    EXPECT_NE(w.report.find(line), std::string::npos) << line << w.report.substr(0, 900);
  }
  // 17 header records, 25 replications, 19 closing records.
  EXPECT_EQ(std::count(w.report.begin(), w.report.end(), '\n'), 17 + 25 + 19);
  EXPECT_NE(w.console.find("NREP =    25.00000    \r\n"), std::string::npos);
}

TEST(Study, SinksSeeReplicationsInOrderWithTheirSeeds) {
  Design d;
  d.reps = 5;
  d.seed = 100;
  std::vector<int64_t> begun, done;
  StudySink sink;
  sink.begin = [&](int64_t k) {
    begun.push_back(k);
    return Status{};
  };
  sink.done = [&](const Replication& r) {
    done.push_back(r.rep);
    EXPECT_EQ(r.seed, 100 + r.rep);
    // Replication k draws from seed + k, whoever asks.
    std::vector<float> x(100), y(100);
    EXPECT_TRUE(draw(d, r.rep, x, y).ok());
    Workspace ws(d);
    EXPECT_EQ(bits(two_sample(x, y, d, ws)->s), bits(r.stat.s));
    return Status{};
  };
  ASSERT_TRUE(run_study(d, sink).ok());
  EXPECT_EQ(begun, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(done, begun);
}

TEST(Study, ASinkErrorStopsTheStudyAtOnce) {
  Design d;
  d.reps = 10;
  int64_t last = 0;
  StudySink sink;
  sink.done = [&last](const Replication& r) -> Status {
    last = r.rep;
    if (r.rep == 3) return Error{ErrorKind::output, "full", {"PUTRECORD"}, 38};
    return {};
  };
  const Result<Summary> r = run_study(d, sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "full");
  EXPECT_EQ(exit_status(r.error()), 38);
  EXPECT_EQ(last, 3);
}

// Every result set to value(k), k = 1 .. 1000; the summary treats the six
// quantities alike.
std::vector<Statistic> filled(const std::function<float(int)>& value) {
  std::vector<Statistic> r(1000);
  for (int k = 1; k <= 1000; ++k) {
    const double v = value(k);
    r[size_t(k - 1)] = Statistic{v, v, v, v, v, v, 9, 9};
  }
  return r;
}

TEST(Summary, RunningSumsRoundedAtEveryStep) {
  struct Case {
    const char* what;
    std::function<float(int)> value;
    float mean, var, sd;
  };
  const Case cases[] = {
      {"1000 x 1.0", [](int) { return 1.0f; }, 1.0f, 0.0f, 0.0f},
      // The running sum of fl(0.1) ends at 99.99905, not 100, so a constant
      // quantity shows a nonzero spread.
      {"1000 x fl(0.1)", [](int) { return fl(0.1); }, 0.099999048f, 9.104051e-13f, 9.5415146e-07f},
      // The sum of squares is rounded at every step: 83417.21875, not the
      // exact 83416.75.
      {"1.0 .. 1000.0", [](int k) { return float(k); }, 500.5f, 83417.21875f, 288.8204f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Summary s = summarize(filled(c.value));
    for (const MeanVar& mv : {s.q, s.qxx, s.qyy, s.qxy, s.s, s.sigma}) {
      EXPECT_EQ(bits(mv.mean), bits(c.mean));
      EXPECT_EQ(bits(mv.var), bits(c.var));
      EXPECT_EQ(fl(std::sqrt(double(mv.var))), c.sd);
    }
  }
  // The first pass's sum itself, before the division, as a cross-check of
  // the order.
  float sum = 0.0f;
  for (int k = 1; k <= 1000; ++k) sum = fl(double(sum) + double(fl(0.1)));
  EXPECT_EQ(sum, 99.99905f);
}

TEST(Summary, EachQuantityReadsItsOwnValueAndCountsStrictly) {
  std::vector<Statistic> r(1000, Statistic{1, 2, 3, 4, 6, 0.5, 9, 9});
  r[999].s = NAN;  // a NaN poisons its own quantity only, and is not counted
  r[0].s = 3.0;    // 3 itself does not count
  r[1].s = INFINITY;
  r[2].s = 3.0000002;
  const Summary s = summarize(r);
  EXPECT_EQ(s.q.mean, 1.0f);
  EXPECT_EQ(s.qxx.mean, 2.0f);
  EXPECT_EQ(s.qyy.mean, 3.0f);
  EXPECT_EQ(s.qxy.mean, 4.0f);
  EXPECT_EQ(s.sigma.mean, 6.0f);
  EXPECT_EQ(s.sigma.var, 0.0f);
  EXPECT_TRUE(std::isnan(s.s.mean));
  EXPECT_TRUE(std::isnan(s.s.var));
  EXPECT_EQ(s.nexceed, 2);
  // Other counts divide by their own N and N - 1.
  const std::vector<Statistic> three = {Statistic{1, 1, 1, 1, 1, 1, 9, 9}, Statistic{2, 2, 2, 2, 2, 2, 9, 9},
                                        Statistic{6, 6, 6, 6, 6, 6, 9, 9}};
  const Summary t = summarize(three);
  EXPECT_EQ(t.q.mean, 3.0f);
  EXPECT_EQ(t.q.var, 7.0f);  // (4 + 1 + 9) / 2
}

}  // namespace
}  // namespace velm4
