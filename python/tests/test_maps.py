"""read_map and write_map over the tool's formats, against numpy's and
astropy's own readers and writers of the same files."""

import numpy as np
import pytest

import gridimage
from conftest import bits


def sample():
    a = np.linspace(-2.5, 3.75, 12, dtype=np.float32).reshape(3, 4)
    a[0, 1] = np.float32(0.1)  # no short binary form
    a[1, 2] = -0.0
    a[2, 3] = 1e-42  # subnormal
    return a


@pytest.mark.parametrize("name, kwargs, read_back", [
    ("m.raw", {}, lambda p: np.fromfile(p, np.float32)),
    ("m.bin", {"dtype": ">f4"}, lambda p: np.fromfile(p, ">f4")),
    ("m.new", {"dtype": "float64", "byte_order": "big"},
     lambda p: np.fromfile(p, ">f8")),
    ("m.npy", {}, np.load),
    ("m.txt", {}, lambda p: np.loadtxt(p, dtype=np.float64)),
    ("m.csv", {}, lambda p: np.loadtxt(p, delimiter=",", dtype=np.float64)),
    ("m.dat", {"format": "npy"}, np.load),
])
def test_written_as_numpy_reads_it_and_read_back(tmp_path, name, kwargs,
                                                 read_back):
    a = sample()
    path = tmp_path / name
    gridimage.write_map(path, a, **kwargs)
    # numpy reads text through double: these values read back exactly.
    theirs = np.asarray(read_back(path)).astype(np.float32).reshape(3, 4)
    assert np.array_equal(bits(theirs), bits(a))
    raw = "dtype" in kwargs or name.endswith((".raw", ".bin", ".new"))
    ours = gridimage.read_map(path, shape=(3, 4) if raw else None,
                              format=kwargs.get("format"),
                              dtype=kwargs.get("dtype"),
                              byte_order=kwargs.get("byte_order"))
    assert ours.dtype == np.float32 and ours.flags.writeable
    assert np.array_equal(bits(ours), bits(a))


@pytest.mark.parametrize("make", [
    lambda a, p: np.save(p, a),
    lambda a, p: np.save(p, a.astype(">f4")),
    lambda a, p: np.save(p, np.asfortranarray(a)),
    lambda a, p: np.save(p, a.astype(np.float64)),
])
def test_reads_npy_as_numpy_writes_it(tmp_path, make):
    a = sample()
    path = tmp_path / "m.npy"
    make(a, path)
    assert np.array_equal(bits(gridimage.read_map(path)), bits(a))


def test_fits_as_astropy_reads_it(tmp_path):
    fits = pytest.importorskip("astropy.io.fits")
    a = sample()
    a[0, 0] = -9999
    path = tmp_path / "m.fits"
    gridimage.write_map(path, a, nodata=-9999, units="um")
    with fits.open(path) as hdus:
        data, header = hdus[0].data, hdus[0].header
    assert header["BUNIT"] == "um" and data.shape == (3, 4)
    assert np.isnan(data[0, 0])
    assert np.array_equal(bits(data[~np.isnan(data)].astype(np.float32)),
                          bits(a[a != -9999]))
    back = gridimage.read_map(path)
    assert np.isnan(back[0, 0]) and np.array_equal(back[1:], a[1:])


def test_the_sample_maps_read_as_the_tool_converts_them(sample_maps,
                                                        tmp_path):
    import subprocess
    from conftest import program
    m = gridimage.read_map(sample_maps / "primary.new")
    assert m.shape == (344, 344)
    assert np.array_equal(bits(m.ravel()), bits(np.fromfile(
        sample_maps / "primary.new", np.float32)))
    fits_path = tmp_path / "primary.fits"
    subprocess.run([program("GRIDIMAGE_TOOL"), "convert",
                    str(sample_maps / "primary.new"), str(fits_path)],
                   check=True)
    assert np.array_equal(bits(gridimage.read_map(fits_path)), bits(m))
    table = gridimage.read_map(sample_maps / "newpri.tab")
    assert np.array_equal(bits(table), bits(gridimage.read_table(
        sample_maps / "newpri.tab")))
    assert not np.shares_memory(table, gridimage.read_map(
        sample_maps / "newpri.tab"))


def test_a_file_named_dash_is_a_file(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    gridimage.write_map("-", sample(), format="npy")
    assert np.array_equal(np.load("-"), sample())
    assert np.array_equal(gridimage.read_map("-"), sample())


@pytest.mark.parametrize("call, exception, words", [
    (lambda p: gridimage.read_map(p / "none.raw"), FileNotFoundError, ""),
    (lambda p: gridimage.read_map(p), IsADirectoryError, ""),
    (lambda p: gridimage.write_map(p / "no" / "m.raw", sample()),
     FileNotFoundError, ""),
    (lambda p: gridimage.read_map(p / "m.raw", shape=(5, -1)), ValueError,
     "48 bytes is not a whole number of columns of 5"),
    (lambda p: gridimage.read_map(p / "m.raw", format="tiff"), ValueError,
     "format must be raw, fits, npy, text or csv, not 'tiff'"),
    (lambda p: gridimage.read_map(p / "m.raw", dtype=np.int16), TypeError,
     "dtype must be float32, float64 or complex64, not int16"),
    (lambda p: gridimage.read_map(p / "m.raw", dtype=">f4",
                                  byte_order="little"), ValueError,
     "dtype and byte_order give two byte orders"),
    (lambda p: gridimage.read_map(p / "m.npy", dtype="f8"), ValueError,
     "m.npy: dtype and byte_order are for raw files only"),
    (lambda p: gridimage.read_map(p / "m.txt"), ValueError,
     "m.txt: 12 numbers is not a square table (n x n): 3 x 3 takes 9, 4 x 4 "
     "takes 16; as 4 x 3 give shape=(3, 4) (or shape=(4, 3))"),
    (lambda p: gridimage.read_map(p / "m.raw", dtype="f8"), ValueError,
     "m.raw: 48 bytes is not a square double image (n x n x 8 bytes); give "
     "shape=(rows, columns)"),
    (lambda p: gridimage.write_map(p / "m.xyz", sample()), ValueError,
     "no format has the extension '.xyz': give format=..., or"),
    (lambda p: gridimage.write_map(p / "m.raw", np.zeros(3, np.float32)),
     ValueError, "write_map: array has 1 dimension"),
    (lambda p: gridimage.write_map(p / "m.raw", np.zeros((2, 2), int)),
     TypeError, "write_map: array is an int64 array"),
])
def test_errors(tmp_path, call, exception, words):
    np.save(tmp_path / "m.npy", sample())
    sample().tofile(tmp_path / "m.raw")
    (tmp_path / "m.txt").write_text(" ".join(["1"] * 12) + "\n")
    with pytest.raises(exception) as error:
        call(tmp_path)
    assert words in str(error.value)
