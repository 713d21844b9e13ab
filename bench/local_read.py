#!/usr/bin/env python3
"""Local-voice reads of texts of several lengths: the milliseconds from the read call to the
first word reported, and the peak resident memory (VmHWM) of the process, for one read each
stopped after --seconds of speech (bench/local_read.cpp: the speech engine, espeak-ng and
SDL2_mixer on SDL's dummy driver, which plays in real time without a device).

The reference is the shortest text of the list (30 words by default): every other length is
shown as a ratio against it. A 200-word text already fills whole chunks, so from there on the
peak holds the read's few chunks in flight and must not grow with the text.

    python3 bench/local_read.py [--words 30,200,1000,10000,50000,100000] [--runs 3]
                                [--seconds 5] [--json FILE]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys

import benchlib


def run_once(program, words, seconds):
    out = subprocess.run([program, "--words", str(words), "--seconds", str(seconds)],
                         check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--words", default="30,200,1000,10000,50000,100000")
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=5)
    parser.add_argument("--build")
    parser.add_argument("--json")
    args = parser.parse_args()
    program = os.path.join(benchlib.build_dir(args.build), "bench", "local_read")
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing: build first (cmake --build --preset default)")

    sizes = [int(w) for w in args.words.split(",")]
    rows = []
    for words in sizes:
        runs = [run_once(program, words, args.seconds) for _ in range(args.runs)]
        errors = [r["error"] for r in runs if r["error"]]
        if errors:
            sys.exit(f"{words} words: {errors[0]}")
        rows.append({
            "words": words,
            "first_word_ms": statistics.median(r["first_word_ms"] for r in runs),
            "peak_rss_mib": statistics.median(r["peak_rss_kib"] for r in runs) / 1024,
            "words_reported": statistics.median(r["words_reported"] for r in runs),
        })
    reference = rows[0]
    print(f"local read, median of {args.runs}, {args.seconds:g} s of speech each")
    print(f"{'words':>8} {'first word':>11} {'ratio':>6} {'peak RSS':>10} {'ratio':>6}")
    for row in rows:
        row["first_word_ratio"] = row["first_word_ms"] / reference["first_word_ms"]
        row["peak_rss_ratio"] = row["peak_rss_mib"] / reference["peak_rss_mib"]
        print(f"{row['words']:>8} {row['first_word_ms']:>8.1f} ms {row['first_word_ratio']:>6.2f} "
              f"{row['peak_rss_mib']:>6.1f} MiB {row['peak_rss_ratio']:>6.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"seconds": args.seconds, "runs": args.runs, "rows": rows}, f, indent=2)


if __name__ == "__main__":
    main()
