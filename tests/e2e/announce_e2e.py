#!/usr/bin/env python3
"""What a screen reader hears from the real program, and the text tools that start from the
text marked in gedit, on a real X server.

An AT-SPI listener (python3-gi, gir1.2-atspi-2.0) takes what the program has screen readers
say: a notification or an alert object of its windows that becomes showing, with its text.
WebKitGTK raises no event for a page's live regions, so without these objects a listener hears
nothing. It must hear each of these once, as the toolbar or the dialog shows it:
"Fetching text..." and the error "No text marked" (the play/stop key with nothing marked),
"Reading: ..." , "Paused", "Resumed" and "Finished reading (F8)" (a read from gedit, paused and
resumed with the toolbar's Pause button), the translation and the summary of texts marked in
gedit, which the Translate and Summarize dialogs open with in their text field, and the
dictionary's "Word not found: ...". When the installed Orca can run, it runs first and must
say the "No text marked" alert itself (with its speech off: its debug log names what it says).

    scripts/xsession -- /usr/bin/python3 tests/e2e/announce_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service \\
        build/default/tests/lirevo_fake_translation_service
"""

import http.server
import os
import re
import shutil
import sys
import tempfile
import threading
import time

import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Announcements, Failure, LoopbackService, OrcaSpeech, applications, atspi,  # noqa: E402
                         check, missing_prerequisite, report_failure, run, wait_for, walk)
from reading_session import ReadingSession  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)  # the action calls of Atspi 2.46

LINES = [
    "The river rose through the night and the town woke to water in the streets.",
    "Volunteers carried sandbags to the old bridge before the first light of dawn.",
    "By noon the river had crested two metres above its usual level near the mill.",
    "The mayor thanked the volunteers and promised new flood walls along the bank.",
    "Schools stayed closed for three days while the streets were cleaned of mud.",
    "good morning to the harbour",
]
NOT_A_WORD = "zzqx"
HEARD_TIMEOUT = 20


class NoDictionary(http.server.BaseHTTPRequestHandler):
    """Both dictionaries and the completions: no such word."""

    def do_GET(self):  # noqa: N802 (the handler's own name)
        body = b'{"title": "Not found"}'
        self.send_response(404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def node_named(app, name, roles):
    for node in walk(app):
        try:
            if node.get_name() == name and node.get_role() in roles:
                return node
        except Exception:
            continue
    return None


def click(node):
    """A real click at the middle of the node, as a user's (it activates the window)."""
    Atspi = atspi()
    r = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
    run("xdotool", "mousemove", "--sync", str(r.x + r.width // 2), str(r.y + r.height // 2))
    run("xdotool", "click", "1")


def press(node):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) in ("press", "click", "activate", "toggle"):
            node.do_action(i)
            return
    raise Failure(f"{node.get_name()} offers no press action")


def frame_titled(app, suffix):
    for i in range(app.get_child_count()):
        try:
            frame = app.get_child_at_index(i)
            if frame is not None and (frame.get_name() or "").endswith(suffix):
                return frame
        except Exception:
            continue
    return None


def text_fields(frame):
    """The texts of the frame's editable fields, in tree order."""
    Atspi = atspi()
    texts = []
    for node in walk(frame):
        try:
            if node.get_role() not in (Atspi.Role.ENTRY, Atspi.Role.TEXT):
                continue
            if not node.get_state_set().contains(Atspi.StateType.EDITABLE):
                continue
            texts.append(Atspi.Text.get_text(node, 0, -1))
        except Exception:
            continue
    return texts


def folded(text):
    return re.sub(r"\s+", " ", text or "").strip()


def button(app, name):
    Atspi = atspi()
    return wait_for(f"the toolbar's {name} button", 10,
                    lambda: node_named(app, name, (Atspi.Role.PUSH_BUTTON,
                                                   Atspi.Role.TOGGLE_BUTTON)), 0.2)


def open_tool(app, name, title_suffix, marked, listener):
    """Clicks the toolbar button; the dialog must open with the marked text in its field."""
    click(button(app, name))
    frame = listener.wait_heard(f"the {title_suffix} window", 30,
                                lambda _: frame_titled(app, title_suffix))
    fields = listener.wait_heard(
        f"the {title_suffix} dialog's field to hold the text marked in gedit", 15,
        lambda _: (lambda t: t if any(folded(x) == folded(marked) for x in t) else None)(
            text_fields(frame)))
    return frame, fields


def heard_once(listener, role, text):
    count = listener.heard.count((role, text))
    check(count == 1, f"heard {role} {text!r} {count} times; everything heard: {listener.heard}")


def wait_said(listener, role, text, timeout=HEARD_TIMEOUT):
    try:
        listener.wait_heard(f"the {role} {text!r}", timeout,
                            lambda heard: (role, text) in heard)
    except Failure as e:
        raise Failure(f"{e}; heard so far: {listener.heard}")


def session_geometry(session):
    from toolbar_e2e import geometry
    return geometry(session.editor)


def case_statuses(session, app, listener, orca):
    """The play/stop key with nothing marked, then a read paused and resumed."""
    session.activate_editor()
    g = session_geometry(session)
    run("xdotool", "mousemove", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] - 60),
        "click", "1")
    run("xdotool", "key", "ctrl+End")
    session.press_play_stop()
    wait_said(listener, "notification", "Fetching text...")
    wait_said(listener, "alert", "No text marked")
    if orca is not None:
        try:
            wait_for("Orca to say the alert", HEARD_TIMEOUT,
                     lambda: any("No text marked" in s for s in orca.spoken()), 0.2)
        except Failure:
            raise Failure(f"Orca said only {orca.spoken()} (log {orca.log_path})")
        print("ok   Orca says the alert: " +
              next(s for s in orca.spoken() if "No text marked" in s))
        orca.stop()

    marked = session.select_lines(0, 4)
    session.press_play_stop()
    reading = listener.wait_heard("the read's status", HEARD_TIMEOUT, lambda heard: next(
        (t for r, t in heard if r == "notification" and t.startswith("Reading: ")), None))
    check(reading.startswith("Reading: " + folded(marked)[:40]), f"heard {reading!r}")
    pause = button(app, "Pause")
    press(pause)
    wait_said(listener, "notification", "Paused")
    time.sleep(0.5)
    press(pause)
    wait_said(listener, "notification", "Resumed")
    wait_said(listener, "notification", "Finished reading (F8)", timeout=90)
    for role, text in [("alert", "No text marked"), ("notification", reading),
                       ("notification", "Paused"), ("notification", "Resumed"),
                       ("notification", "Finished reading (F8)")]:
        heard_once(listener, role, text)
    print("ok   the statuses of a read are heard once each")


def case_tools(session, app, listener):
    """Translate and Summarize open with the text marked in gedit; their results are heard;
    the dictionary's word not found is heard."""
    marked = session.select_lines(5)
    open_tool(app, "Translate", "Translate", marked, listener)
    run("xdotool", "key", "ctrl+Return")
    translation = "Translation: en:" + marked
    wait_said(listener, "notification", translation)
    print("ok   Translate opens with the text marked in gedit; its translation is heard")

    marked = session.select_lines(0, 2)
    open_tool(app, "Summarize", "Summary", marked, listener)
    run("xdotool", "key", "ctrl+Return")
    summary = listener.wait_heard("the summary", HEARD_TIMEOUT, lambda heard: next(
        (t for r, t in heard if r == "notification" and t.startswith("Summary: ")), None))
    check(folded(summary[len("Summary: "):]) in folded(marked), f"heard {summary!r}")
    print("ok   Summarize opens with the text marked in gedit; its summary is heard")

    click(button(app, "Dictionary"))
    listener.wait_heard("the dictionary window", 30, lambda _: frame_titled(app, "Dictionary"))
    time.sleep(1.0)  # its search field takes the focus once the page is built
    run("xdotool", "type", "--delay", "20", NOT_A_WORD)
    run("xdotool", "key", "Return")
    wait_said(listener, "alert", f"Word not found: {NOT_A_WORD}")
    for role, text in [("notification", translation), ("notification", summary),
                       ("alert", f"Word not found: {NOT_A_WORD}")]:
        heard_once(listener, role, text)
    print("ok   the dictionary's word not found is heard")


def main(argv):
    if len(argv) != 4:
        print(f"usage: {argv[0]} LIREVO FAKE_VOICE_SERVICE FAKE_TRANSLATION_SERVICE",
              file=sys.stderr)
        return 2
    why = missing_prerequisite(["gedit", "xdotool", "espeak-ng"])
    if why:
        print(f"SKIP {why}")
        return 0
    binary, fake_voice, fake_translation = (os.path.abspath(a) for a in argv[1:])
    base = tempfile.mkdtemp(prefix="lirevo-e2e-announce.")
    dictionary = http.server.ThreadingHTTPServer(("127.0.0.1", 0), NoDictionary)
    threading.Thread(target=dictionary.serve_forever, daemon=True).start()
    stub = f"http://127.0.0.1:{dictionary.server_address[1]}"
    translation = LoopbackService("translation service", [fake_translation, "--time-limit", "600"])
    session = ReadingSession(binary, fake_voice, base, LINES, services={
        "translation": {"url": translation.url, "client": "gtx"},
        "dictionary": {"completions_url": stub, "free_dictionary_url": stub, "wiktionary_url": stub},
    })
    orca = None
    listener = None
    ok = False
    try:
        why_no_orca = OrcaSpeech.available()
        if why_no_orca is None:
            orca_home = os.path.join(base, "orca")
            os.makedirs(orca_home)
            orca = OrcaSpeech(orca_home)
        else:
            print(f"SKIP what Orca says: {why_no_orca}")
        session.start()
        program = session.program.pid

        def owns(pid):
            try:
                return os.getpgid(int(pid)) == program
            except (ValueError, ProcessLookupError):
                return False
        listener = Announcements(owns)
        app = wait_for("the program in the AT-SPI tree", 20,
                       lambda: next(applications(owns), None), 0.2)
        case_statuses(session, app, listener, orca)
        case_tools(session, app, listener)
        ok = True
        return 0
    except Exception as e:  # a Failure, or the test itself failed
        report_failure("announcements", e, session.diagnostics())
        return 1
    finally:
        if listener:
            listener.close()
        if orca:
            orca.stop()
        session.close()
        translation.stop()
        dictionary.shutdown()
        if ok:
            shutil.rmtree(base, ignore_errors=True)
        else:
            print(f"kept: {base}")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
