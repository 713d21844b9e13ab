#!/usr/bin/env python3
"""The Shift+Ctrl double-click gesture on a real X server: the real program, gedit showing one
sentence with its caret elsewhere, a double-click with Shift and Ctrl held on a word. With Shift
held, gedit extends its selection from the caret, so what it selects (and would copy) is not the
word clicked; the dictionary must open with the word under the pointer all the same. The word's
place on screen and the dictionary's search field are read over AT-SPI. Runs inside
scripts/xsession with the system's Python (python3-gi, gir1.2-atspi-2.0):

    scripts/xsession -- /usr/bin/python3 tests/e2e/gesture_e2e.py build/default/src/app/lirevo
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, applications, check, missing_prerequisite, run,  # noqa: E402
                         wait_for, walk)
from toolbar_e2e import Toolbar, prop, read_log  # noqa: E402

SENTENCE = "The visitors walked up to the lighthouse at dusk."
# The word clicked, and where the caret is put first (with xdotool keys).
CASES = [("lighthouse", "at the start", ["ctrl+Home"]),
         ("visitors", "at the end", ["ctrl+End"]),
         ("lighthouse", "inside the word, after \"lighth\"",
          ["ctrl+Home"] + ["Right"] * (SENTENCE.index("lighthouse") + 6))]
# Every online service refuses at once: the dictionary's lookup of the word fails quietly.
REFUSING = "http://127.0.0.1:1"


def text_of(node):
    try:
        if node.get_text_iface() is None:
            return None
        return Atspi.Text.get_text(node, 0, -1)
    except Exception:
        return None


def word_centre(gedit_pid, word):
    """The screen point at the middle of the word in gedit's text view."""
    for app in applications(lambda pid: pid == gedit_pid):
        for node in walk(app):
            text = text_of(node)
            if text is None or SENTENCE not in text:
                continue
            offset = text.index(SENTENCE) + SENTENCE.index(word) + len(word) // 2
            r = Atspi.Text.get_character_extents(node, offset, Atspi.CoordType.SCREEN)
            if r.width > 0 and r.height > 0:
                return r.x + r.width // 2, r.y + r.height // 2
    return None


def search_fields(toolbar):
    """The texts of the program's entry fields (the dictionary page's search field)."""
    found = []
    for app in applications(toolbar.owns):
        for node in walk(app):
            try:
                role = node.get_role()
            except Exception:
                continue
            if role in (Atspi.Role.ENTRY, Atspi.Role.TEXT, Atspi.Role.COMBO_BOX):
                text = text_of(node)
                if text is not None:
                    found.append(text)
    return found


def dictionary_windows(toolbar):
    out = run("xdotool", "search", "--onlyvisible", "--name", "Dictionary$", check_rc=False)
    return [int(win) for win in out.split() if toolbar.owns(prop(win, "_NET_WM_PID"))]


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY", file=sys.stderr)
        return 2
    why = missing_prerequisite(["gedit", "xdotool"])
    if why:
        print(f"skip {why}")
        return 0
    binary = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="lirevo-e2e-gesture.")
    document = os.path.join(home, "gesture.txt")
    with open(document, "w") as out:
        out.write(SENTENCE + "\n")
    toolbar = gedit = None
    try:
        services = {"dictionary": {"completions_url": REFUSING, "free_dictionary_url": REFUSING,
                                   "wiktionary_url": REFUSING},
                    "update": {"manifest_url": REFUSING + "/version.json"}}
        toolbar = Toolbar(binary, home, services=services)
        toolbar.find_window()
        wait_for("the toolbar to be sized by its page", 60,
                 lambda: any("Toolbar resized to" in l for l in read_log(toolbar.log_path)))
        run("xdotool", "windowmove", "--sync", str(toolbar.window), "40", "20")
        gedit = subprocess.Popen(["gedit", "--standalone", document],
                                 env=dict(os.environ, GSETTINGS_BACKEND="memory"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)

        def editor():
            out = run("xdotool", "search", "--onlyvisible", "--pid", str(gedit.pid),
                      check_rc=False)
            return int(out.split()[0]) if out.split() else None
        window = wait_for("the gedit window", 30, editor, interval=0.2)
        run("xdotool", "windowsize", "--sync", str(window), "900", "300")
        run("xdotool", "windowmove", "--sync", str(window), "40", "300")
        time.sleep(0.5)
        for word, where, caret in CASES:
            what = f"{word!r} with the caret {where}"
            run("xdotool", "windowactivate", "--sync", str(window))
            point = wait_for(f"the place of {word!r} in gedit", 20,
                             lambda: word_centre(gedit.pid, word), interval=0.3)
            run("xdotool", "key", "--delay", "5", *caret)
            time.sleep(0.3)
            run("xdotool", "mousemove", "--sync", str(point[0]), str(point[1]))
            run("xdotool", "keydown", "shift", "keydown", "ctrl", "click", "--repeat", "2",
                "--delay", "120", "1", "sleep", "0.6", "keyup", "ctrl", "keyup", "shift")
            wait_for("the dictionary window", 30, lambda: dictionary_windows(toolbar),
                     interval=0.2)
            try:
                wait_for(f"the dictionary's field to hold {word!r}", 20,
                         lambda: word in search_fields(toolbar), interval=0.3)
            except Failure as e:
                raise Failure(f"{what}: {e}; the program's fields hold {search_fields(toolbar)}")
            print(f"ok   {what}: the dictionary looks it up")
        errors = [line for line in read_log(toolbar.log_path) if "Mouse hotkey error" in line]
        check(not errors, f"the log has gesture errors: {errors}")
        check(any("Mouse hotkey registered" in line for line in read_log(toolbar.log_path)),
              "the gesture was not registered")
        shutil.rmtree(home, ignore_errors=True)
        return 0
    except Failure as e:
        print(f"FAIL {e}")
        if toolbar:
            print(toolbar.diagnostics())
        return 1
    finally:
        run("xdotool", "keyup", "shift", "ctrl", check_rc=False)
        if gedit and gedit.poll() is None:
            gedit.kill()
            gedit.wait()
        if toolbar:
            toolbar.stop()


if __name__ == "__main__":
    sys.exit(main())
