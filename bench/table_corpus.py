#!/usr/bin/python3
"""The table reader on the tables people write: a corpus made here with numpy.

Each layout of the corpus is written by numpy.savetxt (or, for the sample
layout, as the demo's tables are: eight "%14.6e" a line, nothing between),
from a surface map (nanometres over an annular aperture, zeros outside it,
signs mixed) or a standard normal, and read three ways:

  --instructions  through map_convert on 344 x 344 tables (both tables of
                  the layout), counted under callgrind, against the I/O
                  floor (bench/io_floor): instructions a value beyond it.
  (default)       through `gridimage convert` on SIDE x SIDE tables
                  (--side, default 2048), CPU time against the I/O floor and
                  an fscanf("%f") loop (bench/table_baseline), medians of
                  --rounds interleaved rounds.
  --stream        through the tool's stream (bench/table_stream_read) on
                  SIDE x SIDE tables: instructions plainly, counting the
                  numbers a line, and with comments (and commas, for the
                  comma-separated layout against the same numbers with
                  blanks), under callgrind.
  --lines         the cost of a value as lines get longer: "%g" of the
                  surface map, 1024 x 1024 values at 64 to 16384 a line,
                  instructions a value through `gridimage convert` under
                  callgrind; fails when a line length costs more than 1.2
                  times the 64-a-line table.

    /usr/bin/python3 bench/table_corpus.py [BUILD_DIR] [--instructions]
        [--stream] [--lines] [--side N] [--rounds N] [--only NAME,...]

BUILD_DIR (default build/dev) holds map_convert, gridimage and bench/, as
`cmake --workflow --preset dev` makes them. The corpus is written into a
temporary folder and removed.
"""

import argparse
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile

import numpy as np

# name: (format, values, numbers a line ("row" or a count), delimiter,
#        newline)
LAYOUTS = {
    "sample":          ("%14.6e", "surface", 8, "", "\n"),
    "%.18e":           ("%.18e", "surface", "row", " ", "\n"),
    "%.18e normal":    ("%.18e", "normal", "row", " ", "\n"),
    "%.7e":            ("%.7e", "surface", "row", " ", "\n"),
    "%.9g":            ("%.9g", "surface", "row", " ", "\n"),
    "%.9g normal":     ("%.9g", "normal", "row", " ", "\n"),
    "%g":              ("%g", "surface", "row", " ", "\n"),
    "%g normal":       ("%g", "normal", "row", " ", "\n"),
    "%g metres":       ("%g", "metres", "row", " ", "\n"),
    "%G metres":       ("%G", "metres", "row", " ", "\n"),
    "%f":              ("%f", "surface", "row", " ", "\n"),
    "%.3f tab CR-LF":  ("%.3f", "surface", "row", "\t", "\r\n"),
    "%14.6e":          ("%14.6e", "surface", "row", " ", "\n"),
    "%.18e 8 a line":  ("%.18e", "normal", 8, " ", "\n"),
    "%.6e 8 a line":   ("%.6e", "normal", 8, " ", "\n"),
    "%.17g":           ("%.17g", "surface", "row", " ", "\n"),
    "%.7e commas":     ("%.7e", "surface", "row", ",", "\n"),
    " %.8e":           (" %.8e", "surface", "row", "", "\n"),
    "%.18e nan":       ("%.18e", "surface nan", "row", " ", "\n"),
    "%g NaN":          ("%g", "surface NaN", "row", " ", "\n"),
}


def values(kind, side, seed):
    """A side x side map: the surface (nm or m) or a standard normal; the
    surface with NaN outside the aperture for "surface nan" (written "nan",
    as numpy does) and "surface NaN" (written "NaN", as Octave does)."""
    rng = np.random.default_rng(seed)
    if kind == "normal":
        return rng.standard_normal((side, side))
    y, x = np.mgrid[0:side, 0:side]
    x = (x - (side - 1) / 2) / (side / 2)
    y = (y - (side - 1) / 2) / (side / 2)
    r2 = x * x + y * y
    z = 30 * (2 * r2 - 1) + 12 * x * y + rng.normal(0, 0.5, (side, side))
    outside = np.nan if kind.endswith(("nan", "NaN")) else 0.0
    z = np.where((r2 <= 1) & (r2 >= 0.09), z, outside)
    return z * 1e-9 if kind == "metres" else z


def write_table(path, layout, side, seed):
    fmt, kind, per_line, delimiter, newline = LAYOUTS[layout]
    v = values(kind, side, seed)
    if per_line != "row":
        v = v.reshape(-1, per_line)
    if delimiter == "":
        # The demo's tables: fixed-width numbers, nothing between.
        with open(path, "w", newline="") as f:
            for row in v:
                f.write("".join(fmt % x for x in row) + newline)
    elif kind.endswith("NaN"):
        with open(path, "w", newline="") as f:
            for row in v:
                f.write(delimiter.join("NaN" if np.isnan(x) else fmt % x
                                       for x in row) + newline)
    else:
        np.savetxt(path, v, fmt=fmt, delimiter=delimiter, newline=newline)


def measure(launcher, folder, command):
    """CPU seconds of command (a shell line) run through bench/measure."""
    script = os.path.join(folder, "run.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nset -e\n" + command + "\n")
    os.chmod(script, 0o755)
    out = subprocess.run([launcher, script], cwd=folder, check=True,
                         capture_output=True, text=True).stdout.split()
    return float(out[1])


def instructions(command, folder):
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         *command], cwd=folder, capture_output=True, text=True)
    found = re.search(r"Collected : (\d+)", result.stderr)
    if result.returncode != 0 or found is None:
        return None
    return int(found.group(1))


def tool_reads(gridimage, folder, table, side):
    return subprocess.run([gridimage, "convert", table, "check.raw"],
                          cwd=folder, capture_output=True).returncode == 0


def suffix(layout):
    return ".csv" if LAYOUTS[layout][3] == "," else ".tab"


def by_instructions(build, layouts, folder):
    map_convert = os.path.join(build, "map_convert")
    io_floor = os.path.join(build, "bench", "io_floor")
    print("Instructions a value beyond the I/O floor, map_convert on two "
          "344 x 344 tables (callgrind):")
    sample = None
    for layout in layouts:
        if LAYOUTS[layout][3] == ",":
            print(f"  {layout:16}  skipped: map_convert reads no commas")
            continue
        write_table(os.path.join(folder, "newpri.tab"), layout, 344, 1)
        write_table(os.path.join(folder, "newsec.tab"), layout, 344, 2)
        count = instructions([map_convert], folder)
        floor = instructions([io_floor], folder)
        per_value = (count - floor) / (2 * 344 * 344)
        if layout == "sample":
            sample = per_value
        ratio = f"  {per_value / sample:5.2f} x sample" if sample else ""
        print(f"  {layout:16} {per_value:8.1f}{ratio}")


def by_time(build, layouts, folder, side, rounds):
    gridimage = os.path.join(build, "gridimage")
    baseline = os.path.join(build, "bench", "table_baseline")
    launcher = os.path.join(build, "bench", "measure")
    n = side * side
    print(f"CPU time of gridimage convert on {side} x {side} tables, "
          f"medians of {rounds} interleaved rounds:")
    print(f"  {'layout':16} {'MB':>6} {'floor s':>8} {'tool s':>8} "
          f"{'fscanf s':>9} {'tool/floor':>10} {'fscanf/tool':>11}")
    for layout in layouts:
        table = os.path.join(folder, "table" + suffix(layout))
        write_table(table, layout, side, 1)
        size = os.path.getsize(table) / 1e6
        if not tool_reads(gridimage, folder, table, side):
            print(f"  {layout:16} {size:6.0f}  skipped: the tool does not "
                  "read it")
            continue
        commands = {
            "floor": f"{baseline} floor {table} out.raw {n}",
            "tool": f"{gridimage} convert {table} out.raw",
            "fscanf": f"{baseline} fscanf {table} out.raw {n}",
        }
        cpu = {name: [] for name in commands}
        order = list(commands)
        for _ in range(rounds):
            random.shuffle(order)
            for name in order:
                cpu[name].append(measure(launcher, folder, commands[name]))
        m = {name: statistics.median(t) for name, t in cpu.items()}
        print(f"  {layout:16} {size:6.0f} {m['floor']:8.3f} {m['tool']:8.3f} "
              f"{m['fscanf']:9.3f} {m['tool'] / m['floor']:10.2f} "
              f"{m['fscanf'] / m['tool']:11.1f}")
        os.remove(table)


def by_stream(build, layouts, folder, side):
    """Plain, counting rows, and with comments (and commas for a
    comma-separated layout, against the same table with blanks)."""
    reader = os.path.join(build, "bench", "table_stream_read")
    print(f"Instructions a value, a Table_stream on {side} x {side} tables "
          "(callgrind):")
    print(f"  {'layout':16} {'plain':>8} {'rows':>8} {'x':>5} "
          f"{'with syntax':>12} {'x':>5}")
    n = side * side
    for layout in layouts:
        fmt, kind, per_line, delimiter, newline = LAYOUTS[layout]
        table = os.path.join(folder, "table" + suffix(layout))
        write_table(table, layout, side, 1)
        plain_table = table
        syntax = ["comments"]
        if delimiter == ",":
            plain_table = os.path.join(folder, "blanks.tab")
            LAYOUTS["blanks"] = (fmt, kind, per_line, " ", newline)
            write_table(plain_table, "blanks", side, 1)
            del LAYOUTS["blanks"]
            syntax = ["comments", "commas"]
        plain = instructions([reader, plain_table], folder)
        rows = instructions([reader, "rows", plain_table], folder)
        both = instructions([reader, *syntax, table], folder)
        print(f"  {layout:16} {plain / n:8.1f} {rows / n:8.1f} "
              f"{rows / plain:5.2f} {both / n:12.1f} {both / plain:5.2f}")


def by_line_length(build, folder):
    gridimage = os.path.join(build, "gridimage")
    side = 1024
    v = values("surface", side, 3).reshape(-1)
    print('Instructions a value, gridimage convert on 1024 x 1024 "%g" '
          "values of the surface map (callgrind):")
    first = None
    worst = 0.0
    for per_line in (64, 256, 1024, 4096, 16384):
        table = os.path.join(folder, "lines.tab")
        np.savetxt(table, v.reshape(-1, per_line), fmt="%g")
        count = instructions([gridimage, "convert", "--nx", str(side),
                              "--ny", str(side), table, "out.raw"], folder)
        per_value = count / (side * side)
        first = first or per_value
        worst = max(worst, per_value / first)
        print(f"  {per_line:6} a line {per_value:8.1f}  "
              f"{per_value / first:5.2f} x 64 a line")
    return worst <= 1.2


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--instructions", action="store_true")
    parser.add_argument("--lines", action="store_true")
    parser.add_argument("--stream", action="store_true")
    parser.add_argument("--side", type=int, default=2048)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--only", help="layouts, by name, comma-separated")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    layouts = list(LAYOUTS) if args.only is None else args.only.split(",")
    for layout in layouts:
        if layout not in LAYOUTS:
            sys.exit(f"no layout {layout!r}; the layouts: {', '.join(LAYOUTS)}")
    if (args.instructions or args.lines or args.stream) and \
            shutil.which("valgrind") is None:
        sys.exit("--instructions, --stream and --lines need valgrind")
    with tempfile.TemporaryDirectory(prefix="gridimage-corpus-") as folder:
        if args.lines:
            if not by_line_length(build, folder):
                sys.exit("a longer line costs more than 1.2 x a value")
        elif args.instructions:
            by_instructions(build, layouts, folder)
        elif args.stream:
            by_stream(build, layouts, folder, args.side)
        else:
            by_time(build, layouts, folder, args.side, args.rounds)


if __name__ == "__main__":
    main()
