#!/usr/bin/python3
"""The Python module against numpy, side by side in one run.

    /usr/bin/python3 bench/python_bench.py [build/dev] [--rounds N] [--side N]

1. gridimage.read_table against numpy.loadtxt(dtype=numpy.float32) on the
   demo's sample table (344 x 344, eight numbers a line) and on a side x side
   table (4096 by default) as numpy.savetxt writes one by default, of seeded
   normal values; interleaved, median wall times, MB/s and the ratio, and
   how many of loadtxt's values differ from the exact ones (it rounds each
   number to double first, then to float32).
2. The cost of one call on an 8 x 8 float32 array: each function of the
   module beside numpy's nearest call (a.min(), numpy.fft.fftshift, ...),
   and the difference.

The module comes from BUILD/python/site, the sample tables from
BUILD/make_sample_maps.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import timeit

import numpy as np


def median_times(functions, rounds):
    times = {name: [] for name in functions}
    for r in range(rounds):
        names = list(functions)
        if r % 2:
            names.reverse()
        for name in names:
            start = time.perf_counter()
            functions[name]()
            times[name].append(time.perf_counter() - start)
    return {name: statistics.median(t) for name, t in times.items()}


def tables(gridimage, path, rounds, label):
    size = os.path.getsize(path)
    exact = gridimage.read_table(path).ravel()
    rounded = np.loadtxt(path, dtype=np.float32).ravel()
    differ = int(np.count_nonzero(exact.view(np.uint32) !=
                                  rounded.view(np.uint32)))
    t = median_times({
        "read_table": lambda: gridimage.read_table(path),
        "loadtxt": lambda: np.loadtxt(path, dtype=np.float32),
    }, rounds)
    mb = size / 1e6
    print(f"{label}: {exact.size} values, {mb:.1f} MB")
    for name, seconds in t.items():
        print(f"  {name:11s} {seconds * 1e3:9.1f} ms  {mb / seconds:7.0f} MB/s")
    print(f"  loadtxt / read_table: {t['loadtxt'] / t['read_table']:.1f}")
    print(f"  values where loadtxt is not the exact float: {differ}")


def per_call(gridimage):
    a = np.linspace(-1, 1, 64, dtype=np.float32).reshape(8, 8)
    kernel = np.full((3, 3), 1 / 9, np.float32)
    c = a.astype(np.complex64)
    pairs = [
        ("min_max(a)", lambda: gridimage.min_max(a), "a.min()",
         lambda: a.min()),
        ("statistics(a)", lambda: gridimage.statistics(a), "a.std()",
         lambda: a.std()),
        ("shift_to_center(a)", lambda: gridimage.shift_to_center(a),
         "fft.fftshift(a)", lambda: np.fft.fftshift(a)),
        ("shift_to_center(c)", lambda: gridimage.shift_to_center(c),
         "fft.fftshift(c)", lambda: np.fft.fftshift(c)),
        ("convolve(a, k)", lambda: gridimage.convolve(a, kernel),
         "np.multiply(a, 1, out=a)", lambda: np.multiply(a, 1, out=a)),
        ("flux_normalize(a)", lambda: gridimage.flux_normalize(a),
         "np.divide(a, 1, out=a)", lambda: np.divide(a, 1, out=a)),
    ]
    print("one call on an 8 x 8 float32 array (best of 7 x 20000 calls):")

    def cost(f):
        return min(timeit.repeat(f, number=20000, repeat=7)) / 20000 * 1e6

    for ours, f, theirs, g in pairs:
        t_ours, t_theirs = cost(f), cost(g)
        print(f"  {ours:20s} {t_ours:6.2f} us   {theirs:25s} {t_theirs:6.2f} us"
              f"   beyond numpy's: {t_ours - t_theirs:+6.2f} us")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--side", type=int, default=4096)
    args = parser.parse_args()
    sys.path.insert(0, os.path.join(args.build, "python", "site"))
    import gridimage

    print(f"gridimage {gridimage.__version__}, numpy {np.__version__}, "
          f"Python {sys.version.split()[0]}")
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([os.path.join(args.build, "make_sample_maps"), folder],
                       check=True, stdout=subprocess.DEVNULL)
        tables(gridimage, os.path.join(folder, "newpri.tab"), args.rounds,
               "sample table")
        values = np.random.default_rng(1).standard_normal(
            (args.side, args.side)).astype(np.float32)
        for fmt, how in [("%.18e", "numpy.savetxt's default"),
                         ("%.9g", "fmt='%.9g', float32's round trip")]:
            big = os.path.join(folder, "big.tab")
            np.savetxt(big, values, fmt=fmt)
            tables(gridimage, big, args.rounds,
                   f"{args.side} x {args.side} float32 map, {how}")
            os.remove(big)
    per_call(gridimage)


if __name__ == "__main__":
    main()
