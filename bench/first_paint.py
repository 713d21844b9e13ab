#!/usr/bin/env python3
"""First paint: how long the toolbar is on screen before its page shows in it.

Each run starts the program with a fresh HOME and XDG folders, waits until a window titled
"Lirevo" is viewable (mapped, every ancestor mapped), then reads its area of the screen (the
composited root, XGetImage) every 2 ms until it holds at least --colours distinct colours: an
unpainted web view is one or two flat colours, the toolbar's page (text, icons, anti-aliased
edges) hundreds. Reported per run: exec to viewable, viewable to painted, and exec to painted;
the figures are medians. The floor (bench/floor_webview on the toolbar's page without
animation, painting on the CPU as the program does) is measured the same way, the two
alternating (--program to measure one of them alone).

The environment passes through, so one binary can be measured both ways:
    python3 bench/first_paint.py
    WEBKIT_DISABLE_COMPOSITING_MODE=1 python3 bench/first_paint.py
Without a display it runs itself inside scripts/xsession.
"""

import argparse
import ctypes
import json
import statistics
import subprocess
import sys
import time

import benchlib


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint32)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int)]


class Screen:
    def __init__(self, client):
        self.c = client
        x = client.x
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XTranslateCoordinates.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
            ctypes.POINTER(ctypes.c_ulong)]

    def rect(self, window):
        a = benchlib._XWindowAttributes()
        self.c.x.XGetWindowAttributes(self.c.display, window, ctypes.byref(a))
        rx, ry, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.c.x.XTranslateCoordinates(self.c.display, window, self.c.root, 0, 0,
                                       ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(child))
        return rx.value, ry.value, a.width, a.height

    def colours(self, rect):
        x, y, w, h = rect
        image = self.c.x.XGetImage(self.c.display, self.c.root, x, y, w, h, 0xFFFFFFFF, 2)
        if not image:
            return 0
        img = image.contents
        stride = img.bytes_per_line // 4
        pixels = ctypes.cast(img.data, ctypes.POINTER(ctypes.c_uint32 * (stride * img.height)))
        distinct = len(set(pixels.contents))
        self.c.x.XFree(img.data)
        self.c.x.XFree(image)
        return distinct


def one_run(client, screen, argv, least, timeout):
    with benchlib.IsolatedHome() as home:
        started = time.perf_counter()
        process = benchlib.start(argv, home.env, home.root)
        try:
            seen, window = benchlib.wait_visible(client, process, timeout=timeout)
            rect = screen.rect(window)
            deadline = seen + timeout
            while screen.colours(rect) < least:
                if time.perf_counter() > deadline:
                    raise RuntimeError(f"the toolbar stayed unpainted for {timeout} s")
                time.sleep(0.002)
                rect = screen.rect(window)
            painted = time.perf_counter()
        finally:
            benchlib.stop(process)
        return (seen - started) * 1000, (painted - seen) * 1000, (painted - started) * 1000


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=8)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--colours", type=int, default=64, help="distinct colours of a page")
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--program", choices=("lirevo", "floor"), action="append",
                        help="default: both, alternating")
    args = parser.parse_args()
    progs = benchlib.programs(benchlib.build_dir(args.build_dir))
    progs = {name: argv for name, argv in progs.items() if name in (args.program or progs)}
    benchlib.check_programs(progs)
    client = benchlib.XClient()
    screen = Screen(client)
    rows = {name: [] for name in progs}
    order = list(progs)
    for i in range(args.warmup + args.runs):
        for name in (order if i % 2 == 0 else order[::-1]):
            row = one_run(client, screen, progs[name], args.colours, args.timeout)
            print(f"{'run' if i >= args.warmup else 'warm-up'} {name}: viewable {row[0]:.0f} ms, "
                  f"then painted after {row[1]:.0f} ms (exec to painted {row[2]:.0f} ms)",
                  file=sys.stderr, flush=True)
            if i >= args.warmup:
                rows[name].append(row)
            time.sleep(0.2)
    client.close()
    medians = {name: {key: statistics.median(r[k] for r in runs)
                      for k, key in enumerate(("viewable_ms", "viewable_to_painted_ms",
                                               "painted_ms"))}
               for name, runs in rows.items()}
    if "lirevo" in medians and "floor" in medians:
        medians["ratio_lirevo_floor"] = {
            key: medians["lirevo"][key] / medians["floor"][key] if medians["floor"][key] else None
            for key in medians["lirevo"]}
    print(json.dumps(medians, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": rows, "median": medians}, f, indent=2)


if __name__ == "__main__":
    main()
