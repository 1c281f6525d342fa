"""velm4: are two time series realisations of the same process?

The two-sample test of velm4 (delay vectors, blocks, a Gaussian kernel) and
its Monte Carlo studies, on NumPy arrays, with the numbers of the command
line ``velm4 test`` and ``velm4 study``:

    >>> import numpy as np, velm4
    >>> r = velm4.test(np.random.default_rng(1).normal(size=500),
    ...                np.random.default_rng(2).normal(size=500))
    >>> r.pvalue                                    # doctest: +SKIP
    0.42

``test`` returns a :class:`TestResult`, ``study`` a :class:`StudyResult`,
``grid`` a :class:`GridResult`. Bad input raises ``ValueError`` with the
command line's message; warnings are issued as :class:`Velm4Warning`.
"""

import copy
import json
import math
import numbers
import re
import warnings as _warnings

import numpy as _np

from . import _core

__version__ = _core.__version__
__all__ = ["test", "study", "grid", "TestResult", "StudyResult", "GridResult", "Velm4Warning", "__version__"]


class Velm4Warning(UserWarning):
    """A warning of the test or the study; ``code`` names its kind (as in the
    result's ``warnings``: "overlapping_blocks", "few_blocks", ...)."""

    def __init__(self, message, code=None):
        super().__init__(message)
        self.code = code


# The library's messages name the command line's options ("--gap auto",
# "--diff"); a Python user reads them as this module's arguments.
_FLAG = re.compile(r"--([a-z][a-z-]*)(?: (auto|median|double|classic|exact|features(?::[A-Z0-9]+)?|-?[0-9][0-9.e+-]*))?")


def _in_python_terms(message):
    def one(m):
        name, value = m.group(1).replace("-", "_"), m.group(2)
        if value is None:
            return "diff=True" if name == "diff" else name
        return f"{name}={value}" if value[0] in "-0123456789" else f"{name}={value!r}"

    return _FLAG.sub(one, message)


def _flag(name, value):
    if isinstance(value, (bool, _np.bool_)):
        return bool(value)
    raise TypeError(f"{name}: {value!r} is neither True nor False")


def _threads(value):
    if value is None:
        return None
    if isinstance(value, (bool, _np.bool_)) or not isinstance(value, (int, _np.integer)):
        raise TypeError(f"threads: {value!r} is not a whole number of CPUs (or None: all this process may use)")
    return int(value)


def _is_missing(v):
    # None, NaN, and pandas' NA (pandas.NA, in nullable columns) without
    # importing pandas.
    return v is None or type(v).__name__ == "NAType" or (isinstance(v, float) and math.isnan(v))


def _series(value, name):
    """A series as the library takes it: float64 values, missing ones NaN.

    Numbers only: text, complex numbers, dates and booleans are refused
    rather than read as something they are not."""
    what = f"{name} must be a one-dimensional array-like of real numbers (an array, a list, a pandas Series)"
    if isinstance(value, (str, bytes)) or (hasattr(value, "__next__") and not hasattr(value, "__len__")):
        raise TypeError(f"{what}, not a {type(value).__name__}")
    if hasattr(value, "to_numpy") and not isinstance(value, _np.ndarray):
        dtype = getattr(value, "dtype", None)  # a column's (a table has dtypes)
        kind = getattr(dtype, "kind", None)
        # A boolean, date, text or categorical column, which pandas would
        # read as numbers (text that looks like numbers, a category's labels).
        if kind is not None and (kind not in "fiuO" or str(dtype) in ("string", "category")):
            raise TypeError(f"{what}, not a column of {dtype} values")
        if kind is not None and kind in "fiu":  # pandas: nullable columns give NaN for NA
            value = value.to_numpy(dtype=_np.float64, na_value=_np.nan)
        else:  # objects, each looked at below
            value = value.to_numpy()
    try:
        a = _np.asarray(value)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{what}: {e}") from None
    if a.dtype.kind == "O":
        flat = a.ravel()
        for i, v in enumerate(flat):
            if not _is_missing(v) and (not isinstance(v, numbers.Real) or isinstance(v, (bool, _np.bool_))):
                raise TypeError(f"{what}; {name}[{i}] is {type(v).__name__} {v!r:.40}")
        a = _np.array([_np.nan if _is_missing(v) else float(v) for v in flat], dtype=_np.float64).reshape(a.shape)
    elif a.dtype.kind not in "fiu":
        raise TypeError(f"{what}, not an array of {a.dtype} values")
    return a


def _text(name, value):
    """A value as the command line types it."""
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, (int, _np.integer)):
        return str(int(value))
    if isinstance(value, (float, _np.floating)):
        return repr(float(value))
    if isinstance(value, str):
        return value
    raise TypeError(f"{name}: {value!r} is neither a number nor a string")


def _options(**values):
    return {k: _text(k, v) for k, v in values.items() if v is not None}


def _warn(found, where=""):
    for w in found:
        _warnings.warn(Velm4Warning(where + _in_python_terms(w["message"]), w["code"]), stacklevel=3)


def _call(function, *args):
    """The library's call, its messages in this module's terms."""
    try:
        return function(*args)
    except ValueError as e:
        raise ValueError(_in_python_terms(str(e))) from None


class _Document:
    """A result whose attributes are the keys of the command line's JSON."""

    def __init__(self, document):
        self._document = document
        for key, value in document.items():
            setattr(self, key, value)

    def to_dict(self):
        """The result as the command line's JSON, parsed."""
        return copy.deepcopy(self._document)


class TestResult(_Document):
    """The result of :func:`test`: the attributes are named as the keys of
    ``velm4 test --json`` (``q``, ``qxx``, ``qyy``, ``qxy``, ``sigma``, ``s``,
    ``p_asymptotic``, ``p_permutation``, ``nb1``, ``nb2``, ``design``,
    ``warnings``, ...), with ``statistic`` (``s``) and ``pvalue`` (the
    permutation p-value, or the asymptotic one without relabellings; NaN
    when there is none), and unpacked as SciPy's results are:
    ``statistic, pvalue = velm4.test(x, y)``."""

    __test__ = False  # not a test class for pytest

    @property
    def statistic(self):
        return self.s

    @property
    def pvalue(self):
        for p in (self.p_permutation, self.p_asymptotic):
            if p is not None:
                return p
        return math.nan

    def __iter__(self):
        return iter((self.statistic, self.pvalue))

    def __len__(self):
        return 2

    def __getitem__(self, i):
        return (self.statistic, self.pvalue)[i]

    def __repr__(self):
        d = self.design
        return (f"TestResult(statistic={self.s:.6g}, pvalue={self.pvalue!r}, block={d['block']}, "
                f"bandwidth={d['bandwidth']!r}, permutations={self.permutations}, warnings={len(self.warnings)})")


class StudyResult(_Document):
    """The result of :func:`study`: one NumPy array per column of the study's
    CSV (``q``, ``qxx``, ``qyy``, ``qxy``, ``sigma``, ``s``, and ``p_perm``,
    ``block``, ``gap``, ``bandwidth`` where the design has them; float32 in the
    classic arithmetic, float64 in the double one) in ``columns`` and as
    attributes, and the keys of ``velm4 study --json`` (``design``, ``mean``,
    ``sd``, ``rate``, ``rate_se``, ``perm_rate``, ``quantiles``, ...)."""

    def __init__(self, columns, document):
        super().__init__(document)
        self.columns = columns
        for key, value in columns.items():
            setattr(self, key, value)

    def to_pandas(self):
        """The columns as a pandas DataFrame, one row per replication (pandas
        is needed for this alone)."""
        import pandas

        return pandas.DataFrame(self.columns)

    def __repr__(self):
        d = self.design
        return (f"StudyResult(reps={self.reps}, x={d['x']!r}, y={d['y']!r}, nobs1={d['nobs1']}, "
                f"nobs2={d['nobs2']}, mean_s={self.mean['s']:.6g}, rate={self.rate!r})")


class GridResult:
    """The result of :func:`grid`: the rows of ``grid.csv`` as dicts
    (``rows``; None where a design has no permutation rates)."""

    def __init__(self, columns, rows):
        self.columns = list(columns)
        self.rows = [dict(zip(self.columns, row)) for row in rows]

    def __len__(self):
        return len(self.rows)

    def __iter__(self):
        return iter(self.rows)

    def __getitem__(self, i):
        return self.rows[i]

    def to_pandas(self):
        """The rows as a pandas DataFrame (pandas is needed for this alone)."""
        import pandas

        return pandas.DataFrame(self.rows, columns=self.columns)

    def __repr__(self):
        return f"GridResult({len(self.rows)} designs, columns={self.columns[:4] + ['...']})"


def test(x, y, *, delay=1, dim=3, block="auto", gap="auto", bandwidth="auto", diff=False, arithmetic="double",
         permutations=999, seed=12345, kernel="auto", threads=None):
    """Test whether the series x and y come from the same process.

    x, y: one-dimensional array-likes of numbers (NumPy arrays, lists,
        pandas Series). A contiguous float64 array is read in place and any
        other converted first; either way its values are copied (8 bytes a
        value) before the GIL is released, so that another thread may go on
        writing to the array while the test runs.
    delay, dim: the delay vectors (dim components, delay apart).
    block: delay vectors per block, or "auto" (from the series' memory).
    gap: delay vectors dropped between blocks, or "auto" ((dim - 1) x delay).
    bandwidth: the Gaussian kernel's, on the jointly standardised series;
        "median" (the median heuristic) or "auto" (the max-z test over
        0.3 and 0.6 x the median).
    diff: test the first differences of both series.
    arithmetic: "double", or "classic" (single precision).
    permutations: block relabellings for the permutation p-value (0: none).
    seed: the relabellings' seed (and the random features').
    kernel: "exact" (every pair of delay vectors), "features" or
        "features:D" (D random Fourier features, 256 by default: time linear
        in the length; double arithmetic), or "auto" (exact while it is
        cheap, features beyond; the result's design says which and why).
    threads: CPUs to use (None: those this process may run on).

    Returns a TestResult; raises ValueError for bad input or a design that
    breaks a rule, TypeError for a value of the wrong type. Ctrl-C stops it
    with KeyboardInterrupt.
    """
    options = _options(delay=delay, dim=dim, block=block, gap=gap, bandwidth=bandwidth, diff=_flag("diff", diff),
                       arithmetic=arithmetic, permutations=permutations, seed=seed, kernel=kernel)
    result = TestResult(json.loads(_call(_core.test, _series(x, "x"), _series(y, "y"), options, _threads(threads))))
    _warn(result.warnings)
    return result


def study(*, reps=1000, nobs=None, nobs1=None, nobs2=None, x="uniform", y="uniform", delay=1, dim=3, block=10,
          gap=0, bandwidth=0.5, diff=False, arithmetic="classic", permutations=0, seed=12345, alpha=(0.05, 0.01),
          kernel="exact", threads=None):
    """A Monte Carlo study of a design, as ``velm4 study``.

    reps: replications; replication k draws its series from seed + k.
    nobs (both lengths), or nobs1 and nobs2 (default 100 each).
    x, y: the processes ("uniform", "normal", "normal:MEAN,SD", "ar1:PHI",
        "logistic:R", "henon:A,B", "garch:OMEGA,ALPHA,BETA", "arfima:D",
        "sar:PHI,PERIOD", "tar:PHI_LOW,PHI_HIGH", "t:NU", "laplace:MEAN,B",
        "ar2:PHI1,PHI2"; any of them
        followed by "+shift:SIZE@FRACTION", SIZE added from FRACTION of the
        series on).
    delay, dim, block, gap, bandwidth, diff, arithmetic, permutations, kernel:
        as for test (block="auto", bandwidth="median" or "auto": each
        replication chooses its own), with the classic defaults.
    alpha: the levels of the rejection rates.
    threads: CPUs to use (None: those this process may run on).

    Returns a StudyResult. Ctrl-C stops it with KeyboardInterrupt.
    """
    options = _options(reps=reps, nobs=nobs, nobs1=nobs1, nobs2=nobs2, x=x, y=y, delay=delay, dim=dim, block=block,
                       gap=gap, bandwidth=bandwidth, diff=_flag("diff", diff), arithmetic=arithmetic,
                       permutations=permutations, seed=seed, kernel=kernel)
    columns, document = _call(_core.study, options, [float(a) for a in alpha], _threads(threads))
    result = StudyResult(columns, json.loads(document))
    _warn(result.warnings)
    return result


def grid(designs, *, alpha=(0.05, 0.01), threads=None, **common):
    """A grid of designs, as ``velm4 study --grid``: designs is a list of
    dicts with the keys of a grid file's lines (nobs, nobs1, nobs2, reps,
    seed, delay, dim, block, gap, bandwidth, arithmetic, x, y,
    permutations, diff); common holds the values of the keys a design
    leaves out. Returns a GridResult: the rows of grid.csv."""
    def checked(values):
        return {k: _flag(k, v) if k == "diff" else v for k, v in values.items()}

    lines = [_options(**checked(d)) for d in designs]
    columns, rows, found = _call(_core.grid, lines, _options(**checked(common)), [float(a) for a in alpha],
                                 _threads(threads))
    for design, code, message in found:
        _warnings.warn(Velm4Warning(f"design {design}: " + _in_python_terms(message), code), stacklevel=2)
    return GridResult(columns, [json.loads(r) for r in rows])
