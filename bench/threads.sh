#!/usr/bin/env bash
# The speed table of the README, side by side in one run: the classic whole
# run at 1, 2, 4, 8 and all CPUs (taskset) against the straightforward build
# of bench/compare.sh; a study of two series of 1600 at 1 thread and all, in
# both arithmetics; a test on two series of 50 000 (the exact kernel) at 1
# thread and all.
# Every configuration's outputs are compared with the first one's.
set -euo pipefail
cd "$(dirname "$0")/.."

. bench/build_both.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$PWD/build/run/app/velm4" "$PWD/build/straight/app/velm4" "$work" "${RUNS:-15}" <<'PY'
import os, statistics, subprocess, sys, time
fast, straight, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
cpus = len(os.sched_getaffinity(0))
os.makedirs(f"{work}/VODAV", exist_ok=True)

# The outputs are taken from one run that captures them; the timed runs
# send standard output to /dev/null, as bench/compare.sh does (a pipe to this
# script would time its reading too), and their reports are compared.
def timed(cmd, n=runs, cwd=work):
    classic = cmd[-1] in (fast, straight)
    report = lambda: open(f"{work}/VODAV/VODAV.OUT", "rb").read() if classic else b""
    r = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    out = r.stdout + report()
    times = []
    for _ in range(n):
        t = time.perf_counter()
        subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t)
        assert not classic or r.stdout + report() == out, "a different report between runs"
    return statistics.median(times), out

# The reference is the straightforward build as it always ran: one CPU.
base, ref = timed(["taskset", "-c", "0", straight])
print(f"classic run, straightforward build, 1 CPU: {base*1e3:7.1f} ms")
for k in sorted({1, 2, 4, 8, cpus}):
    if k > cpus: continue
    t, out = timed(["taskset", "-c", f"0-{k-1}", fast])
    assert out == ref, "a different report or console"
    print(f"classic run on {k:2d} CPUs:              {t*1e3:7.1f} ms  ({t/base:.3f} x straightforward)")

pairs = (2 * 159) * (2 * 159 - 1) / 2
for a in ("classic", "double"):
    outs = []
    for k in (1, cpus):
        t, out = timed([fast, "study", "--nobs", "1600", "--reps", "200", "--arithmetic", a, "--threads", str(k), "--json", "-"], n=3)
        outs.append(out)
        print(f"study --nobs 1600 --reps 200, {a:7s}, {k:2d} threads: {t/200*1e3:6.2f} ms per replication, "
              f"{t*1e9/(200*pairs*100)*k:5.2f} ns per kernel value per thread")
    assert outs[0] == outs[1], "a different study"

with open(f"{work}/x.txt", "w") as f, open(f"{work}/y.txt", "w") as g:
    import random
    random.seed(1)
    f.write("\n".join(str(random.random()) for _ in range(50000)))
    g.write("\n".join(str(random.random()) for _ in range(50000)))
outs = []
for k in (1, cpus):
    t, out = timed([fast, "test", "x.txt", "y.txt", "--permutations", "0", "--kernel", "exact", "--threads", str(k),
                    "--quiet", "--json", "-"], n=1)
    outs.append(out)
    print(f"test on two series of 50 000, {k:2d} threads: {t:6.2f} s")
assert outs[0] == outs[1], "a different test"
PY
