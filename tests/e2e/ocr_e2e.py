#!/usr/bin/env python3
"""End-to-end: the OCR dialog opens from its toolbar button, once.

    scripts/xsession -- python3 tests/e2e/ocr_e2e.py build/default/src/app/lirevo

The real program runs in a home folder of its own (toolbar_e2e.Toolbar). The OCR button is
found through the accessibility bus (its name and its rectangle on screen) and clicked with
xdotool; a second click must bring back the one dialog, not open another.
"""

import os
import re
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import Failure, check, run, wait_for  # noqa: E402
from toolbar_e2e import Toolbar  # noqa: E402

DIALOG_TITLE = "Lirevo (webview) \u2014 OCR"


def find_button(name):
    """The middle of the first push button called `name` on the accessibility bus."""
    desktop = Atspi.get_desktop(0)
    stack = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            role = node.get_role()
            label = (node.get_name() or "").strip()
            if role == Atspi.Role.PUSH_BUTTON and label == name:
                box = node.get_extents(Atspi.CoordType.SCREEN)
                if box.width > 0 and box.height > 0:
                    return box.x + box.width // 2, box.y + box.height // 2
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue
    return None


def click(point):
    """Moves the pointer there, lets the page see it hover, then clicks."""
    run("xdotool", "mousemove", str(point[0]), str(point[1]))
    time.sleep(0.5)
    run("xdotool", "click", "1")


def dialog_windows(toolbar):
    out = run("xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(DIALOG_TITLE)}$", check_rc=False)
    return [w for w in out.split() if toolbar.owns(run("xprop", "-id", w, "_NET_WM_PID",
                                                         check_rc=False).split()[-1])]


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY", file=sys.stderr)
        return 2
    home = tempfile.mkdtemp(prefix="lirevo-ocr-e2e.")
    toolbar = Toolbar(os.path.abspath(sys.argv[1]), home)
    try:
        toolbar.find_window()
        toolbar.wait_painted(os.path.join(home, "toolbar.png"))
        # The toolbar takes its measured size (and moves) after it first shows.
        toolbar.settled_geometry()
        time.sleep(1)
        point = wait_for("the OCR button on the accessibility bus", 20, lambda: find_button("OCR"),
                         interval=0.5)
        click(point)
        windows = wait_for("the OCR dialog", 20, lambda: dialog_windows(toolbar) or None,
                           interval=0.2)
        check(len(windows) == 1, f"one OCR dialog expected, found {windows}")
        click(point)
        time.sleep(2)
        again = dialog_windows(toolbar)
        check(again == windows, f"a second click opened another dialog: {windows} -> {again}")
        print("ok   the OCR dialog opens from its toolbar button, once")
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        print("  windows named OCR:", run("xdotool", "search", "--name", "OCR", check_rc=False))
        print(toolbar.diagnostics())
        return 1
    finally:
        toolbar.stop()


if __name__ == "__main__":
    sys.exit(main())
