#!/usr/bin/env python3
"""End-to-end test of the summary and translation dialogs on a real X server.

Each case starts the real program with a toolbar that shows only the dialog's button (a saved
toolbar layout) and clicks that button twice. There must be exactly one dialog window, with the
title, size and least size of the window table; it must never be on screen blank (from the
moment it is mapped, whenever it is opaque its area holds the painted page); and a text typed
into it must go through the real page and API: the summary lands in the summary history, the
translation (from the loopback translation service, tests/support) in the translation history.
Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/tools_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_translation_service
"""

import json
import os
import re
import shutil
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, LoopbackService, check, run, wait_for  # noqa: E402
from toolbar_e2e import Toolbar, geometry, opacity, prop, read_log, screen_size  # noqa: E402

BUTTONS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr",
           "write", "settings"]
# The only button, right of the grip (13 px) and the gap (6 px); its least width is 56 px and
# the toolbar's padding 6 px: a point well inside it.
BUTTON_X = 13 + 6 + 28
BUTTON_Y = 6 + 26

# An unpainted web view is one or two flat colours; a dialog page with text has hundreds.
PAGE_COLOURS = 64
DIALOG_TIMEOUT = 30  # click to mapped dialog (the first dialog starts a web view)
PAINT_TIMEOUT = 15  # mapped to opaque

SUMMARY_TEXT = ("The river rose through the night and the town woke to water in the streets. "
                "Volunteers carried sandbags to the old bridge before dawn. "
                "By noon the river had crested two metres above its usual level. "
                "The mayor thanked the volunteers and promised new flood walls. "
                "Schools stayed closed while the streets were cleaned. ")

CASES = [
    # button, title, size, least size, what the typed text leaves in the settings
    {"button": "summarize", "title": "Lirevo (webview) \u2014 Summary", "size": (520, 580),
     "least": (460, 520), "history": "summary_history", "text": SUMMARY_TEXT},
    {"button": "translate", "title": "Lirevo (webview) \u2014 Translate", "size": (640, 460),
     "least": (560, 420), "history": "translate_history", "text": "good morning"},
]


class TranslationService(LoopbackService):
    """The loopback translation service as a process; counts the requests it reports."""

    def __init__(self, binary):
        super().__init__("translation service", [binary, "--time-limit", "300"])


def dialog_windows(toolbar, title):
    """The program's mapped windows with exactly this title (transparent ones included)."""
    out = run("xdotool", "search", "--onlyvisible", "--name", re.escape(title.split(" ")[-1]) + "$",
              check_rc=False)
    return [int(w) for w in out.split()
            if toolbar.owns(prop(w, "_NET_WM_PID")) and prop(w, "_NET_WM_NAME") == f'"{title}"']


def click_button(toolbar):
    g = geometry(toolbar.window)
    run("xdotool", "mousemove", "--sync", str(g["x"] + BUTTON_X), str(g["y"] + BUTTON_Y))
    run("xdotool", "click", "1")


def size_hints(win):
    """The least and greatest size of WM_NORMAL_HINTS (None where unset)."""
    out = run("xprop", "-id", str(win), "WM_NORMAL_HINTS")
    least = re.search(r"program specified minimum size: (\d+) by (\d+)", out)
    most = re.search(r"program specified maximum size: (\d+) by (\d+)", out)
    return (tuple(map(int, least.groups())) if least else None,
            tuple(map(int, most.groups())) if most else None)


def colours_of(win, shot):
    g = geometry(win)
    run("import", "-window", "root", shot)
    crop = f"{g['width']}x{g['height']}+{g['x']}+{g['y']}"
    return int(run("convert", shot, "-crop", crop, "+repage", "-format", "%k", "info:").strip())


def watch_first_show(win, shot):
    """From its mapping until it is opaque: whenever the dialog is opaque, its area of the
    screen must already hold the page."""
    def probe():
        opaque = opacity(win) >= 1.0
        colours = colours_of(win, shot)
        check(not opaque or colours >= PAGE_COLOURS,
              f"the dialog is on screen with {colours} colours: shown before its page painted "
              f"(screenshot {shot})")
        return opaque
    wait_for("the dialog to become opaque", PAINT_TIMEOUT, probe, interval=0.01)


def history_of(settings_path, key):
    try:
        with open(settings_path, encoding="utf-8") as f:
            doc = json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return None
    entries = doc.get(key) if isinstance(doc, dict) else None
    return entries if isinstance(entries, list) and entries else None


def check_tab_keeps_focus(toolbar, dialog):
    """Tab walks the active dialog round and round: every press leaves a control focused,
    also past the last one (over AT-SPI, where the system's Python has it)."""
    try:
        from accessibility_e2e import application_of, focused_control
    except (ImportError, ValueError):
        print("SKIP Tab in the dialog over AT-SPI: no Atspi typelib")
        return
    run("xdotool", "windowactivate", "--sync", str(dialog))
    app = wait_for("the program in the AT-SPI tree", 20, lambda: application_of(toolbar), 0.2)
    seen = []
    for key in ["Tab"] * 24 + ["shift+Tab"] * 24:
        run("xdotool", "key", key)
        now = wait_for(f"a focused control after {key} ({seen[-3:]})", 3,
                       lambda: focused_control(app), 0.05)
        seen.append(now)
    check(len(set(seen)) > 2, f"Tab visited only {set(seen)}")


def run_case(binary, service_binary, case):
    home = tempfile.mkdtemp(prefix=f"lirevo-e2e-{case['button']}.")
    config = os.path.join(home, "config", "lirevo")
    os.makedirs(config)
    layout = [{"id": case["button"]}] + [{"id": b, "hidden": True} for b in BUTTONS
                                         if b != case["button"]]
    with open(os.path.join(config, "lirevo_settings.json"), "w") as out:
        json.dump({"toolbar_layout": layout}, out)
    run("xdotool", "mousemove", "0", "0")
    toolbar = None
    service = None
    try:
        services = None
        if case["button"] == "translate":
            service = TranslationService(service_binary)
            services = {"translation": {"url": service.url, "client": "gtx"}}
        toolbar = Toolbar(binary, home, services=services)
        toolbar.find_window()
        toolbar.wait_painted(os.path.join(home, "toolbar.png"))
        title = case["title"]

        click_button(toolbar)
        first = wait_for(f"the window {title!r}", DIALOG_TIMEOUT,
                         lambda: dialog_windows(toolbar, title), interval=0.02)
        check(len(first) == 1, f"one click opened {len(first)} windows titled {title!r}")
        watch_first_show(first[0], os.path.join(home, "first-show.png"))

        g = geometry(first[0])
        # The toolbar stays on top: the dialog, frame included, must open clear of it (the
        # toolbar starts in the middle of the screen, where a dialog is centred), and inside
        # the screen.
        left, right, top, bottom = [int(v) for v in
                                    (prop(first[0], "_NET_FRAME_EXTENTS") or "0,0,0,0").split(",")]
        outer = (g["x"] - left, g["y"] - top, g["width"] + left + right, g["height"] + top + bottom)
        bar = geometry(toolbar.window)
        bar = (bar["x"], bar["y"], bar["width"], bar["height"])
        check(not (outer[0] < bar[0] + bar[2] and bar[0] < outer[0] + outer[2] and
                   outer[1] < bar[1] + bar[3] and bar[1] < outer[1] + outer[3]),
              f"the dialog {outer} opened over the toolbar {bar}")
        screen_w, screen_h = screen_size()
        check(outer[0] >= 0 and outer[1] >= 0 and outer[0] + outer[2] <= screen_w and
              outer[1] + outer[3] <= screen_h,
              f"the dialog {outer} reaches out of the {screen_w}x{screen_h} screen")
        check((g["width"], g["height"]) == case["size"],
              f"the dialog is {g['width']}x{g['height']}, not {case['size'][0]}x{case['size'][1]}")
        least, most = size_hints(first[0])
        check(least == case["least"], f"the dialog's least size is {least}, not {case['least']}")
        check(most is None or (most[0] > case["size"][0] and most[1] > case["size"][1]),
              f"the dialog cannot grow: its greatest size is {most}")

        # A second click brings the open window back; none is added.
        click_button(toolbar)
        time.sleep(1.5)
        again = dialog_windows(toolbar, title)
        check(again == first, f"after the second click the dialog windows are {again}, "
                              f"before {first}")

        # The page has the text field focused: type into it and run the tool with Ctrl+Enter.
        run("xdotool", "windowactivate", "--sync", str(first[0]))
        run("xdotool", "type", "--delay", "2", case["text"])
        run("xdotool", "key", "ctrl+Return")
        entries = wait_for(f"an entry in {case['history']}", 15,
                           lambda: history_of(toolbar.settings_path, case["history"]), interval=0.2)
        entry = entries[0]
        if case["button"] == "summarize":
            check(entry.get("source", "").strip() == case["text"].strip(),
                  f"the summary's source is {entry.get('source')!r}")
            check(entry.get("summary") and len(entry["summary"]) < len(case["text"]),
                  f"the summary is {entry.get('summary')!r}")
        else:
            check(entry.get("translated") == "en:" + case["text"],
                  f"the translation is {entry.get('translated')!r}, not the service's answer")
            # The service reports its count after it has answered: give the line time to come.
            wait_for("the service's count of requests", 5, lambda: service.requests >= 1,
                     interval=0.05)
            time.sleep(0.3)
            check(service.requests == 1, f"the service had {service.requests} requests, not 1")

        check_tab_keeps_focus(toolbar, first[0])

        errors = [line for line in read_log(toolbar.log_path) if "ERROR" in line]
        check(not errors, f"the log has errors: {errors}")
        check(toolbar.alive(), "the program ended")
        toolbar.stop()
        print(f"ok   the {case['button']} dialog opens from its toolbar button, once, painted, "
              f"at its size, and works")
        shutil.rmtree(home, ignore_errors=True)
        return True
    except Failure as e:
        print(f"FAIL {case['button']}: {e}")
        if toolbar:
            print(toolbar.diagnostics())
        return False
    except Exception:
        print(f"FAIL {case['button']}: the test itself failed")
        traceback.print_exc()
        if toolbar:
            print(toolbar.diagnostics())
        return False
    finally:
        if toolbar:
            toolbar.stop()
        if service:
            service.stop()


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY TRANSLATION_SERVICE_BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    service_binary = os.path.abspath(sys.argv[2])
    results = [run_case(binary, service_binary, case) for case in CASES]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
