"""The surface figure: the terms against their closed forms, the fit
recovering what a map was made of, and every figure against the tool's
JSON on the same maps."""

import json
import subprocess

import numpy as np
import pytest

import gridimage
from conftest import bits, program

RHO = np.array([0.0, 0.3, 0.5, 0.9, 1.0])
THETA = np.array([0.0, 0.7, -2.0, 3.0, 1.0])

CLOSED = [  # ordering, normalization, index, Z(rho, theta)
    ("noll", "rms", 1, lambda r, t: np.ones_like(r)),
    ("noll", "rms", 2, lambda r, t: 2 * r * np.cos(t)),
    ("noll", "rms", 3, lambda r, t: 2 * r * np.sin(t)),
    ("noll", "rms", 4, lambda r, t: np.sqrt(3) * (2 * r**2 - 1)),
    ("noll", "rms", 5, lambda r, t: np.sqrt(6) * r**2 * np.sin(2 * t)),
    ("noll", "rms", 6, lambda r, t: np.sqrt(6) * r**2 * np.cos(2 * t)),
    ("noll", "rms", 11, lambda r, t: np.sqrt(5) * (6 * r**4 - 6 * r**2 + 1)),
    ("ansi", "rms", 1, lambda r, t: 2 * r * np.sin(t)),
    ("ansi", "peak", 5, lambda r, t: r**2 * np.cos(2 * t)),
    ("fringe", "peak", 6, lambda r, t: r**2 * np.sin(2 * t)),
    ("fringe", "peak", 9, lambda r, t: 6 * r**4 - 6 * r**2 + 1),
    ("fringe", "peak", 37, lambda r, t: 924 * r**12 - 2772 * r**10
     + 3150 * r**8 - 1680 * r**6 + 420 * r**4 - 42 * r**2 + 1),
]


@pytest.mark.parametrize("ordering, normalization, index, closed", CLOSED,
                         ids=[f"{c[0]}-{c[1]}-{c[2]}" for c in CLOSED])
def test_zernike_is_its_closed_form(ordering, normalization, index, closed):
    got = gridimage.zernike(index, RHO, THETA, ordering=ordering,
                            normalization=normalization)
    assert got.dtype == np.float64 and got.shape == RHO.shape
    np.testing.assert_allclose(got, closed(RHO, THETA), rtol=1e-12,
                               atol=1e-12)


def test_zernike_broadcasts_and_gives_scalars_for_scalars():
    grid = gridimage.zernike(2, RHO[:, None], THETA[None, :])
    assert grid.shape == (5, 5)
    np.testing.assert_allclose(grid, 2 * RHO[:, None] * np.cos(THETA))
    one = gridimage.zernike(4, 1.0, 0.0)
    assert np.ndim(one) == 0 and one == pytest.approx(np.sqrt(3))


@pytest.mark.parametrize("call, words", [
    (lambda: gridimage.zernike(0, 0.5, 0), "term 0 is not in the noll "
     "ordering (from 1)"),
    (lambda: gridimage.zernike(38, 0.5, 0, ordering="fringe"),
     "term 38 is not in the fringe ordering"),
    (lambda: gridimage.zernike(1, 0.5, 0, ordering="osa"),
     "ordering must be 'noll', 'ansi' or 'fringe', not 'osa'"),
    (lambda: gridimage.fit(disk(), terms=["piston", "defocus"]),
     "'defocus' is none of piston, tilt"),
    (lambda: gridimage.fit(disk(), terms=40, ordering="fringe"),
     "40 terms: the fringe ordering has 37"),
    (lambda: gridimage.fit(np.zeros((8, 8), np.float32), nodata=0),
     "fit: map: no valid value in the aperture"),
    (lambda: gridimage.fit(disk(), center=(1, 2, 3)), "center must be (x, y)"),
    (lambda: gridimage.fit(disk(), obscuration=1), "obscuration must be"),
    (lambda: gridimage.strehl(disk(), 0), "wavelength must be finite and "
     "above 0"),
])
def test_errors_say_what_is_wrong(call, words):
    with pytest.raises(ValueError) as error:
        call()
    assert words in str(error.value)


SIDE = 64
# The disk's own geometry: the aperture found from its values alone would
# end at its farthest pixel, inside the unit circle.
GEOMETRY = {"center": ((SIDE - 1) / 2, (SIDE - 1) / 2), "radius": (SIDE - 1) / 2}


def disk(side=SIDE, terms=None, ordering="noll"):
    """A map made of known terms over a disk, NaN outside it; rows count
    upward in the figure's geometry."""
    c = (side - 1) / 2
    rows, cols = np.mgrid[0:side, 0:side]
    x, y = (cols - c) / c, (rows - c) / c
    rho, theta = np.hypot(x, y), np.arctan2(y, x)
    m = np.zeros((side, side))
    for index, value in (terms or {1: 0.5}).items():
        m += value * gridimage.zernike(index, rho, theta, ordering=ordering)
    m[rho > 1] = np.nan
    return m.astype(np.float32)


def test_fit_recovers_the_terms_a_map_is_made_of():
    made = {1: 0.25, 3: -0.125, 4: 0.5, 7: 0.0625, 11: -0.03}
    m = disk(terms=made)
    f = gridimage.fit(m, 11, **GEOMETRY)
    assert [t.index for t in f.terms] == list(range(1, 12))
    assert f.terms[2] == gridimage.Term(3, 1, -1, "tilt y")
    want = np.array([made.get(j, 0.0) for j in range(1, 12)])
    np.testing.assert_allclose(f.coefficients, want, atol=1e-6)
    assert f.ordering == "noll" and f.normalization == "rms"
    # The values a row up are larger where tilt y is positive.
    tilted = gridimage.fit(disk(terms={3: 1.0}), ["tilt"], **GEOMETRY)
    assert tilted.coefficients[1] == pytest.approx(1.0, abs=1e-6)


def test_remove_works_in_place_inside_the_aperture_only():
    m = disk(terms={1: 0.5, 2: 0.25, 6: 0.125})  # astigmatism: orthogonal
    m[np.isnan(m)] = 0
    before = m.copy()
    removed = gridimage.remove(m, nodata=0, **GEOMETRY)
    assert [t.name for t in removed.terms] == ["piston", "tilt x", "tilt y"]
    np.testing.assert_allclose(removed.coefficients, [0.5, 0.25, 0],
                               atol=1e-6)
    outside = before == 0
    assert np.array_equal(bits(m[outside]), bits(before[outside]))
    left = gridimage.fit(m, "piston,tilt,astigmatism", nodata=0, **GEOMETRY)
    np.testing.assert_allclose(left.coefficients, [0, 0, 0, 0, 0.125],
                               atol=1e-6)
    with pytest.raises(TypeError, match="remove: map is a float64 array"):
        gridimage.remove(before.astype(np.float64))


def test_strehl_of_a_surface_is_that_of_twice_it_as_a_wavefront():
    m = disk(terms={4: 0.02, 11: 0.01})
    surface = gridimage.strehl(m, 0.6328)
    wave = gridimage.strehl(2 * m, 0.6328, wavefront=True)
    assert (surface.exact, surface.marechal) == (wave.exact, wave.marechal)
    assert 0 < surface.exact < 1


def tool_figure(path, *options):
    out = subprocess.run([program("GRIDIMAGE_TOOL"), "figure", "--json",
                          *options, str(path)], check=True,
                         capture_output=True, text=True).stdout
    return json.loads(out)


def as_tool(f):
    return [{"index": t.index, "n": t.n, "m": t.m, "name": t.name,
             "coefficient": c} for t, c in zip(f.terms, f.coefficients)]


@pytest.mark.parametrize("name, options, kwargs", [
    ("primary.new", ["--nodata", "0"], {"nodata": 0}),
    ("second.new", ["--nodata", "0", "--ordering", "fringe", "--fit", "37",
                    "--normalization", "peak", "--obscuration", "0.3",
                    "--remove", "piston,tilt,power"],
     {"nodata": 0, "ordering": "fringe", "normalization": "peak",
      "obscuration": 0.3}),
    ("primary.new", ["--nodata", "0", "--center", "170,172.5", "--radius",
                     "160", "--ordering", "ansi", "--fit", "10"],
     {"nodata": 0, "center": (170, 172.5), "radius": 160, "ordering": "ansi"}),
])
def test_figures_are_the_tools(sample_maps, name, options, kwargs):
    path = sample_maps / name
    m = np.fromfile(path, np.float32).reshape(344, 344)
    tool = tool_figure(path, "--wavelength", "0.6328", *options)
    terms = int(options[options.index("--fit") + 1]) \
        if "--fit" in options else 36
    removed = options[options.index("--remove") + 1] \
        if "--remove" in options else ("piston", "tilt")

    own = gridimage.fit(m, terms, **kwargs)
    a = own.aperture
    assert {"center": list(a.center), "radius": a.radius,
            "obscuration": a.obscuration, "valid": a.valid} \
        == tool["aperture"]
    assert (own.ordering, own.normalization) == \
        (tool["ordering"], tool["normalization"])
    assert as_tool(own) == tool["terms"]

    s = gridimage.strehl(m, 0.6328, remove=removed, **kwargs)
    assert as_tool(s.removed) == tool["removed"]
    assert {"wavelength": 0.6328, "wavefront": False, "exact": s.exact,
            "marechal": s.marechal} == tool["strehl"]

    residual = m.copy()
    assert as_tool(gridimage.remove(residual, removed, **kwargs)) \
        == tool["removed"]
    assert gridimage.aperture(m, **{k: v for k, v in kwargs.items()
                                    if k not in ("ordering",
                                                 "normalization")}) == a


def test_remove_writes_the_bits_of_the_tools_convert(sample_maps, tmp_path):
    path = sample_maps / "primary.new"
    out = tmp_path / "residual.raw"
    subprocess.run([program("GRIDIMAGE_TOOL"), "convert", "--nodata", "0",
                    "--remove", "piston,tilt,coma", str(path), str(out)],
                   check=True)
    m = np.fromfile(path, np.float32).reshape(344, 344)
    gridimage.remove(m, ["piston", "tilt", "coma"], nodata=0)
    assert np.array_equal(bits(m.ravel()), bits(np.fromfile(out, np.float32)))
