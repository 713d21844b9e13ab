#!/usr/bin/env python3
"""The toolbar as a screen reader sees it: the AT-SPI tree of the real WebKitGTK toolbar.

    scripts/xsession -- /usr/bin/python3 tests/e2e/accessibility_e2e.py build/default/src/app/lirevo .

Needs python3-gi with the Atspi typelib (Debian python3-gi, gir1.2-atspi-2.0). Checks that the
buttons are named by their captions' own words, that Speed and Voice are buttons (not combo
boxes) that report expanded while their popover is open, that Pause and Write are toggle
buttons, that the window controls carry their names, and that Tab and Shift+Tab always land
on a control of the active window (they wrap around; no stop focuses nothing).
"""

import os
import shutil
import sys
import tempfile

import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)  # the action calls of Atspi 2.46

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Failure, applications, check, run as run_command, wait_for,  # noqa: E402
                         walk)
from toolbar_e2e import Toolbar  # noqa: E402

CAPTIONS = ["Play", "Stop", "Pause", "Speed", "Voice", "Dictionary", "Translate", "Summarize",
            "OCR", "Write", "Settings"]


def application_of(run):
    return next(applications(run.owns), None)


def controls(app):
    """name -> (role name, set of state names) of every named push/toggle button."""
    found = {}
    for node in walk(app):
        try:
            role = node.get_role_name()
            name = node.get_name()
        except Exception:
            continue
        if name and role in ("push button", "toggle button", "combo box", "button"):
            # The Voice button and the voice list in its popover share their name: the
            # button is the control of that name.
            if role == "combo box" and name in found:
                continue
            states = node.get_state_set()
            names = {s.value_nick for s in states.get_states()}
            found[name] = (role, names, node)
    return found


def focused_control(app):
    """(role name, name) of the node that holds the keyboard focus in the program's active
    window, or None."""
    frames = []
    for i in range(app.get_child_count()):
        try:
            frame = app.get_child_at_index(i)
            if frame is not None and frame.get_state_set().contains(Atspi.StateType.ACTIVE):
                frames.append(frame)
        except Exception:
            continue
    for node in (n for frame in frames for n in walk(frame)):
        try:
            if node.get_state_set().contains(Atspi.StateType.FOCUSED):
                role = node.get_role_name()
                if role not in ("frame", "document web", "scroll pane", "panel", "filler"):
                    return (role, node.get_name())
        except Exception:
            continue
    return None


def check_tab_wraps(app, window, start_name, steps):
    """From the control named `start_name`, each key of `steps` leaves the focus on a control."""
    start = wait_for(f"the control {start_name}", 5,
                     lambda: next((n for n in walk(app) if n.get_name() == start_name), None), 0.2)
    run_command("xdotool", "windowactivate", "--sync", str(window), check_rc=False)
    start.get_component_iface().grab_focus()
    wait_for(f"{start_name} to be focused", 5,
             lambda: (focused_control(app) or (None, None))[1] == start_name, 0.1)
    for key in steps:
        run_command("xdotool", "key", key)
        now = wait_for(f"a focused control after {key}", 3, lambda: focused_control(app), 0.1)
        check(now is not None, f"{key} left the focus on nothing")


def press(node):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) in ("press", "click", "activate", "toggle"):
            node.do_action(i)
            return
    raise Failure(f"{node.get_name()} offers no press action")


def main(argv):
    binary = argv[1]
    home = tempfile.mkdtemp(prefix="lirevo-a11y-e2e-")
    run = Toolbar(binary, home)
    ok = False
    try:
        run.find_window()
        run.wait_painted(os.path.join(home, "shot.png"))
        app = wait_for("the program in the AT-SPI tree", 20, lambda: application_of(run), 0.2)

        def all_buttons():
            found = controls(app)
            return found if all(c in found for c in CAPTIONS) else None
        found = wait_for("every toolbar button in the AT-SPI tree", 20, all_buttons, 0.3)
        for caption in CAPTIONS:
            check(caption.upper() not in found or caption.upper() == caption,
                  f"{caption} is named in capitals")
        for name in ("Speed", "Voice"):
            role, states, _ = found[name]
            check(role in ("push button", "button"), f"{name} reports {role}, not a button")
            check("expanded" not in states, f"{name} reports expanded while closed")
        for name in ("Pause", "Write"):
            role, _, _ = found[name]
            check(role == "toggle button", f"{name} reports {role}, not a toggle button")
        for name in ("Minimize", "Close"):
            check(name in found, f"no window control named {name}")

        press(found["Speed"][2])
        wait_for("Speed to report expanded", 5,
                 lambda: "expanded" in controls(app).get("Speed", (None, set()))[1], 0.2)

        # Opening Voice's popover closes Speed's.
        press(found["Voice"][2])
        wait_for("Voice to report expanded and Speed no longer", 5,
                 lambda: "expanded" in controls(app).get("Voice", (None, set()))[1]
                 and "expanded" not in controls(app).get("Speed", (None, set()))[1], 0.2)
        # Pause and Write report pressed from their aria-pressed (tests/pages/
        # accessibility.test.mjs turns them on by patch); here they are toggles, off.
        for name in ("Pause", "Write"):
            states = controls(app)[name][1]
            check(not {"pressed", "checked"} & states, f"{name} reports pressed while off")
        press(found["Voice"][2])
        wait_for("Voice to close", 5,
                 lambda: "expanded" not in controls(app).get("Voice", (None, set()))[1], 0.2)

        # Shift+Tab from the grip and Tab past the last control land on a control.
        check_tab_wraps(app, run.window, "Move toolbar with the arrow keys",
                        ["shift+Tab", "Tab", "Tab", "shift+Tab", "shift+Tab", "shift+Tab"])
        ok = True
        print("PASS accessibility through AT-SPI")
        return 0
    except Failure as failure:
        print(f"FAIL {failure}\nkept: {home}")
        return 1
    finally:
        if run.alive():
            run.proc.terminate()
            try:
                run.proc.wait(10)
            except Exception:
                run.proc.kill()
        run.output.close()
        if ok:
            shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
