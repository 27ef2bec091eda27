#!/usr/bin/python3
"""Drawing a map: `gridimage png` against matplotlib's imshow + savefig.

Makes a SIDE x SIDE surface-error map as numpy holds one (float32, an
annular aperture with zeros outside, a smooth figure plus noise, written
with tofile) and draws it, in shuffled interleaved rounds, with

  - `gridimage png --nodata 0 map.raw map.png` (the whole process), and
  - a matplotlib script that loads the same file with numpy, masks the
    zeros and calls imshow, colorbar and savefig into a PNG of the same
    pixel size as gridimage's: timed as a whole process, and from its
    imshow to the end of its savefig alone (imports and loading left out).

Prints the median wall time of each and the ratios. Run with Debian's
Python, which has numpy and matplotlib (python3-matplotlib):

    /usr/bin/python3 bench/picture.py [BUILD_DIR] [--side N] [--rounds N]

BUILD_DIR (default build/dev) holds gridimage, built with Cairo.
"""

import argparse
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

MATPLOTLIB = r"""
import sys, time
import numpy as np
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
side, width, height, out = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
values = np.fromfile("map.raw", dtype=np.float32).reshape(side, side)
masked = np.ma.masked_equal(values, 0)
start = time.perf_counter()
# A hair over: the figure size in pixels is rounded down.
fig = plt.figure(figsize=((width + 0.1) / 100, (height + 0.1) / 100), dpi=100)
ax = fig.add_subplot()
image = ax.imshow(masked, interpolation="antialiased")
fig.colorbar(image, ax=ax)
ax.set_title("map.raw")
fig.savefig(out, dpi=100)
print(time.perf_counter() - start)
"""


def surface_map(side, seed=17):
    """A mirror's surface error in micrometres: zero outside an annulus."""
    rng = np.random.default_rng(seed)
    c = (side - 1) / 2
    y, x = np.mgrid[0:side, 0:side]
    r = np.hypot(x - c, y - c) / (side / 2)
    theta = np.arctan2(y - c, x - c)
    figure = (0.03 * (2 * r**2 - 1) + 0.02 * r**2 * np.cos(2 * theta) +
              0.01 * (6 * r**4 - 6 * r**2 + 1))
    values = (figure + 0.002 * rng.standard_normal((side, side)))
    values = values.astype(np.float32)
    values[(r > 1) | (r < 0.3)] = 0
    return values


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24])


def timed(command, folder):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=folder, check=True,
                            capture_output=True, text=True)
    return time.perf_counter() - start, result.stdout


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    gridimage = os.path.abspath(os.path.join(args.build, "gridimage"))
    with tempfile.TemporaryDirectory() as folder:
        surface_map(args.side).tofile(os.path.join(folder, "map.raw"))
        ours = [gridimage, "png", "--nodata", "0", "map.raw", "map.png"]
        subprocess.run(ours, cwd=folder, check=True)
        width, height = png_size(os.path.join(folder, "map.png"))
        script = os.path.join(folder, "draw.py")
        with open(script, "w") as f:
            f.write(MATPLOTLIB)
        theirs = [sys.executable, script, str(args.side), str(width),
                  str(height), "mpl.png"]
        subprocess.run(theirs, cwd=folder, check=True, capture_output=True)
        if png_size(os.path.join(folder, "mpl.png")) != (width, height):
            sys.exit("matplotlib's picture is %d x %d, not %d x %d" %
                     (*png_size(os.path.join(folder, "mpl.png")), width,
                      height))
        times = {"gridimage": [], "matplotlib": [], "imshow+savefig": []}
        for _ in range(args.rounds):
            order = ["gridimage", "matplotlib"]
            random.shuffle(order)
            for name in order:
                if name == "gridimage":
                    wall, _ = timed(ours, folder)
                    times["gridimage"].append(wall)
                else:
                    wall, out = timed(theirs, folder)
                    times["matplotlib"].append(wall)
                    times["imshow+savefig"].append(float(out))
        median = {k: statistics.median(v) for k, v in times.items()}
        print("map %d x %d float32, pictures %d x %d pixels, %d rounds" %
              (args.side, args.side, width, height, args.rounds))
        for name in times:
            print("  %-34s %8.3f s" % (
                {"gridimage": "gridimage png (whole process)",
                 "matplotlib": "matplotlib script (whole process)",
                 "imshow+savefig": "matplotlib imshow .. savefig only"}[name],
                median[name]))
        print("  matplotlib process / gridimage     %8.1f" %
              (median["matplotlib"] / median["gridimage"]))
        print("  imshow+savefig / gridimage         %8.1f" %
              (median["imshow+savefig"] / median["gridimage"]))


if __name__ == "__main__":
    main()
