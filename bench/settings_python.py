#!/usr/bin/env python3
"""The settings store's unit of work in Python, for comparison with the C++ store.

One iteration does what load_settings + save_settings do: read the settings file and parse it,
then write the document with indent=2 and ensure_ascii=True (the same text the C++ store writes)
to lirevo_settings.json.tmp, flush it to the disk, rename it over lirevo_settings.json and flush
the folder (the C++ store's flushes, so both wait for the same disk).

    settings_python.py DIR N            N iterations (for a whole-process hyperfine run)
    settings_python.py DIR --time       in-process timing, the way Google Benchmark times:
                                        repetitions of as many iterations as fill --min-time,
                                        time per iteration of each, then their median (JSON)
"""

import json
import os
import sys

SETTINGS_FILE = "lirevo_settings.json"


def load_and_save(path, temporary):
    with open(path, "rb") as f:
        document = json.loads(f.read())
    text = json.dumps(document, indent=2, ensure_ascii=True)
    with open(temporary, "wb") as f:
        f.write(text.encode("ascii"))
        f.flush()
        os.fsync(f.fileno())
    os.replace(temporary, path)
    folder = os.open(os.path.dirname(path) or ".", os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)
    return document


def time_in_process(path, temporary, repetitions, min_time):
    import statistics
    import time

    per_iteration = []
    for _ in range(repetitions):
        iterations = 0
        start = time.perf_counter()
        while True:
            load_and_save(path, temporary)
            iterations += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time:
                break
        per_iteration.append(elapsed / iterations)
    return {
        "repetitions": repetitions,
        "per_iteration_us": [round(t * 1e6, 1) for t in per_iteration],
        "median_us": round(statistics.median(per_iteration) * 1e6, 1),
        "mean_us": round(statistics.fmean(per_iteration) * 1e6, 1),
    }


def main():
    # The whole-process form imports nothing more than the work needs: the interpreter's start
    # is part of what hyperfine measures.
    if len(sys.argv) == 3 and sys.argv[2].isdigit():
        run_iterations(sys.argv[1], int(sys.argv[2]))
        return
    import argparse

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir", help="folder holding lirevo_settings.json")
    parser.add_argument("iterations", nargs="?", type=int, help="number of load+save iterations")
    parser.add_argument("--time", action="store_true", help="time in process and print JSON")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds per repetition")
    args = parser.parse_args()

    if args.time:
        path = settings_path(args.dir)
        print(json.dumps(time_in_process(path, path + ".tmp", args.repetitions, args.min_time)))
    elif args.iterations is not None:
        run_iterations(args.dir, args.iterations)
    else:
        parser.error("give N or --time")


def settings_path(directory):
    path = os.path.join(directory, SETTINGS_FILE)
    if not os.path.isfile(path):
        sys.exit(f"settings_python.py: {path} is missing")
    return path


def run_iterations(directory, iterations):
    path = settings_path(directory)
    temporary = path + ".tmp"
    for _ in range(iterations):
        load_and_save(path, temporary)


if __name__ == "__main__":
    main()
