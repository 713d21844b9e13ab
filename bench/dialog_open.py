#!/usr/bin/env python3
"""Dialog open: from the click on a toolbar button to its dialog painted, settings against summary.

One program run with a toolbar of two buttons (Summarize and Settings, found over AT-SPI). Each
round clicks one of them (the order alternates), waits until the dialog's window is viewable
and its area of the screen holds at least --colours distinct colours (an unpainted web view is
one or two flat colours, a page with text hundreds), then closes it with Escape and waits until
it has gone. Reported: the medians of click to viewable and click to painted for each dialog,
and the ratio settings / summary (the settings page is the larger one). The summary dialog is
the reference measured side by side in the same run.

    python3 bench/dialog_open.py [--rounds 8]

Without a display it runs itself inside scripts/xsession. Needs the system Python with gi and
the Atspi typelib, as the end-to-end tests do.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import benchlib
from first_paint import Screen

sys.path.insert(0, os.path.join(benchlib.REPO_DIR, "tests", "e2e"))

TITLES = {"settings": "Lirevo (webview) \u2014 Settings", "summary": "Lirevo (webview) \u2014 Summary"}
CAPTIONS = {"settings": "Settings", "summary": "Summarize"}
BUTTONS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr",
           "write", "settings"]


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def shown(title):
    """The viewable windows whose _NET_WM_NAME ends with the title's last word (the titles hold
    an em dash, which WM_NAME does not carry as UTF-8)."""
    return [int(w) for w in xdotool("search", "--onlyvisible", "--name", title.split(" ")[-1] + "$").split()]


def open_once(client, screen, process, point, title, least, timeout):
    xdotool("mousemove", "--sync", str(point[0]), str(point[1]))
    time.sleep(0.3)
    clicked = time.perf_counter()
    xdotool("click", "1")
    deadline = clicked + timeout
    while not shown(title):
        if time.perf_counter() > deadline or process.poll() is not None:
            raise RuntimeError(f"no visible window titled {title!r} after {timeout} s")
        time.sleep(0.001)
    seen = time.perf_counter()
    window = shown(title)[0]
    deadline = seen + timeout
    while screen.colours(screen.rect(window)) < least:
        if time.perf_counter() > deadline:
            raise RuntimeError(f"{title!r} stayed unpainted for {timeout} s")
        time.sleep(0.002)
    painted = time.perf_counter()
    xdotool("windowactivate", "--sync", str(window))
    xdotool("key", "Escape")
    gone = time.perf_counter() + timeout
    while shown(title):
        if time.perf_counter() > gone:
            raise RuntimeError(f"{title!r} did not close on Escape")
        time.sleep(0.02)
    time.sleep(0.5)
    return (seen - clicked) * 1000, (painted - clicked) * 1000


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=8)
    parser.add_argument("--warmup", type=int, default=1)
    parser.add_argument("--colours", type=int, default=64)
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    from ocr_e2e import find_button  # the system Python's gi, as the e2e tests use it

    argv = benchlib.programs(benchlib.build_dir(args.build_dir))["lirevo"]
    client = benchlib.XClient()
    screen = Screen(client)
    rows = {name: [] for name in TITLES}
    with benchlib.IsolatedHome() as home:
        config = os.path.join(home.root, "config", "lirevo")
        os.makedirs(config, exist_ok=True)
        layout = [{"id": b, "hidden": b not in ("summarize", "settings")} for b in BUTTONS]
        with open(os.path.join(config, "lirevo_settings.json"), "w") as out:
            json.dump({"toolbar_layout": layout}, out)
        process = benchlib.start(argv, home.env, home.root)
        try:
            benchlib.wait_visible(client, process, timeout=args.timeout)
            points = {}
            deadline = time.time() + args.timeout
            while len(points) < 2 and time.time() < deadline:
                for name, caption in CAPTIONS.items():
                    points.setdefault(name, None)
                    points[name] = points[name] or find_button(caption)
                points = {k: v for k, v in points.items() if v}
                time.sleep(0.3)
            if len(points) < 2:
                raise RuntimeError(f"toolbar buttons not found over AT-SPI: {points}")
            order = list(TITLES)
            for i in range(args.warmup + args.rounds):
                for name in (order if i % 2 == 0 else order[::-1]):
                    row = open_once(client, screen, process, points[name], TITLES[name],
                                    args.colours, args.timeout)
                    print(f"{'run' if i >= args.warmup else 'warm-up'} {name}: viewable "
                          f"{row[0]:.0f} ms, painted {row[1]:.0f} ms", file=sys.stderr, flush=True)
                    if i >= args.warmup:
                        rows[name].append(row)
        finally:
            benchlib.stop(process)
    client.close()
    medians = {name: {"viewable_ms": statistics.median(r[0] for r in runs),
                      "painted_ms": statistics.median(r[1] for r in runs)}
               for name, runs in rows.items()}
    medians["ratio_settings_summary"] = {
        key: medians["settings"][key] / medians["summary"][key] if medians["summary"][key] else None
        for key in ("viewable_ms", "painted_ms")}
    print(json.dumps(medians, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": rows, "median": medians}, f, indent=2)


if __name__ == "__main__":
    main()
