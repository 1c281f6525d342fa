#include "velm4/study.h"

#include <string>
#include <vector>

#include "velm4/generator.h"

namespace velm4 {

Status draw(const Design& d, int64_t k, std::span<float> x, std::span<float> y) {
  Generator g(static_cast<int32_t>(d.seed + k));
  if (Status st = generate(d.x, g, x.first(size_t(d.nobs1))); !st) return st;
  return generate(d.y, g, y.first(size_t(d.nobs2)));
}

Result<Summary> run_study(const Design& d, const StudySink& sink) {
  if (std::vector<std::string> bad = validate(d); !bad.empty()) {
    std::string message = bad[0];
    for (size_t i = 1; i < bad.size(); ++i) message += "; " + bad[i];
    return Error{ErrorKind::invalid_design, std::move(message), {}};
  }
  Workspace ws(d);
  std::vector<float> x(size_t(d.nobs1)), y(size_t(d.nobs2));
  std::vector<Statistic> results;
  results.reserve(size_t(d.reps));
  for (int64_t k = 1; k <= d.reps; ++k) {
    if (sink.begin) {
      if (Status st = sink.begin(k); !st) return std::move(st).error();
    }
    auto failed = [&](Error e) {
      e.message = "replication " + std::to_string(k) + " (seed " + std::to_string(d.seed + k) + "): " + e.message;
      return e;
    };
    if (Status st = draw(d, k, x, y); !st) return failed(std::move(st).error());
    Result<Statistic> r = two_sample(x, y, d, ws);
    if (!r) return failed(std::move(r).error());
    results.push_back(*r);
    if (sink.done) {
      if (Status st = sink.done(Replication{k, d.seed + k, *r}); !st) return std::move(st).error();
    }
  }
  return summarize(results);
}

}  // namespace velm4
