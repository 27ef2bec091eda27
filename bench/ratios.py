#!/usr/bin/env python3
"""Convolve and the quadrant shifts side by side, as ratios.

Runs bench/misc_bench and bench/image_bench once each, every benchmark
repeated and the repetitions interleaved in random order, and prints the
median wall times with the ratios:

    python3 bench/ratios.py [BUILD_DIR] [--repetitions N] [--min-time S]

BUILD_DIR (default build/dev) is a build with Google Benchmark found, as
`cmake --workflow --preset dev` makes it.
"""

import argparse
import json
import os
import subprocess
import sys

SIZES = (344, 2048, 4096)


def medians(program, repetitions, min_time):
    """Runs one benchmark program; returns {name: median wall time in µs}."""
    result = subprocess.run(
        [program, "--benchmark_format=json",
         f"--benchmark_repetitions={repetitions}",
         "--benchmark_enable_random_interleaving=true",
         f"--benchmark_min_time={min_time}",
         "--benchmark_report_aggregates_only=true"],
        check=True, capture_output=True, text=True)
    times = {}
    for b in json.loads(result.stdout)["benchmarks"]:
        if b.get("error_occurred") or b.get("aggregate_name") != "median":
            continue
        assert b["time_unit"] == "us", b["time_unit"]
        times[b["run_name"]] = b["real_time"]
    return times


def row(cells, widths):
    return "  ".join(str(c).rjust(w) for c, w in zip(cells, widths))


def table(title, header, rows):
    widths = [max(len(str(r[i])) for r in [header, *rows])
              for i in range(len(header))]
    print(title)
    print(row(header, widths))
    for r in rows:
        print(row(r, widths))
    print()


def ratio(a, b):
    return f"{a / b:.2f}" if a is not None and b is not None else "-"


def us(t):
    return f"{t:.0f}" if t is not None else "-"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--repetitions", type=int, default=9)
    parser.add_argument("--min-time", type=float, default=0.2)
    args = parser.parse_args()

    programs = [os.path.join(args.build, "bench", p)
                for p in ("misc_bench", "image_bench")]
    for p in programs:
        if not os.access(p, os.X_OK):
            sys.exit(f"missing {p}: build with Google Benchmark installed")
    misc = medians(programs[0], args.repetitions, args.min_time)
    image = medians(programs[1], args.repetitions, args.min_time)

    # The paths as misc_bench names them (SSE2 on x86, Portable elsewhere);
    # a path the processor lacks has no figure.
    paths = ("SSE2" if any("ConvolvePath/SSE2/" in k for k in misc)
             else "Portable", "AVX2", "AVX512")
    rows = []
    for n in SIZES:
        t = {k: misc.get(f"BM_{k}/{n}") for k in (
            "Convolve", "ConvolveLiteral", "ConvolveFilter2D", "CopyImage",
            *(f"ConvolvePath/{p}" for p in paths))}
        lit = t["ConvolveLiteral"]
        rows.append([n, us(lit), us(t["Convolve"]), us(t["CopyImage"]),
                     *(ratio(lit, t[f"ConvolvePath/{p}"]) for p in paths),
                     ratio(lit, t["Convolve"]),
                     ratio(lit, t["ConvolveFilter2D"]),
                     ratio(t["Convolve"], t["CopyImage"])])
    table("Convolve, n x n floats: median wall µs; speed-up over the literal "
          "loop; time over one copy",
          ["n", "literal", "Convolve", "copy", *paths,
           "Convolve", "filter2D", "Convolve/copy"], rows)

    rows = []
    for kind, suffix, copy in (("float", "", "CopyImage"),
                               ("complex", "Complex", "CopyComplexImage")):
        for n in SIZES:
            shift = image.get(f"BM_Shift{suffix}/{n}")
            lit = image.get(f"BM_Shift{suffix}Literal/{n}")
            cp = image.get(f"BM_{copy}/{n}")
            rows.append([kind, n, us(lit), us(shift), us(cp),
                         ratio(shift, lit), ratio(shift, cp)])
    table("Quadrant shifts: median wall µs; time over the literal form and "
          "over one copy", ["kind", "n", "literal", "shift", "copy",
                            "shift/literal", "shift/copy"], rows)


if __name__ == "__main__":
    main()
