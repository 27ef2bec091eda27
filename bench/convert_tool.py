#!/usr/bin/env python3
"""Whole-process benchmark of `gridimage convert` text -> raw against map_convert.

Per value, `gridimage convert --scale 1.1568556` on the demo's two sample
tables (one run a table) and on a SIDE x SIDE table (default 4096, about
200 MB of text) against map_convert on the two sample tables, in shuffled
interleaved rounds; prints median wall and CPU times, peak resident memory
and the ratios. Both tools' maps of the sample tables are compared first.

    python3 bench/convert_tool.py [BUILD_DIR] [--rounds N] [--side N]
                                  [--instructions]

Each program's start (map_convert with no tables, gridimage --version) is
timed too: one gridimage process a table starts twice where map_convert
starts once, so the figures are also given with the starts taken off.
With --instructions it also counts the instructions each run executes,
under valgrind's callgrind: figures that stay put however busy the machine.

BUILD_DIR (default build/dev) holds map_convert, gridimage, make_sample_maps
and bench/measure, as `cmake --workflow --preset dev` makes them.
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

SAMPLE_VALUES = 344 * 344
SCALE = "1.1568556"


def measure(launcher, script, folder):
    """Runs a shell script through the measure launcher; returns (wall
    seconds, CPU seconds, peak RSS in KiB)."""
    result = subprocess.run([launcher, script], cwd=folder, check=True,
                            capture_output=True, text=True)
    wall, cpu, rss = result.stdout.split()
    return float(wall), float(cpu), int(rss)


def script(folder, name, lines):
    """A shell script in folder that runs lines; measure takes no
    arguments, and the shell's own few hundred KiB stay below the maps'."""
    path = os.path.join(folder, name + ".sh")
    with open(path, "w") as f:
        f.write("#!/bin/sh\nset -e\n" + "\n".join(lines) + "\n")
    os.chmod(path, 0o755)
    return path


def instructions(command, folder):
    """Counts the instructions command executes in folder, under callgrind."""
    result = subprocess.run(
        ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
         *command], cwd=folder, capture_output=True, text=True)
    return int(re.search(r"Collected : (\d+)", result.stderr).group(1))


def big_table(sample, path, side):
    """A side x side table of the sample's lines (eight numbers a line),
    repeated as often as it takes."""
    with open(sample) as f:
        lines = f.readlines()
    wanted = side * side // 8
    with open(path, "w") as out:
        while wanted > 0:
            chunk = lines[:wanted]
            out.writelines(chunk)
            wanted -= len(chunk)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/dev")
    parser.add_argument("--rounds", type=int, default=21)
    parser.add_argument("--side", type=int, default=4096)
    parser.add_argument("--instructions", action="store_true")
    args = parser.parse_args()
    if args.side * args.side % 8 != 0:
        sys.exit("--side must give a multiple of 8 values")

    build = os.path.abspath(args.build)
    map_convert = os.path.join(build, "map_convert")
    gridimage = os.path.join(build, "gridimage")
    launcher = os.path.join(build, "bench", "measure")
    for path in (map_convert, gridimage, launcher):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the dev preset first")

    with tempfile.TemporaryDirectory(prefix="gridimage-bench-") as folder:
        subprocess.run([os.path.join(build, "make_sample_maps"), folder],
                       check=True, capture_output=True)
        big_table(os.path.join(folder, "newpri.tab"),
                  os.path.join(folder, "big.tab"), args.side)
        empty = os.path.join(folder, "empty")
        os.mkdir(empty)
        tool = f"{gridimage} convert --scale {SCALE}"
        # Each program's starts alone, in a script like its own, so that
        # taking them off takes off the shell too.
        starts = {
            "map_convert start": script(folder, "map_start", [
                f"cd {empty} && {map_convert} >/dev/null 2>&1 || true"]),
            "gridimage start": script(folder, "tool_start", [
                f"{gridimage} --version >/dev/null"]),
            "gridimage start x2": script(folder, "tool_starts", [
                f"{gridimage} --version >/dev/null"] * 2),
        }
        # (script, values converted, process starts)
        programs = {
            "map_convert": (script(folder, "map_convert", [map_convert]),
                            2 * SAMPLE_VALUES, 1),
            "convert samples": (script(folder, "samples", [
                f"{tool} newpri.tab tool_primary.new",
                f"{tool} newsec.tab tool_second.new"]), 2 * SAMPLE_VALUES, 2),
            f"convert {args.side}^2": (script(folder, "big", [
                f"{tool} big.tab big.raw"]), args.side * args.side, 1),
        }
        for name, path in starts.items():
            programs[name] = (path, 0, 0)
        for name, (path, _, _) in programs.items():  # warm up, and check
            measure(launcher, path, folder)
        for ours, theirs in (("tool_primary.new", "primary.new"),
                             ("tool_second.new", "second.new")):
            with open(os.path.join(folder, ours), "rb") as a, \
                    open(os.path.join(folder, theirs), "rb") as b:
                if a.read() != b.read():
                    sys.exit(f"{ours} differs from map_convert's {theirs}")
        size = os.path.getsize(os.path.join(folder, "big.tab"))

        counts = {}
        if args.instructions:
            if shutil.which("valgrind") is None:
                sys.exit("--instructions needs valgrind")
            scale = ["convert", "--scale", SCALE]
            counts["map_convert"] = instructions([map_convert], folder)
            counts["convert samples"] = sum(
                instructions([gridimage, *scale, table, "out.new"], folder)
                for table in ("newpri.tab", "newsec.tab"))
            counts[f"convert {args.side}^2"] = instructions(
                [gridimage, *scale, "big.tab", "big.raw"], folder)
            counts["map_convert start"] = instructions([map_convert], empty)
            counts["gridimage start"] = instructions([gridimage, "--version"],
                                                     folder)

        times = {name: [] for name in programs}
        cpu = {name: [] for name in programs}
        memory = {name: [] for name in programs}
        order = list(programs)
        for _ in range(args.rounds):
            random.shuffle(order)
            for name in order:
                wall, seconds, rss = measure(launcher, programs[name][0],
                                             folder)
                times[name].append(wall)
                cpu[name].append(seconds)
                memory[name].append(rss)

    print(f"{args.rounds} interleaved rounds (medians of wall and CPU time, "
          f"peak RSS); the {args.side}^2 table is {size / 1e6:.0f} MB")
    wall = {name: statistics.median(t) for name, t in times.items()}
    seconds = {name: statistics.median(t) for name, t in cpu.items()}
    for name in programs:
        print(f"  {name:18} {wall[name] * 1e3:9.2f} ms wall "
              f"{seconds[name] * 1e3:9.2f} ms CPU {max(memory[name]):8d} KiB"
              + (f"  {counts[name] / 1e6:8.2f} M instructions" if counts
                 else ""))

    def per_value(figures, name, without_starts):
        _, values, processes = programs[name]
        total = figures[name]
        if without_starts and figures is counts:
            start = "map_convert start" if name == "map_convert" else \
                "gridimage start"
            total -= processes * figures[start]
        elif without_starts:
            total -= figures["map_convert start" if name == "map_convert"
                             else "gridimage start x2" if processes == 2
                             else "gridimage start"]
        return total / values

    base = "map_convert"
    for name in programs:
        if name == base or programs[name][1] == 0:
            continue
        for without_starts in (False, True):
            label = "work only" if without_starts else "whole run"
            line = (f"  {name} / map_convert per value, {label}: "
                    f"{per_value(wall, name, without_starts) / per_value(wall, base, without_starts):5.2f} wall, "
                    f"{per_value(seconds, name, without_starts) / per_value(seconds, base, without_starts):5.2f} CPU")
            if counts:
                line += (f", {per_value(counts, name, without_starts) / per_value(counts, base, without_starts):5.2f}"
                         " instructions")
            print(line)
    image_kib = args.side * args.side * 4 // 1024
    big = f"convert {args.side}^2"
    print(f"  {big}: peak RSS {max(memory[big])} KiB for an image of "
          f"{image_kib} KiB (+{max(memory[big]) - image_kib} KiB)")


if __name__ == "__main__":
    main()
