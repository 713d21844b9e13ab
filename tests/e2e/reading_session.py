"""A reading set-up on a real X server, shared by the reading e2e test and the reading benchmark.

Inside scripts/xsession: the loopback voice service (over wss://, its services file), gedit with
a document of numbered lines, and the real program with SDL's disk audio driver and the timing
trace (LIREVO_TRACE_FILE, base/trace.hpp). Everything is looked at from the outside: X windows
through xdotool and xprop, the trace, the settings file, the disk driver's file, the clipboard.
"""

import ast
import json
import os
import re
import signal
import struct
import subprocess
import time
import wave

import e2e_support
import toolbar_e2e as tb

Failure = e2e_support.Failure
check = e2e_support.check
missing_prerequisite = e2e_support.missing_prerequisite
report_failure = e2e_support.report_failure
run = e2e_support.run
wait_for = e2e_support.wait_for

# The device format of the music stream (src/platform/sdl_audio/audio_device.hpp).
DEVICE_RATE = 24000
DEVICE_CHANNELS = 2
FRAME_BYTES = 2 * DEVICE_CHANNELS
LOUD = 1000  # a sample above this is speech (tests/support/disk_audio.hpp)

# The middle of the Play button, from the toolbar window's top-left corner
# (webui/css/toolbar.css): the 1 px border, the 13 px grip and its 6 px gap, then the first
# button (56 px wide at least, 6 px padding, its icon above its caption).
PLAY_FROM_LEFT = 1 + 13 + 6 + 30
PLAY_FROM_TOP = 31

START_TIMEOUT = 30  # program start to a painted toolbar


class Trace:
    """The program's timing trace: (nanoseconds, event, detail) per line."""

    def __init__(self, path):
        self.path = path

    def events(self, since=0):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as f:
                lines = f.read().splitlines()
        except FileNotFoundError:
            return []
        out = []
        for line in lines:
            parts = line.split(" ", 2)
            if len(parts) >= 2 and parts[0].isdigit() and int(parts[0]) >= since:
                out.append((int(parts[0]), parts[1], parts[2] if len(parts) > 2 else ""))
        return out

    def statuses(self, since=0):
        return [(e, d) for _, e, d in self.events(since) if e in ("status", "status_error")]

    def wait_event(self, what, event, since, timeout, detail=None):
        def probe():
            for t, e, d in self.events(since):
                if e == event and (detail is None or d == detail):
                    return t
            return None
        return wait_for(what, timeout, probe, interval=0.02)


def now_ns():
    """The monotonic clock the trace uses (CLOCK_MONOTONIC)."""
    return time.monotonic_ns()


def loud_span(samples, rate, channels):
    """Seconds from the first loud frame to the last, of interleaved 16-bit samples."""
    first = last = None
    frames = len(samples) // channels
    for i in range(frames):
        level = max(abs(samples[i * channels + c]) for c in range(channels))
        if level > LOUD:
            if first is None:
                first = i
            last = i
    return 0.0 if first is None else (last - first + 1) / rate


def reference_seconds(text, workdir, speed=175):
    """The loud length of what the loopback service makes of the text at the neutral rate
    (espeak-ng at 175 words a minute, tests/support/fake_voice_service.cpp)."""
    txt = os.path.join(workdir, "reference.txt")
    wav = os.path.join(workdir, "reference.wav")
    with open(txt, "w", encoding="utf-8") as f:
        f.write(text)
    run("espeak-ng", "-v", "en", "-s", str(speed), "-w", wav, "-f", txt)
    with wave.open(wav) as w:
        check(w.getsampwidth() == 2, "espeak-ng wrote no 16-bit audio")
        data = w.readframes(w.getnframes())
        return loud_span(struct.unpack(f"<{len(data) // 2}h", data), w.getframerate(),
                         w.getnchannels())


class ReadingSession:
    """The voice service, gedit and the program, in folders under `base`. `services`: further
    sections of the program's services file (translation refuses at once unless given)."""

    def __init__(self, binary, fake_voice, base, lines, services=None):
        self.fake_voice = fake_voice
        self.services = services or {}  # further sections of the services file
        self.base = base
        self.binary = binary
        self.lines = lines
        self.procs = []
        self.home = os.path.join(base, "home")
        self.config = os.path.join(self.home, "config", "lirevo")
        self.settings_path = os.path.join(self.config, "lirevo_settings.json")
        self.log_path = os.path.join(self.config, "lirevo_debug.log")
        self.audio_path = os.path.join(base, "device-output.raw")
        self.trace = Trace(os.path.join(base, "trace.txt"))
        self.editor = None
        self.toolbar = None
        self.program = None
        os.makedirs(self.home)

    def start(self):
        """Starts the three; `close` ends whatever was started, also after a failure here."""
        base = self.base
        lines = self.lines
        binary = self.binary
        # The loopback voice service and its services file; translation refuses at once.
        services = os.path.join(base, "services.json")
        voice_out = os.path.join(base, "voice-service.txt")
        self.voice = self.spawn([self.fake_voice, "--tls", "--services-file", services,
                                 "--time-limit", "900"], stdout=open(voice_out, "w"))
        # It prints its port once the services file is written and it listens.
        wait_for("the voice service", 15,
                 lambda: "PORT " in open(voice_out, encoding="utf-8", errors="replace").read())
        with open(services) as f:
            doc = json.load(f)
        doc["translation"] = {"url": "http://127.0.0.1:1", "client": "gtx"}
        doc.update(self.services)
        with open(services, "w") as f:
            json.dump(doc, f)

        # gedit, with a settings store of its own in memory.
        self.document = os.path.join(base, "document.txt")
        with open(self.document, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")
        editor_env = self.env(GSETTINGS_BACKEND="memory")
        self.gedit = self.spawn(["gedit", "--standalone", "--new-window", self.document],
                                env=editor_env,
                                stdout=open(os.path.join(base, "gedit-output.txt"), "w"))

        env = self.env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.audio_path,
                       LIREVO_SERVICES_FILE=services, LIREVO_TRACE_FILE=self.trace.path)
        self.output = open(os.path.join(base, "program-output.txt"), "w")
        self.program = self.spawn([binary], env=env, stdout=self.output)

        self.editor = wait_for("the gedit window", START_TIMEOUT, self.find_editor, 0.1)
        # Wide enough that no line of the document wraps.
        run("xdotool", "windowsize", "--sync", str(self.editor), "1500", "560")
        run("xdotool", "windowmove", "--sync", str(self.editor), "20", "300")
        self.toolbar = wait_for("the toolbar window", START_TIMEOUT, self.find_toolbar, 0.1)
        # Shown once its page has measured itself.
        wait_for("the toolbar to be sized by its page", START_TIMEOUT,
                 lambda: any("Toolbar resized to" in l for l in tb.read_log(self.log_path)))
        run("xdotool", "windowmove", "--sync", str(self.toolbar), "200", "40")

    def env(self, **extra):
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"),
                   XDG_CACHE_HOME=os.path.join(self.home, "cache"))
        env.pop("LOCALAPPDATA", None)
        env.update(extra)
        return env

    def spawn(self, cmd, env=None, stdout=subprocess.DEVNULL):
        proc = subprocess.Popen(cmd, env=env or self.env(), cwd=self.base,
                                stdin=subprocess.DEVNULL, stdout=stdout,
                                stderr=subprocess.STDOUT, start_new_session=True)
        self.procs.append(proc)
        return proc

    def owned_window(self, name, proc):
        out = run("xdotool", "search", "--onlyvisible", "--name", name, check_rc=False)
        for win in out.split():
            pid = tb.prop(win, "_NET_WM_PID")
            try:
                if pid and os.getpgid(int(pid)) == proc.pid:
                    return int(win)
            except (ValueError, ProcessLookupError):
                pass
        return None

    def find_editor(self):
        check(self.gedit.poll() is None, "gedit ended")
        return self.owned_window("document.txt", self.gedit)

    def find_toolbar(self):
        check(self.program.poll() is None,
              f"the program ended ({self.program.returncode}) before its toolbar appeared")
        return self.owned_window(f"^{tb.TITLE}$", self.program)

    # ---- the editor ----

    def activate_editor(self):
        run("xdotool", "windowactivate", "--sync", str(self.editor))
        wait_for("gedit to be the active window", 5, lambda: tb.active_window() == self.editor)

    def select_lines(self, first, count=1):
        """Marks lines first .. first + count - 1 (0-based) of the document in gedit; a single
        line without its line break, several lines with the break after each."""
        self.activate_editor()
        # The play/stop key is not taken from gedit, and GTK's panes move the keyboard focus
        # to their handle on F8: a click into the text gives it back to the text.
        g = tb.geometry(self.editor)
        run("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
            str(g["y"] + g["height"] - 60), "click", "1")
        keys = ["ctrl+Home"] + ["Down"] * first + ["Home"]
        keys += ["shift+End"] if count == 1 else ["shift+Down"] * count
        run("xdotool", "key", "--delay", "5", *keys)
        lines = self.lines[first:first + count]
        expected = lines[0] if count == 1 else "".join(l + "\n" for l in lines)
        if first + count >= len(self.lines):
            expected = expected.rstrip("\n")  # gedit keeps no line after the last break
        # gedit offers its selection as PRIMARY once it has handled the keys.
        try:
            wait_for("gedit to mark the lines", 5,
                     lambda: self.selection("PRIMARY") == expected, interval=0.05)
        except Failure as e:
            raise Failure(f"{e}: PRIMARY holds {self.selection('PRIMARY')!r}, "
                          f"expected {expected!r}")
        return expected

    # ---- what the program did ----

    def press_play_stop(self, hold=None):
        """F8 as a tap (xdotool's own few milliseconds) or held for `hold` seconds. Returns the
        monotonic time just before the press was sent."""
        started = now_ns()
        if hold is None:
            run("xdotool", "key", "F8")
        else:
            run("xdotool", "keydown", "F8", "sleep", str(hold), "keyup", "F8")
        return started

    def click_play(self):
        g = tb.geometry(self.toolbar)
        run("xdotool", "mousemove", "--sync", str(g["x"] + PLAY_FROM_LEFT),
            str(g["y"] + PLAY_FROM_TOP))
        started = now_ns()
        run("xdotool", "click", "1")
        return started

    def wait_finished(self, since, timeout):
        return self.trace.wait_event("the read to finish", "status", since, timeout,
                                     detail="Finished reading ({hotkey})")

    def audio_mark(self):
        try:
            return os.path.getsize(self.audio_path) // FRAME_BYTES * FRAME_BYTES
        except FileNotFoundError:
            return 0

    def audio_seconds(self, mark):
        """The loud length of what the device played since `mark` (a byte offset)."""
        with open(self.audio_path, "rb") as f:
            f.seek(mark)
            data = f.read()
        data = data[:len(data) // FRAME_BYTES * FRAME_BYTES]
        return loud_span(struct.unpack(f"<{len(data) // 2}h", data), DEVICE_RATE,
                         DEVICE_CHANNELS)

    def settings(self):
        with open(self.settings_path, encoding="utf-8") as f:
            return json.load(f)

    def clipboard(self):
        """The clipboard's text as another X client reads it, or None when there is none."""
        return self.selection("CLIPBOARD")

    def selection(self, name):
        """The text of an X selection (CLIPBOARD, PRIMARY), or None when there is none."""
        probe = ("import sys, tkinter\nr = tkinter.Tk()\nr.withdraw()\n"
                 "try:\n    print(repr(r.selection_get(selection=sys.argv[1])))\n"
                 "except tkinter.TclError:\n    print('None')\n")
        out = subprocess.run(["python3", "-c", probe, name], capture_output=True, text=True,
                             timeout=10)
        return ast.literal_eval(out.stdout.strip() or "None")  # a str's repr, or None

    def diagnostics(self):
        lines = [f"  session folder: {self.base}"]
        if self.program:
            state = "running" if self.program.poll() is None else f"ended ({self.program.returncode})"
            lines.append(f"  program: {state}")
        lines.append(f"  log {self.log_path}:")
        lines += ["    " + l for l in tb.read_log(self.log_path)[-30:]] or ["    (empty)"]
        lines.append(f"  trace (last 40 events):")
        lines += [f"    {t} {e} {d}" for t, e, d in self.trace.events()[-40:]]
        return "\n".join(lines)

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                try:
                    os.killpg(proc.pid, signal.SIGTERM)
                    proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    os.killpg(proc.pid, signal.SIGKILL)
                    proc.wait()
                except ProcessLookupError:
                    pass
