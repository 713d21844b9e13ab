#!/usr/bin/env python3
"""End-to-end test of the dictionary dialog on a real X server: the real program, its toolbar
showing only the dictionary button (a saved toolbar layout), two clicks on that button; there
must be exactly one dictionary window, it must be painted, and the log must say nothing went
wrong. Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/dictionary_e2e.py build/default/src/app/lirevo
"""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, check, run, wait_for  # noqa: E402
from toolbar_e2e import Toolbar, geometry, prop, read_log  # noqa: E402

BUTTONS = ["play", "stop", "pause", "speed", "voice", "dictionary", "translate", "summarize", "ocr",
           "write", "settings"]
# The only button, right of the grip (13 px) and the gap (6 px); its least width is 56 px and
# the toolbar's padding 6 px: a point well inside it.
BUTTON_X = 13 + 6 + 28
BUTTON_Y = 6 + 26


def dialog_windows(toolbar):
    """The visible dictionary windows of this run."""
    out = run("xdotool", "search", "--onlyvisible", "--name", "Dictionary$", check_rc=False)
    return [int(win) for win in out.split() if toolbar.owns(prop(win, "_NET_WM_PID"))]


def click_button(toolbar):
    g = geometry(toolbar.window)
    run("xdotool", "mousemove", "--sync", str(g["x"] + BUTTON_X), str(g["y"] + BUTTON_Y))
    run("xdotool", "click", "1")


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="lirevo-e2e-dictionary.")
    config = os.path.join(home, "config", "lirevo")
    os.makedirs(config)
    layout = [{"id": "dictionary"}] + [{"id": b, "hidden": True} for b in BUTTONS if b != "dictionary"]
    with open(os.path.join(config, "lirevo_settings.json"), "w") as out:
        json.dump({"toolbar_layout": layout}, out)
    run("xdotool", "mousemove", "0", "0")
    toolbar = None
    try:
        toolbar = Toolbar(binary, home)
        toolbar.find_window()
        toolbar.wait_painted(os.path.join(home, "toolbar.png"))
        click_button(toolbar)
        first = wait_for("the dictionary window", 30, lambda: dialog_windows(toolbar), interval=0.2)
        check(len(first) == 1, f"one click opened {len(first)} dictionary windows")
        # A second click brings the open one back; none is added.
        click_button(toolbar)
        time.sleep(1.5)
        again = dialog_windows(toolbar)
        check(again == first, f"after the second click the dictionary windows are {again}, "
                              f"before {first}")
        g = geometry(first[0])
        check(g["width"] >= 400 and g["height"] >= 340,
              f"the dictionary window is {g['width']}x{g['height']}, under its least size")
        shot = os.path.join(home, "dialog.png")

        def painted():
            run("import", "-window", "root", shot)
            crop = f"{g['width']}x{g['height']}+{g['x']}+{g['y']}"
            colours = int(run("convert", shot, "-crop", crop, "+repage", "-format", "%k",
                              "info:").strip())
            return colours > 16
        wait_for("the dictionary page to be painted", 20, painted, interval=0.3)
        opened = [line for line in read_log(toolbar.log_path) if "dictionary" in line.lower()]
        errors = [line for line in read_log(toolbar.log_path) if "ERROR" in line]
        check(not any("not available" in line for line in opened),
              f"the log says the dictionary is not available: {opened}")
        check(not errors, f"the log has errors: {errors}")
        toolbar.stop()
        print("ok   the dictionary opens from its toolbar button, once")
        shutil.rmtree(home, ignore_errors=True)
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        if toolbar:
            print(toolbar.diagnostics())
        return 1
    finally:
        if toolbar:
            toolbar.stop()


if __name__ == "__main__":
    sys.exit(main())
