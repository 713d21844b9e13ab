#!/usr/bin/env python3
"""End-to-end test of reading from a terminal (xterm), on a real X server.

Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/terminal_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service

The program and the loopback voice service as the reading test runs them (reading_session.py),
and an xterm whose shell has become a running `cat` that writes every key it gets to a file (the
terminal is switched to non-canonical input, so a key arrives at once; an interrupt still ends
the command). A copy shortcut sent into the terminal would kill the command (Ctrl+C) or type
into it (Ctrl+Insert's escape sequence). The cases: a line marked with the mouse is read and the
command survives with nothing typed into it; with nothing marked in the terminal (another
application holds PRIMARY) the status says so, nothing is read, nothing typed.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading_e2e  # noqa: E402
import reading_session as rs  # noqa: E402
from reading_session import check, report_failure, wait_for  # noqa: E402

LINE = "The lighthouse keeper reads the evening news aloud to the sleeping harbour."
TERMINAL_TITLE = "lirevo-terminal-e2e"
FETCHING = ("status", "Fetching text...")
READING = ("status", "Reading: {preview}")
FINISHED = ("status", "Finished reading ({hotkey})")
NOTHING_IN_TERMINAL = ("status_error", "No text marked in the terminal (mark it with the mouse)")
READ_TIMEOUT = 20
# What xterm sends for F8 itself: the play/stop key is observed, not taken from the application
# in front, so the test's own key press reaches the command as well.
F8_SEQUENCE = b"\x1b[19~"


class Terminal:
    """An xterm running `cat` into a file, the line to read printed above it."""

    def __init__(self, session, workdir):
        self.typed = os.path.join(workdir, "typed.bin")
        self.pid_file = os.path.join(workdir, "command.pid")
        script = ('stty -icanon -echo; echo $$ > "$1"; printf "%s\\n" "$2"; '
                  'exec cat > "$3"')
        self.proc = session.spawn(["xterm", "-T", TERMINAL_TITLE, "-geometry", "100x10",
                                   "-e", "sh", "-c", script, "sh", self.pid_file, LINE,
                                   self.typed])
        self.window = wait_for("the xterm window", 30,
                               lambda: session.owned_window(f"^{TERMINAL_TITLE}$", self.proc),
                               0.1)
        rs.run("xdotool", "windowmove", "--sync", str(self.window), "40", "560")
        self.command = int(wait_for("the command to start", 10, self.read_pid, 0.05))

    def read_pid(self):
        try:
            with open(self.pid_file) as f:
                text = f.read().strip()
            return text or None
        except FileNotFoundError:
            return None

    def command_alive(self):
        try:
            os.kill(self.command, 0)
        except ProcessLookupError:
            return False
        with open(f"/proc/{self.command}/comm") as f:
            return f.read().strip() == "cat"

    def typed_bytes(self):
        try:
            with open(self.typed, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def activate(self):
        rs.run("xdotool", "windowactivate", "--sync", str(self.window))
        wait_for("the xterm to be the active window", 5,
                 lambda: rs.tb.active_window() == self.window)

    def mark_first_line(self, session):
        """A triple click on the first line: xterm marks the line and owns PRIMARY."""
        self.activate()
        g = rs.tb.geometry(self.window)
        rs.run("xdotool", "mousemove", "--sync", str(g["x"] + 40), str(g["y"] + 7))
        rs.run("xdotool", "click", "--repeat", "3", "--delay", "80", "1")
        wait_for("xterm to offer the line as PRIMARY", 5,
                 lambda: (session.selection("PRIMARY") or "").strip() == LINE, interval=0.05)

    def check_unharmed(self):
        time.sleep(0.3)
        check(self.proc.poll() is None, "the xterm closed")
        check(self.command_alive(), "the command running in the terminal ended")
        typed = self.typed_bytes().replace(F8_SEQUENCE, b"")
        check(typed == b"", f"keys reached the command in the terminal: {typed!r}")


def case_marked_line_is_read(session, terminal, workdir):
    """A line marked with the mouse in the terminal: F8 reads it; nothing is typed into the
    command, which keeps running; the clipboard is left as it was."""
    before = session.clipboard()
    mark = session.audio_mark()
    terminal.mark_first_line(session)
    since = session.press_play_stop()
    session.wait_finished(since, READ_TIMEOUT)
    reading_e2e.check_statuses(session, since, [FETCHING, READING, FINISHED])
    reading_e2e.check_sound(session, mark, LINE, workdir)
    terminal.check_unharmed()
    after = session.clipboard()
    check(after == before, f"the clipboard held {before!r} before the read, {after!r} after")


def case_nothing_marked_in_terminal(session, terminal, workdir):
    """gedit holds PRIMARY, the terminal is in front: the status says nothing is marked in the
    terminal, nothing is read (not the last text either), nothing is typed."""
    session.select_lines(0)
    terminal.activate()
    mark = session.audio_mark()
    since = session.press_play_stop()
    wait_for("the terminal status", 10,
             lambda: NOTHING_IN_TERMINAL in session.trace.statuses(since))
    time.sleep(1.0)
    reading_e2e.check_statuses(session, since, [FETCHING, NOTHING_IN_TERMINAL])
    heard = session.audio_seconds(mark)
    check(heard == 0, f"{heard:.2f} s of speech with nothing marked in the terminal")
    terminal.check_unharmed()


CASES = [
    ("a line marked in xterm is read, the command survives", case_marked_line_is_read),
    ("nothing marked in xterm: no keys, a status that says so", case_nothing_marked_in_terminal),
]


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY FAKE_VOICE_SERVICE", file=sys.stderr)
        return 2
    binary, fake_voice = map(os.path.abspath, sys.argv[1:])
    missing = rs.missing_prerequisite(("gedit", "xterm", "xdotool", "espeak-ng"))
    if missing:
        print(missing, file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix="lirevo-terminal-e2e.")
    workdir = os.path.join(base, "work")
    os.makedirs(workdir)
    session = None
    failed = []
    try:
        session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"),
                                    reading_e2e.LINES)
        try:
            session.start()
            terminal = Terminal(session, workdir)
            print("ok   start-up")
        except Exception as e:
            report_failure("start-up", e, session.diagnostics())
            print(f"session folder kept: {base}")
            return 1
        for name, case in CASES:
            started = time.monotonic()
            try:
                case(session, terminal, workdir)
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
            except Exception as e:
                failed.append(name)
                report_failure(name, e, session.diagnostics())
                time.sleep(0.5)
    finally:
        if session:
            session.close()
    if failed:
        print(f"{len(failed)} of {len(CASES)} cases failed; folder kept in {base}")
        return 1
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
