"""Shared pieces of the start-up and memory benchmarks: paths, an isolated per-run home, an X
client (libX11 through ctypes) that finds a visible window by title, and the process tree."""

import atexit
import ctypes
import ctypes.util
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BENCH_DIR)
TITLE = "Lirevo"


def build_dir(given=None):
    return os.path.abspath(given or os.environ.get("LIREVO_BUILD_DIR")
                           or os.path.join(REPO_DIR, "build", "default"))


def programs(build):
    """The two programs measured side by side: name -> argv. The floor shows a copy of the
    toolbar's page without the ambient animation (`floor_page`)."""
    pages = tempfile.mkdtemp(prefix="lirevo-bench-floor.")
    atexit.register(shutil.rmtree, pages, True)
    return {
        "lirevo": [os.path.join(build, "src", "app", "lirevo")],
        "floor": [os.path.join(build, "bench", "floor_webview"), floor_page(pages)],
    }


def check_programs(progs):
    for name, argv in progs.items():
        if not os.access(argv[0], os.X_OK):
            sys.exit(f"{argv[0]} is missing: build first "
                     f"(cd {REPO_DIR} && cmake --preset default && cmake --build --preset default)")


def ensure_x_session(script_path):
    """Runs the calling script again inside scripts/xsession (Xvfb 1600x1000x24, openbox,
    xcompmgr, D-Bus session and accessibility buses) unless a display is already there."""
    if os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    if os.environ.get("LIREVO_BENCH_IN_XSESSION"):
        sys.exit("no DISPLAY or DBUS_SESSION_BUS_ADDRESS inside scripts/xsession")
    xsession = os.path.join(REPO_DIR, "scripts", "xsession")
    if not os.access(xsession, os.X_OK):
        sys.exit("no X session: run inside Xvfb + openbox + dbus-run-session")
    env = dict(os.environ, LIREVO_BENCH_IN_XSESSION="1")
    argv = [xsession, "--", sys.executable, os.path.abspath(script_path)] + sys.argv[1:]
    os.execve(xsession, argv, env)


# ---- an isolated home per run ----

class IsolatedHome:
    """A fresh temporary HOME with its own XDG folders, removed on exit."""

    def __enter__(self):
        self.root = tempfile.mkdtemp(prefix="lirevo-bench.")
        self.env = dict(os.environ)
        for var, sub in (("HOME", ""), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                         ("XDG_CACHE_HOME", "cache")):
            path = os.path.join(self.root, sub) if sub else self.root
            os.makedirs(path, exist_ok=True)
            self.env[var] = path
        return self

    def log_path(self):
        return os.path.join(self.root, "config", "lirevo", "lirevo_debug.log")

    def __exit__(self, *exc):
        shutil.rmtree(self.root, ignore_errors=True)
        return False


# ---- X11 ----

class _XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class_", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


_IS_VIEWABLE = 2
_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class XClient:
    """A connection to $DISPLAY that answers whether a window with a given title is viewable
    (mapped, and every ancestor mapped: on screen)."""

    def __init__(self):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XQueryTree.argtypes = [
            ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
            ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
            ctypes.POINTER(ctypes.c_uint)]
        self.x.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                      ctypes.POINTER(ctypes.c_char_p)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                ctypes.POINTER(_XWindowAttributes)]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # Windows come and go between two requests: ignore the errors that follows.
        self._handler = _ERROR_HANDLER(lambda display, event: 0)
        self.x.XSetErrorHandler(self._handler)
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display " + os.environ.get("DISPLAY", ""))
        self.root = self.x.XDefaultRootWindow(self.display)

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def _children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(children), ctypes.byref(count)):
            return []
        result = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return result

    def _name(self, window):
        name = ctypes.c_char_p()
        if not self.x.XFetchName(self.display, window, ctypes.byref(name)) or not name.value:
            return None
        value = name.value
        self.x.XFree(name)
        return value.decode("latin-1")

    def viewable(self, window):
        attributes = _XWindowAttributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return False
        return attributes.map_state == _IS_VIEWABLE

    def windows_titled(self, title, depth=3):
        """Every window down to `depth` levels below the root whose WM_NAME is `title`."""
        found, level = [], [self.root]
        for _ in range(depth):
            following = []
            for window in level:
                for child in self._children(window):
                    if self._name(child) == title:
                        found.append(child)
                    following.append(child)
            level = following
        return found


def wait_visible(client, process, title=TITLE, timeout=30.0, period=0.001):
    """Polls until a window titled `title` is viewable; returns (perf_counter time, window).
    Windows with the title that are not yet viewable are watched with one request per poll; the
    tree is walked again every 10 polls for new ones. Raises when the process ends first."""
    deadline = time.perf_counter() + timeout
    candidates, polls = [], 0
    while True:
        if polls % 10 == 0:
            candidates = client.windows_titled(title)
        polls += 1
        for window in candidates:
            if client.viewable(window):
                return time.perf_counter(), window
        if process.poll() is not None:
            raise RuntimeError(f"the program exited with {process.returncode} before showing "
                               f"a window titled {title!r}")
        if time.perf_counter() > deadline:
            raise RuntimeError(f"no visible window titled {title!r} after {timeout} s")
        time.sleep(period)


# ---- processes ----

def _stat(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    rest = text[text.rindex(")") + 2:].split()
    return rest[0], int(rest[1])  # state, parent


def descendants(pid):
    """The pids of every process below `pid`, found through the parents in /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = _stat(entry)
            if stat:
                parents[int(entry)] = stat[1]
    result, frontier = [], [pid]
    while frontier:
        current = frontier.pop()
        for child, parent in parents.items():
            if parent == current:
                result.append(child)
                frontier.append(child)
    return result


def process_name(pid):
    """The executable's base name (comm is cut to 15 characters: WebKitNetworkPr)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0")[0].decode(errors="replace")
        if argv0:
            return os.path.basename(argv0)
    except OSError:
        pass
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return "?"


def _gone(pid):
    stat = _stat(pid)
    return stat is None or stat[0] in ("Z", "X")


def start(argv, env, log_dir):
    """Starts `argv` in a process group of its own, output to files in `log_dir`."""
    out = open(os.path.join(log_dir, "stdout.log"), "wb")
    err = open(os.path.join(log_dir, "stderr.log"), "wb")
    try:
        return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
    finally:
        out.close()
        err.close()


def stop(process, timeout=5.0):
    """Ends the program and everything it started: SIGTERM to its group and to every
    descendant (a child may have left the group), SIGKILL after `timeout`; waits until all
    are gone."""
    family = [process.pid] + descendants(process.pid)
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except OSError:
            pass
        for pid in family:
            if not _gone(pid):
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            process.poll()
            if all(_gone(pid) for pid in family):
                process.wait()
                return
            time.sleep(0.01)
    process.wait()


# ---- the floor's page ----

# Stands in for the ambient engine on the floor's page: the canvas is never mounted, so the
# page is the toolbar's page, of the same size, without animation.
_NO_AMBIENT = ('<script>window.LirevoTheme && (window.LirevoTheme.mountAmbient = '
               'function () {});</script>')


def floor_page(directory):
    """Writes a copy of webui/index.html into `directory` that loads every file from webui/
    (a <base> element) but leaves out the ambient animation; returns its path."""
    webui = os.path.join(REPO_DIR, "webui")
    with open(os.path.join(webui, "index.html"), encoding="utf-8") as f:
        text = f.read()
    base = "file://" + webui + "/"
    text = text.replace("<head>", f'<head>\n  <base href="{base}">', 1)
    text = text.replace('  <script src="js/ambient.js"></script>\n', "")
    marker = '<script src="js/toolbar.js"></script>'
    if marker not in text:
        raise RuntimeError("webui/index.html no longer loads js/toolbar.js")
    text = text.replace(marker, _NO_AMBIENT + "\n  " + marker, 1)
    path = os.path.join(directory, "floor_index.html")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path
