#!/usr/bin/env python3
"""End-to-end test of the word marks in editors other than gedit, on a real X server.

Runs inside scripts/xsession (Xvfb, openbox, xcompmgr, the accessibility bus):

    scripts/xsession -- python3 tests/e2e/editor_marks_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service [CASE...]

One program run against the loopback voice service (reading_session.py). Each editor opens a
document of two paragraphs of about 60 words; each paragraph is selected and read with the
play/stop key in turn (two reads in one window). Where the words really are on the screen is
read from a screenshot before the read, by OCR (tesseract's word boxes), not from the editor's
own accessibility answers (those are what is under test). While word k is the one drawn (the
timing trace's "word_active"), a screenshot shows the accent just under word k's box and not
under word k + 2, at three moments of each read; the device plays the paragraph's speech.

Cases: GNOME Text Editor (GTK 4: no Collection interface, window coordinates only); mousepad
without word wrap, where the first paragraph is one line running past the view's right edge:
its words there have no rectangle, and while they are spoken nothing is marked (the last
visible word does not stay marked), until the next line's words come back into the view.
"""

import ctypes
import ctypes.util
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading_session as rs  # noqa: E402
import wordtrack_e2e as wt  # noqa: E402
from reading_session import Failure, check, report_failure, wait_for  # noqa: E402

PARAGRAPHS = [
    "Morning light spreads slowly across the valley while farmers gather their tools outside "
    "the stone barn. Bright yellow kites drift above the hills and children follow them with "
    "wide eyes. A patient teacher explains every single step until the whole class understands "
    "it, and quiet libraries invite readers to stay longer than they planned on rainy "
    "afternoons.",
    "Fresh bread from the corner bakery fills the narrow street with a warm smell. Old sailors "
    "tell stories about distant harbours and storms that lasted for days, while gulls circle "
    "over the crowded market square. Evening arrives gently, lanterns glow along the harbour "
    "wall, and tired fishermen count their silver catch before walking home through empty "
    "lanes.",
]

READ_TIMEOUT = 60
MOMENTS = 3
ACCENT = (0xFF, 0xC9, 0x3C)  # the default accent (src/wordtrack/word_track.hpp)


# ---- where the words are: OCR of the window ----

def ocr_boxes(shot, area, workdir, name):
    """The words tesseract reads in `area` (x, y, width, height) of the screenshot, each as
    (text, (left, top, right, bottom)) in screen pixels, in reading order."""
    x, y, w, h = area
    crop = os.path.join(workdir, f"{name}-ocr.png")
    rs.run("convert", shot.path, "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-resize", "200%",
           crop)
    # One thread: several tests share the machine, and tesseract's threads only fight then.
    out = subprocess.run(["tesseract", crop, "-", "--psm", "4", "tsv"], capture_output=True,
                         text=True, timeout=240, env=dict(os.environ, OMP_THREAD_LIMIT="1"))
    check(out.returncode == 0, f"tesseract failed: {out.stderr.strip()}")
    boxes = []
    for line in out.stdout.splitlines()[1:]:
        cols = line.split("\t")
        if len(cols) < 12 or cols[0] != "5" or not cols[11].strip():
            continue
        left, top, width, height = (int(v) / 2 for v in cols[6:10])
        boxes.append((cols[11].strip(), (x + left, y + top, x + left + width,
                                         y + top + height)))
    return boxes


def key(word):
    return word.strip(".,;:!?()[]\"'").lower()


def word_places(text, boxes):
    """{token index: OCR box} for the words of `text` (split as the program splits it) that
    occur once in it and once among the OCR words."""
    tokens = text.split()
    seen = {}
    for t in tokens:
        seen[key(t)] = seen.get(key(t), 0) + 1
    read = {}
    for word, box in boxes:
        read.setdefault(key(word), []).append(box)
    return {i: read[key(t)][0] for i, t in enumerate(tokens)
            if len(key(t)) >= 4 and seen[key(t)] == 1 and len(read.get(key(t), [])) == 1}


# ---- what the screen shows ----

def accent_pixels(shot, left, top, right, bottom):
    n = 0
    for yy in range(max(0, int(top)), min(shot.height, int(bottom))):
        for xx in range(max(0, int(left)), min(shot.width, int(right))):
            r, g, b = shot.pixel(xx, yy)
            if abs(r - ACCENT[0]) < 48 and abs(g - ACCENT[1]) < 48 and abs(b - ACCENT[2]) < 64:
                n += 1
    return n


def under(box):
    """Where the underline of a word whose glyphs fill `box` goes: from a little above the
    glyphs' bottom (the baseline) to below the descenders."""
    left, top, right, bottom = box
    height = bottom - top
    return left, bottom - 3, right, bottom + max(6, height * 0.6)


def unmaximize(window):
    """Asks the window manager to take the window out of the maximised state (an editor that
    opens maximised cannot be sized), as a pager would: a _NET_WM_STATE message to the root."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                    ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                    ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(Event)]
    display = x11.XOpenDisplay(None)
    check(display, "could not open the X display")
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.send_event = 1
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"_NET_WM_STATE", 0)
    event.xclient.format = 32
    event.xclient.l[0] = 0  # remove
    event.xclient.l[1] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_VERT", 0)
    event.xclient.l[2] = x11.XInternAtom(display, b"_NET_WM_STATE_MAXIMIZED_HORZ", 0)
    event.xclient.l[3] = 1
    substructure = (1 << 19) | (1 << 20)
    x11.XSendEvent(display, x11.XDefaultRootWindow(display), 0, substructure,
                   ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)
    time.sleep(0.5)


class Editor:
    """An editor process of its own with the document, its window, and the words' places."""

    def __init__(self, session, workdir, name, command, title, size, paragraphs, env=None):
        self.session = session
        self.workdir = workdir
        self.name = name
        self.paragraphs = paragraphs
        path = os.path.join(session.base, f"{name}.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(paragraphs))  # no line after the last: Ctrl+End ends it
        self.proc = session.spawn(command + [path],
                                  env=session.env(GSETTINGS_BACKEND="memory", **(env or {})))
        self.window = wait_for(f"the {name} window", rs.START_TIMEOUT,
                               lambda: session.owned_window(title, self.proc), 0.2)
        unmaximize(self.window)
        rs.run("xdotool", "windowsize", "--sync", str(self.window), str(size[0]), str(size[1]))
        rs.run("xdotool", "windowmove", "--sync", str(self.window), "40", "260")
        time.sleep(1.0)  # laid out and painted at the new size
        self.shots = 0

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)

    def shot(self, what):
        self.shots += 1
        return wt.Shot(os.path.join(self.workdir, f"{self.name}-{self.shots:02d}-{what}.png"))

    def activate(self):
        rs.run("xdotool", "windowactivate", "--sync", str(self.window))
        wait_for(f"{self.name} to be the active window", 5,
                 lambda: rs.tb.active_window() == self.window)

    def places(self):
        """The OCR words of the window as it shows now (nothing selected), once the first words
        of the first and the last paragraph are among them (the editor may still be painting;
        a paragraph's end may lie past the view's edge)."""
        first, last = key(self.paragraphs[0].split()[0]), key(self.paragraphs[-1].split()[0])
        deadline = time.monotonic() + 30
        while True:
            g = rs.tb.geometry(self.window)
            shot = self.shot("words")
            boxes = ocr_boxes(shot, (g["x"], g["y"], g["width"], g["height"]), self.workdir,
                              f"{self.name}-{self.shots:02d}")
            keys = [key(w) for w, _ in boxes]
            if (first in keys and last in keys) or time.monotonic() > deadline:
                return boxes
            time.sleep(1)

    def select_paragraph(self, index, words=None):
        """Selects paragraph `index` (the first or the last): when the OCR boxes of its words
        are given, with a click just left of its first word and a Shift+click just right of
        its last, else with the keyboard after a click in the text: the first from Ctrl+Home
        over Shift+Down to the next paragraph's start, the last from Ctrl+End back to its
        start with Shift+Home (where the view is scrolled back to the left)."""
        self.activate()
        if words:
            first, last = words[0][1], words[-1][1]
            rs.run("xdotool", "mousemove", "--sync", str(int(first[0] - 2)),
                   str(int((first[1] + first[3]) / 2)), "click", "1")
            rs.run("xdotool", "mousemove", "--sync", str(int(last[2] + 2)),
                   str(int((last[1] + last[3]) / 2)), "keydown", "shift", "click", "1",
                   "keyup", "shift")
        else:
            g = rs.tb.geometry(self.window)
            rs.run("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
                   str(g["y"] + g["height"] - 40), "click", "1")
            if index == 0:
                keys = ["ctrl+Home"] + ["shift+Down"] * (self.paragraphs[0].count("\n") + 1)
            else:
                keys = ["ctrl+End", "shift+Home"]
            rs.run("xdotool", "key", "--delay", "30", *keys)
        want = " ".join(self.paragraphs[index].split())
        try:
            wait_for(f"{self.name} to mark paragraph {index}", 5,
                     lambda: " ".join((self.session.selection("PRIMARY") or "").split()) == want,
                     0.1)
        except Failure as e:
            ends = f" (from {words[0]} to {words[-1]})" if words else ""
            raise Failure(f"{e}{ends}: PRIMARY holds {self.session.selection('PRIMARY')!r}")


def moments(places, count):
    """The words that can be checked among the first `count` of the read, in order: those
    whose word and the word two on both have a place on one line. The first MOMENTS of the
    result are spread over the read; the rest stand in when a word passes too fast."""
    usable = [i for i in sorted(places) if 2 <= i < count and i + 2 in places and
              abs(places[i][3] - places[i + 2][3]) < 4]
    spread = [usable[len(usable) * (part + 1) // (MOMENTS + 1)] for part in range(MOMENTS)
              ] if len(usable) >= MOMENTS else []
    spread = sorted(set(spread))
    return spread + [i for i in usable if spread and i > spread[-1]]


def check_word_marked(editor, since, k, places, tokens):
    """Waits for word k to be drawn and checks a screenshot taken while it is the active word:
    the accent under its box, none under word k + 2's. False when the next word came before
    the screenshot (the caller tries another)."""
    trace = editor.session.trace
    drawn = trace.wait_event(f"word {k} to be drawn", "word_active", since, READ_TIMEOUT,
                             detail=str(k))
    time.sleep(wt.SETTLE)
    shot = editor.shot(f"word-{k}")
    if any(t < shot.taken for t, i in wt.actives(trace.events(drawn + 1))):
        return False
    box, box2 = places[k], places[k + 2]
    here = accent_pixels(shot, *under(box))
    there = accent_pixels(shot, *under(box2))
    width = box[2] - box[0]
    print(f"     {editor.name}: word {k} {tokens[k]!r}: {here} accent pixels under its box "
          f"{tuple(round(v) for v in box)}, {there} under word {k + 2} {tokens[k + 2]!r}")
    if here < width:
        # Where the accent is instead, for the report.
        g = rs.tb.geometry(editor.window)
        rows = [yy for yy in range(g["y"], g["y"] + g["height"])
                if accent_pixels(shot, box[0], yy, box[2], yy + 1)]
        raise Failure(f"word {k} {tokens[k]!r} is drawn but only {here} accent pixels lie "
                      f"under its box {box}; accent rows over its columns: "
                      f"{rows[:3]}..{rows[-3:] if rows else ''}; see {shot.path}")
    check(there == 0, f"{there} accent pixels under word {k + 2}, two after the active word "
                      f"{k}; see {shot.path}")
    return True


def quiet_device(session):
    """Waits until the audio device has closed after the last read (it closes itself once
    idle for 5 s, src/platform/sdl_audio/audio_device.hpp; SDL's disk driver starts its file
    afresh at the next opening) and returns where this read's sound begins in the file."""
    ends = [t for t, e, d in session.trace.events() if e == "status" and d.startswith("Finished")]
    if ends:
        rest = ends[-1] + 5.6e9 - rs.now_ns()
        if rest > 0:
            time.sleep(rest / 1e9)
    return 0


def read_paragraph(editor, index, places, spread_over=None, extra=None, words=None,
                   start=None):
    """Reads paragraph `index` with the play/stop key (or `start`, which returns the trace
    time it acted at); checks the marks at three moments spread over its first `spread_over`
    words (all by default; `extra(since)` may check more meanwhile), then the speech."""
    session = editor.session
    text = editor.paragraphs[index]
    tokens = text.split()
    editor.select_paragraph(index, words)
    mark = quiet_device(session)
    since = (start or session.press_play_stop)()
    setup = session.trace.wait_event("the word track to be set up", "word_track_setup", since,
                                     READ_TIMEOUT)
    detail = [d for t, e, d in session.trace.events(setup) if e == "word_track_setup"][0]
    print(f"     {editor.name}: paragraph {index}: {detail}")
    check(detail.startswith(f"{len(tokens)} words"), f"set-up of {detail}, expected "
                                                     f"{len(tokens)} words")
    if places is not None:
        picks = moments(places, spread_over or len(tokens))
        check(len(picks) >= MOMENTS, f"only the words {picks} can be checked: OCR read "
                                     f"{len(places)} of the paragraph's words")
        checked = 0
        for k in picks:
            if checked == MOMENTS:
                break
            if check_word_marked(editor, since, k, places, tokens):
                checked += 1
        check(checked == MOMENTS, f"only {checked} of {MOMENTS} moments could be checked "
                                  f"(the next word came before each screenshot)")
    if extra:
        extra(since)
    session.wait_finished(since, READ_TIMEOUT)
    check(session.program.poll() is None, "the program ended during the read")
    wt_check_sound(session, mark, text, editor.workdir)
    time.sleep(wt.SETTLE)
    check(wt.visible_overlay() is None, "the overlay is still shown after the read")


def wt_check_sound(session, mark, text, workdir):
    """The device played the paragraph, about as long as the service's speech of it."""
    time.sleep(0.3)
    heard = session.audio_seconds(mark)
    expected = rs.reference_seconds(text, workdir)
    print(f"     speech heard {heard:.2f} s, the service's speech of the text {expected:.2f} s")
    check(0.85 * expected <= heard <= 1.15 * expected + 0.3,
          f"the device played {heard:.2f} s of speech; the service's speech of the text "
          f"lasts {expected:.2f} s")


def boxes_of_paragraph(editor, index, boxes, whole=True):
    """The OCR words of paragraph `index`: from the first box that reads as its first word to
    the next that reads as its last word (whatever else the window shows around them); not
    `whole`, a paragraph whose end is out of view runs to the last box."""
    words = editor.paragraphs[index].split()
    keys = [key(w) for w, _ in boxes]
    if key(words[0]) not in keys:
        raise Failure(f"OCR did not read {words[0]!r}, the first word of paragraph {index}, "
                      f"in the window: {' '.join(w for w, _ in boxes)!r}")
    begin = keys.index(key(words[0]))
    ends = [i for i in range(begin, len(keys)) if keys[i] == key(words[-1])]
    if not ends and not whole:
        return boxes[begin:]
    if not ends:
        raise Failure(f"OCR did not read {words[-1]!r}, the last word of paragraph {index}, "
                      f"after its first: {' '.join(w for w, _ in boxes[begin:])!r}")
    return boxes[begin:ends[0] + 1]


# ---- the cases ----

def case_gnome_text_editor(ctx):
    """GNOME Text Editor: both paragraphs read, each marked at three moments."""
    if not shutil.which("gnome-text-editor"):
        raise Failure("gnome-text-editor is not installed (scripts/setup installs it)")
    editor = Editor(ctx.session, ctx.workdir, "text-editor",
                    ["gnome-text-editor", "--standalone"], "Text Editor", (1100, 640),
                    PARAGRAPHS, env={"GDK_BACKEND": "x11"})
    try:
        boxes = editor.places()
        for index in range(2):
            own = boxes_of_paragraph(editor, index, boxes)
            read_paragraph(editor, index, word_places(editor.paragraphs[index], own),
                           words=own)
    finally:
        editor.close()


def case_mousepad_without_wrap(ctx):
    """mousepad without word wrap: paragraph 0 is one line past the view's right edge. Its
    visible words are marked; once the first word past the edge is spoken nothing is marked
    (the last visible word does not stay); the next line's words are marked again. Then the
    second paragraph (also past the edge) is read in the same window."""
    if not shutil.which("mousepad"):
        raise Failure("mousepad is not installed (scripts/setup installs it)")
    # The first paragraph on one line, then a short line that shows whole.
    tail = "Short lines come back into the view and every visible word is marked again."
    paragraphs = [PARAGRAPHS[0] + "\n" + tail, PARAGRAPHS[1]]
    editor = Editor(ctx.session, ctx.workdir, "mousepad", ["mousepad", "--disable-server"],
                    "mousepad", (900, 500), paragraphs)
    try:
        boxes = editor.places()
        line0 = PARAGRAPHS[0].split()
        first = boxes_of_paragraph(editor, 0, boxes, whole=False)
        starts = [i for i, (w, _) in enumerate(first) if key(w) == key(tail.split()[0])]
        check(starts, f"OCR did not read the short line: {' '.join(w for w, _ in first)!r}")
        shown = word_places(PARAGRAPHS[0], first[:starts[0]])
        hidden = [i for i in range(len(line0)) if i > max(shown, default=0) + 1]
        check(shown and hidden, f"OCR saw words {sorted(shown)} of the first line: it should "
                                f"show some and run past the view's edge")
        tail_places = {len(line0) + i: box
                       for i, box in word_places(tail, first[starts[0]:]).items()}

        def nothing_marked_past_the_edge(since):
            trace = ctx.session.trace
            last_seen = max(shown)
            trace.wait_event(f"word {last_seen}, the last one OCR read, to be drawn",
                             "word_active", since, READ_TIMEOUT, detail=str(last_seen))
            # Two seconds on, the voice is among the words past the edge (a half-visible
            # word after the last one read may have been marked on the way).
            time.sleep(2.0)
            shot = editor.shot("past-the-edge")
            drawn = [i for t, i in wt.actives(trace.events(since)) if t < shot.taken]
            check(drawn and drawn[-1] <= last_seen + 1 and
                  not any(i >= len(line0) for i in drawn),
                  f"words drawn up to the screenshot: {drawn}; expected none past word "
                  f"{last_seen + 1} (the voice is past the edge)")
            g = rs.tb.geometry(editor.window)
            left_over = accent_pixels(shot, g["x"], g["y"], g["x"] + g["width"],
                                      g["y"] + g["height"])
            check(left_over == 0 and wt.visible_overlay() is None,
                  f"{left_over} accent pixels in the window while words past its edge are "
                  f"spoken (word {drawn[-1]} stays marked); see {shot.path}")
            unlocated = [d for _, e, d in trace.events(since) if e == "word_unlocated"]
            check(unlocated, "no word was traced as spoken without a rectangle")
            # The words of the short line are marked again.
            k = min(i for i in tail_places if i + 2 in tail_places)
            check_word_marked(editor, since, k, tail_places, paragraphs[0].split())

        read_paragraph(editor, 0, shown, spread_over=max(shown) + 1,
                       extra=nothing_marked_past_the_edge)
        second = word_places(PARAGRAPHS[1], boxes_of_paragraph(editor, 1, boxes, whole=False))
        read_paragraph(editor, 1, second, spread_over=max(second) + 1)
    finally:
        editor.close()


class Context:
    def __init__(self, session, workdir):
        self.session = session
        self.workdir = workdir


CASES = [
    ("GNOME Text Editor: marks under the spoken words, two reads", case_gnome_text_editor),
    ("mousepad without word wrap: no mark past the view's edge", case_mousepad_without_wrap),
]


def main(cases=CASES, doc=__doc__):
    if len(sys.argv) < 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY FAKE_VOICE_SERVICE [CASE...]",
              file=sys.stderr)
        return 2
    binary, fake_voice = map(os.path.abspath, sys.argv[1:3])
    only = sys.argv[3:]
    missing = rs.missing_prerequisite(("gedit", "xdotool", "espeak-ng", "convert", "tesseract"))
    if missing:
        print(missing, file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix="lirevo-marks-e2e.")
    workdir = os.path.join(base, "shots")
    os.makedirs(workdir)
    session = None
    failed = []
    chosen = [(n, c) for n, c in cases if not only or c.__name__ in only]
    try:
        session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"),
                                    ["A line for gedit."])
        os.makedirs(session.config)
        with open(session.settings_path, "w") as f:
            f.write('{"highlight_in_source_app": true}')
        try:
            session.start()
            ctx = Context(session, workdir)
            print("ok   start-up")
        except Exception as e:
            report_failure("start-up", e, session.diagnostics())
            print(f"session folder kept: {base}")
            return 1
        for name, case in chosen:
            started = time.monotonic()
            try:
                case(ctx)
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
            except Exception as e:
                failed.append(name)
                report_failure(name, e, session.diagnostics())
                try:
                    wait_for("the read to end", READ_TIMEOUT, lambda: session.program.poll()
                             is not None or not session.trace.statuses() or not
                             session.trace.statuses()[-1][1].startswith(("Reading", "Fetching")),
                             0.2)
                except Failure:
                    pass
            finally:
                rs.run("xdotool", "mousemove", "0", "0", check_rc=False)
    finally:
        if session:
            session.close()
    if failed or os.environ.get("MARKS_KEEP"):
        print(f"{len(failed)} of {len(chosen)} cases failed; folder kept in {base}")
        return 1 if failed else 0
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
