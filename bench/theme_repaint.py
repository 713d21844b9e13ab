#!/usr/bin/env python3
"""Theme repaint: from a theme card's press in the settings window to every open window repainted.

One program run with the toolbar, the settings window and the summary, translation and
dictionary dialogs open. Each round presses a theme card of the settings window's gallery
through its accessible action (Boring and Pirate in turn) and reads each window's own image
(XGetImage of the window, which the compositor keeps also where another window covers it)
every 2 ms until it differs from its image before the press: the figure is the time to the
last window's first changed frame. Beside it, the reference measured the same way in the same
run: the settings window alone (the other windows left out of the wait), so the ratio says what
the three further dialogs and the toolbar cost.

    /usr/bin/python3 bench/theme_repaint.py [--rounds 10]

Without a display it runs itself inside scripts/xsession; needs xdotool and the system Python's
gi with the Atspi typelib.
"""

import argparse
import ctypes
import json
import os
import statistics
import subprocess
import sys
import time
import zlib

import benchlib
from first_paint import Screen

sys.path.insert(0, os.path.join(benchlib.REPO_DIR, "tests", "e2e"))

BUTTONS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr",
           "write", "settings"]
SHOWN = ["dictionary", "translate", "summarize", "settings"]
DIALOGS = {"Settings": "Settings", "Summarize": "Summary", "Translate": "Translate",
           "Dictionary": "Dictionary"}


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True).stdout


def shown(last_word):
    return [int(w) for w in xdotool("search", "--onlyvisible", "--name", last_word + "$").split()]


def fingerprint(client, window):
    """A checksum of the window's own pixels; None when it cannot be read."""
    a = benchlib._XWindowAttributes()
    if not client.x.XGetWindowAttributes(client.display, window, ctypes.byref(a)):
        return None
    image = client.x.XGetImage(client.display, window, 0, 0, a.width, a.height, 0xFFFFFFFF, 2)
    if not image:
        return None
    img = image.contents
    data = ctypes.string_at(img.data, img.bytes_per_line * img.height)
    client.x.XFree(img.data)
    client.x.XFree(image)
    return zlib.crc32(data)


def press_card(name):
    from settings_e2e import press_control
    from gi.repository import Atspi
    return press_control(Atspi.Role.TOGGLE_BUTTON, name)  # aria-pressed: a toggle button


def one_round(client, windows, card, timeout):
    before = {w: fingerprint(client, w) for w in windows}
    pressed = time.perf_counter()
    if not press_card(card):
        raise RuntimeError(f"no theme card named {card!r}")
    changed = {}
    deadline = pressed + timeout
    while len(changed) < len(windows):
        now = time.perf_counter()
        if now > deadline:
            raise RuntimeError(f"windows not repainted after {timeout} s: "
                               f"{[w for w in windows if w not in changed]}")
        for w in windows:
            if w not in changed and fingerprint(client, w) != before[w]:
                changed[w] = (time.perf_counter() - pressed) * 1000
        time.sleep(0.002)
    return changed


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    from ocr_e2e import click, find_button

    argv = benchlib.programs(benchlib.build_dir(args.build_dir))["lirevo"]
    client = benchlib.XClient()
    Screen(client)  # declares XGetImage's types
    every, alone = [], []
    with benchlib.IsolatedHome() as home:
        config = os.path.join(home.root, "config", "lirevo")
        os.makedirs(config, exist_ok=True)
        layout = [{"id": b, "hidden": b not in SHOWN} for b in BUTTONS]
        with open(os.path.join(config, "lirevo_settings.json"), "w") as out:
            json.dump({"toolbar_layout": layout, "settings_active_category": "theme",
                       "animations_enabled": False}, out)
        process = benchlib.start(argv, home.env, home.root)
        try:
            _, toolbar = benchlib.wait_visible(client, process, timeout=30)
            windows = [toolbar]
            for caption, last_word in DIALOGS.items():
                point = None
                deadline = time.time() + 30
                while point is None and time.time() < deadline:
                    point = find_button(caption)
                    time.sleep(0.2)
                if point is None:
                    raise RuntimeError(f"no toolbar button {caption!r}")
                click(point)
                deadline = time.time() + 30
                while not shown(last_word) and time.time() < deadline:
                    time.sleep(0.05)
                found = [w for w in shown(last_word) if w != toolbar]
                if not found:
                    raise RuntimeError(f"the {last_word} window did not open")
                windows.append(found[0])
            settings = windows[1]
            time.sleep(2.0)
            cards = ["Boring", "Pirate"]
            for i in range(args.warmup + args.rounds):
                changed = one_round(client, windows, cards[i % 2], args.timeout)
                row = (max(changed.values()), changed[settings])
                print(f"{'run' if i >= args.warmup else 'warm-up'} {cards[i % 2]}: every window "
                      f"{row[0]:.0f} ms, the settings window {row[1]:.0f} ms", file=sys.stderr,
                      flush=True)
                if i >= args.warmup:
                    every.append(row[0])
                    alone.append(row[1])
                time.sleep(0.5)
        finally:
            benchlib.stop(process)
    client.close()
    medians = {"every_window_ms": statistics.median(every),
               "settings_window_ms": statistics.median(alone)}
    medians["ratio_every_settings"] = (medians["every_window_ms"] / medians["settings_window_ms"]
                                       if medians["settings_window_ms"] else None)
    print(json.dumps(medians, indent=2))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"every": every, "settings": alone, "median": medians}, f, indent=2)


if __name__ == "__main__":
    main()
