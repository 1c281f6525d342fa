"""The Python module against the command line: the same numbers, the same
messages, and what a Python user expects on top (array types, warnings,
threads, Ctrl-C, an installed package)."""

import csv
import importlib.machinery
import importlib.util
import json
import math
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import velm4

CLI = os.environ["VELM4_BINARY"]
EXAMPLES = os.environ["VELM4_EXAMPLES"]
DATA = os.path.join(EXAMPLES, "data.csv")


def cli_json(*args):
    out = subprocess.run([CLI, *args, "--json", "-"], capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def schema_errors(kind, document):
    """How a document breaks its schema (docs/schema), as tools/check-json
    finds it: the documents the module builds its results from are the
    command line's, in every key."""
    path = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check-json")
    loader = importlib.machinery.SourceFileLoader("check_json", path)
    found = importlib.util.spec_from_loader("check_json", loader)
    check = importlib.util.module_from_spec(found)
    loader.exec_module(check)
    return [f"{check.where(e)}: {e.message}" for e in check.validator(kind).iter_errors(document)]


def column(name):
    with open(DATA, newline="") as f:
        return np.array([float(row[name]) for row in csv.DictReader(f)])


def plain(path):
    return np.array([float(v) for v in open(path) if v.strip() and not v.startswith("#")])


TESTS = [
    # (CLI series, arrays, options)
    (["examples/data.csv:station_a", "examples/data.csv:noise"], ("station_a", "noise"), {}),
    (["examples/data.csv:station_a", "examples/data.csv:station_b"], ("station_a", "station_b"),
     {"bandwidth": 0.25, "block": 40, "permutations": 199}),
    (["examples/a.txt", "examples/b.txt"], "files", {"arithmetic": "classic", "gap": 0, "bandwidth": 0.5, "block": 10}),
    (["examples/a.txt", "examples/b.txt"], "files", {"diff": True, "bandwidth": "median", "permutations": 0}),
    (["examples/data.csv:station_a", "examples/data.csv:noise"], ("station_a", "noise"),
     {"kernel": "features:64", "permutations": 99}),
]


@pytest.mark.parametrize("series, arrays, options", TESTS)
def test_the_test_gives_the_command_lines_json(series, arrays, options):
    args = []
    for k, v in options.items():
        if k == "diff":
            args.append("--diff")
        else:
            args += [f"--{k}", str(v)]
    expected = cli_json("test", *[s.replace("examples", EXAMPLES, 1) for s in series], *args)
    if arrays == "files":
        x, y = plain(os.path.join(EXAMPLES, "a.txt")), plain(os.path.join(EXAMPLES, "b.txt"))
    else:
        x, y = column(arrays[0]), column(arrays[1])
    r = velm4.test(x, y, **options)
    got = r.to_dict()
    assert schema_errors("test", got) == []
    for side in ("x", "y"):
        for k in ("mean", "sd", "lag1", "left_out"):
            assert got[side][k] == expected[side][k], (side, k)
        del got[side], expected[side]
    assert got == expected
    assert r.statistic == expected["s"] and r.q == expected["q"] and r.nb1 == expected["nb1"]
    assert r.pvalue == (expected["p_permutation"] if expected["p_permutation"] is not None else expected["p_asymptotic"])
    assert repr(r).startswith("TestResult(statistic=")


@pytest.mark.parametrize("arithmetic", ["classic", "double"])
def test_a_study_gives_the_command_lines_csv_and_json(tmp_path, arithmetic):
    opts = ["--reps", "30", "--nobs", "150", "--y", "ar1:0.4", "--gap", "auto", "--permutations", "19",
            "--block", "auto", "--arithmetic", arithmetic]
    subprocess.run([CLI, "study", *opts, "--csv", str(tmp_path / "s.csv"), "--json", str(tmp_path / "s.json"),
                    "--quiet"], check=True)
    s = velm4.study(reps=30, nobs=150, y="ar1:0.4", gap="auto", permutations=19, block="auto", arithmetic=arithmetic)
    assert s.to_dict() == json.loads((tmp_path / "s.json").read_text())
    assert schema_errors("study", s.to_dict()) == []
    rows = list(csv.DictReader(open(tmp_path / "s.csv")))
    wide = np.float32 if arithmetic == "classic" else np.float64
    for name in ("q", "qxx", "qyy", "qxy", "sigma", "s"):
        assert s.columns[name].dtype == wide
        assert np.array_equal(s.columns[name], np.array([wide(r[name]) for r in rows])), name
    assert np.array_equal(s.p_perm, np.array([float(r["p_perm"]) for r in rows]))
    assert np.array_equal(s.block, np.array([int(r["block"]) for r in rows]))
    assert list(s.rep) == list(range(1, 31))


def test_a_grid_gives_the_rows_of_grid_csv(tmp_path):
    lines = [{"nobs": 100}, {"nobs": 200, "y": "henon:1.4,0.3"}, {"permutations": 9, "gap": "auto"}]
    (tmp_path / "g.jsonl").write_text("".join(json.dumps(l) + "\n" for l in lines))
    subprocess.run([CLI, "study", "--grid", str(tmp_path / "g.jsonl"), "--reps", "20", "--out-dir",
                    str(tmp_path / "out"), "--quiet"], check=True)
    g = velm4.grid(lines, reps=20)
    rows = list(csv.DictReader(open(tmp_path / "out" / "grid.csv")))
    assert g.columns == list(rows[0].keys())
    assert len(g) == 3
    for mine, theirs in zip(g, rows):
        for k, v in theirs.items():
            m = mine[k]
            if v == "":
                assert m is None, k
            elif isinstance(m, bool):
                assert str(m).lower() == v, k
            elif isinstance(m, (int, float)):
                assert m == float(v) or np.float32(m) == np.float32(v), k
            else:
                assert m == v, k


def test_any_one_dimensional_array_like_is_a_series():
    x = column("station_a")
    y = column("noise")
    ref = velm4.test(x, y, permutations=0, threads=1).to_dict()
    for xs in (list(x), x.astype(np.float64), np.ascontiguousarray(np.repeat(x, 2)[::2])):
        assert velm4.test(xs, y, permutations=0, threads=1).to_dict() == ref
    # float32 and integers are converted.
    r32 = velm4.test(x.astype(np.float32), y, permutations=0)
    assert r32.to_dict()["s"] == velm4.test(x.astype(np.float32).astype(np.float64), y, permutations=0).s
    assert math.isfinite(velm4.test(np.arange(300) % 7, np.arange(300) % 5, permutations=0).s)
    with pytest.raises(ValueError, match="x must be one-dimensional"):
        velm4.test(np.ones((10, 30)), y)


ERRORS = [
    (ValueError, dict(block="ten"), 'block: "ten" is neither a count of delay vectors nor auto'),
    (ValueError, dict(arithmetic="quad"), 'arithmetic: "quad" is neither classic nor double'),
    (ValueError, dict(dim=0), "invalid design:"),
    (TypeError, dict(block=[10]), "block: \\[10\\] is neither a number nor a string"),
]


@pytest.mark.parametrize("kind, options, message", ERRORS)
def test_bad_input_raises_with_the_command_lines_message(kind, options, message):
    with pytest.raises(kind, match=message):
        velm4.test(column("station_a"), column("noise"), **options)


def test_bad_series_and_studies_raise():
    x = column("station_a")
    with pytest.raises(ValueError, match=r"x\[2\]: a missing value \(NaN\) inside the series"):
        velm4.test(np.r_[x[:2], np.nan, x[3:]], x)
    with pytest.raises(ValueError, match="y has 5 values, fewer than the"):
        velm4.test(x, x[:5])
    with pytest.raises(ValueError, match=r"y\[0\]: 1e\+300 is out of the range of single precision"):
        velm4.test(x, np.r_[1e300, x[1:]], arithmetic="classic")
    with pytest.raises(TypeError):
        velm4.test("not numbers", x)
    with pytest.raises(ValueError, match="unknown process 'gauss'"):
        velm4.study(y="gauss")
    with pytest.raises(ValueError, match=r"replication 1 \(seed 12346\): logistic:2"):
        velm4.study(reps=5, y="logistic:2")
    with pytest.raises(ValueError, match='design 2: unknown key "blok"'):
        velm4.grid([{"nobs": 100}, {"blok": 5}])
    with pytest.raises(ValueError, match="alpha: every level is between 0 and 1"):
        velm4.study(reps=5, alpha=(0.05, 2))
    # nobs sets both lengths, as on the command line: with nobs1 or nobs2 in
    # the same design it is refused, in a study and in a grid's design.
    with pytest.raises(ValueError, match="^nobs: sets both lengths: it goes without nobs1 and nobs2$"):
        velm4.study(reps=5, nobs=100, nobs2=50)
    with pytest.raises(ValueError, match="^design 1: nobs: sets both lengths"):
        velm4.grid([{"nobs": 100, "nobs1": 50}], reps=5)
    assert velm4.grid([{"nobs1": 50}], reps=5, nobs=100).rows[0]["nobs2"] == 100


class _Column:
    """Stands for a pandas column (to_numpy with na_value), pandas absent."""

    def __init__(self, values, dtype=np.dtype("float64")):
        self.values = values
        self.dtype = dtype

    def to_numpy(self, dtype=None, na_value=None):
        return np.array([na_value if v is None else v for v in self.values], dtype=dtype)


X = np.sin(np.arange(300.0))
Y = np.cos(np.arange(300.0) * 1.3)

ARGUMENTS = [
    # (what, call, error type, message): as a Python user expects, each a
    # short message naming the argument; nothing converted silently.
    ("diff as text", lambda: velm4.test(X, Y, diff="no"), TypeError, r"^diff: 'no' is neither True nor False$"),
    ("diff in a study", lambda: velm4.study(reps=5, diff=1), TypeError, r"^diff: 1 is neither True nor False$"),
    ("threads not whole", lambda: velm4.test(X, Y, threads=1.5), TypeError, r"^threads: 1.5 is not a whole number"),
    ("threads a flag", lambda: velm4.study(reps=5, threads=True), TypeError, r"^threads: True is not a whole number"),
    ("threads zero", lambda: velm4.test(X, Y, threads=0), ValueError, r"^threads: 0 is not in 1 ... 4096$"),
    ("a generator", lambda: velm4.test((v for v in X), Y), TypeError, r"^x must be .*, not a generator$"),
    ("numeric text", lambda: velm4.test(X, Y.astype(str)), TypeError, r"^y must be .*, not an array of <U\d+ values$"),
    ("complex", lambda: velm4.test(X + 1j, Y), TypeError, r"^x must be .*, not an array of complex128 values$"),
    ("dates", lambda: velm4.test(X, np.arange(300).astype("datetime64[D]")), TypeError, r"not an array of datetime64"),
    ("text among numbers", lambda: velm4.test(np.array([*X[:5], "a", *X[6:]], dtype=object), Y), TypeError,
     r"^x must be .*; x\[5\] is str 'a'$"),
    ("a boolean column", lambda: velm4.test(_Column([True, False] * 150, np.dtype(bool)), Y), TypeError,
     r"^x must be .*, not a column of bool values$"),
    ("a nullable column's NA inside", lambda: velm4.test(_Column([*X[:3], None, *X[4:]]), Y), ValueError,
     r"^x\[3\]: a missing value \(NaN\) inside the series$"),
    ("None in a list, after leading NaN", lambda: velm4.test([math.nan, *X[:3], None, *X[4:]], Y), ValueError,
     r"^x\[4\]: a missing value \(NaN\) inside the series$"),
]


@pytest.mark.parametrize("what, call, kind, message", ARGUMENTS, ids=[a[0] for a in ARGUMENTS])
def test_arguments_are_checked_as_a_python_user_expects(what, call, kind, message):
    with pytest.raises(kind, match=message) as e:
        call()
    assert len(str(e.value)) < 300


PANDAS = [
    # (what, x as a pandas object, error type or None, message): pandas'
    # own columns, which it would read as numbers where they are not.
    ("nullable Float64, NA inside", lambda pd: pd.Series([*X[:3], pd.NA, *X[4:]], dtype="Float64"), ValueError,
     r"^x\[3\]: a missing value \(NaN\) inside the series$"),
    ("objects, NA inside", lambda pd: pd.Series([*X[:3], pd.NA, *X[4:]], dtype=object), ValueError,
     r"^x\[3\]: a missing value \(NaN\) inside the series$"),
    ("numeric text", lambda pd: pd.Series(X.astype(str), dtype="string"), TypeError,
     r", not a column of string values$"),
    ("numeric text as objects", lambda pd: pd.Series(X.astype(str)), TypeError, r"; x\[0\] is str '0.0'$"),
    ("categories", lambda pd: pd.Series(X).astype("category"), TypeError, r", not a column of category values$"),
    ("dates", lambda pd: pd.Series(pd.date_range("2020-01-01", periods=300)), TypeError, r"datetime64\[ns\] values$"),
    ("nullable booleans", lambda pd: pd.Series([True, False] * 150, dtype="boolean"), TypeError,
     r", not a column of boolean values$"),
    ("a table", lambda pd: pd.DataFrame({"a": X, "b": X}), ValueError, r"^x must be one-dimensional"),
    ("nullable Float64, NA before and after", lambda pd: pd.Series([pd.NA, *X, pd.NA], dtype="Float64"), None, ""),
    ("nullable Int64", lambda pd: pd.Series(np.round(X * 1000).astype(int), dtype="Int64"), None, ""),
    ("an index of its own", lambda pd: pd.Series(X, index=np.arange(300) * 2 + 7), None, ""),
]


@pytest.mark.parametrize("what, series, kind, message", PANDAS, ids=[c[0] for c in PANDAS])
def test_pandas_columns_are_numbers_or_refused(what, series, kind, message):
    pd = pytest.importorskip("pandas")
    x = series(pd)
    if kind is None:
        expected = np.round(X * 1000) if "Int64" in what else X
        options = dict(block=20, permutations=9)
        assert velm4.test(x, Y, **options).to_dict() == velm4.test(expected, Y, **options).to_dict()
        return
    with pytest.raises(kind, match=message) as e:
        velm4.test(x, Y)
    assert len(str(e.value)) < 300


def test_results_to_pandas():
    pd = pytest.importorskip("pandas")
    s = velm4.study(reps=5, permutations=9, gap="auto")
    frame = s.to_pandas()
    assert list(frame.columns) == list(s.columns) and len(frame) == 5
    assert frame["s"].dtype == np.float32 and list(frame["rep"]) == [1, 2, 3, 4, 5]
    g = velm4.grid([{"nobs": 100}, {"nobs": 200}], reps=5).to_pandas()
    assert list(g["nobs1"]) == [100, 200] and g.shape[1] == len(velm4.grid([{"nobs": 100}], reps=5).columns)


TERMS = [
    # (options, words of the command line's message in this module's terms)
    (dict(kernel="features:4096", block=5), "use longer blocks (block) or fewer features (kernel='features:D')"),
    (dict(kernel="exact", block=1, gap=0, permutations=99),
     "use the features kernel (kernel='features'), longer blocks (block) or no permutations (permutations=0)"),
]


@pytest.mark.parametrize("options, words", TERMS)
def test_messages_name_this_modules_arguments(options, words):
    x = np.random.default_rng(1).normal(size=300000)
    with pytest.raises(ValueError) as e:
        velm4.test(x, x, bandwidth=0.5, **options)
    assert words in str(e.value) and "--" not in str(e.value)


def test_results_behave_like_scipys():
    # Missing values before the first value and after the last are left
    # out, as the command line leaves them out of a shorter column.
    ref = velm4.test(X, Y, permutations=99)
    padded = velm4.test(np.r_[np.nan, np.nan, X, np.nan], _Column([None, *Y]), permutations=99)
    assert padded.to_dict() == ref.to_dict()
    statistic, pvalue = ref
    assert (statistic, pvalue) == (ref.statistic, ref.pvalue) == (ref[0], ref[1]) and len(ref) == 2
    # No p-value (the best of several bandwidths without relabellings) is
    # NaN, as SciPy says it, not None.
    none = velm4.test(X, Y, permutations=0)
    assert none.p_asymptotic is None and math.isnan(none.pvalue) and math.isnan(tuple(none)[1])


def test_the_type_hints_declare_every_attribute(monkeypatch):
    import ast
    import types

    hints = ast.parse(open(os.path.join(os.path.dirname(velm4.__file__), "__init__.pyi")).read())
    declared = {c.name: {n.target.id for n in c.body if isinstance(n, ast.AnnAssign)} |
                {n.name for n in c.body if isinstance(n, ast.FunctionDef)}
                for c in hints.body if isinstance(c, ast.ClassDef)}
    r = velm4.test(X, Y, permutations=9)
    s = velm4.study(reps=5, permutations=9, block="auto", bandwidth="auto")
    assert set(r.to_dict()) | {"statistic", "pvalue", "to_dict"} <= declared["TestResult"]
    assert set(s.to_dict()) | set(s.columns) | {"columns", "to_dict", "to_pandas"} <= declared["StudyResult"]
    assert "code" in declared["Velm4Warning"]
    g = velm4.grid([{"nobs": 100}], reps=5)
    assert {k for k in vars(g) if not k.startswith("_")} | {"to_pandas"} <= declared["GridResult"]
    # to_pandas hands the columns to pandas' DataFrame (a stand-in here).
    monkeypatch.setitem(sys.modules, "pandas", types.SimpleNamespace(DataFrame=lambda columns: ("frame", columns)))
    assert s.to_pandas() == ("frame", s.columns)


def test_warnings_are_python_warnings_and_in_the_result():
    # Their texts name this module's arguments, not the command line's
    # options, and the warning carries its code.
    with pytest.warns(velm4.Velm4Warning, match="consecutive blocks share observations") as caught:
        r = velm4.test(column("station_a"), column("noise"), gap=0, permutations=99)
    assert "overlapping_blocks" in [w["code"] for w in r.warnings]
    overlap = [w.message for w in caught if w.message.code == "overlapping_blocks"]
    assert overlap and str(overlap[0]).startswith("gap=0: consecutive blocks share observations")
    assert "gap='auto' removes that" in str(overlap[0]) and "--" not in str(overlap[0])
    with pytest.warns(velm4.Velm4Warning, match="design 2: gap=0: consecutive blocks share observations") as caught:
        velm4.grid([{"permutations": 0}, {"permutations": 9}], reps=5)
    assert [w.message.code for w in caught] == ["overlapping_blocks"]


def test_the_gil_is_released_while_computing():
    # While a test computes on another thread, this one keeps running Python
    # code: with the GIL held it could not take a single step until the end.
    # (Counted, not timed: a loaded machine slows both alike.)
    # A long switch interval keeps Python threads from taking turns on their
    # own, so that this one only runs while the other has let the GIL go.
    x, y = np.random.default_rng(1).normal(size=8000), np.random.default_rng(2).normal(size=8000)
    interval = sys.getswitchinterval()
    sys.setswitchinterval(1.0)
    try:
        t = threading.Thread(target=lambda: velm4.test(x, y, permutations=0, bandwidth=0.5, block=40, threads=1))
        t.start()
        steps = 0
        while t.is_alive():
            steps += 1
        t.join()
    finally:
        sys.setswitchinterval(interval)
    assert steps > 1000, steps


def test_ctrl_c_stops_a_long_study():
    code = ("import velm4, sys\n"
            "print('started', flush=True)\n"
            "try:\n"
            "    velm4.study(reps=1000000, nobs=400, threads=1)\n"
            "except KeyboardInterrupt:\n"
            "    print('interrupted', flush=True)\n"
            "    sys.exit(3)\n")
    p = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True, env=os.environ)
    assert p.stdout.readline() == "started\n"
    time.sleep(0.5)
    p.send_signal(signal.SIGINT)
    sent = time.monotonic()
    out, _ = p.communicate(timeout=30)
    assert p.returncode == 3 and out == "interrupted\n"
    assert time.monotonic() - sent < 1.5


CTRL_C = [
    # (stage, options, (length, relabellings) of a short test and of a long
    # one that does about 100 times its work)
    ("kernel tiles, helper threads", dict(kernel="exact", block=40, bandwidth=0.5, threads=2), (20000, 0), (200000, 0)),
    ("relabellings", dict(kernel="exact", block=10, bandwidth=0.5, threads=1), (5000, 999), (5000, 99999)),
]


@pytest.mark.parametrize("stage, options, short, long", CTRL_C, ids=[c[0] for c in CTRL_C])
def test_ctrl_c_stops_a_long_test(stage, options, short, long):
    # The signal comes from another thread, as a terminal's Ctrl-C would:
    # KeyboardInterrupt must come long before the computation's end, and the
    # module is as good as before.
    x, y = np.random.default_rng(5).normal(size=long[0]), np.random.default_rng(6).normal(size=long[0])

    def run(n, permutations):
        return velm4.test(x[:n], y[:n], permutations=permutations, **options)

    started = time.monotonic()
    before = run(*short).to_dict()
    took_short = time.monotonic() - started
    delay = 0.3
    timer = threading.Timer(delay, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run(*long)
    finally:
        timer.cancel()
    took = time.monotonic() - started
    # Left alone the long test would take about 100 times the short one.
    assert took < delay + 1 + 10 * took_short, (took, took_short)
    assert run(*short).to_dict() == before


def test_the_installed_package_imports_from_its_prefix(tmp_path):
    subprocess.run(["cmake", "--install", os.environ["VELM4_BUILD"], "--prefix", str(tmp_path)], check=True,
                   capture_output=True)
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(tmp_path / "lib" / "python3" / "dist-packages")
    out = subprocess.run(["/usr/bin/python3", "-c", "import velm4; print(velm4.__version__, velm4.__file__)"],
                         cwd=tmp_path, env=env, capture_output=True, text=True, check=True).stdout
    assert out.startswith(velm4.__version__ + " " + str(tmp_path))


def test_help_shows_every_parameter_and_its_default():
    doc = velm4.test.__doc__
    for p in ("delay, dim", "block:", "gap:", "bandwidth:", "diff:", "arithmetic:", "permutations:", "seed:", "threads:"):
        assert p in doc, p
    import inspect

    sig = inspect.signature(velm4.test)
    assert sig.parameters["block"].default == "auto" and sig.parameters["permutations"].default == 999
    assert velm4.__version__ == subprocess.run([CLI, "--version"], capture_output=True, text=True).stdout.split()[1]
