#!/usr/bin/env python3
"""End-to-end: the settings window in the real program (WebKitGTK on a private X server).

    scripts/xsession -- python3 tests/e2e/settings_e2e.py build/default/src/app/lirevo

The toolbar's Settings button (found over AT-SPI) opens the settings window once, at its size
and least size; a second click brings the same window back. By keyboard alone: the interface
language switched to German relabels the toolbar (its Settings button is then named
"Einstellungen") and is stored; "Start with the system" turned on writes the XDG autostart
entry, turned off removes it.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gi  # noqa: E402

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

from e2e_support import Failure, check, run, wait_for  # noqa: E402
from ocr_e2e import click, find_button  # noqa: E402
from toolbar_e2e import Toolbar, geometry  # noqa: E402
from tools_e2e import dialog_windows, size_hints, watch_first_show  # noqa: E402

TITLE = "Lirevo (webview) \u2014 Settings"
SIZE = (660, 560)
LEAST = (560, 460)
OPEN_TIMEOUT = 30


def stored(settings_path, key):
    try:
        with open(settings_path, encoding="utf-8") as f:
            doc = json.load(f)
    except (FileNotFoundError, json.JSONDecodeError):
        return None
    return doc.get(key) if isinstance(doc, dict) else None


def focused(toolbar):
    """(role, name) of the control with the keyboard focus, over AT-SPI; None when unknown."""
    try:
        from accessibility_e2e import application_of, focused_control
        app = application_of(toolbar)
        return focused_control(app) if app else None
    except Exception:  # a tree that changes while it is walked
        return None


def press_control(role, name):
    """Presses the first shown control of this role and name through its accessible action
    (the toolbar, which stays on top, may cover it on a small screen); True when pressed."""
    desktop = Atspi.get_desktop(0)
    stack = [desktop.get_child_at_index(i) for i in range(desktop.get_child_count())]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        try:
            if node.get_role() == role and (node.get_name() or "").strip() == name:
                box = node.get_extents(Atspi.CoordType.SCREEN)
                action = node.get_action_iface()
                if box.width > 0 and box.height > 0 and action and action.get_n_actions() > 0:
                    return action.do_action(0)
            stack.extend(node.get_child_at_index(i) for i in range(node.get_child_count()))
        except gi.repository.GLib.Error:
            continue
    return False


def press_nth(role, name, index):
    """Presses the index-th shown control (in tree order) of this role and name; True when
    pressed."""
    from e2e_support import walk
    desktop = Atspi.get_desktop(0)
    found = []
    for i in range(desktop.get_child_count()):
        for node in walk(desktop.get_child_at_index(i)):
            try:
                if node.get_role() == role and (node.get_name() or "").strip() == name:
                    box = node.get_extents(Atspi.CoordType.SCREEN)
                    if box.width > 0 and box.height > 0:
                        found.append(node)
            except gi.repository.GLib.Error:
                continue
    if len(found) <= index:
        return False
    action = found[index].get_action_iface()
    return bool(action and action.get_n_actions() > 0 and action.do_action(0))


def chooser(toolbar, title):
    """The file chooser window titled `title`: the program's own (GTK's where no desktop portal
    runs) or the portal's."""
    out = run("xdotool", "search", "--onlyvisible", "--name", f"^{title}$", check_rc=False)
    return out.split()[0] if out.split() else None


def window_names():
    out = run("xdotool", "search", "--onlyvisible", "--name", ".", check_rc=False)
    return [run("xdotool", "getwindowname", w, check_rc=False).strip() for w in out.split()]


def choose_file(toolbar, title, path):
    """Types `path` into the file chooser titled `title` and accepts it."""
    try:
        win = wait_for(f"the {title} file chooser", 15, lambda: chooser(toolbar, title), 0.1)
    except Failure as e:
        raise Failure(f"{e}; the windows shown: {window_names()}")
    run("xdotool", "windowactivate", "--sync", win)
    time.sleep(0.5)
    if title == "Open":
        run("xdotool", "key", "ctrl+l")  # the location field
        time.sleep(0.3)
    else:
        run("xdotool", "key", "ctrl+a")
    run("xdotool", "type", "--delay", "5", path)
    time.sleep(0.3)
    run("xdotool", "key", "Return")
    wait_for(f"the {title} file chooser to close", 10, lambda: chooser(toolbar, title) is None, 0.1)


def keys(window, *names):
    run("xdotool", "windowactivate", "--sync", str(window))
    for name in names:
        run("xdotool", "key", name)
        time.sleep(0.2)


def main():
    if len(sys.argv) != 2:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY", file=sys.stderr)
        return 2
    binary = os.path.abspath(sys.argv[1])
    home = tempfile.mkdtemp(prefix="lirevo-e2e-settings.")
    os.makedirs(os.path.join(home, "config", "lirevo"))
    autostart = os.path.join(home, "config", "autostart", "lirevo.desktop")
    toolbar = None
    try:
        run("xdotool", "mousemove", "0", "0")
        toolbar = Toolbar(binary, home)
        toolbar.find_window()
        toolbar.wait_painted(os.path.join(home, "toolbar.png"))

        button = wait_for("the Settings button over AT-SPI", 30, lambda: find_button("Settings"), 0.3)
        click(button)
        first = wait_for("the settings window", OPEN_TIMEOUT, lambda: dialog_windows(toolbar, TITLE), 0.02)
        check(len(first) == 1, f"one click opened {len(first)} settings windows")
        watch_first_show(first[0], os.path.join(home, "first-show.png"))
        g = geometry(first[0])
        check((g["width"], g["height"]) == SIZE, f"the settings window is {g['width']}x{g['height']}")
        least, _ = size_hints(first[0])
        check(least == LEAST, f"its least size is {least}, not {LEAST}")
        click(button)
        time.sleep(1.5)
        again = dialog_windows(toolbar, TITLE)
        check(again == first, f"after the second click the settings windows are {again}, before {first}")
        print("ok   the Settings button opens the settings window once, painted, at its size")

        # The page opens on the remembered category (the toolbar's, by default) with its tab
        # focused: Home goes to General, Tab into its panel, Tab to the language list.
        win = first[0]
        keys(win, "Home", "Tab", "Tab")
        now = focused(toolbar)
        check(now is None or now == ("combo box", "App Language"),
              f"Home, Tab, Tab focused {now}, not the language list")
        keys(win, "Down", "Down")
        wait_for("app_language de in the settings", 10,
                 lambda: stored(toolbar.settings_path, "app_language") == "de", 0.1)
        wait_for("the toolbar's Settings button in German", 15,
                 lambda: find_button("Einstellungen"), 0.3)
        check(find_button("Settings") is None, "a toolbar button is still called Settings")
        print("ok   the interface language switches from the page; the toolbar relabels itself")

        # Two Tabs on: always on top, then start with the system.
        keys(win, "Tab", "Tab", "space")
        wait_for("the autostart entry", 10, lambda: os.path.isfile(autostart), 0.1)
        with open(autostart, encoding="utf-8") as f:
            entry = f.read()
        check("Exec=" in entry, f"the autostart entry is {entry!r}")
        keys(win, "space")
        wait_for("the autostart entry to go", 10, lambda: not os.path.exists(autostart), 0.1)
        print("ok   start with the system writes the autostart entry and removes it again")

        # Two Tabs on: compact toolbar; the toolbar repaints narrower at once.
        wide = geometry(toolbar.window)["width"]
        keys(win, "Tab", "Tab", "space")
        wait_for("toolbar_compact in the settings", 10,
                 lambda: stored(toolbar.settings_path, "toolbar_compact") is True, 0.1)
        wait_for("the compact toolbar", 10, lambda: geometry(toolbar.window)["width"] < wide, 0.1)
        print("ok   compact toolbar is stored and the toolbar repaints at once")

        # Backup: export through the real file chooser, change, import it back.
        exported = os.path.join(home, "backup", "lirevo_settings.json")
        os.makedirs(os.path.dirname(exported))
        # The page speaks German now.
        wait_for("the Backup category", 10, lambda: press_control(Atspi.Role.PAGE_TAB, "Sicherung"), 0.2)
        wait_for("the Export button", 10,
                 lambda: press_control(Atspi.Role.PUSH_BUTTON, "Einstellungen exportieren"), 0.2)
        choose_file(toolbar, "Save", exported)
        wait_for("the exported file", 10, lambda: os.path.isfile(exported), 0.1)
        with open(exported, encoding="utf-8") as f:
            backup = json.load(f)
        check(backup.get("toolbar_compact") is True and backup.get("app_language") == "de",
              f"the export holds {backup}")
        check("toolbar_x" not in backup and "toolbar_y" not in backup, "the export holds the position")
        wait_for("the General category", 10, lambda: press_control(Atspi.Role.PAGE_TAB, "Allgemein"), 0.2)
        keys(win, "Tab", "Tab", "Tab", "Tab", "Tab", "Tab", "space")
        wait_for("compact off", 10, lambda: stored(toolbar.settings_path, "toolbar_compact") is False, 0.1)
        wait_for("the Backup category", 10, lambda: press_control(Atspi.Role.PAGE_TAB, "Sicherung"), 0.2)
        wait_for("the Import button", 10,
                 lambda: press_control(Atspi.Role.PUSH_BUTTON, "Einstellungen importieren"), 0.2)
        choose_file(toolbar, "Open", exported)
        wait_for("the imported compact switch", 10,
                 lambda: stored(toolbar.settings_path, "toolbar_compact") is True, 0.1)
        print("ok   export through the file chooser, then import brings the setting back")

        # Hotkeys: record ctrl+alt+y for Summarize (the fifth row), then press it in gedit.
        wait_for("the Hotkey category", 10, lambda: press_control(Atspi.Role.PAGE_TAB, "Tastenkürzel"), 0.2)
        wait_for("Summarize's Record button", 10, lambda: press_nth(Atspi.Role.PUSH_BUTTON, "Aufnehmen", 4), 0.2)
        time.sleep(1.0)
        run("xdotool", "key", "ctrl+alt+y")
        wait_for("the recorded hotkey in the settings", 15,
                 lambda: (stored(toolbar.settings_path, "hotkeys") or {}).get("summarize") == "ctrl+alt+y", 0.2)
        document = os.path.join(home, "notes.txt")
        with open(document, "w") as f:
            f.write("Some words in an editor.\n")
        gedit = subprocess.Popen(["gedit", "--standalone", document],
                                 env=dict(os.environ, GSETTINGS_BACKEND="memory"),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True)
        try:
            def editor():
                out = run("xdotool", "search", "--onlyvisible", "--pid", str(gedit.pid), check_rc=False)
                return int(out.split()[0]) if out.split() else None
            editor_window = wait_for("the gedit window", 30, editor, 0.2)
            run("xdotool", "windowactivate", "--sync", str(editor_window))
            time.sleep(0.5)
            run("xdotool", "key", "ctrl+alt+y")
            wait_for("the summary window opened by the recorded hotkey", 30,
                     lambda: dialog_windows(toolbar, "Lirevo (webview) \u2014 Summary"), 0.2)
        finally:
            gedit.terminate()
            try:
                gedit.wait(timeout=5)
            except subprocess.TimeoutExpired:
                gedit.kill()
        print("ok   a hotkey recorded in the page works from gedit")

        check(toolbar.alive(), "the program ended")
        toolbar.stop()
        shutil.rmtree(home, ignore_errors=True)
        return 0
    except Failure as e:
        print(f"FAIL settings: {e}")
        if toolbar:
            print(toolbar.diagnostics())
        return 1
    except Exception:
        print("FAIL settings: the test itself failed")
        traceback.print_exc()
        if toolbar:
            print(toolbar.diagnostics())
        return 1
    finally:
        if toolbar:
            toolbar.stop()


if __name__ == "__main__":
    sys.exit(main())
