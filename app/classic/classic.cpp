#include "app/classic/classic.h"

#include "app/classic/diagnostics.h"
#include "app/classic/units.h"
#include "velm4/report.h"
#include "velm4/study.h"

namespace velm4::classic {

// VELM4
int run() {
  Units units;
  // The classic design is the default one: delay 1, dimension 3, blocks of
  // 10, bandwidth 0.5, two series of 100, 1000 replications from seed 12346.
  const Design design;
  // After a failure the units are closed without a second diagnostic.
  auto stop = [&units](const Error& e) {
    const int status = report_failure(e);
    (void)units.close_all();
    return status;
  };

  if (Status st = units.open_report(); !st) return stop(st.error());
  UnitSink report(units, UNIT_REPORT);
  UnitSink console(units, UNIT_CONSOLE);
  if (Status st = header_block(report, design); !st) return stop(st.error());

  StudySink sink;
  sink.begin = [&console](int64_t rep) { return progress_record(console, rep); };
  sink.done = [&report](const Replication& r) {
    return replication_record(report, float(r.stat.s), r.rep);
  };
  // On every CPU this process may use; the outputs are those of one thread.
  Result<Summary> summary = run_study(design, sink, available_threads());
  if (!summary) return stop(summary.error());
  if (Status st = closing_block(report, *summary); !st) return stop(st.error());
  // STOPRUN
  if (Status st = units.close_all(); !st) return report_failure(st.error());
  return 0;
}

}  // namespace velm4::classic
