from typing import Any, Iterator, Mapping, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt

__version__: str

class Velm4Warning(UserWarning):
    code: Optional[str]
    def __init__(self, message: str, code: Optional[str] = ...) -> None: ...

class TestResult:
    version: str
    design: dict[str, Any]
    n1: int
    n2: int
    nb1: int
    nb2: int
    q: float
    qxx: float
    qyy: float
    qxy: float
    sigma: float
    s: float
    bandwidths: list[dict[str, Any]]
    p_asymptotic: Optional[float]
    p_permutation: Optional[float]
    permutations: int
    exact: bool
    p_min: Optional[float]
    x: dict[str, Any]
    y: dict[str, Any]
    warnings: list[dict[str, str]]
    @property
    def statistic(self) -> float: ...
    @property
    def pvalue(self) -> float: ...
    def __iter__(self) -> Iterator[float]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, i: int) -> float: ...
    def to_dict(self) -> dict[str, Any]: ...

class StudyResult:
    version: str
    program: str
    design: dict[str, Any]
    reps: int
    alpha: list[float]
    mean: dict[str, float]
    sd: dict[str, float]
    exceed: dict[str, int]
    rate: dict[str, float]
    rate_se: dict[str, float]
    perm_reject: dict[str, int]
    perm_rate: dict[str, float]
    perm_rate_se: dict[str, float]
    quantiles: dict[str, float]
    histogram: dict[str, Any]
    warnings: list[dict[str, str]]
    columns: dict[str, np.ndarray]
    rep: np.ndarray
    seed: np.ndarray
    q: np.ndarray
    qxx: np.ndarray
    qyy: np.ndarray
    qxy: np.ndarray
    sigma: np.ndarray
    s: np.ndarray
    p_perm: np.ndarray
    block: np.ndarray
    gap: np.ndarray
    bandwidth: np.ndarray
    warned: np.ndarray
    def to_dict(self) -> dict[str, Any]: ...
    def to_pandas(self) -> Any: ...

class GridResult:
    columns: list[str]
    rows: list[dict[str, Any]]
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[dict[str, Any]]: ...
    def __getitem__(self, i: int) -> dict[str, Any]: ...
    def to_pandas(self) -> Any: ...

def test(
    x: npt.ArrayLike,
    y: npt.ArrayLike,
    *,
    delay: int = 1,
    dim: int = 3,
    block: Union[int, str] = "auto",
    gap: Union[int, str] = "auto",
    bandwidth: Union[float, str] = "auto",
    diff: bool = False,
    arithmetic: str = "double",
    permutations: int = 999,
    seed: int = 12345,
    kernel: str = "auto",
    threads: Optional[int] = None,
) -> TestResult: ...
def study(
    *,
    reps: int = 1000,
    nobs: Optional[int] = None,
    nobs1: Optional[int] = None,
    nobs2: Optional[int] = None,
    x: str = "uniform",
    y: str = "uniform",
    delay: int = 1,
    dim: int = 3,
    block: Union[int, str] = 10,
    gap: Union[int, str] = 0,
    bandwidth: Union[float, str] = 0.5,
    diff: bool = False,
    arithmetic: str = "classic",
    permutations: int = 0,
    seed: int = 12345,
    alpha: Sequence[float] = (0.05, 0.01),
    kernel: str = "exact",
    threads: Optional[int] = None,
) -> StudyResult: ...
def grid(
    designs: Sequence[Mapping[str, Any]],
    *,
    alpha: Sequence[float] = (0.05, 0.01),
    threads: Optional[int] = None,
    **common: Any,
) -> GridResult: ...
