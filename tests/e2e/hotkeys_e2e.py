#!/usr/bin/env python3
"""End-to-end test of the switch that keeps the hotkeys' keys from the other applications.

Runs inside scripts/xsession:

    scripts/xsession -- python3 tests/e2e/hotkeys_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service \\
        build/default/tests/integration/lirevo_x_key_listener

Three program runs against gedit and the loopback voice service (reading_session.py), each
started with the switch ("exclusive_hotkeys") set in its settings file: on, off, and on while
another client holds F8. A key listener client (an X window that reports every key it gets)
in front shows where F8 went; with gedit in front, F8 reads its marked line in each run. On
failure the session folder is kept and its path printed.
"""

import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support  # noqa: E402
import reading_session as rs  # noqa: E402
from reading_session import check, report_failure, wait_for  # noqa: E402

LINES = [
    "The lighthouse keeper walked down to the quiet harbour at dusk.",
    "Gulls circled over the boats while the tide came slowly in.",
]

FINISHED = "Finished reading ({hotkey})"
NO_TEXT_MARKED = "No text marked"
READ_TIMEOUT = 20
HELD_LINE = "Hotkey f8 cannot be kept from other applications (another program holds the key)"


def hotkey_presses(session, since):
    return sum(1 for _, e, _ in session.trace.events(since) if e == "hotkey_fired")


def wait_idle(session, since):
    """Until the read the press started has ended (read, or nothing marked)."""
    wait_for("the read to end", READ_TIMEOUT,
             lambda: any(d in (FINISHED, NO_TEXT_MARKED) for e, d in session.trace.statuses(since)))


def f8_to_listener(session, listener):
    """F8 and then b with the listener in front: whether the listener got F8. The hotkey fires
    either way, and b always reaches the listener (it is in front and listening)."""
    rs.run("xdotool", "windowactivate", "--sync", str(listener.window))
    wait_for("the key listener to be the active window", 5,
             lambda: rs.tb.active_window() == listener.window)
    f8_before, b_before = listener.count("press F8"), listener.count("press b")
    since = session.press_play_stop()
    session.trace.wait_event("the hotkey", "hotkey_fired", since, 5)
    wait_idle(session, since)
    rs.run("xdotool", "key", "b")
    wait_for("b to reach the key listener", 5, lambda: listener.count("press b") > b_before)
    check(hotkey_presses(session, since) == 1,
          f"one F8 fired the hotkey {hotkey_presses(session, since)} times")
    return listener.count("press F8") > f8_before


def f8_in_gedit(session):
    """F8 with a line marked in gedit: the line is read, once."""
    session.select_lines(0)
    since = session.press_play_stop()
    session.wait_finished(since, READ_TIMEOUT)
    check(hotkey_presses(session, since) == 1,
          f"one F8 fired the hotkey {hotkey_presses(session, since)} times")
    played = [d for _, e, d in session.trace.events(since) if e == "music_play"]
    check(played, "nothing was played")
    history = session.settings().get("reading_history") or [{}]
    check(history[0].get("text") == LINES[0],
          f"the newest reading_history entry is {history[0].get('text')!r}")


def case_on(session, listener):
    check(not f8_to_listener(session, listener), "the key listener got F8 with the switch on")
    f8_in_gedit(session)
    check(not any(HELD_LINE in l for l in rs.tb.read_log(session.log_path)),
          "the log says F8 is held by another program")


def case_off(session, listener):
    check(f8_to_listener(session, listener), "the key listener did not get F8 with the switch off")
    f8_in_gedit(session)


def case_held_elsewhere(session, listener, holder):
    """Another client holds F8: the hotkey is watched as with the switch off (it still reads),
    the key goes to that client, and the log says so once."""
    for _ in range(2):
        held_before = holder.count("press F8")
        check(not f8_to_listener(session, listener), "the key listener got F8 from a grab")
        wait_for("F8 to reach the client that holds it", 5,
                 lambda: holder.count("press F8") > held_before)
    # The read from gedit works as with the switch off.
    f8_in_gedit(session)
    lines = [l for l in rs.tb.read_log(session.log_path) if HELD_LINE in l]
    check(len(lines) == 1, f"the log has {len(lines)} lines {HELD_LINE!r}")


RUNS = [
    ("on", True, False, case_on),
    ("off", False, False, case_off),
    ("on, F8 held by another client", True, True, case_held_elsewhere),
]


def start_session(binary, fake_voice, base, exclusive):
    session = rs.ReadingSession(binary, fake_voice, base, LINES)
    os.makedirs(session.config, mode=0o700)
    with open(session.settings_path, "w", encoding="utf-8") as f:
        json.dump({"exclusive_hotkeys": exclusive}, f)
    session.start()
    return session


def main():
    if len(sys.argv) != 4:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY FAKE_VOICE_SERVICE KEY_LISTENER",
              file=sys.stderr)
        return 2
    binary, fake_voice, key_listener = map(os.path.abspath, sys.argv[1:])
    missing = rs.missing_prerequisite(("gedit", "xdotool"))
    if missing:
        print(missing, file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix="lirevo-hotkeys-e2e.")
    failed = []
    for name, exclusive, held, case in RUNS:
        started = time.monotonic()
        session = listener = holder = None
        try:
            if held:
                holder = e2e_support.KeyListener(key_listener, grab="F8")
                wait_for("the other client's grab", 5, lambda: holder.count("grabbed") == 1)
            session = start_session(binary, fake_voice, e2e_support.case_home(base, name),
                                    exclusive)
            listener = e2e_support.KeyListener(key_listener)
            if held:
                case(session, listener, holder)
            else:
                case(session, listener)
            print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
        except Exception as e:  # each run is reported; the next still runs
            failed.append(name)
            report_failure(name, e, session.diagnostics() if session else None)
        finally:
            for client in (listener, holder):
                if client:
                    client.stop()
            if session:
                session.close()
            rs.run("xdotool", "mousemove", "0", "0", check_rc=False)
    if failed:
        print(f"{len(failed)} of {len(RUNS)} runs failed; folder kept in {base}")
        return 1
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
