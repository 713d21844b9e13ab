#!/usr/bin/env python3
"""End-to-end test of the toolbar window on a real X server.

Runs inside scripts/xsession (Xvfb 1600x1000, openbox, xcompmgr, D-Bus and the accessibility bus):

    scripts/xsession -- python3 tests/e2e/toolbar_e2e.py build/default/src/app/lirevo .

Every case starts the real program in a home folder of its own and looks at it only from the
outside: the X window (xdotool, xprop, xwininfo, import), the log and the settings file.
On failure the case's folder (log, program output, screenshot) is kept and its path printed.
"""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_support import Failure, case_home, check, report_failure, run, wait_for, x_display_usable

TITLE = "Lirevo"
STARTUP_LINES = [
    re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: " + "=" * 60 + "$"),
    re.compile(r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] INFO: Lirevo starting up$"),
]
RESIZED = re.compile(r"\] INFO: Toolbar resized to (\d+)x(\d+)$")

# Where the close control sits in the toolbar page (webui/css/toolbar.css): the window controls
# are a column at the right end of the toolbar, inside its 1 px border and 6 px padding; each
# control is 22x22 with a gap of 4 px, minimise on top, close below it. The point is the middle
# of the close control, measured from the window's top-right corner.
CLOSE_FROM_RIGHT = 1 + 6 + 11
CLOSE_FROM_TOP = 1 + 6 + 22 + 4 + 11

WINDOW_TIMEOUT = 30  # program start to visible toolbar (a cold WebKit start can be slow)
PAINT_TIMEOUT = 15  # visible toolbar to painted page
EXIT_TIMEOUT = 5  # close click to process end


def screen_size():
    m = re.search(r"dimensions:\s+(\d+)x(\d+) pixels", run("xdpyinfo"))
    check(m, "xdpyinfo shows no screen dimensions")
    return int(m.group(1)), int(m.group(2))


def geometry(win):
    """Position on the screen and size of an X window, from xwininfo."""
    out = run("xwininfo", "-id", str(win))
    fields = {}
    for key, label in (("x", "Absolute upper-left X"), ("y", "Absolute upper-left Y"),
                       ("width", "Width"), ("height", "Height")):
        m = re.search(rf"^\s*{label}:\s+(-?\d+)", out, re.M)
        check(m, f"xwininfo shows no {label} for window {win}")
        fields[key] = int(m.group(1))
    fields["map_state"] = re.search(r"Map State:\s+(\S+)", out).group(1)
    return fields


def prop(win, name):
    """The value text of one property (after '=' in xprop's output), or None when unset."""
    out = run("xprop", "-id", str(win), name, check_rc=False)
    m = re.search(r"=\s*(.*)$", out.strip(), re.S)
    return m.group(1).strip() if m else None


def read_log(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


class Toolbar:
    """One run of the program in a home folder of its own."""

    def __init__(self, binary, home, output_name="program-output.txt", services=None,
                 env_extra=None):
        self.home = home
        self.config = os.path.join(home, "config", "lirevo")
        self.settings_path = os.path.join(self.config, "lirevo_settings.json")
        self.log_path = os.path.join(self.config, "lirevo_debug.log")
        self.output_path = os.path.join(home, output_name)
        env = dict(os.environ)
        env.update(HOME=home,
                   XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"),
                   SDL_AUDIODRIVER="dummy")
        env.update(env_extra or {})  # a case's own display scales
        env.pop("LOCALAPPDATA", None)
        # No test reaches the real online services: these addresses refuse at once.
        sections = {"voice": {"url": "ws://127.0.0.1:1", "trusted_client_token": "0",
                              "browser_version": "1.0.0.0"},
                    "translation": {"url": "http://127.0.0.1:1", "client": "gtx"}}
        sections.update(services or {})  # a case's own loopback services
        services_path = os.path.join(home, "services.json")
        with open(services_path, "w") as out:
            json.dump(sections, out)
        env["LIREVO_SERVICES_FILE"] = services_path
        self.binary = binary
        self.output = open(self.output_path, "w")
        self.proc = subprocess.Popen([binary], env=env, cwd=home, stdin=subprocess.DEVNULL,
                                     stdout=self.output, stderr=subprocess.STDOUT,
                                     start_new_session=True)
        self.window = None

    def alive(self):
        return self.proc.poll() is None

    def owns(self, pid):
        """True when process pid is the program or one it started (the program may be run
        through a wrapper): they share the process group the program was started in."""
        try:
            return pid is not None and os.getpgid(int(pid)) == self.proc.pid
        except (ValueError, ProcessLookupError):
            return False

    def find_window(self):
        """Waits for the visible toplevel titled "Lirevo" that belongs to this run."""
        def probe():
            check(self.alive(), f"the program exited ({self.proc.returncode}) before its "
                                f"toolbar appeared")
            out = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$",
                      check_rc=False)
            for win in out.split():
                if self.owns(prop(win, "_NET_WM_PID")):
                    return int(win)
            return None
        self.window = wait_for("the toolbar window", WINDOW_TIMEOUT, probe, interval=0.1)
        return self.window

    def measured_size(self):
        """The size the page last asked for ("Toolbar resized to WxH" in the log)."""
        sizes = [m.groups() for m in map(RESIZED.search, read_log(self.log_path)) if m]
        return (int(sizes[-1][0]), int(sizes[-1][1])) if sizes else None

    def settled_geometry(self):
        """Window geometry once it matches the last size the page measured."""
        def probe():
            size = self.measured_size()
            g = geometry(self.window)
            return g if size == (g["width"], g["height"]) else None
        try:
            return wait_for("the window to take the size the page measured", 5, probe)
        except Failure:
            raise Failure(f"the window is {geometry(self.window)} but the page measured "
                          f"{self.measured_size()} (last 'Toolbar resized to' line)")

    def wait_painted(self, shot_path):
        """Waits until the toolbar's area of a root screenshot has more than one colour."""
        def probe():
            g = geometry(self.window)
            run("import", "-window", "root", shot_path)
            crop = f"{g['width']}x{g['height']}+{g['x']}+{g['y']}"
            colours = int(run("convert", shot_path, "-crop", crop, "+repage",
                              "-format", "%k", "info:").strip())
            return colours if colours > 1 else None
        try:
            return wait_for("the toolbar to be painted", PAINT_TIMEOUT, probe, interval=0.2)
        except Failure:
            raise Failure(f"the toolbar's area of the screenshot {shot_path} stays one colour")

    def colours_on_screen(self, shot_path):
        """Distinct colours in the toolbar's area of a root screenshot."""
        g = geometry(self.window)
        run("import", "-window", "root", shot_path)
        crop = f"{g['width']}x{g['height']}+{g['x']}+{g['y']}"
        return int(run("convert", shot_path, "-crop", crop, "+repage", "-format", "%k",
                       "info:").strip())

    def check_never_shown_unpainted(self, shot_path):
        """From the moment the toolbar is mapped until its page shows: whenever the window is
        opaque, its area of the screen must already hold the page (an unpainted web view is a
        flat colour or two; the page has hundreds)."""
        def probe():
            opaque = opacity(self.window) >= 1.0
            colours = self.colours_on_screen(shot_path)
            check(not opaque or colours >= PAGE_COLOURS,
                  f"the toolbar is on screen with {colours} colours: shown before its page "
                  f"painted (screenshot {shot_path})")
            return opaque
        wait_for("the toolbar to become opaque", PAINT_TIMEOUT, probe, interval=0.01)

    def wait_exit(self, why, timeout=EXIT_TIMEOUT):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program still runs {timeout} s after {why}")
        return self.proc.returncode

    def click_close(self, zoom=1):
        """Clicks the close control where the page puts it, its CSS pixels `zoom` screen
        pixels each."""
        g = geometry(self.window)
        x = g["x"] + g["width"] - round(CLOSE_FROM_RIGHT * zoom)
        y = g["y"] + round(CLOSE_FROM_TOP * zoom)
        run("xdotool", "mousemove", "--sync", str(x), str(y))
        run("xdotool", "click", "1")
        try:
            self.proc.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            still = "mapped" if self.window_mapped() else "not mapped"
            raise Failure(f"the program still runs {EXIT_TIMEOUT} s after a click on the close "
                          f"control at ({x}, {y}); its window is {still}")
        check(self.proc.returncode == 0,
              f"the program ended with status {self.proc.returncode} after the close click")

    def window_mapped(self):
        try:
            return geometry(self.window)["map_state"] == "IsViewable"
        except Failure:
            return False

    def stop(self):
        if self.alive():
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
            except ProcessLookupError:
                pass
        self.output.close()

    def diagnostics(self):
        lines = [f"  case folder: {self.home}"]
        if self.window:
            try:
                lines.append(f"  window {self.window}: {geometry(self.window)}")
                for name in ("_NET_WM_STATE", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS"):
                    lines.append(f"    {name} = {prop(self.window, name)}")
            except Failure as e:
                lines.append(f"  window {self.window}: {e}")
        else:
            out = run("xdotool", "search", "--name", f"^{TITLE}$", check_rc=False).split()
            lines.append(f"  no toolbar window of process group {self.proc.pid}; windows titled "
                         f"{TITLE!r}: {out or 'none'}")
        lines.append(f"  process: {'running' if self.alive() else f'ended ({self.proc.returncode})'}")
        lines.append(f"  log {self.log_path}:")
        lines += ["    " + line for line in read_log(self.log_path)[-40:]] or ["    (empty)"]
        self.output.flush()
        out = read_log(self.output_path)[-30:]
        if out:
            lines.append(f"  program output (last {len(out)} lines):")
            lines += ["    " + line for line in out]
        return "\n".join(lines)


# An unpainted web view is one or two flat colours; the toolbar's page has thousands.
PAGE_COLOURS = 64


def opacity(window):
    """The window's opacity as the compositor sees it (the frame carries the client's value)."""
    values = []
    for w in [window] + frames_of(window):
        raw = prop(w, "_NET_WM_WINDOW_OPACITY")
        if raw is not None:
            values.append(int(raw.split(",")[0]) / 0xFFFFFFFF)
    return min(values) if values else 1.0


def frames_of(window):
    """The window manager's frame windows around `window`, up to the root."""
    frames = []
    for _ in range(5):
        out = run("xwininfo", "-tree", "-id", str(window), check_rc=False)
        m = re.search(r"Parent window id: (0x[0-9a-f]+)(.*)", out)
        if not m or "the root window" in m.group(2):
            break
        window = int(m.group(1), 16)
        frames.append(window)
    return frames


def toolbars_of(*toolbars):
    """The visible windows titled Lirevo that belong to any of these runs."""
    out = run("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", check_rc=False)
    return [int(w) for w in out.split()
            if any(t.owns(prop(w, "_NET_WM_PID")) for t in toolbars)]


def active_window():
    m = re.search(r"window id # (0x[0-9a-f]+)", run("xprop", "-root", "_NET_ACTIVE_WINDOW"))
    return int(m.group(1), 16) if m else None


def settings_position(path):
    with open(path, encoding="utf-8") as f:
        doc = json.load(f)
    check(isinstance(doc, dict), f"{path} holds no JSON object: {doc!r}")
    return doc.get("toolbar_x"), doc.get("toolbar_y")


def centre_of(screen, g):
    return (screen[0] - g["width"]) // 2, (screen[1] - g["height"]) // 2


def check_centred(screen, g):
    cx, cy = centre_of(screen, g)
    check(abs(g["x"] - cx) <= 1 and abs(g["y"] - cy) <= 1,
          f"toolbar at ({g['x']}, {g['y']}), size {g['width']}x{g['height']}: not centred on "
          f"the {screen[0]}x{screen[1]} screen (expected about ({cx}, {cy}))")


def check_close_saves_position(toolbar, g):
    toolbar.click_close()
    check(os.path.exists(toolbar.settings_path), "no settings file after closing the toolbar")
    saved = settings_position(toolbar.settings_path)
    check(saved == (g["x"], g["y"]),
          f"settings file holds toolbar_x/toolbar_y = {saved}, the window was at "
          f"({g['x']}, {g['y']}) when it was closed")


# A position the window is moved to before it is closed: away from the centre, so that a second
# start that ignored the saved position would show.
MOVED_TO = (123, 234)


def case_fresh_start(ctx, toolbar):
    """No settings file: a centred, undecorated, always-on-top toolbar sized to its page, never
    on screen before its page has painted."""
    win = toolbar.find_window()
    toolbar.check_never_shown_unpainted(os.path.join(toolbar.home, "first-frame.png"))
    g = toolbar.settled_geometry()
    check_centred(ctx["screen"], g)

    hints = prop(win, "_MOTIF_WM_HINTS")
    check(hints is not None, "no _MOTIF_WM_HINTS: the window asks for the frame")
    fields = [int(v, 0) for v in hints.split(",")]
    check(fields[0] & 0x2 and fields[2] == 0, f"_MOTIF_WM_HINTS = {hints}: decorations not off")
    extents = prop(win, "_NET_FRAME_EXTENTS")
    check(extents is not None and [int(v) for v in extents.split(",")] == [0, 0, 0, 0],
          f"_NET_FRAME_EXTENTS = {extents}: the window manager drew a frame")
    state = prop(win, "_NET_WM_STATE") or ""
    check("_NET_WM_STATE_ABOVE" in state, f"_NET_WM_STATE = {state!r}: not kept above")

    # Another window opened over the toolbar later stays below it.
    other = subprocess.Popen(["xmessage", "-title", "other", "-geometry",
                              f"400x200+{g['x']}+{g['y']}", "over the toolbar"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        def stacking():
            other_win = run("xdotool", "search", "--onlyvisible", "--name", "^other$",
                            check_rc=False).split()
            stack = run("xprop", "-root", "_NET_CLIENT_LIST_STACKING")
            ids = [int(w, 16) for w in re.findall(r"0x[0-9a-f]+", stack)]
            return (ids, int(other_win[0])) if other_win and int(other_win[0]) in ids else None
        ids, other_win = wait_for("the other window", 10, stacking)
        check(ids.index(win) > ids.index(other_win),
              f"the toolbar is below a later window (stacking bottom to top: {ids})")
    finally:
        other.terminate()
        other.wait()

    toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))

    mode = os.stat(toolbar.config).st_mode & 0o777
    check(mode == 0o700, f"{toolbar.config} has mode {oct(mode)}, not 0o700")
    log = read_log(toolbar.log_path)
    check(len(log) >= 2 and all(p.match(l) for p, l in zip(STARTUP_LINES, log)),
          f"the log does not begin with the two start-up lines: {log[:2]}")

    # Move it, so that the position saved is the one at closing, not the one at start.
    run("xdotool", "windowmove", "--sync", str(win), str(MOVED_TO[0]), str(MOVED_TO[1]))

    def moved():
        g = geometry(win)
        return g if (g["x"], g["y"]) == MOVED_TO else None
    g = wait_for(f"the window to move to {MOVED_TO}", 5, moved)
    check_close_saves_position(toolbar, g)
    ctx["saved_settings"] = toolbar.settings_path


def with_env(**variables):
    """Starts the case's program with these environment variables."""
    def prepare(ctx, home):
        ctx["env"] = variables
    return prepare


def case_scaled_layout(window_scale, text_scale):
    """At a window scale (GDK_SCALE) or text scale (GDK_DPI_SCALE) of 2 the toolbar's page is
    zoomed: the window takes the zoomed size of the whole page, inside the screen (its buttons
    wrap when the screen is too narrow), so that its close control, at the zoomed place in the
    top-right corner, is on screen and ends the program."""
    def case(ctx, toolbar):
        win = toolbar.find_window()
        width, height = ctx["screen"]

        def settled():
            size = toolbar.measured_size()
            g = geometry(win)
            in_pixels = size and (size[0] * window_scale, size[1] * window_scale)
            return g if in_pixels == (g["width"], g["height"]) else None
        g = wait_for("the window to take the size the page measured", 10, settled)
        check(g["x"] >= 0 and g["y"] >= 0 and g["x"] + g["width"] <= width and
              g["y"] + g["height"] <= height,
              f"the toolbar {g} reaches out of the {width}x{height} screen")
        toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
        toolbar.click_close(zoom=window_scale * text_scale)
    return case


# A toolbar saved at the bottom edge of the 1000 px screen, and the middle of its Voice button
# (the fifth, after Play, Stop, Pause and Speed) from the window's top-left corner.
AT_BOTTOM = (395, 905)
VOICE_FROM_LEFT, VOICE_FROM_TOP = 282, 30


def case_popover_at_bottom(ctx, toolbar):
    """At the bottom edge, the Voice popover grows the toolbar upward inside the screen, and
    the toolbar goes back where it was when the popover closes."""
    win = toolbar.find_window()
    g = toolbar.settled_geometry()
    check((g["x"], g["y"]) == AT_BOTTOM, f"the toolbar starts at {g}, not at {AT_BOTTOM}")
    toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
    height = ctx["screen"][1]
    for step in ("open", "close"):
        run("xdotool", "mousemove", "--sync", str(g["x"] + VOICE_FROM_LEFT),
            str(g["y"] + VOICE_FROM_TOP))
        run("xdotool", "click", "1")
        if step == "open":
            def grown():
                now = geometry(win)
                return now if now["height"] > g["height"] else None
            now = wait_for("the popover to grow the toolbar", 5, grown)
            check(now["y"] + now["height"] <= height,
                  f"the grown toolbar {now} reaches below the {height} px screen")
            check(now["y"] + now["height"] == height and now["x"] == g["x"],
                  f"grown {now}: not moved up just enough from {g} to fit the screen")
            run("xdotool", "mousemove", "0", "0")
            g = geometry(win)
        else:
            def back():
                now = geometry(win)
                return now if now["height"] < g["height"] else None
            now = wait_for("the toolbar to shrink back", 5, back)
            def home():
                now = geometry(win)
                return now if (now["x"], now["y"]) == AT_BOTTOM else None
            try:
                wait_for("the toolbar to return", 5, home)
            except Failure:
                raise Failure(f"the popover closed but the toolbar stays at {geometry(win)}, "
                              f"not at {AT_BOTTOM}")


def seed_settings(content):
    def seed(ctx, home):
        os.makedirs(os.path.join(home, "config", "lirevo"), mode=0o700)
        with open(os.path.join(home, "config", "lirevo", "lirevo_settings.json"), "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
    return seed


def case_placement(expect_at, file_untouched=False, damaged=False):
    """A start with a settings file: the toolbar is placed at expect_at, or centred for None.
    With file_untouched, the file must keep its bytes until the close saves the position. With
    damaged, the file is kept aside under a name with the time, with one log line, and the
    settings path stays empty until the close saves the position."""
    def case(ctx, toolbar):
        with open(toolbar.settings_path, "rb") as f:
            before = f.read()
        if damaged:
            def kept():
                names = [n for n in os.listdir(toolbar.config)
                         if re.fullmatch(r"lirevo_settings\.json\.damaged-\d{8}-\d{6}(-\d+)?", n)]
                return names
            names = wait_for("the damaged settings file to be kept aside", WINDOW_TIMEOUT, kept)
            check(len(names) == 1, f"copies of the damaged file: {names}")
            with open(os.path.join(toolbar.config, names[0]), "rb") as f:
                check(f.read() == before, f"{names[0]} does not hold the damaged file's bytes")
            lines = [l for l in read_log(toolbar.log_path) if "ERROR: Settings file" in l]
            check(len(lines) == 1 and names[0] in lines[0],
                  f"expected one log line naming {names[0]}: {lines}")
        win = toolbar.find_window()
        g = toolbar.settled_geometry()
        if expect_at is None:
            check_centred(ctx["screen"], g)
        else:
            check((g["x"], g["y"]) == expect_at,
                  f"toolbar at ({g['x']}, {g['y']}), the settings file says {expect_at}")
        toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
        if damaged:
            check(not os.path.exists(toolbar.settings_path),
                  "the settings file was written while the program ran")
            during = before
        else:
            with open(toolbar.settings_path, "rb") as f:
                during = f.read()
        check(not file_untouched or during == before,
              f"the settings file changed while the program ran: {before[:200]!r} -> "
              f"{during[:200]!r}")
        check(win == toolbar.window and toolbar.alive(), "the toolbar went away")
        check_close_saves_position(toolbar, g)
    return case


def saved_by_fresh_start(ctx, home):
    check("saved_settings" in ctx, "not run: it needs the settings file the fresh start saves")
    os.makedirs(os.path.join(home, "config", "lirevo"), mode=0o700)
    shutil.copy(ctx["saved_settings"], os.path.join(home, "config", "lirevo"))


def case_second_start(ctx, toolbar):
    """A second start while the toolbar is minimised: the second process ends at once, the
    first toolbar is back on screen and active, and there is still only one."""
    win = toolbar.find_window()
    toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
    run("xdotool", "windowminimize", "--sync", str(win))
    wait_for("the toolbar to be minimised", 5, lambda: not toolbar.window_mapped())
    second = Toolbar(toolbar.binary, toolbar.home, "second-output.txt")
    try:
        code = second.wait_exit("a second start", timeout=WINDOW_TIMEOUT)
        check(code == 0, f"the second start ended with status {code}")
        wait_for("the first toolbar to be back on screen", 5, toolbar.window_mapped)
        wait_for("the first toolbar to be the active window", 5, lambda: active_window() == win)
        check(toolbars_of(toolbar, second) == [win],
              f"toolbars on screen: {toolbars_of(toolbar, second)}, expected only {win}")
        check(any("Lirevo is already running; brought its toolbar to the front" in l
                  for l in read_log(toolbar.log_path)), "the second start logged no raise")
        check(toolbar.alive(), "the first program ended")
    finally:
        second.stop()
    check_close_saves_position(toolbar, geometry(win))


def case_starts_at_once(ctx, toolbar):
    """A second start right after the first, before either has a window: whichever claims the
    user's copy first shows the one toolbar, the other ends."""
    second = Toolbar(toolbar.binary, toolbar.home, "second-output.txt")
    try:
        ended = wait_for("one of the two starts to end", WINDOW_TIMEOUT,
                         lambda: [t for t in (toolbar, second) if not t.alive()])
        check(len(ended) == 1, "both starts ended")
        check(ended[0].proc.returncode == 0,
              f"the start that gave way ended with status {ended[0].proc.returncode}")
        running = second if ended[0] is toolbar else toolbar
        win = running.find_window()
        running.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
        time.sleep(1)
        check(toolbars_of(toolbar, second) == [win],
              f"toolbars on screen: {toolbars_of(toolbar, second)}, expected only {win}")
        check_close_saves_position(running, geometry(win))
    finally:
        second.stop()


def case_signal(sig, whole_group=False):
    """The signal (to the program, or to its whole process group as scripts/run's Ctrl-C
    sends it) runs the toolbar's own shutdown: the position at that moment is saved."""
    def case(ctx, toolbar):
        win = toolbar.find_window()
        toolbar.wait_painted(os.path.join(toolbar.home, "screenshot.png"))
        run("xdotool", "windowmove", "--sync", str(win), str(MOVED_TO[0]), str(MOVED_TO[1]))
        wait_for(f"the window to move to {MOVED_TO}", 5,
                 lambda: (geometry(win)["x"], geometry(win)["y"]) == MOVED_TO)
        if whole_group:
            os.killpg(toolbar.proc.pid, sig)
        else:
            toolbar.proc.send_signal(sig)
        code = toolbar.wait_exit(f"{signal.Signals(sig).name}")
        check(code == 0, f"the program ended with status {code} on {signal.Signals(sig).name}")
        check(os.path.exists(toolbar.settings_path), "no settings file after the signal")
        saved = settings_position(toolbar.settings_path)
        check(saved == MOVED_TO, f"settings file holds toolbar_x/toolbar_y = {saved}, the "
                                 f"window was at {MOVED_TO}")
    return case


# (name, prepare(ctx, home) fills the case's home folder first, the case)
CASES = [
    ("fresh start, close saves the position", None, case_fresh_start),
    ("second start at the saved position", saved_by_fresh_start, case_placement(MOVED_TO)),
    ("saved position off every screen is centred",
     seed_settings('{"toolbar_x": -700, "toolbar_y": 300}'), case_placement(None)),
    ("damaged settings file starts with defaults and is kept aside", seed_settings("[1,2]"),
     case_placement(None, damaged=True)),
    ("a file cut short starts with defaults and is kept aside",
     seed_settings('{"theme": "neon", "speed": 210, "saved_words": [{"word": "lir'),
     case_placement(None, damaged=True)),
    ("a second start raises the first toolbar and ends", None, case_second_start),
    ("two starts at once give one toolbar", None, case_starts_at_once),
    ("SIGTERM to the process group saves the position", None, case_signal(signal.SIGTERM, True)),
    ("SIGINT saves the position", None, case_signal(signal.SIGINT)),
    ("SIGHUP saves the position", None, case_signal(signal.SIGHUP)),
    ("a popover at the bottom edge grows it upward",
     seed_settings('{"toolbar_x": %d, "toolbar_y": %d}' % AT_BOTTOM), case_popover_at_bottom),
    ("layout at a text scale of 2", with_env(GDK_DPI_SCALE="2"), case_scaled_layout(1, 2)),
    ("layout at a window scale of 2", with_env(GDK_SCALE="2"), case_scaled_layout(2, 1)),
    ("layout at a window scale of 2 with text at half", with_env(GDK_SCALE="2", GDK_DPI_SCALE="0.5"),
     case_scaled_layout(2, 0.5)),
]

def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY REPOSITORY_ROOT", file=sys.stderr)
        return 2
    binary, root = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if not x_display_usable():
        print("no usable X display: run this inside scripts/xsession", file=sys.stderr)
        return 2
    for path in (binary, os.path.join(root, "webui", "index.html")):
        if not os.path.exists(path):
            print(f"missing: {path}", file=sys.stderr)
            return 2
    ctx = {"screen": screen_size()}
    # Nothing may sit under the pointer where a tooltip could cover the page.
    run("xdotool", "mousemove", "0", "0")

    base = tempfile.mkdtemp(prefix="lirevo-e2e.")
    failed = []
    for name, prepare, case in CASES:
        home = case_home(base, name)
        started = time.monotonic()
        toolbar = None
        try:
            if prepare:
                prepare(ctx, home)
            toolbar = Toolbar(binary, home, env_extra=ctx.pop("env", None))
            case(ctx, toolbar)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        except Exception as e:  # every failure of a case is reported, the others still run
            failed.append(name)
            report_failure(name, e, toolbar.diagnostics() if toolbar else None)
        finally:
            if toolbar:
                toolbar.stop()
            run("xdotool", "mousemove", "0", "0", check_rc=False)
    if failed:
        print(f"{len(failed)} of {len(CASES)} cases failed; case folders kept in {base}")
        return 1
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
