#!/usr/bin/env python3
"""End-to-end test of reading from a real editor, on a real X server.

Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/reading_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service

One program run against gedit and the loopback voice service (reading_session.py), sound into
SDL's disk driver. The cases run in order on it: the play/stop key read, the key during a read,
and the toolbar's Play button. What the program did is seen from outside: the trace of its
statuses and steps, the disk driver's file, the clipboard as another X client reads it, and the
settings file. On failure the session folder is kept and its path printed.
"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading_session as rs  # noqa: E402
from reading_session import check, report_failure, wait_for  # noqa: E402

LINES = [
    "The quick brown fox jumps over the lazy dog near the quiet river bank.",
    "Reading aloud helps many people follow a long text without losing their place.",
    "Every word is spoken in turn, and the voice keeps a steady and even pace.",
    "A second key press at any moment ends the reading straight away.",
    "Nothing else in the editor changes while the text is being read.",
    "The selection stays where it was, and the document is never modified.",
    "This passage is long enough that stopping it early is easy to tell apart.",
    "Pressing Play on the toolbar takes the marked text from the editor window.",
]

FETCHING = ("status", "Fetching text...")
READING = ("status", "Reading: {preview}")
FINISHED = ("status", "Finished reading ({hotkey})")
FINDING = ("status", "FINDING...")
FOUND = ("status", "Found")
READY = ("status", "Ready - mark text to read ({hotkey})")

READ_TIMEOUT = 20  # press to the end of a read of one line (about 5 s of speech)


def count(events, name):
    return sum(1 for _, e, _ in events if e == name)


def check_statuses(session, since, expected):
    got = session.trace.statuses(since)
    check(got == expected, f"statuses {got}, expected {expected}")


def check_sound(session, mark, text, workdir):
    """The device played the text, about as long as the service's speech of it lasts."""
    time.sleep(0.3)  # the disk driver writes in real time: the last buffer is in the file
    heard = session.audio_seconds(mark)
    expected = rs.reference_seconds(text, workdir)
    print(f"     speech heard {heard:.2f} s, the service's speech of the text {expected:.2f} s")
    check(0.85 * expected <= heard <= 1.15 * expected + 0.1,
          f"the device played {heard:.2f} s of speech; the service's speech of the text "
          f"lasts {expected:.2f} s")


def check_clipboard_untouched(session, before):
    """gedit offers its selection as PRIMARY: the text is taken from there, with no copy into
    the clipboard, so the clipboard holds after the read what it held before."""
    after = session.clipboard()
    check(after == before, f"the clipboard held {before!r} before the read and {after!r} after")


def check_taken_from_primary(session, since):
    routes = [d for _, e, d in session.trace.events(since) if e == "capture_route"]
    check(routes == ["marked_text"], f"the capture went {routes}, not from PRIMARY alone")


def check_history_top(session, text):
    history = session.settings().get("reading_history")
    check(isinstance(history, list) and history, f"reading_history is {history!r}")
    top = history[0].get("text") if isinstance(history[0], dict) else None
    check(top is not None and " ".join(top.split()) == " ".join(text.split()),
          f"the newest reading_history entry is {top!r}, expected {text!r}")


def case_key_reads(session, workdir):
    """F8 held for 0.4 s with a sentence marked: read once, in full; the statuses of a
    hotkey read; the sentence first in reading_history. The user has copied the same sentence
    into the clipboard before: it is still there after the read."""
    mark = session.audio_mark()
    session.select_lines(0)
    rs.run("xdotool", "key", "ctrl+c")
    wait_for("gedit to copy the sentence", 5, lambda: session.clipboard() == LINES[0])
    since = session.press_play_stop(hold=0.4)
    session.wait_finished(since, READ_TIMEOUT)
    events = session.trace.events(since)
    check(count(events, "hotkey_fired") == 1,
          f"one press and release handled {count(events, 'hotkey_fired')} times")
    check_statuses(session, since, [FETCHING, READING, FINISHED])
    check_sound(session, mark, LINES[0], workdir)
    check_taken_from_primary(session, since)
    check_clipboard_untouched(session, LINES[0])
    check_history_top(session, LINES[0])


def case_key_stops(session, workdir):
    """F8 taps: the first reads the marked passage (six lines), the second, a second after the
    sound began, stops it; the status goes to the finished text, not "Stopped"."""
    passage = "\n".join(LINES[1:7])
    clipboard = session.clipboard()
    mark = session.audio_mark()
    session.select_lines(1, count=6)
    since = session.press_play_stop()
    started = session.trace.wait_event("the sound to start", "music_play", since, READ_TIMEOUT)
    time.sleep(max(0, 1.0 - (rs.now_ns() - started) / 1e9))
    stop_at = session.press_play_stop()
    finished = session.wait_finished(stop_at, 5)
    check((finished - stop_at) / 1e9 < 1.5,
          f"the read ended {(finished - stop_at) / 1e9:.2f} s after the second press")
    events = session.trace.events(since)
    check(count(events, "hotkey_fired") == 2,
          f"two taps handled {count(events, 'hotkey_fired')} times")
    check_statuses(session, since, [FETCHING, READING, FINISHED])
    time.sleep(0.3)
    heard = session.audio_seconds(mark)
    print(f"     speech heard {heard:.2f} s, stopped 1 s after it began")
    check(0.5 <= heard <= 2.5,
          f"{heard:.2f} s of speech for a read stopped 1 s after its sound began")
    check_clipboard_untouched(session, clipboard)
    check_history_top(session, passage)


def case_play_button(session, workdir):
    """With the toolbar focused, its Play button reads the sentence marked in gedit, which it
    brings back to the front to copy from."""
    clipboard = session.clipboard()
    mark = session.audio_mark()
    session.select_lines(7)
    rs.run("xdotool", "windowactivate", "--sync", str(session.toolbar))
    wait_for("the toolbar to be the active window", 5,
             lambda: rs.tb.active_window() == session.toolbar)
    since = session.click_play()
    session.wait_finished(since, READ_TIMEOUT)
    # The reset after "Found" comes while the read goes on: the read's status comes back, the
    # ready status never hides it.
    check_statuses(session, since, [FINDING, READING, FOUND, READING, FINISHED])
    check(rs.tb.active_window() == session.editor,
          "gedit is not the active window after the Play button copied from it")
    check_sound(session, mark, LINES[7], workdir)
    check_taken_from_primary(session, since)
    check_clipboard_untouched(session, clipboard)
    check_history_top(session, LINES[7])


CASES = [
    ("the play/stop key reads the marked sentence", case_key_reads),
    ("the play/stop key during a read stops it", case_key_stops),
    ("Play with the toolbar focused reads from the editor", case_play_button),
]


def main():
    if len(sys.argv) != 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY FAKE_VOICE_SERVICE", file=sys.stderr)
        return 2
    binary, fake_voice = map(os.path.abspath, sys.argv[1:])
    missing = rs.missing_prerequisite(("gedit", "xdotool", "espeak-ng"))
    if missing:
        print(missing, file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix="lirevo-reading-e2e.")
    workdir = os.path.join(base, "work")
    os.makedirs(workdir)
    session = None
    failed = []
    try:
        started = time.monotonic()
        session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"), LINES)
        try:
            session.start()
            # Keyboard and desktop report their changes, so the polling loop waits for them
            # (also on a desktop where no window had been active yet when it started).
            waits = [d for _, e, d in session.trace.events() if e == "poll_wait"]
            check(waits == ["changes"], f"the polling loop waits for {waits}")
            print(f"ok   start-up ({time.monotonic() - started:.1f} s)")
        except Exception as e:
            report_failure("start-up", e, session.diagnostics())
            print(f"session folder kept: {base}")
            return 1
        for name, case in CASES:
            started = time.monotonic()
            try:
                case(session, workdir)
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
            except Exception as e:  # each case is reported; the next still runs
                failed.append(name)
                report_failure(name, e, session.diagnostics())
                # A read still going would spoil the next case.
                time.sleep(0.5)
            finally:
                rs.run("xdotool", "mousemove", "0", "0", check_rc=False)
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
