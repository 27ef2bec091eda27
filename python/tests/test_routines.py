"""The library's routines over arrays, against numpy's own forms of them:
the same bits."""

import numpy as np
import pytest

import gridimage
from conftest import bits


def distinct(shape, dtype=np.float32, seed=7):
    rng = np.random.default_rng(seed)
    a = rng.standard_normal(shape).astype(np.float64)
    if np.dtype(dtype).kind == "c":
        a = a + 1j * rng.standard_normal(shape)
    a = a.astype(dtype)
    a.flat[0] = np.nan  # moved as raw bytes, its payload too
    return a


@pytest.mark.parametrize("side", [0, 1, 2, 5, 6])
@pytest.mark.parametrize("dtype", [np.float32, np.complex64])
def test_shifts_are_numpys_fftshift_and_ifftshift(side, dtype):
    a = distinct((side, side), dtype) if side else np.zeros((0, 0), dtype)
    centred = a.copy()
    gridimage.shift_to_center(centred)
    assert np.array_equal(bits(centred), bits(np.fft.fftshift(a)))
    gridimage.shift_to_origin(centred)
    assert np.array_equal(bits(centred), bits(a))
    origin = a.copy()
    gridimage.shift_to_origin(origin)
    assert np.array_equal(bits(origin), bits(np.fft.ifftshift(a)))


def plain_convolve(a, k):
    """The routine as it is defined, in float32 arithmetic."""
    out = a * k[1, 1]
    ny, nx = a.shape
    if ny < 3 or nx < 3:
        return out
    s = np.zeros((ny - 2, nx - 2), np.float32)
    for r in range(3):
        rows = a[r:ny - 2 + r]
        p0 = rows[:, 0:nx - 2] * k[r, 0]
        p1 = rows[:, 1:nx - 1] * k[r, 1]
        p2 = rows[:, 2:nx] * k[r, 2]
        s = ((p0 + p1) + s) + p2
    out[1:-1, 1:-1] = s
    return out


@pytest.mark.parametrize("shape", [(5, 6), (7, 40), (2, 9), (1, 1), (0, 4)])
def test_convolve_is_the_defined_sum_in_float32(shape):
    a = distinct(shape) if 0 not in shape else np.zeros(shape, np.float32)
    if a.size:
        a.flat[-1] = np.inf
    k = np.array([[0.1, -0.2, 0.3], [0.25, 1.5, -0.75], [1e-3, 7, -0.5]],
                 np.float64)  # converted to the float nearest each
    k32 = k.astype(np.float32)
    with np.errstate(invalid="ignore"):
        want = plain_convolve(a, k32)
    gridimage.convolve(a, k)
    # Which of two NaNs meeting in a sum comes through is not defined.
    nan = np.isnan(want)
    assert np.array_equal(np.isnan(a), nan)
    assert np.array_equal(bits(a[~nan]), bits(want[~nan]))


def test_flux_normalize_sums_in_float32_in_order():
    a = distinct((9, 11))
    a.flat[0] = 1e4  # a sum in another order or precision differs
    before = a.copy()
    total = np.cumsum(before.ravel(), dtype=np.float32)[-1]
    gridimage.flux_normalize(a)
    assert np.array_equal(bits(a), bits(before * (np.float32(1) / total)))


@pytest.mark.parametrize("values", [[1.0, -1.0], [np.nan, np.nan], []])
def test_flux_normalize_leaves_a_zero_or_nan_sum(values):
    a = np.array(values, np.float32)
    before = a.copy()
    gridimage.flux_normalize(a)
    assert np.array_equal(bits(a), bits(before))


BOUND = float(np.float32(1e32))


@pytest.mark.parametrize("values, want", [
    ([3.0, -2.0, np.nan, 8.5], (-2.0, 8.5)),
    ([], (BOUND, -BOUND)),                        # the bounds stand
    ([np.nan], (BOUND, -BOUND)),
    ([1e33, 2e33], (BOUND, float(np.float32(2e33)))),  # beyond the low one
    ([-np.inf, np.inf], (-np.inf, np.inf)),
])
def test_min_max_starts_from_its_bounds(values, want):
    assert gridimage.min_max(np.array(values, np.float32)) == want
