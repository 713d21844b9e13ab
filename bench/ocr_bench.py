#!/usr/bin/python3
"""Straightening against one plain Tesseract run, on the same picture.

    bench/ocr_bench.py [--build DIR] [--runs N] [--dpi 150|300] [--memory]

Draws a page of text (A4: 1240 x 1754 pixels at 150 dpi, 2480 x 3508 at 300, DejaVu Sans, the
same page scaled) with cairo, upright and turned upside down, then times with hyperfine (or,
without it, a loop of its own): `ocr_image PAGE` (the whole straightening: four recognitions at
least, a new process each run) and `tesseract PAGE -` (one recognition of the picture as it
is). Prints the table and the ratio of the medians.

--memory runs the two alternately instead, each under `/usr/bin/time` (its peak resident set,
%M, the figure `time -v` prints as "Maximum resident set size"), and reports the median wall
time and peak memory of each and their ratios.

--tesseract-threads N sets OMP_THREAD_LIMIT for the reference (default: unset, Tesseract's own
OpenMP team). On a busy machine that team busy-waits for cores that are not free and one run
can take minutes; each recognition of the straightening runs on one thread.

Needs python3-cairo, tesseract-ocr and the built bench/ocr_image.
"""

import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import cairo

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
WORDS = ("reading assistant marks every spoken word inside the application while the voice "
         "reads the text aloud and the page keeps its place for the listener").split()


def draw_page(path, turn, dpi=150):
    scale = dpi / 150
    w, h = round(1240 * scale), round(1754 * scale)
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    cr = cairo.Context(surface)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    cr.translate(w / 2, h / 2)
    cr.rotate(math.radians(turn))
    cr.translate(-w / 2, -h / 2)
    cr.scale(scale, scale)
    cr.set_source_rgb(0, 0, 0)
    cr.select_font_face("DejaVu Sans")
    cr.set_font_size(22)
    for line in range(40):
        words = [WORDS[(line * 7 + k) % len(WORDS)] for k in range(11)]
        cr.move_to(90, 120 + line * 38)
        cr.show_text(" ".join(words).capitalize() + ".")
    surface.write_to_png(path)


def own_loop(commands, runs):
    medians = []
    for command in commands:
        times = []
        for _ in range(runs + 1):
            start = time.perf_counter()
            subprocess.run(command, shell=False, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, check=True)
            times.append(time.perf_counter() - start)
        medians.append(statistics.median(times[1:]))
    return medians


def time_and_peak(command, env, work):
    """Wall seconds and peak resident set (MiB) of one run, from /usr/bin/time."""
    out = os.path.join(work, "time.txt")
    subprocess.run(["/usr/bin/time", "-o", out, "-f", "%e %M"] + command, env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    with open(out) as f:
        seconds, kib = f.read().split()[-2:]
    return float(seconds), int(kib) / 1024


def alternating(commands, envs, runs, work):
    """Runs the commands in turn (one warm-up round not counted); medians of time and peak."""
    figures = [([], []) for _ in commands]
    for round_ in range(runs + 1):
        for k in (range(len(commands)) if round_ % 2 == 0 else reversed(range(len(commands)))):
            seconds, peak = time_and_peak(commands[k], envs[k], work)
            print(f"{'warm-up' if round_ == 0 else f'run {round_}'} {commands[k][0]}: "
                  f"{seconds:.2f} s, {peak:.0f} MiB", file=sys.stderr, flush=True)
            if round_:
                figures[k][0].append(seconds)
                figures[k][1].append(peak)
    return [(statistics.median(t), statistics.median(m)) for t, m in figures]


def hyperfine(commands, runs, export):
    args = ["hyperfine", "-N", "--warmup", "1", "--runs", str(runs), "--export-json", export]
    args += [" ".join(c) for c in commands]
    subprocess.run(args, check=True)
    with open(export) as f:
        return [r["median"] for r in json.load(f)["results"]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(BENCH_DIR, "..", "build", "default"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--dpi", type=int, default=150, help="150 or 300 (the same page scaled)")
    parser.add_argument("--memory", action="store_true",
                        help="alternate the two under /usr/bin/time: time and peak memory")
    parser.add_argument("--tesseract-threads", help="OMP_THREAD_LIMIT for the reference")
    options = parser.parse_args()
    ocr_image = os.path.join(os.path.abspath(options.build), "bench", "ocr_image")
    for program in (ocr_image, shutil.which("tesseract")):
        if not program or not os.path.exists(program):
            print(f"missing: {program or 'tesseract'}", file=sys.stderr)
            return 2
    reference_env = dict(os.environ)
    if options.tesseract_threads:
        reference_env["OMP_THREAD_LIMIT"] = options.tesseract_threads
    work = tempfile.mkdtemp(prefix="lirevo-ocr-bench.")
    try:
        rows = []
        for name, turn in (("upright", 0), ("upside down", 180)):
            page = os.path.join(work, f"page{turn}.png")
            draw_page(page, turn, options.dpi)
            result = json.loads(subprocess.run([ocr_image, page], capture_output=True,
                                               text=True).stdout)
            commands = [[ocr_image, page], ["tesseract", page, "-"]]
            peaks = [None, None]
            if options.memory:
                (t0, m0), (t1, m1) = alternating(commands, [os.environ, reference_env],
                                                 options.runs, work)
                medians, peaks = [t0, t1], [m0, m1]
            elif shutil.which("hyperfine"):
                if options.tesseract_threads:
                    commands[1] = ["env", f"OMP_THREAD_LIMIT={options.tesseract_threads}"] + \
                        commands[1]
                medians = hyperfine(commands, options.runs, os.path.join(work, "times.json"))
            else:
                medians = own_loop(commands, options.runs)
            rows.append((name, medians[0], medians[1], peaks[0], peaks[1], result.get("angle"),
                         len(result.get("text", ""))))
        print()
        print(f"A4 at {options.dpi} dpi")
        print("| page | straightening (ocr_image) | one tesseract run | ratio | peak (ocr_image) "
              "| peak (tesseract) | ratio | angle | chars |")
        print("|---|---|---|---|---|---|---|---|---|")
        for name, ours, theirs, our_peak, their_peak, angle, chars in rows:
            memory = (f"{our_peak:.0f} MiB | {their_peak:.0f} MiB | {our_peak / their_peak:.2f}x"
                      if our_peak else "| |")
            print(f"| {name} | {ours * 1000:.0f} ms | {theirs * 1000:.0f} ms | "
                  f"{ours / theirs:.2f}x | {memory} | {angle} | {chars} |")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
