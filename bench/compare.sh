#!/usr/bin/env bash
# Times the whole study as the README builds it against a straightforward
# build (one kernel value at a time in the written order, the platform's
# exp, -O2), both on one CPU, side by side in one sitting, and checks both reports are the
# same bytes. Needs hyperfine (apt-get install hyperfine).
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/build_both.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fast/VODAV" "$work/straight/VODAV"
fast=$PWD/build/run/app/velm4
straight=$PWD/build/straight/app/velm4

(cd "$work/fast" && "$fast" >/dev/null)
(cd "$work/straight" && "$straight" >/dev/null)
cmp "$work/fast/VODAV/VODAV.OUT" "$work/straight/VODAV/VODAV.OUT"
echo "reports identical"

hyperfine -N --warmup 3 --runs "${RUNS:-30}" --export-json "$work/times.json" \
  -n straightforward "bash -c 'cd $work/straight && exec taskset -c 0 $straight >/dev/null'" \
  -n velm4 "bash -c 'cd $work/fast && exec taskset -c 0 $fast >/dev/null'"
python3 - "$work/times.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"median straightforward {r['straightforward']*1e3:.1f} ms, velm4 {r['velm4']*1e3:.1f} ms, "
      f"ratio {r['velm4'] / r['straightforward']:.3f}")
PY
peak=$(cd "$work/fast" && /usr/bin/time -f %M "$fast" 2>&1 >/dev/null)
echo "peak resident memory of velm4: ${peak} KiB"
