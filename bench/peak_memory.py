#!/usr/bin/python3
"""Peak resident memory of `gridimage info`, `png` and `convert` on big maps.

For each SIDE (default 4096 and 8192) it writes one SIDE x SIDE map of
float32 surface heights as other programs write them: raw with numpy's
tofile, FITS with astropy (BITPIX -32, and BITPIX -64 for the largest
claim a map may make), text as numpy's savetxt writes it with --numpy-text
(slow), else with `gridimage convert --to text`. Then it runs each command
on each file alone and reads the child's peak resident set (getrusage
through os.wait4), printing it beside the map's own size (SIDE^2 x 4 bytes)
and what goes beyond it: the target is at most 16 MiB.

    /usr/bin/python3 bench/peak_memory.py [BUILD_DIR] [--sides 4096 8192]
                                          [--folder DIR] [--numpy-text]

BUILD_DIR (default build/dev) holds gridimage and bench/measure. DIR (default a fresh folder
under /tmp) must hold about 4 GiB for 8192.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy
from astropy.io import fits

MIB = 1 << 20


def peak(measure, command, cwd):
    """Runs command through bench/measure, a small launcher, so that the
    peak is the command's own and not this Python's: its peak resident set
    in bytes and its wall time."""
    run = subprocess.run([measure] + command, cwd=cwd, capture_output=True,
                         text=True)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} failed: {run.stderr}")
    wall, _, kib = run.stdout.split()
    return int(kib) * 1024, float(wall)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--sides", type=int, nargs="+", default=[4096, 8192])
    parser.add_argument("--folder")
    parser.add_argument("--numpy-text", action="store_true")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "gridimage"))
    measure = os.path.abspath(os.path.join(args.build, "bench", "measure"))
    folder = args.folder or tempfile.mkdtemp(prefix="gridimage-peak.")
    rng = numpy.random.default_rng(20)
    print(f"{'map':>24} {'command':>22} {'map MiB':>8} {'peak MiB':>9} "
          f"{'beyond':>7} {'wall s':>7}")
    for side in args.sides:
        # A smooth surface plus noise, zero outside an annulus, as a mirror's
        # surface-error map is.
        y, x = numpy.mgrid[-1:1:side * 1j, -1:1:side * 1j]
        r = numpy.hypot(x, y)
        heights = (0.05 * (2 * r * r - 1) + 0.01 * x * y
                   + rng.normal(0, 1e-3, (side, side))).astype("<f4")
        heights[(r > 1) | (r < 0.3)] = 0
        names = {}
        names["raw"] = f"m{side}.raw"
        heights.tofile(os.path.join(folder, names["raw"]))
        names["fits"] = f"m{side}.fits"
        fits.PrimaryHDU(heights.astype(">f4")).writeto(
            os.path.join(folder, names["fits"]), overwrite=True)
        names["fits -64"] = f"m{side}d.fits"
        fits.PrimaryHDU(heights.astype(">f8")).writeto(
            os.path.join(folder, names["fits -64"]), overwrite=True)
        del heights, x, y, r
        names["text"] = f"m{side}.txt"
        text = os.path.join(folder, names["text"])
        if args.numpy_text:
            numpy.savetxt(text, numpy.fromfile(
                os.path.join(folder, names["raw"]), "<f4").reshape(side, side))
        else:
            subprocess.run([tool, "convert", names["raw"], names["text"]],
                           cwd=folder, check=True)
        map_bytes = side * side * 4
        for kind, name in names.items():
            runs = [("info", ["info", name]),
                    ("png", ["png", name, "out.png"]),
                    ("convert -> raw", ["convert", name, "out.raw"]),
                    ("convert -> fits", ["convert", name, "out.fits"])]
            for label, command in runs:
                rss, wall = peak(measure, [tool] + command, folder)
                print(f"{f'{side}^2 {kind}':>24} {label:>22} "
                      f"{map_bytes / MIB:8.0f} {rss / MIB:9.1f} "
                      f"{(rss - map_bytes) / MIB:7.1f} {wall:7.2f}", flush=True)
        for name in list(names.values()) + ["out.png", "out.raw", "out.fits"]:
            path = os.path.join(folder, name)
            if os.path.exists(path):
                os.remove(path)
    if not args.folder:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
