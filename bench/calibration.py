#!/usr/bin/python3
"""The README's calibration and power tables, measured by velm4 study itself.

size: both series from one process, so every rejection is a false alarm. For
each process and length: the rejection rates of the block-permutation test at
5% and 1% with their Monte Carlo standard errors, the share of replications
that came with a warning about their series, and the rate at 5% of those that
came with none (a warning-free p-value must be calibrated).

power: the rate at 5% of pairs from two processes, for the defaults of
`velm4 test` (--block auto --gap auto --bandwidth auto), for each single
bandwidth of the aggregated set with the same blocks and, with --baseline, for
another velm4 (an earlier build: today's defaults measured side by side).

features: the random Fourier features beside the exact kernel, the defaults
otherwise: the size of the feature test (iid, AR(1) 0.9, the logistic map) and
the power of each number of features next to the exact test's, where both run.

  bench/calibration.py size [--reps N] [--nobs N ...] [--only PROCESS ...]
  bench/calibration.py power [--reps N] [--baseline PATH]
  bench/calibration.py features [--reps N] [--features D ...]
"""
import argparse, csv, io, json, math, os, subprocess, sys, tempfile

DEFAULTS = ["--block", "auto", "--gap", "auto", "--bandwidth", "auto"]
# An AR(1) 0.9 with a level shift of two standard deviations (2 / sqrt(1 - 0.81)) halfway.
SHIFT = "ar1:0.9+shift:4.58831468@0.5"
SIZE = ["uniform", "ar1:0.5", "ar1:0.9", "ar1:0.95", "logistic:4", "henon:1.4,0.3",
        "garch:0.05,0.1,0.85", "garch:0.01,0.05,0.94", "arfima:0.3", "arfima:0.2", "sar:0.8,12", "t:3",
        "tar:0.7,-0.5", SHIFT]
# normal:0.5,0.288675: the mean and the standard deviation (1 / sqrt(12)) of the uniform;
# laplace:0,0.70710678: the Laplace law of unit variance against the standard normal;
# normal:0.2,1: a shift of the mean by a fifth of the standard deviation, which wide kernels see best;
# ar2:0.3861,0.041 has the lag-1 and lag-2 autocorrelations of tar:0.7,-0.5 (0.403 and 0.196,
# measured on 2 000 000 values), so that a linear statistic cannot tell them apart.
POWER = [(("ar1:0.5", "ar1:0.7"), (500, 1000)),
         (("normal", "laplace:0,0.70710678"), (500,)),
         (("ar2:0.3861,0.041", "tar:0.7,-0.5"), (500, 2000)),
         (("uniform", "normal:0.5,0.28867513"), (400,)),
         (("normal", "normal:0.2,1"), (500,))]
SINGLE = ["0.1", "0.2", "0.4"]
FEATURE_SIZE = [("uniform", (2000, 20000)), ("ar1:0.9", (2000, 20000)), ("logistic:4", (2000, 20000))]
# normal:0.5,0.28867513 has the uniform's mean and variance. The first three
# reach 100% at these lengths with either kernel; the last two, with power
# in between, tell the numbers of features apart.
FEATURE_POWER = [(("uniform", "normal:0.5,0.28867513"), (10000, 50000)),
                 (("ar1:0.5", "ar1:0.7"), (10000, 50000)),
                 (("logistic:4", "logistic:3.95"), (10000, 50000)),
                 (("ar1:0.5", "ar1:0.55"), (10000, 50000)),
                 (("normal", "t:20"), (10000,))]


def study(velm4, x, y, n, design, reps, perms):
    """The study's JSON and its CSV rows."""
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "reps.csv")
        cmd = [velm4, "study", "--reps", str(reps), "--nobs", str(n), "--x", x, "--y", y,
               "--permutations", str(perms), "--arithmetic", "double", "--quiet", "--json", "-",
               "--csv", path] + design
        j = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
        rows = list(csv.DictReader(open(path)))
    return j, rows


def rate(k, n):
    p = k / n if n else float("nan")
    return p, math.sqrt(p * (1 - p) / n) if n else float("nan")


def cell(r):
    return f"{100 * r[0]:.1f}% ({100 * r[1]:.1f})" if not math.isnan(r[0]) else "-"


def size_table(o):
    print("| process (X and Y) | n | p <= 0.05 | p <= 0.01 | warned | unwarned: p <= 0.05 |")
    print("|---|---|---|---|---|---|")
    for proc in o.only or SIZE:
        for n in o.nobs:
            _, rows = study(o.velm4, proc, proc, n, DEFAULTS, o.reps, o.permutations)
            p = [float(r["p_perm"]) for r in rows]
            warned = [int(r["warned"]) != 0 for r in rows]
            free = [q for q, w in zip(p, warned) if not w]
            print(f"| `{proc}` | {n} | {cell(rate(sum(q <= 0.05 for q in p), len(p)))} "
                  f"| {cell(rate(sum(q <= 0.01 for q in p), len(p)))} "
                  f"| {100 * sum(warned) / len(p):.0f}% "
                  f"| {cell(rate(sum(q <= 0.05 for q in free), len(free)))} |", flush=True)


def power_table(o):
    heads = ["defaults"] + (["before"] if o.baseline else []) + [f"bandwidth {h}" for h in SINGLE]
    print("| X | Y | n | " + " | ".join(heads) + " |")
    print("|---|---|---|" + "---|" * len(heads))
    for (x, y), lengths in POWER:
        for n in lengths:
            cells = []
            runs = [(o.velm4, DEFAULTS)] + ([(o.baseline, DEFAULTS)] if o.baseline else [])
            runs += [(o.velm4, ["--block", "auto", "--gap", "auto", "--bandwidth", h]) for h in SINGLE]
            for velm4, design in runs:
                try:
                    j, _ = study(velm4, x, y, n, design, o.reps, o.permutations)
                    cells.append(cell(rate(j["perm_reject"]["0.05"], j["reps"])))
                except subprocess.CalledProcessError:
                    cells.append("-")  # a process the baseline does not have
            print(f"| `{x}` | `{y}` | {n} | " + " | ".join(cells) + " |", flush=True)


def features_table(o):
    kernels = [f"features:{d}" for d in o.features]
    print("| process (X and Y) | n | " + " | ".join(f"`{k}`: p <= 0.05" for k in kernels) + " |")
    print("|---|---|" + "---|" * len(kernels))
    for proc, lengths in FEATURE_SIZE:
        for n in lengths:
            cells = []
            for k in kernels:
                j, _ = study(o.velm4, proc, proc, n, DEFAULTS + ["--kernel", k], o.reps, o.permutations)
                cells.append(cell(rate(j["perm_reject"]["0.05"], j["reps"])))
            print(f"| `{proc}` | {n} | " + " | ".join(cells) + " |", flush=True)
    print()
    print("| X | Y | n | exact | " + " | ".join(f"`{k}`" for k in kernels) + " |")
    print("|---|---|---|---|" + "---|" * len(kernels))
    for (x, y), lengths in FEATURE_POWER:
        for n in lengths:
            cells = []
            for k in ["exact"] + kernels:
                j, _ = study(o.velm4, x, y, n, DEFAULTS + ["--kernel", k], o.reps, o.permutations)
                cells.append(cell(rate(j["perm_reject"]["0.05"], j["reps"])))
            print(f"| `{x}` | `{y}` | {n} | " + " | ".join(cells) + " |", flush=True)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("table", choices=["size", "power", "features"], nargs="?", default="size")
    a.add_argument("--reps", type=int, default=1000)
    a.add_argument("--permutations", type=int, default=199)
    a.add_argument("--velm4", default="build/run/app/velm4")
    a.add_argument("--baseline", help="another velm4 whose defaults are measured beside")
    a.add_argument("--nobs", type=int, nargs="*", default=[500, 2000])
    a.add_argument("--only", nargs="*", help="the processes of the size table to measure")
    a.add_argument("--features", type=int, nargs="*", default=[64, 128, 256, 512])
    o = a.parse_args()
    {"size": size_table, "power": power_table, "features": features_table}[o.table](o)


if __name__ == "__main__":
    sys.exit(main())
