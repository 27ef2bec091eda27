"""Shared fixtures of the module's tests: the programs of the build under
test (from the environment ctest sets), the sample maps, and the skip
reasons said in a line each, where CI's summary finds them."""

import os
import subprocess

import numpy as np
import pytest


def program(variable):
    path = os.environ.get(variable)
    if not path:
        pytest.skip(f"{variable} is not set: run these tests through ctest")
    return path


@pytest.fixture(scope="session")
def sample_maps(tmp_path_factory):
    """The demo's sample tables and the converter's maps of them."""
    folder = tmp_path_factory.mktemp("samples")
    subprocess.run([program("MAKE_SAMPLE_MAPS"), str(folder)], check=True)
    subprocess.run([program("MAP_CONVERT")], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    return folder


def bits(a):
    """The array's bit patterns, to compare floats as the library stores
    them (NaN payloads and -0 included)."""
    a = np.ascontiguousarray(a)
    if a.dtype.kind == "c":
        a = a.view(a.real.dtype)
    return a.view(f"u{a.dtype.itemsize}")


def pytest_terminal_summary(terminalreporter):
    for report in terminalreporter.stats.get("skipped", []):
        reason = report.longrepr[2] if isinstance(report.longrepr, tuple) \
            else str(report.longrepr)
        reason = reason.removeprefix("Skipped: ")
        terminalreporter.write_line(f"{report.nodeid} skipped: {reason}")
