#!/usr/bin/env python3
"""Patterns per second of the Python module against the command line, on W1-like
data (cubic, 8 vectors, 0.5 degree noise, strategy of w1_cubic.pln). Not a test:
run by hand on a quiet machine.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_module.py [BUILD_DIR] [PATTERNS] [RUNS]

The command line is timed as a whole process (header, tables, reading, indexing,
writing); the module's index() call alone is timed for 1 and 2 threads, with
reading the file and building the tables reported apart.
"""
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import pelorin

HERE = pathlib.Path(__file__).resolve().parent


def timed(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        out = fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times), out


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else HERE.parent / "build").resolve()
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        pln = work / "W1.pln"
        subprocess.run([build / "pelorin-simulate", HERE / "workloads/w1_cubic.pln", pln,
                        work / "W1.csv", "-n", str(n), "-v", "8", "-s", "0.5", "-k", "0",
                        "--seed", "101"], check=True, stdout=subprocess.DEVNULL)

        def command_line():
            subprocess.run([build / "pelorin", pln.name], cwd=work, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True)

        cli_best, cli_median, _ = timed(command_line, runs)
        read_best, _, (vectors, counts) = timed(lambda: pelorin.read_patterns(pln), 1)
        crystal, settings = pelorin.read_header(pln)
        build_best, _, indexer = timed(lambda: pelorin.Indexer(crystal, settings, threads=1), 1)
        rates = {}
        results = {}
        for threads in (1, 2):
            best, median, results[threads] = timed(
                lambda: indexer.index(vectors, counts, threads=threads), runs)
            rates[threads] = (n / best, n / median)
        same = all(np.array_equal(getattr(results[1], f), getattr(results[2], f), equal_nan=True)
                   for f in ("euler", "fit", "used"))
        file_lines = (work / "W1_pln.res").read_text().splitlines()[8:]
        solved = int(results[1].solved.sum())

    print(f"W1-like: {n} patterns, {solved} solved, {runs} runs each (best / median)")
    print(f"command line, whole run      {n / cli_best:10.0f} / {n / cli_median:10.0f} patterns/s")
    print(f"module, index(), 1 thread    {rates[1][0]:10.0f} / {rates[1][1]:10.0f} patterns/s")
    print(f"module, index(), 2 threads   {rates[2][0]:10.0f} / {rates[2][1]:10.0f} patterns/s")
    print(f"module 1 thread / command line (best): {rates[1][0] / (n / cli_best):.3f}")
    print(f"module 2 threads / 1 thread (best):    {rates[2][0] / rates[1][0]:.3f}")
    print(f"read_patterns {read_best:.3f} s, Indexer (tables) {build_best:.4f} s; "
          f"threads 1 and 2 identical: {same}; result lines {len(file_lines)}")


if __name__ == "__main__":
    main()
