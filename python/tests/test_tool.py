"""The module's figures against the tool's on the same maps."""

import subprocess

import numpy as np
import pytest

import gridimage
from conftest import program

KEYS = {"valid": "valid", "min": "min", "max": "max", "mean": "mean",
        "rms": "rms", "std": "std", "pv": "pv", "zeros": "zeros",
        "non-finite": "non_finite", "nodata": "nodata"}


def info(path, *options):
    out = subprocess.run([program("GRIDIMAGE_TOOL"), "info", *options,
                          str(path)], check=True, capture_output=True,
                         text=True).stdout
    return dict(line.split(": ", 1) for line in out.splitlines())


@pytest.mark.parametrize("name", ["primary.new", "second.new"])
@pytest.mark.parametrize("options", [[], ["--nodata", "0"]])
def test_statistics_are_the_tools(sample_maps, name, options):
    path = sample_maps / name
    m = np.fromfile(path, np.float32).reshape(344, 344)
    nodata = float(options[1]) if options else None
    got = gridimage.statistics(m, nodata=nodata)._asdict()
    tool = info(path, *options)
    for key, field in KEYS.items():
        if key not in tool:
            assert key == "nodata" and got[field] == 0
            continue
        if isinstance(got[field], int):
            assert tool[key] == str(got[field]), key
        else:
            assert np.float32(tool[key]) == np.float32(got[field]), key


def test_statistics_of_nothing_valid_are_none():
    s = gridimage.statistics(np.full((2, 2), np.nan, np.float32),
                             nodata=float("nan"))
    assert s == gridimage.Statistics(0, None, None, None, None, None, None,
                                     0, 0, 4)
