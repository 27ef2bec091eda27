#!/usr/bin/env python3
"""Whole-process benchmark of map_convert on the demo's sample tables.

Runs, interleaved in a shuffled order each round, map_convert, a plain
fscanf converter and the I/O floor (read both tables, write both maps, parse
nothing), and prints median wall times, peak resident memory and the ratios.

    python3 bench/converter.py [BUILD_DIR] [--rounds N] [--instructions]

BUILD_DIR (default build/dev) holds map_convert, make_sample_maps and
bench/fscanf_convert, bench/io_floor and bench/measure, as `cmake --workflow --preset dev` makes
them. With --instructions it also counts the instructions each program
executes, once, under valgrind's callgrind: a figure that stays put however
busy the machine is.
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


def run(measure, program, folder):
    """Runs program in folder through the measure launcher; returns (wall
    seconds, CPU seconds, peak RSS in KiB)."""
    result = subprocess.run([measure, program], cwd=folder, check=True,
                            capture_output=True, text=True)
    wall, cpu, rss = result.stdout.split()
    return float(wall), float(cpu), int(rss)


def instructions(program, folder):
    """Counts the instructions program executes in folder, under callgrind."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         program], cwd=folder, check=True, capture_output=True, text=True)
    return int(re.search(r"Collected : (\d+)", result.stderr).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--rounds", type=int, default=41)
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    programs = {
        "map_convert": os.path.join(build, "map_convert"),
        "fscanf": os.path.join(build, "bench", "fscanf_convert"),
        "I/O floor": os.path.join(build, "bench", "io_floor"),
    }
    measure = os.path.join(build, "bench", "measure")
    for path in [measure, *programs.values()]:
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the dev preset first")

    with tempfile.TemporaryDirectory(prefix="gridimage-bench-") as folder:
        subprocess.run([os.path.join(build, "make_sample_maps"), folder],
                       check=True, capture_output=True)
        maps = {}
        for name in ("map_convert", "fscanf"):
            run(measure, programs[name], folder)
            maps[name] = [open(os.path.join(folder, f), "rb").read()
                          for f in ("primary.new", "second.new")]
        if maps["map_convert"] != maps["fscanf"]:
            sys.exit("map_convert and the fscanf converter disagree")

        counts = {}
        if args.instructions:
            if shutil.which("valgrind") is None:
                sys.exit("--instructions needs valgrind")
            counts = {name: instructions(program, folder)
                      for name, program in programs.items()}

        times = {name: [] for name in programs}
        cpu = {name: [] for name in programs}
        memory = {name: [] for name in programs}
        order = list(programs)
        for name in order:  # warm the page cache and the programs
            run(measure, programs[name], folder)
        for _ in range(args.rounds):
            random.shuffle(order)
            for name in order:
                wall, seconds, rss = run(measure, programs[name], folder)
                times[name].append(wall)
                cpu[name].append(seconds)
                memory[name].append(rss)

    median = {name: statistics.median(t) for name, t in times.items()}
    median_cpu = {name: statistics.median(t) for name, t in cpu.items()}
    peak = {name: max(m) for name, m in memory.items()}
    print(f"{args.rounds} interleaved rounds on the sample tables "
          f"(medians of wall and CPU time, peak RSS)")
    for name in programs:
        print(f"  {name:12} {median[name] * 1e3:8.2f} ms wall "
              f"{median_cpu[name] * 1e3:8.2f} ms CPU {peak[name]:7d} KiB")
    floor = median["I/O floor"]
    print(f"  map_convert / I/O floor    {median['map_convert'] / floor:6.2f}"
          f"  (CPU {median_cpu['map_convert'] / median_cpu['I/O floor']:.2f})")
    print(f"  fscanf / I/O floor         {median['fscanf'] / floor:6.2f}")
    print(f"  fscanf / map_convert       "
          f"{median['fscanf'] / median['map_convert']:6.2f}")
    if counts:
        print("  instructions: " + ", ".join(
            f"{name} {n / 1e6:.1f} M" for name, n in counts.items()))
        # The floor's time is mostly the kernel's, which callgrind does not
        # see: what counts is what map_convert does beyond it, per value.
        values = 2 * 344 * 344
        print(f"  map_convert beyond the floor "
              f"{(counts['map_convert'] - counts['I/O floor']) / values:6.1f}"
              f" instructions a value")
    print(f"  map_convert RSS - fscanf RSS "
          f"{peak['map_convert'] - peak['fscanf']:+d} KiB")


if __name__ == "__main__":
    main()
