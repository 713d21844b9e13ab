"""What the end-to-end tests share: failures and checks, commands, waiting, the report of a
failed case, the case folders, the loopback services run as processes, and walks over the
AT-SPI tree."""

import os
import re
import shutil
import subprocess
import threading
import time
import traceback


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(*cmd, check_rc=True):
    proc = subprocess.run(cmd, capture_output=True, text=True, timeout=30)
    if check_rc and proc.returncode != 0:
        raise Failure(f"{' '.join(cmd)} failed ({proc.returncode}): {proc.stderr.strip()}")
    return proc.stdout


def wait_for(what, timeout, probe, interval=0.05):
    """Calls probe until it returns something true and returns that; fails after timeout s."""
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def x_display_usable():
    """Whether DISPLAY names an X server that answers."""
    return bool(os.environ.get("DISPLAY")) and \
        subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0


def missing_prerequisite(tools):
    """Why a test of real applications cannot run here (no X display, or one of TOOLS is not
    installed), or None."""
    if not os.environ.get("DISPLAY"):
        return "no X display: run this inside scripts/xsession"
    for tool in tools:
        if not shutil.which(tool):
            return f"missing: {tool}"
    return None


def case_home(base, name):
    """A new folder under base named after the case."""
    home = os.path.join(base, re.sub(r"[^a-z0-9]+", "-", name.lower()).strip("-"))
    os.makedirs(home)
    return home


def report_failure(name, error, diagnostics=None):
    """Prints "FAIL name: ..." for the error being handled: a Failure's message, else the
    traceback; then the diagnostics when given. Call it inside the except block."""
    detail = str(error) if isinstance(error, Failure) else traceback.format_exc()
    print(f"FAIL {name}: {detail}")
    if diagnostics is not None:
        print(diagnostics)


class LoopbackService:
    """A loopback service program (tests/support/fake_*_service_main.cpp) as a process: its
    address from the "PORT <n>" line it prints first, and the count of requests from the
    "REQUESTS <k>" lines after it."""

    def __init__(self, what, command, path=""):
        self.proc = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True)
        first = self.proc.stdout.readline()
        m = re.match(r"^PORT (\d+)$", first.strip())
        check(m, f"the {what} printed {first!r} instead of its port")
        self.url = f"http://127.0.0.1:{m.group(1)}{path}"
        self.requests = 0
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            m = re.match(r"^REQUESTS (\d+)$", line.strip())
            if m:
                self.requests = int(m.group(1))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(timeout=5)


# ---- the AT-SPI tree (python3-gi, gir1.2-atspi-2.0; imported on first use) ----

def atspi():
    import gi
    gi.require_version("Atspi", "2.0")
    from gi.repository import Atspi
    return Atspi


def walk(node, depth=0):
    """The node and its descendants in tree order, at most 60 levels deep; a node that goes
    away while it is walked is left out."""
    if node is None or depth > 60:
        return
    yield node
    for i in range(node.get_child_count()):
        try:
            child = node.get_child_at_index(i)
        except Exception:  # a node that went away while walking
            continue
        yield from walk(child, depth + 1)


def applications(owns):
    """The desktop's accessible applications whose process `owns(pid)` accepts."""
    desktop = atspi().get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and owns(app.get_process_id()):
                yield app
        except Exception:
            continue


# ---- hotkeys: an X client that reports the keys it gets ----

class KeyListener:
    """The key listener client (tests/integration/x_key_listener.cpp) as a process: its window
    from the "window <id>" line, and every line it wrote ("press F8", "grabbed"). With `grab`
    (a key symbol name) it first takes that key from every other client."""

    def __init__(self, binary, grab=None):
        cmd = [binary] + (["--grab", grab] if grab else [])
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, start_new_session=True)
        self.lines = []
        self._lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        found = wait_for("the key listener's window", 10,
                         lambda: [l for l in self.copy() if l.startswith("window ")])
        self.window = int(found[0].split()[1])

    def _read(self):
        for line in self.proc.stdout:
            with self._lock:
                self.lines.append(line.strip())

    def copy(self):
        with self._lock:
            return list(self.lines)

    def count(self, line):
        return self.copy().count(line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=5)


# ---- what a screen reader hears: the program's announcements, over AT-SPI and from Orca ----

class Announcements:
    """Listens on AT-SPI for what the processes `owns(pid)` accepts have screen readers say: a
    notification or alert object of theirs that becomes showing, with the text it was given
    just before (its accessible-name change carries it). AT-SPI events arrive only while the
    GLib main loop runs: `pump` and `wait_heard` run it."""

    def __init__(self, owns):
        Atspi = atspi()
        self._owns = owns
        self._names = {}  # (pid, object path) -> the name it was given last
        self.heard = []  # (role name, text), in order
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in ("object:property-change:accessible-name", "object:state-changed:showing"):
            self._listener.register(kind)

    def _on_event(self, event):
        try:
            source = event.source
            pid = source.get_process_id()
            if not self._owns(pid):
                return
            key = (pid, source.path)
            if event.type.startswith("object:property-change:accessible-name"):
                self._names[key] = event.any_data if isinstance(event.any_data, str) else ""
                return
            role = source.get_role_name()
            if event.detail1 and role in ("notification", "alert"):
                self.heard.append((role, self._names.get(key, source.get_name())))
        except Exception:  # a source that went away meanwhile
            return

    def pump(self, seconds=0.05):
        from gi.repository import GLib
        loop = GLib.MainLoop()
        GLib.timeout_add(max(1, int(seconds * 1000)), loop.quit)
        loop.run()

    def wait_heard(self, what, timeout, probe):
        """Pumps until probe(heard) gives something true, and returns it."""
        return wait_for(what, timeout, lambda: self.pump() or probe(self.heard), interval=0)

    def texts(self):
        return [text for _, text in self.heard]

    def close(self):
        for kind in ("object:property-change:accessible-name", "object:state-changed:showing"):
            self._listener.deregister(kind)


class OrcaSpeech:
    """Orca, the installed screen reader, run on this session's accessibility bus with its
    speech off: its debug log still names every utterance ("SPEECH OUTPUT: '...'"), which is
    what it would say. Started through its own module rather than /usr/bin/orca, which refuses
    to start while any other Orca of this user runs anywhere on the machine (another session's).
    `available()` says why it cannot run here, or None."""

    LAUNCHER = ("import sys\n"
                "from orca import debug\n"
                "debug.debugLevel = debug.LEVEL_ALL\n"
                "debug.eventDebugLevel = debug.LEVEL_OFF\n"
                "debug.debugFile = open(sys.argv[1], 'w', buffering=1)\n"
                "from orca import orca\n"
                "manager = orca.getSettingsManager()\n"
                "manager.activate(sys.argv[2], {'enableSpeech': False})\n"
                "sys.path.insert(0, manager.getPrefsDir())\n"
                "sys.exit(orca.main())\n")

    @staticmethod
    def available():
        probe = subprocess.run(["/usr/bin/python3", "-c", "import orca.orca"], capture_output=True)
        return None if probe.returncode == 0 else "Orca is not installed (Debian orca)"

    def __init__(self, folder):
        self.log_path = os.path.join(folder, "orca-debug.log")
        env = dict(os.environ, HOME=folder)
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", "-c", self.LAUNCHER, self.log_path, os.path.join(folder, "prefs")],
            env=env, stdin=subprocess.DEVNULL, stdout=open(os.path.join(folder, "orca.out"), "w"),
            stderr=subprocess.STDOUT, start_new_session=True)
        wait_for("Orca to start", 30, lambda: "Startup complete" in self._log() or
                 self.proc.poll() is not None, 0.2)
        check(self.proc.poll() is None, f"Orca ended at start; see {self.log_path}")

    def _log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def spoken(self):
        """Every utterance so far, in order."""
        return re.findall(r"SPEECH OUTPUT: '(.*?)'", self._log())

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
