#!/usr/bin/env bash
# velm4 test with its defaults (the block, gap and bandwidths chosen from
# the data: two bandwidths, 999 relabellings) against the fixed design
# (block 10, --gap auto, bandwidth 0.5, 999 relabellings), on two AR(1)
# series (phi = 0.5) of 10 000 and of 50 000 values, all CPUs, medians of
# RUNS whole runs timed by farm-bench, A = defaults and B = fixed.
#
#   RUNS=3 bench/test_defaults.sh [path/to/velm4]
set -euo pipefail
velm4=$(realpath "${1:-build/run/app/velm4}")
runs=${RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
/usr/bin/python3 - <<'PY'
import random
for n in (10000, 50000):
    for name, seed in (("x", 1), ("y", 2)):
        r = random.Random(seed * 100 + n)
        v, out = r.gauss(0, 1) / 0.75 ** 0.5, []
        for _ in range(n):
            out.append(f"{v:.9g}")
            v = 0.5 * v + r.gauss(0, 1)
        open(f"{name}{n}.txt", "w").write("\n".join(out) + "\n")
PY
for n in 10000 50000; do
  echo "== two series of $n: A = defaults, B = --block 10 --gap auto --bandwidth 0.5"
  farm-bench -n "$runs" --timeout 1800 --vs "$velm4 test x$n.txt y$n.txt --block 10 --gap auto --bandwidth 0.5 --quiet" \
    -- "$velm4" test "x$n.txt" "y$n.txt" --quiet | grep -E "wall s|cpu s|peak MiB|A/B|exit"
done
