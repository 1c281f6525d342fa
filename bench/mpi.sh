#!/usr/bin/env bash
# The n = 1600 study (2000 replications, classic arithmetic) on one machine
# through MPI: 1, 2, 4 and 8 ranks of C / P threads each (C = the CPUs
# here), against the plain threaded run on C threads; then 1 and 4 ranks
# of one thread each. Each rank's threads float over every CPU
# (--bind-to none). Medians of RUNS whole runs (farm-bench); every run's
# CSV is checked against the plain run's.
#
#   RUNS=3 bench/mpi.sh [path/to/mpi/velm4]
set -euo pipefail
velm4=$(realpath "${1:-build/mpi/app/velm4}")
runs=${RUNS:-3}
cores=$(nproc)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
study=(study --nobs 1600 --reps 2000 --quiet)
mpi=(mpirun -q --allow-run-as-root --oversubscribe --bind-to none)
"$velm4" "${study[@]}" --csv plain.csv
median() { farm-bench -n "$runs" --timeout 3600 -- "$@" | awk '/wall s/ {print $5}'; }
echo "plain, $cores threads: $(median "$velm4" "${study[@]}" --threads "$cores") s"
for p in 1 2 4 8; do
  t=$((cores / p))
  "${mpi[@]}" -n "$p" "$velm4" "${study[@]}" --threads "$t" --csv mpi.csv
  cmp plain.csv mpi.csv
  echo "$p ranks x $t threads: $(median "${mpi[@]}" -n "$p" "$velm4" "${study[@]}" --threads "$t") s"
done
for p in 1 4; do
  echo "$p ranks x 1 thread: $(median "${mpi[@]}" -n "$p" "$velm4" "${study[@]}" --threads 1) s"
done
