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
