"""read_table: the exact reader's bits, its shapes and its errors."""

import ctypes
import errno
import pathlib

import numpy as np
import pytest

import gridimage
from conftest import bits

libc = ctypes.CDLL(None)


def fscanf_values(text):
    """What C's scanf("%f") makes of each number of the text, in turn."""
    out = []
    value = ctypes.c_float()
    consumed = ctypes.c_int()
    data = text.encode()
    at = 0
    while libc.sscanf(data[at:], b"%f%n", ctypes.byref(value),
                      ctypes.byref(consumed)) == 1:
        out.append(value.value)
        at += consumed.value
    return np.array(out, np.float32)


# Each one that rounds to nearest float through a double first comes out
# one ulp off: halfway between two floats, and a hair beyond.
TRICKY = [
    "1.00000005960464477539062500000000001",  # 1 + 2^-24 + tiny: rounds up
    "0.99999997019767761230468749999999999",  # 1 - 2^-25 - tiny: rounds down
    "16777217.0000000000000000000000001",     # 2^24 + 1 + tiny
    "3.4028235677973366e38",                  # past FLT_MAX, not yet infinity
    "1.4012984643248170e-45", "7.006492321624085e-46",  # smallest subnormal
    "-0", "+inf", "-Infinity", "nan", "0x1.8p3", "1e-50", "1e50",
    "0." + "0" * 60 + "1", "1" * 80,
]


def test_values_are_fscanfs_bits(tmp_path):
    text = "\n".join(" ".join(TRICKY[k::4]) for k in range(4)) + "\n"
    text += " ".join(["2.5"] * (16 * 16 - len(TRICKY))) + "\n"
    path = tmp_path / "tricky.tab"
    path.write_text(text)
    got = gridimage.read_table(path)
    assert got.shape == (16, 16) and got.dtype == np.float32
    assert np.array_equal(bits(got.ravel()), bits(fscanf_values(text)))


def test_sample_table_reads_as_the_converter_reads_it(sample_maps):
    table = gridimage.read_table(sample_maps / "newpri.tab")
    assert table.shape == (344, 344)
    converted = np.fromfile(sample_maps / "primary.new", np.float32)
    assert np.array_equal(bits(table.ravel() * np.float32(1.1568556)),
                          bits(converted))


def test_a_new_writable_array_each_call(tmp_path):
    path = tmp_path / "t.tab"
    path.write_text("1 2\n3 4\n")
    a = gridimage.read_table(str(path))
    b = gridimage.read_table(bytes(path))
    assert a.flags.c_contiguous and a.flags.writeable and a.flags.owndata is False
    assert not np.shares_memory(a, b)
    a[0, 0] = 9
    assert b[0, 0] == 1 and np.array_equal(a, [[9, 2], [3, 4]])


@pytest.mark.parametrize("text, shape, want", [
    ("1 2 3\n4 5 6\n", (2, 3), (2, 3)),
    ("1 2 3 4 5 6", (-1, 2), (3, 2)),
    ("1 2 3 4 5 6", (3, -1), (3, 2)),
    ("1 2 3\n4\n5 6 7 8 9", None, (3, 3)),  # a square first
    ("# x y z\n1 2 3\n\n4 5 6  # two rows\n", None, (2, 3)),  # lines as rows
    ("1 2 3 4\n5 6 7 8\n", (4, 2), (4, 2)),  # the shape given wins
])
def test_shapes(tmp_path, text, shape, want):
    path = tmp_path / "t.tab"
    path.write_text(text)
    got = gridimage.read_table(path, shape)
    assert got.shape == want
    assert np.array_equal(got.ravel(), np.arange(1, got.size + 1))


@pytest.mark.parametrize("text, shape, message", [
    ("1 2 3\n4 x 6\n", (2, 3), "t.tab: line 2, column 3: not a number"),
    ("1 2\r\n3,4\n", None, "t.tab: line 2, column 2: not a number"),
    ("1 2 -", None, "t.tab: line 1, column 6: not a number"),
    ("", None, "t.tab: no numbers"),
    (" \n\t", (1, 1), "t.tab: no numbers"),
    ("1 2 3", None, "t.tab: 3 numbers is not a square table (n x n), and "
     "its lines are no rows; give shape=(rows, columns)"),
    ("1 2 3\n4 5\n6\n", None, "t.tab: 6 numbers is not a square table (n x "
     "n), and its lines are no rows (line 2 holds 2, the first 3); give "
     "shape=(rows, columns)"),
    ("1 2\n" * 40, None, "t.tab: 80 numbers is not a square table (n x n), "
     "and its 40 lines of 2 would be a map more than 16 times longer than "
     "wide: give shape=(-1, 2) to take them as rows"),
    ("1 2 3 4 5", (2, 3), "t.tab: 5 numbers, but 2 x 3 takes 6"),
    ("1 2 3 4 5 6 7", (2, 3), "t.tab: 7 numbers, but 2 x 3 takes 6"),
    ("1 2 3 4 5", (-1, 2), "t.tab: 5 numbers is not a whole number of rows "
     "of 2"),
    ("1 2 3 4 5", (2, -1), "t.tab: 5 numbers is not a whole number of "
     "columns of 2"),
])
def test_value_errors_name_the_file(tmp_path, text, shape, message):
    path = tmp_path / "t.tab"
    path.write_text(text)
    with pytest.raises(ValueError) as error:
        gridimage.read_table(path, shape=shape)
    assert str(error.value) == str(tmp_path / message)


@pytest.mark.parametrize("shape, exception", [
    ((0, 3), ValueError), ((-1, -1), ValueError), ((2, -2), ValueError),
    ((2, 3, 4), ValueError), (5, TypeError), ("2x3", TypeError),
    ((2.0, 3), TypeError), ((True, 3), TypeError),
])
def test_bad_shapes(tmp_path, shape, exception):
    path = tmp_path / "t.tab"
    path.write_text("1 2 3 4 5 6")
    with pytest.raises(exception, match="shape must be None or"):
        gridimage.read_table(path, shape=shape)


def test_file_system_errors_are_oserrors(tmp_path):
    with pytest.raises(FileNotFoundError) as missing:
        gridimage.read_table(tmp_path / "none.tab")
    assert missing.value.filename == str(tmp_path / "none.tab")
    with pytest.raises(IsADirectoryError) as folder:
        gridimage.read_table(pathlib.Path(tmp_path))
    assert folder.value.errno == errno.EISDIR
    with pytest.raises(TypeError):
        gridimage.read_table(3)


def test_comments_and_lines_anywhere_in_a_file_or_a_pipe(tmp_path):
    import os
    import threading
    # A comment past the first block read, and rows known only by lines.
    text = "1 2 3\n" * 30000 + "# late\n4 5 6 # end\n"
    want = np.array([[1, 2, 3]] * 30000 + [[4, 5, 6]], np.float32)
    path = tmp_path / "t.tab"
    path.write_text(text)
    assert np.array_equal(gridimage.read_table(path, (-1, 3)), want)
    # The writer runs while read_table waits on the pipe: it holds no GIL.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_text, args=(text,))
    writer.start()
    got = gridimage.read_table(fifo, (-1, 3))
    writer.join()
    assert np.array_equal(got, want)
