#!/usr/bin/env python3
"""The summarizer benchmark: one summary (N = 7) of a 2000-sentence text, timed in process,
the C++ summarizer (build/default/bench/summary_timing) beside the Python reference of the
same rules (summary_reference.py), rounds alternating. Reports the medians, their ratio, and
whether the two summaries agree character for character.

    python3 bench/summary.py [--build-dir DIR] [--rounds R] [--sentences S] [--json FILE]
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib
import summary_reference

CONTENT = ("reader voice text window page word sentence summary history button theme "
           "speech engine language service answer program dialog toolbar screen image "
           "letter number table record change method result value focus colour light dark "
           "network request client server folder file system memory thread timer event "
           "market river mountain village garden kitchen doctor teacher student winter "
           "summer morning evening journey letter story picture music").split()
STOP = "the a of and to in is that it for on with as by at from this be are".split()
NAMES = ["Dr. Hansen", "Mr. Brown", "Prof. Weber", "Mrs. Lund"]


def make_text(sentences, seed=14):
    rng = random.Random(seed)
    out = []
    for s in range(sentences):
        words = []
        for _ in range(rng.randint(8, 22)):
            words.append(rng.choice(STOP) if rng.random() < 0.35 else rng.choice(CONTENT))
        if rng.random() < 0.1:
            words.insert(rng.randint(0, len(words)), rng.choice(NAMES))
        if rng.random() < 0.05:
            words.append("e.g. %d.%d" % (rng.randint(1, 9), rng.randint(0, 99)))
        sentence = " ".join(words)
        out.append(sentence[0].upper() + sentence[1:] + rng.choice(".....!?"))
        if s % 9 == 8:
            out.append("\n\n")
    return " ".join(out)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--sentences", type=int, default=2000)
    parser.add_argument("--count", type=int, default=7)
    parser.add_argument("--json")
    args = parser.parse_args()
    program = os.path.join(benchlib.build_dir(args.build_dir), "bench", "summary_timing")
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} is missing: build first")
    text = make_text(args.sentences)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", suffix=".txt", delete=False) as f:
        f.write(text)
        path = f.name
    try:
        cpp_ms, py_ms = [], []
        cpp_summary = py_summary = None
        for _ in range(args.rounds):
            # The C++ side: one warm-up call, then the median of ten timed calls, inside its
            # own process.
            answer = json.loads(subprocess.run([program, path, str(args.count), "11"],
                                               check=True, capture_output=True).stdout)
            cpp_ms.append(statistics.median(answer["rounds_ms"][1:]))
            cpp_summary = answer["summary"]
            start = time.perf_counter()
            py_summary = summary_reference.summarize_text(text, args.count)
            py_ms.append((time.perf_counter() - start) * 1000)
    finally:
        os.unlink(path)
    result = {
        "sentences": args.sentences,
        "count": args.count,
        "text_bytes": len(text.encode("utf-8")),
        "cpp_median_ms": statistics.median(cpp_ms),
        "python_median_ms": statistics.median(py_ms),
        "ratio": statistics.median(py_ms) / statistics.median(cpp_ms),
        "same_summary": cpp_summary == py_summary,
        "cpp_rounds_ms": cpp_ms,
        "python_rounds_ms": py_ms,
    }
    print(f"summary of {args.sentences} sentences, N = {args.count} ({result['text_bytes']} bytes)")
    print(f"  C++      median {result['cpp_median_ms']:.2f} ms")
    print(f"  Python   median {result['python_median_ms']:.1f} ms")
    print(f"  ratio    {result['ratio']:.0f}x   same summary: {result['same_summary']}")
    if args.json:
        with open(args.json, "w") as out:
            json.dump(result, out, indent=2)
    return 0 if result["same_summary"] else 1


if __name__ == "__main__":
    sys.exit(main())
