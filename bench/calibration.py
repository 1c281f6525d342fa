#!/usr/bin/python3
"""The README's calibration and power tables, measured by velm4 study itself:
the rejection rates of the block-permutation test at 5% and 1% with their
Monte Carlo standard errors, for the defaults of `velm4 test` (--block auto
--gap auto --bandwidth auto) and, for power, the classic design.

  bench/calibration.py [--reps N] [--permutations N] [--velm4 PATH] [size|power]
"""
import argparse, json, math, subprocess, sys

DEFAULTS = ["--block", "auto", "--gap", "auto", "--bandwidth", "auto"]
CLASSIC = ["--block", "10", "--gap", "auto", "--bandwidth", "0.5"]
SIZE = ["uniform", "ar1:0.5", "ar1:0.9", "ar1:0.95", "logistic:4", "henon:1.4,0.3"]
# normal:0.5,0.288675: the mean and the standard deviation (1 / sqrt(12)) of the uniform.
POWER = [("uniform", "normal:0.5,0.28867513"), ("uniform", "logistic:4"), ("ar1:0.5", "ar1:0.7")]


def rates(velm4, x, y, n, design, reps, perms):
    cmd = [velm4, "study", "--reps", str(reps), "--nobs", str(n), "--x", x, "--y", y,
           "--permutations", str(perms), "--arithmetic", "double", "--quiet", "--json", "-"] + design
    j = json.loads(subprocess.run(cmd, check=True, capture_output=True, text=True).stdout)
    out = []
    for level in ("0.05", "0.01"):
        p = j["perm_reject"][level] / j["reps"]
        out.append((p, math.sqrt(p * (1 - p) / j["reps"])))
    return out


def cell(r):
    return f"{100 * r[0]:.1f}% ({100 * r[1]:.1f})"


def main():
    a = argparse.ArgumentParser()
    a.add_argument("table", choices=["size", "power"], nargs="?", default="size")
    a.add_argument("--reps", type=int, default=2000)
    a.add_argument("--permutations", type=int, default=199)
    a.add_argument("--velm4", default="build/run/app/velm4")
    a.add_argument("--nobs", type=int, nargs="*", default=[400, 1600])
    o = a.parse_args()
    if o.table == "size":
        print("| process (X and Y) | n | p <= 0.05 | p <= 0.01 |")
        print("|---|---|---|---|")
        for proc in SIZE:
            for n in o.nobs:
                r = rates(o.velm4, proc, proc, n, DEFAULTS, o.reps, o.permutations)
                print(f"| `{proc}` | {n} | {cell(r[0])} | {cell(r[1])} |", flush=True)
    else:
        print("| X | Y | n | defaults: p <= 0.05 | classic design: p <= 0.05 |")
        print("|---|---|---|---|---|")
        for x, y in POWER:
            for n in o.nobs:
                d = rates(o.velm4, x, y, n, DEFAULTS, o.reps, o.permutations)
                c = rates(o.velm4, x, y, n, CLASSIC, o.reps, o.permutations)
                print(f"| `{x}` | `{y}` | {n} | {cell(d[0])} | {cell(c[0])} |", flush=True)


if __name__ == "__main__":
    sys.exit(main())
