#!/bin/sh
# velm4 test with its defaults on two AR(1) series (phi = 0.5) of 10^5, 10^6
# and 10^7 values: wall time and peak memory on one thread and on all
# cores, and the growth exponent of the time from 10^5 to 10^7.
#   bench/long_series.sh [VELM4] [LENGTHS...]
set -eu
velm4=${1:-build/run/app/velm4}
[ $# -gt 0 ] && shift
lengths=${*:-100000 1000000 10000000}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cores=$(nproc)
echo "| values per series | 1 thread | $cores threads | peak memory | kernel |"
echo "|---|---|---|---|---|"
first= ; last=
for n in $lengths; do
  for s in 1 2; do
    /usr/bin/python3 - "$n" "$s" > "$tmp/s$s.txt" <<'PY'
import random, sys
n, seed = int(sys.argv[1]), int(sys.argv[2])
r = random.Random(seed); a = 0.0; out = []
for _ in range(n):
    a = 0.5 * a + r.gauss(0, 1); out.append("%.6f" % a)
print("\n".join(out))
PY
  done
  one=$( { /usr/bin/time -f "%e %M" "$velm4" test "$tmp/s1.txt" "$tmp/s2.txt" --quiet --threads 1; } 2>&1 | tail -1)
  all=$( { /usr/bin/time -f "%e %M" "$velm4" test "$tmp/s1.txt" "$tmp/s2.txt" --quiet; } 2>&1 | tail -1)
  kernel=$("$velm4" test "$tmp/s1.txt" "$tmp/s2.txt" --json - | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["design"]["kernel"])')
  t1=${one% *}; ta=${all% *}; mem=${all#* }
  echo "| $n | $t1 s | $ta s | $((mem / 1024)) MiB | $kernel |"
  [ -z "$first" ] && first="$n $ta"
  last="$n $ta"
done
echo
echo "$first $last" | awk '{ printf "growth exponent of the all-cores time from %d to %d: %.2f\n", $1, $3, log($4 / $2) / log($3 / $1) }'
