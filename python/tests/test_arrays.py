"""What the functions take: every dtype, byte order, stride and flag a
buffer can have, converted where a function only reads and refused, with
the reason, where it writes in place."""

import array

import numpy as np
import pytest

import gridimage
from conftest import bits

KERNEL = np.ones((3, 3), np.float32)


def base():
    """Distinct values, some that float32 rounds, a NaN and -0."""
    a = np.linspace(-3.3, 4.1, 24).reshape(4, 6)
    a[1, 2] = np.nan
    a[2, 3] = -0.0
    a[3, 5] = 1e-40  # below float16, a float32 subnormal
    return a


def readonly(a):
    a = a.astype(np.float32)
    a.flags.writeable = False
    return a


def unaligned(a):
    raw = np.zeros(a.nbytes + 1, np.uint8)
    view = np.frombuffer(raw.data, np.float32, a.size, 1).reshape(a.shape)
    view[...] = a
    return view


READ_CASES = {
    "float32": lambda a: a.astype(np.float32),
    "float64": lambda a: a,
    "float16": lambda a: a.astype(np.float16),
    "big-endian float32": lambda a: a.astype(">f4"),
    "big-endian float64": lambda a: a.astype(">f8"),
    "every other column": lambda a: np.repeat(a, 2, axis=1)[:, ::2],
    "Fortran order": lambda a: np.asfortranarray(a.astype(np.float32)),
    "reversed": lambda a: a[::-1, ::-1].astype(np.float32)[::-1, ::-1],
    "read-only": lambda a: readonly(a),
    "unaligned": lambda a: unaligned(a.astype(np.float32)),
}


@pytest.mark.parametrize("case", READ_CASES)
def test_readers_convert_what_they_only_read(case):
    a = base()
    given = READ_CASES[case](a)
    before = given.copy()
    want = np.ascontiguousarray(given, dtype=np.float32)
    assert gridimage.statistics(given) == gridimage.statistics(want)
    assert gridimage.min_max(given) == gridimage.min_max(want)
    assert np.array_equal(bits(given), bits(before))


def test_readers_take_any_buffer():
    values = [0.5, -2.25, 7.0]
    want = gridimage.min_max(np.array(values, np.float32))
    assert want == (-2.25, 7.0)
    assert gridimage.min_max(array.array("f", values)) == want
    assert gridimage.min_max(memoryview(array.array("d", values))) == want
    assert gridimage.min_max(np.float32(3.5)) == (3.5, 3.5)  # 0-d


def test_float16_converts_exactly():
    every = np.arange(1 << 16, dtype=np.uint16).view(np.float16)
    finite = every[np.isfinite(every)]
    s = gridimage.statistics(finite)
    wide = finite.astype(np.float32)
    assert (s.min, s.max) == (wide.min(), wide.max())
    assert s.mean == pytest.approx(wide.astype(np.float64).mean(), abs=0)


def refused(function, array, exception, words):
    before = bits(array).copy()
    with pytest.raises(exception) as error:
        function(array)
    assert words in str(error.value)
    assert np.array_equal(bits(array), before)


def shift(a):
    gridimage.shift_to_center(a)


def convolve(a):
    gridimage.convolve(a, KERNEL)


WRITE_CASES = [
    # function, array, exception, words of the message
    (convolve, base(), TypeError,
     "convolve: image is a float64 array; it is changed in place"),
    (convolve, base().astype(">f4"), TypeError, "a big-endian float32 array"),
    (convolve, readonly(base()), ValueError, "convolve: image is read-only"),
    (convolve, base().astype(np.float32)[:, ::2], ValueError,
     "not C-contiguous"),
    (convolve, np.asfortranarray(base().astype(np.float32)), ValueError,
     "not C-contiguous"),
    (convolve, unaligned(base().astype(np.float32)), ValueError,
     "not aligned"),
    (convolve, np.zeros((2, 3, 4), np.float32), ValueError,
     "has 3 dimensions; a map has 2 (rows, columns)"),
    (convolve, np.zeros(9, np.float32), ValueError, "has 1 dimension;"),
    (shift, np.zeros((4, 6), np.float32), ValueError,
     "shift_to_center: image is 4 x 6; the shifts take a square map"),
    (shift, np.zeros((4, 4), np.complex128), TypeError,
     "float32 or complex64 in the machine's byte order (convert it first: "
     "a = a.astype(numpy.complex64))"),
    (shift, np.zeros((4, 4), np.int32), TypeError, "an int32 array"),
    (gridimage.flux_normalize, np.ones(4, ">f4"), TypeError,
     "flux_normalize: values is a big-endian float32 array"),
    (gridimage.flux_normalize, [1.0, 2.0], TypeError,
     "values is a list, which has no buffer"),
    (gridimage.min_max, np.arange(3), TypeError, "an int64 array"),
    (gridimage.min_max, np.zeros(3, np.complex64), TypeError,
     "min_max: values is a complex64 array; give float32 values"),
    (gridimage.statistics, b"abcd", TypeError, "a uint8 array"),
]


@pytest.mark.parametrize("function, array, exception, words", WRITE_CASES,
                         ids=[c[3][:40] for c in WRITE_CASES])
def test_refusals_name_what_is_wrong_and_change_nothing(function, array,
                                                        exception, words):
    if isinstance(array, list):
        with pytest.raises(exception, match=words):
            function(array)
    else:
        refused(function, array, exception, words)


def test_kernel_must_be_three_by_three():
    with pytest.raises(ValueError, match="kernel is 2 x 2; it must be 3 x 3"):
        gridimage.convolve(np.zeros((4, 4), np.float32), np.ones((2, 2)))


def test_in_place_works_on_the_callers_memory():
    whole = np.arange(36, dtype=np.float32).reshape(6, 6)
    rows = whole[1:5, :4].copy()
    view = whole[1:5]  # C-contiguous rows of a bigger array
    assert np.shares_memory(view, whole)
    gridimage.shift_to_center(np.ascontiguousarray(rows))  # a copy: no change
    gridimage.flux_normalize(view)
    assert whole[0, 0] == 0 and whole[5, 5] == 35
    assert whole[1:5].sum(dtype=np.float64) == pytest.approx(1.0, rel=1e-6)


def test_a_kernel_that_is_the_image_is_read_first():
    image = np.full((3, 3), 0.5, np.float32)
    gridimage.convolve(image, image)
    want = np.full((3, 3), np.float32(0.25), np.float32)
    want[1, 1] = 9 * np.float32(0.25)
    assert np.array_equal(image, want)


def test_statistics_nodata_must_be_a_number():
    for call in (gridimage.statistics, gridimage.fit, gridimage.aperture):
        with pytest.raises(TypeError, match=": nodata must be None or a number"):
            call(np.zeros((2, 2), np.float32), nodata="0")
    with pytest.raises(TypeError, match="write_map: nodata must be None"):
        gridimage.write_map("m.raw", np.zeros((2, 2), np.float32), nodata=True)
