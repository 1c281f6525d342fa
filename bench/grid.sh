#!/usr/bin/env bash
# A grid of 12 designs (n = 100, 400, 800, 1600 x Y uniform, logistic:3.8,
# logistic:4; 500 replications each, all CPUs) as one `velm4 study` (A)
# against the same 12 designs run one by one with the same outputs (B):
# medians of RUNS whole runs timed by farm-bench.
#
#   RUNS=3 bench/grid.sh [path/to/velm4]
set -euo pipefail
velm4=$(realpath "${1:-build/run/app/velm4}")
runs=${RUNS:-3}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
cat >singles.sh <<SH
set -e
rm -rf s && mkdir s
i=0
for n in 100 400 800 1600; do
  for y in uniform logistic:3.8 logistic:4; do
    i=\$((i + 1))
    "$velm4" study --reps 500 --nobs \$n --y \$y --json s/design-\$i.json --csv s/design-\$i.csv --report s/design-\$i.out --quiet
  done
done
SH
cat >grid.sh <<SH
set -e
rm -rf g
"$velm4" study --reps 500 --nobs 100,400,800,1600 --y uniform,logistic:3.8,logistic:4 --out-dir g --quiet
SH
farm-bench -n "$runs" --timeout 1800 --vs "sh singles.sh" -- sh grid.sh | grep -E "wall s|cpu s|A/B|exit"
for i in $(seq 12); do
  for e in json csv out; do cmp -s "g/design-$i.$e" "s/design-$i.$e" || { echo "design $i .$e differs" >&2; exit 1; }; done
done
echo "the grid's 36 files equal those of the single runs"
