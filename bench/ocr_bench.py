#!/usr/bin/python3
"""Straightening against one plain Tesseract run, on the same picture.

    bench/ocr_bench.py [--build DIR] [--runs N]

Draws a page of text (1240 x 1754 pixels, A4 at 150 dpi, DejaVu Sans) with cairo, upright and
turned upside down, then times with hyperfine (or, without it, a loop of its own):
`ocr_image PAGE` (the whole straightening: four recognitions at least, a new process each run)
and `tesseract PAGE -` (one recognition of the picture as it is). Prints the table and the
ratio of the medians. Needs python3-cairo, tesseract-ocr and the built bench/ocr_image.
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


def draw_page(path, turn):
    w, h = 1240, 1754
    surface = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
    cr = cairo.Context(surface)
    cr.set_source_rgb(1, 1, 1)
    cr.paint()
    cr.translate(w / 2, h / 2)
    cr.rotate(math.radians(turn))
    cr.translate(-w / 2, -h / 2)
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
    options = parser.parse_args()
    ocr_image = os.path.join(os.path.abspath(options.build), "bench", "ocr_image")
    for program in (ocr_image, shutil.which("tesseract")):
        if not program or not os.path.exists(program):
            print(f"missing: {program or 'tesseract'}", file=sys.stderr)
            return 2
    work = tempfile.mkdtemp(prefix="lirevo-ocr-bench.")
    try:
        rows = []
        for name, turn in (("upright", 0), ("upside down", 180)):
            page = os.path.join(work, f"page{turn}.png")
            draw_page(page, turn)
            result = json.loads(subprocess.run([ocr_image, page], capture_output=True,
                                               text=True).stdout)
            commands = [[ocr_image, page], ["tesseract", page, "-"]]
            if shutil.which("hyperfine"):
                medians = hyperfine(commands, options.runs, os.path.join(work, "times.json"))
            else:
                medians = own_loop(commands, options.runs)
            rows.append((name, medians[0], medians[1], result.get("angle"),
                         len(result.get("text", ""))))
        print()
        print("| page | straightening (ocr_image) | one tesseract run | ratio | angle | chars |")
        print("|---|---|---|---|---|---|")
        for name, ours, theirs, angle, chars in rows:
            print(f"| {name} | {ours * 1000:.0f} ms | {theirs * 1000:.0f} ms | "
                  f"{ours / theirs:.2f}x | {angle} | {chars} |")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
