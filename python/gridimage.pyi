# Type stubs of the extension module gridimage, for editors and type
# checkers. Arrays are taken through the buffer protocol and returned as
# numpy arrays of float32, shaped (rows, columns).
import os
from typing import Literal, NamedTuple, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

__version__: str

_Terms = Union[int, str, Sequence[Union[str, int]]]
_Ordering = Literal["noll", "ansi", "fringe"]
_Normalization = Literal["rms", "peak"]

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
# Anything with the buffer protocol: numpy arrays, memoryviews, array.array.
_Buffer = Union[npt.ArrayLike, memoryview]

class Statistics(NamedTuple):
    valid: int
    min: Optional[float]
    max: Optional[float]
    mean: Optional[float]
    rms: Optional[float]
    std: Optional[float]
    pv: Optional[float]
    zeros: int
    non_finite: int
    nodata: int

def read_table(
    path: _Path, shape: Optional[Tuple[int, int]] = None
) -> npt.NDArray[np.float32]: ...
def read_map(
    path: _Path, *, format: Optional[str] = None,
    shape: Optional[Tuple[int, int]] = None,
    dtype: Optional[npt.DTypeLike] = None,
    byte_order: Optional[Literal["native", "little", "big"]] = None
) -> npt.NDArray[np.float32]: ...
def write_map(
    path: _Path, array: _Buffer, *, format: Optional[str] = None,
    dtype: Optional[npt.DTypeLike] = None,
    byte_order: Optional[Literal["native", "little", "big"]] = None,
    nodata: Optional[float] = None, units: Optional[str] = None
) -> None: ...
def statistics(map: _Buffer, *, nodata: Optional[float] = None) -> Statistics: ...
def min_max(values: _Buffer) -> Tuple[float, float]: ...
def flux_normalize(values: npt.NDArray[np.float32]) -> None: ...
def convolve(image: npt.NDArray[np.float32], kernel: _Buffer) -> None: ...
def shift_to_center(
    image: Union[npt.NDArray[np.float32], npt.NDArray[np.complex64]]
) -> None: ...
def shift_to_origin(
    image: Union[npt.NDArray[np.float32], npt.NDArray[np.complex64]]
) -> None: ...

class Term(NamedTuple):
    index: int
    n: int
    m: int
    name: str

class Aperture(NamedTuple):
    center: Tuple[float, float]  # (x, y): column, row
    radius: float
    obscuration: float
    valid: int
    nodata: Optional[float]

class Fit(NamedTuple):
    coefficients: npt.NDArray[np.float64]
    terms: Tuple[Term, ...]
    aperture: Aperture
    ordering: str
    normalization: str

class Strehl(NamedTuple):
    exact: float
    marechal: float
    wavelength: float
    wavefront: bool
    removed: Fit

@overload
def zernike(
    index: int, rho: float, theta: float, *,
    ordering: _Ordering = "noll", normalization: _Normalization = "rms"
) -> float: ...
@overload
def zernike(
    index: int, rho: npt.ArrayLike, theta: npt.ArrayLike, *,
    ordering: _Ordering = "noll", normalization: _Normalization = "rms"
) -> npt.NDArray[np.float64]: ...
def aperture(
    map: _Buffer, *, nodata: Optional[float] = None,
    center: Optional[Tuple[float, float]] = None,
    radius: Optional[float] = None, obscuration: float = 0
) -> Aperture: ...
def fit(
    map: _Buffer, terms: _Terms = 36, *,
    ordering: _Ordering = "noll", normalization: _Normalization = "rms",
    nodata: Optional[float] = None,
    center: Optional[Tuple[float, float]] = None,
    radius: Optional[float] = None, obscuration: float = 0
) -> Fit: ...
def remove(
    map: npt.NDArray[np.float32], terms: _Terms = ("piston", "tilt"), *,
    ordering: _Ordering = "noll", normalization: _Normalization = "rms",
    nodata: Optional[float] = None,
    center: Optional[Tuple[float, float]] = None,
    radius: Optional[float] = None, obscuration: float = 0
) -> Fit: ...
def strehl(
    map: _Buffer, wavelength: float, *, wavefront: bool = False,
    remove: _Terms = ("piston", "tilt"),
    ordering: _Ordering = "noll", normalization: _Normalization = "rms",
    nodata: Optional[float] = None,
    center: Optional[Tuple[float, float]] = None,
    radius: Optional[float] = None, obscuration: float = 0
) -> Strehl: ...
