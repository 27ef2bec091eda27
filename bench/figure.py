#!/usr/bin/python3
"""The figure module's fit against numpy, and in bounded memory.

    /usr/bin/python3 bench/figure.py [BUILD_DIR]

BUILD_DIR (default build/dev) holds make_sample_maps, map_convert and
bench/figure_fit. First, side by side in one run, the fit of 36 Noll terms
(RMS-normalised) over the 344 x 344 sample map primary.new: by figure_fit,
and the way a numpy user would do it, building the design matrix of the
valid values (the radial polynomials by their factorial sums) and solving
it with numpy.linalg.lstsq; best of several runs each, and the largest
difference of the coefficients. Then 1024^2, 2048^2 and 4096^2 maps (a
smooth annular surface with noise, generated here) fitted with 36 terms:
the time a value, and the peak resident memory beside the map's own size.
"""

import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np


def run(args, cwd=None):
    return subprocess.run(args, cwd=cwd, check=True, capture_output=True,
                          text=True).stdout


def noll(j):
    n = 0
    while (n + 1) * (n + 2) // 2 < j:
        n += 1
    p = j - n * (n + 1) // 2 - 1
    am = 2 * ((p + 1) // 2) if n % 2 == 0 else 2 * (p // 2) + 1
    return n, (am if am == 0 or j % 2 == 0 else -am)


def design(rho, theta, terms):
    columns = []
    for j in range(1, terms + 1):
        n, m = noll(j)
        a = abs(m)
        radial = np.zeros_like(rho)
        for k in range((n - a) // 2 + 1):
            c = ((-1) ** k * math.factorial(n - k) /
                 (math.factorial(k) * math.factorial((n + a) // 2 - k) *
                  math.factorial((n - a) // 2 - k)))
            radial += c * rho ** (n - 2 * k)
        norm = math.sqrt(n + 1) if m == 0 else math.sqrt(2 * (n + 1))
        angular = np.cos(a * theta) if m >= 0 else np.sin(a * theta)
        columns.append(norm * radial * angular)
    return np.stack(columns, axis=1)


def numpy_fit(values, nx, ny, terms):
    """Returns (build seconds, lstsq seconds, coefficients)."""
    m = values.reshape(ny, nx)
    start = time.perf_counter()
    r, c = np.nonzero(np.isfinite(m) & (m != 0))
    cx, cy = c.mean(), r.mean()
    dx, dy = c - cx, r - cy
    radius = np.sqrt(dx * dx + dy * dy).max()
    rho = np.sqrt(dx * dx + dy * dy) / radius
    theta = np.arctan2(dy, dx)
    a = design(rho, theta, terms)
    built = time.perf_counter()
    coefficients = np.linalg.lstsq(a, m[r, c].astype(np.float64), rcond=None)[0]
    solved = time.perf_counter()
    return built - start, solved - built, coefficients


def ours(program, path, nx, ny, terms, repeats, coefficients=False):
    words = run([program, path, str(nx), str(ny), str(terms), str(repeats)] +
                (["--coefficients"] if coefficients else [])).split()
    figures = {"values": int(words[1]), "seconds": float(words[3]),
               "peak_kib": int(words[5])}
    if coefficients:
        figures["coefficients"] = np.array([float(w) for w in words[6:]])
    return figures


def synthetic(path, side):
    """An annular smooth surface with noise, zero outside, as float32."""
    rng = np.random.default_rng(side)
    y, x = np.mgrid[0:side, 0:side].astype(np.float32)
    x = (x - (side - 1) / 2) / (side / 2 - 2)
    y = (y - (side - 1) / 2) / (side / 2 - 2)
    r2 = x * x + y * y
    surface = (0.02 * (2 * r2 - 1) + 0.01 * (x * x - y * y) + 0.005 * x * y +
               0.003 * (3 * r2 - 2) * y +
               rng.normal(0, 0.001, (side, side)).astype(np.float32))
    surface[(r2 > 1) | (r2 < 0.33 ** 2)] = 0
    surface.astype("<f4").tofile(path)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
    program = os.path.join(build, "bench", "figure_fit")
    with tempfile.TemporaryDirectory() as folder:
        run([os.path.join(build, "make_sample_maps"), folder])
        run([os.path.abspath(os.path.join(build, "map_convert"))], cwd=folder)
        path = os.path.join(folder, "primary.new")
        values = np.fromfile(path, "<f4")
        best_build = best_solve = best_total = math.inf
        for _ in range(5):
            b, s, theirs = numpy_fit(values, 344, 344, 36)
            best_build, best_solve = min(best_build, b), min(best_solve, s)
            best_total = min(best_total, b + s)
        mine = ours(program, path, 344, 344, 36, 20, coefficients=True)
        print("36 Noll terms over primary.new (344 x 344, "
              f"{mine['values']} values in the aperture)")
        print(f"  figure_fit (Figure_fit)         {mine['seconds'] * 1e3:9.2f} ms")
        print(f"  numpy design matrix             {best_build * 1e3:9.2f} ms")
        print(f"  numpy.linalg.lstsq              {best_solve * 1e3:9.2f} ms")
        print(f"  numpy both (best run)           {best_total * 1e3:9.2f} ms"
              f"   {best_total / mine['seconds']:.1f} x figure_fit")
        print(f"  lstsq alone                     "
              f"{best_solve / mine['seconds']:9.1f} x figure_fit")
        diff = np.abs(mine["coefficients"] - theirs).max()
        print(f"  largest coefficient difference  {diff:9.2e}")
        print()
        print("36 terms over larger maps: time a value, peak memory")
        rows = []
        for side in (1024, 2048, 4096):
            big = os.path.join(folder, f"map{side}.raw")
            synthetic(big, side)
            f = ours(program, big, side, side, 36, 5 if side < 4096 else 3)
            map_mib = side * side * 4 / 2 ** 20
            rows.append((side, f))
            print(f"  {side:5d}^2  {f['values']:9d} values  "
                  f"{f['seconds']:8.3f} s  "
                  f"{f['seconds'] / f['values'] * 1e9:6.1f} ns a value  "
                  f"peak {f['peak_kib'] / 1024:7.1f} MiB = map "
                  f"{map_mib:5.1f} MiB + {f['peak_kib'] / 1024 - map_mib:5.1f} MiB")
            os.remove(big)


if __name__ == "__main__":
    main()
