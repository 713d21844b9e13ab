#!/usr/bin/env python3
"""End-to-end test of the word marks inside gedit and of the caption bar, on a real X server.

Runs inside scripts/xsession (Xvfb, openbox, xcompmgr, the accessibility bus):

    scripts/xsession -- python3 tests/e2e/wordtrack_e2e.py build/default/src/app/lirevo \\
        build/default/tests/lirevo_fake_voice_service

One program run against gedit and the loopback voice service (reading_session.py), captions
on. The timing trace tells when each word was drawn ("word_active" with its index,
src/wordtrack/word_track.hpp); where gedit's words are comes from gedit itself over AT-SPI
(wordtrack_atspi.py); what is on the screen from screenshots of the root window (composited by
xcompmgr). Cases, in order: the accent lies under the active word and not two words on; a click
on the overlay reaches the editor; moving the editor 40 px hides the marks for the rest of the
read; the caption bar shows the chunk; the source window closing mid-read, an editor without
AT-SPI, 5000 words, and offline (the service gone) the local voice's words marked and captioned. On failure the session folder (screenshots included) is kept.
"""

import ctypes
import ctypes.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reading_session as rs  # noqa: E402
from reading_session import Failure, check, report_failure, wait_for  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

LINES = [
    "Morning light spreads slowly across the valley while farmers gather their tools outside.",
    "Bright yellow kites drift above the hills and children follow them with wide eyes.",
    "A patient teacher explains every single step until the whole class understands it.",
    "Quiet libraries invite readers to stay longer than they planned on rainy afternoons.",
    "Fresh bread from the corner bakery fills the narrow street with a warm smell.",
    "Old sailors tell stories about distant harbours and storms that lasted for days.",
]

CAPTION_TITLE = "Lirevo — Now Reading"
OVERLAY_NAME = "LirevoWordTrackOverlay"
READ_TIMEOUT = 40
SETTLE = 0.05  # a drawn frame to the composited screen


# ---- outside views: AT-SPI, the trace, the screen ----

def atspi_python():
    """A Python that has PyGObject with Atspi 2.0 (the test's own, or Debian's)."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and os.path.exists(python):
            probe = subprocess.run([python, "-c", "import gi; gi.require_version('Atspi', '2.0');"
                                    "from gi.repository import Atspi"], capture_output=True)
            if probe.returncode == 0:
                return python
    return None


class Editor:
    """One gedit window: its X id, its document's text, AT-SPI answers about it."""

    def __init__(self, python, window, title, text):
        self.python = python
        self.window = window
        self.title = title
        self.text = text

    def ask(self, stretches):
        out = subprocess.run([self.python, os.path.join(HERE, "wordtrack_atspi.py"), self.title]
                             + [f"{o}:{n}" for o, n in stretches],
                             capture_output=True, text=True, timeout=30)
        check(out.returncode == 0, f"AT-SPI gave no text view of {self.title} ({out.returncode}): "
                                   f"{out.stderr.strip()}")
        return json.loads(out.stdout)

    def rects(self, stretches):
        return self.ask(stretches)["rects"]

    def caret(self):
        return self.ask([])["caret"]


def words_of(text, base):
    """(word, document offset) of every run of non-blank characters, as the locator splits."""
    out, i = [], 0
    while i < len(text):
        if text[i].isspace():
            i += 1
            continue
        j = i
        while j < len(text) and not text[j].isspace():
            j += 1
        out.append((text[i:j], base + i))
        i = j
    return out


def actives(events):
    return [(t, int(d)) for t, e, d in events if e == "word_active" and d.isdigit()]


class _XImage(ctypes.Structure):
    """The head of Xlib's XImage, up to the function table whose destroy entry frees it."""
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p),
                ("create_image", ctypes.c_void_p), ("destroy_image", ctypes.c_void_p)]


class _Screen:
    """The root window read straight from the X server with XGetImage: a few milliseconds,
    where running `import` takes a quarter of a second, about as long as a spoken word."""

    def __init__(self):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XDisplayWidth.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XGetImage.restype = ctypes.POINTER(_XImage)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        check(self.display, "could not open the X display for screenshots")
        screen = x11.XDefaultScreen(self.display)
        self.root = x11.XDefaultRootWindow(self.display)
        self.width = x11.XDisplayWidth(self.display, screen)
        self.height = x11.XDisplayHeight(self.display, screen)

    def grab(self):
        """(began, taken, width, height, RGB bytes): the trace clock before and after the read."""
        z_pixmap, all_planes = 2, 0xFFFFFFFF
        began = rs.now_ns()
        image = self.x11.XGetImage(self.display, self.root, 0, 0, self.width, self.height,
                                   all_planes, z_pixmap)
        taken = rs.now_ns()
        check(bool(image), "XGetImage returned no image of the root window")
        img = image.contents
        check(img.bits_per_pixel == 32 and img.byte_order == 0,
              f"root window image of {img.bits_per_pixel} bits per pixel, byte order "
              f"{img.byte_order}: only 32-bit little-endian is read")
        raw = ctypes.string_at(img.data, img.bytes_per_line * img.height)
        width, height, stride = img.width, img.height, img.bytes_per_line
        ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(_XImage))(img.destroy_image)(image)
        rgb = bytearray(width * height * 3)
        for y in range(height):
            row = raw[y * stride:y * stride + width * 4]
            out = y * width * 3
            rgb[out:out + width * 3:3] = row[2::4]  # BGRX in memory
            rgb[out + 1:out + width * 3:3] = row[1::4]
            rgb[out + 2:out + width * 3:3] = row[0::4]
        return began, taken, width, height, bytes(rgb)


_screen = None


class Shot:
    """A screenshot of the root window, as RGB rows, kept as a PNG beside the session."""

    def __init__(self, path):
        global _screen
        if _screen is None:
            _screen = _Screen()
        self.began, self.taken, self.width, self.height, self.data = _screen.grab()
        ppm = path + ".ppm"
        with open(ppm, "wb") as f:
            f.write(b"P6 %d %d 255\n" % (self.width, self.height) + self.data)
        rs.run("convert", ppm, path)
        os.unlink(ppm)
        self.path = path

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def coloured(self, left, top, right, bottom):
        """Pixels in the box whose colour is clearly not grey: gedit draws black text on white
        (the selection is gone once the marks are set up), the marks are in the accent."""
        n = 0
        for y in range(max(0, int(top)), min(self.height, int(bottom))):
            for x in range(max(0, int(left)), min(self.width, int(right))):
                r, g, b = self.pixel(x, y)
                if max(r, g, b) - min(r, g, b) > 60:
                    n += 1
        return n

    def colours(self, left, top, right, bottom):
        seen = set()
        for y in range(max(0, top), min(self.height, bottom)):
            for x in range(max(0, left), min(self.width, right)):
                seen.add(self.pixel(x, y))
        return seen


def strip_of(rect):
    """Where the underline of a word goes: its bottom two rows (the mark's rules: the
    underline's top is the bottom minus 2), a pixel more each way for rounding, and at least
    16 px wide around the word's middle."""
    left, top, right, bottom = rect
    if right - left < 16:
        mid = (left + right) / 2
        left, right = mid - 8, mid + 8
    return left, bottom - 3, right, bottom + 1


def overlay_windows():
    out = rs.run("xdotool", "search", "--name", f"^{OVERLAY_NAME}$", check_rc=False)
    return [int(w) for w in out.split()]


def mapped(win):
    out = rs.run("xwininfo", "-id", str(win), check_rc=False)
    return "IsViewable" in out


def visible_overlay():
    for win in overlay_windows():
        if mapped(win):
            return win
    return None


class Context:
    def __init__(self, session, python, workdir):
        self.session = session
        self.python = python
        self.workdir = workdir
        self.shots = 0
        self.editor = Editor(python, session.editor, "document.txt", "\n".join(LINES) + "\n")

    def shot(self, name):
        self.shots += 1
        return Shot(os.path.join(self.workdir, f"{self.shots:02d}-{name}.png"))

    def line_start(self, index):
        return sum(len(l) + 1 for l in LINES[:index])

    def read(self, first, count=1):
        """Marks lines of the document, starts the read with the play/stop key and waits for
        the marks; returns the trace time of the press and the set-up's detail."""
        self.session.select_lines(first, count)
        since = self.session.press_play_stop()
        setup = self.session.trace.wait_event("the word track to be set up", "word_track_setup",
                                              since, READ_TIMEOUT)
        return since, setup

    def finish(self, since):
        self.session.wait_finished(since, READ_TIMEOUT)
        check(self.session.program.poll() is None, "the program ended during the read")


def case_accent_under_active_word(ctx):
    """While word k is the one drawn, the accent lies under word k's AT-SPI rectangle and not
    under word k + 2; the marks go at the end of the read."""
    words = words_of(LINES[0], ctx.line_start(0))
    rects = ctx.editor.rects([(o, len(w)) for w, o in words])
    check(all(rects), f"AT-SPI located only some words: {rects}")
    since, _ = ctx.read(0)
    trace = ctx.session.trace
    tried = []
    for k in range(1, len(words) - 2):
        if rects[k][1] != rects[k + 2][1]:
            continue  # k and k + 2 on one visual line
        drawn = trace.wait_event(f"word {k} to be drawn", "word_active", since, READ_TIMEOUT,
                                 detail=str(k))
        time.sleep(SETTLE)
        shot = ctx.shot(f"word-{k}")
        taken = shot.taken
        later = [i for t, i in actives(trace.events(drawn + 1)) if t < taken]
        if later:  # the next word came before the screenshot was taken: try a later word
            tried.append((k, round((later[0][0] - drawn) / 1e6), round((taken - drawn) / 1e6)))
            continue
        under_k = shot.coloured(*strip_of(rects[k]))
        under_k2 = shot.coloured(*strip_of(rects[k + 2]))
        width = rects[k][2] - rects[k][0]
        print(f"     word {k} {words[k][0]!r}: {under_k} accent pixels under it, "
              f"{under_k2} under word {k + 2} {words[k + 2][0]!r} ({shot.path})")
        check(under_k >= width, f"word {k} is drawn but only {under_k} accent pixels lie under "
                                f"its rectangle {rects[k]} (width {width}); see {shot.path}")
        check(under_k2 == 0, f"{under_k2} accent pixels under word {k + 2}, two after the "
                             f"active word {k}; see {shot.path}")
        break
    else:
        raise Failure(f"every word tried changed before its screenshot was taken (word, ms from "
                      f"its drawing to the next word's, ms to the screenshot): {tried}")
    ctx.finish(since)
    time.sleep(SETTLE)
    check(visible_overlay() is None, "the overlay is still shown after the read")
    shot = ctx.shot("after")
    left = min(r[0] for r in rects) - 20
    right = max(r[2] for r in rects) + 20
    top = min(r[1] for r in rects) - 70
    bottom = max(r[3] for r in rects) + 10
    left_over = shot.coloured(left, top, right, bottom)
    check(left_over == 0, f"{left_over} accent pixels over the passage after the read; "
                          f"see {shot.path}")


def case_click_reaches_editor(ctx):
    """A click on the shown overlay moves gedit's caret to the clicked word; gedit stays the
    active window."""
    words = words_of(LINES[1] + "\n" + LINES[2], ctx.line_start(1))
    since, _ = ctx.read(1, 2)
    overlay = wait_for("the overlay to be shown", 5, visible_overlay, 0.05)
    g = rs.tb.geometry(overlay)
    target = len(words) - 3  # a word on the second line, under the overlay
    word, offset = words[target]
    rect = ctx.editor.rects([(offset, len(word))])[0]
    x, y = int((rect[0] + rect[2]) / 2), int((rect[1] + rect[3]) / 2)
    check(g["x"] <= x < g["x"] + g["width"] and g["y"] <= y < g["y"] + g["height"],
          f"the word {word!r} at ({x}, {y}) is outside the overlay {g}")
    rs.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "1")
    caret = wait_for("the caret to move", 5,
                     lambda: (lambda c: c if offset <= c <= offset + len(word) else None)(
                         ctx.editor.caret()))
    print(f"     clicked {word!r} through the overlay: caret at {caret}")
    check(rs.tb.active_window() == ctx.session.editor,
          "gedit is not the active window after the click on the overlay")
    check(visible_overlay() == overlay, "the overlay went away with the click")
    ctx.session.press_play_stop()
    ctx.finish(since)


def case_moved_editor_hides(ctx):
    """Moving the editor 40 px during a read hides the marks for the rest of it: no word is
    drawn after, the overlay stays unmapped, nothing of the accent is left on the screen."""
    g0 = rs.tb.geometry(ctx.session.editor)
    since, _ = ctx.read(3, 2)
    trace = ctx.session.trace
    trace.wait_event("word 2 to be drawn", "word_active", since, READ_TIMEOUT, detail="2")
    check(visible_overlay() is not None, "no overlay shown while words are drawn")
    frame = rs.tb.geometry(ctx.session.editor)
    moved_at = rs.now_ns()
    rs.run("xdotool", "windowmove", "--sync", str(ctx.session.editor),
           str(g0["x"] + 40 - (frame["x"] - g0["x"])), str(g0["y"]))
    try:
        stale = trace.wait_event("the track to go stale", "word_track_stale", moved_at,
                                 READ_TIMEOUT)
        time.sleep(1.5)  # several more words are spoken
        check(visible_overlay() is None, "the overlay is shown after the editor moved")
        shot = ctx.shot("moved")
        g = rs.tb.geometry(ctx.session.editor)
        left_over = shot.coloured(g["x"], g["y"], g["x"] + g["width"], g["y"] + g["height"])
        check(left_over == 0, f"{left_over} accent pixels over the moved editor; see {shot.path}")
        ctx.finish(since)
        drawn = [i for t, i in actives(trace.events(stale))]
        check(not drawn, f"words {drawn} drawn after the editor moved")
        check(any(e == "word_active" for _, e, _ in trace.events(since)) and
              any(t < moved_at for t, _ in actives(trace.events(since))),
              "no word was drawn before the editor moved")
    finally:
        rs.run("xdotool", "windowmove", "--sync", str(ctx.session.editor), str(g0["x"]),
               str(g0["y"]), check_rc=False)


def caption_window(session):
    out = rs.run("xdotool", "search", "--onlyvisible", "--name", CAPTION_TITLE, check_rc=False)
    return int(out.split()[0]) if out.split() else None


def ocr_words(path):
    out = subprocess.run(["tesseract", path, "-", "--psm", "6"], capture_output=True,
                         text=True, timeout=60)
    return out.stdout


def case_caption_bar(ctx):
    """With captions on, the caption bar shows the chunk being read: painted (never blank),
    its words on it, one of them in the accent; hidden again at the end. The toolbar sits at
    the bottom edge of the screen meanwhile: the bar opens above it, never over it."""
    bar0 = rs.tb.geometry(ctx.session.toolbar)
    screen_w, screen_h = rs.tb.screen_size()
    rs.run("xdotool", "windowmove", "--sync", str(ctx.session.toolbar), str(bar0["x"]),
           str(screen_h - bar0["height"] - 5))
    try:
        check_caption_bar(ctx, screen_w, screen_h)
    finally:
        rs.run("xdotool", "windowmove", "--sync", str(ctx.session.toolbar), str(bar0["x"]),
               str(bar0["y"]), check_rc=False)


def check_caption_bar(ctx, screen_w, screen_h):
    since, _ = ctx.read(5)
    win = wait_for("the caption bar to be shown", 10, lambda: caption_window(ctx.session))
    bar = rs.tb.geometry(ctx.session.toolbar)
    cap = rs.tb.geometry(win)
    check(not (cap["x"] < bar["x"] + bar["width"] and bar["x"] < cap["x"] + cap["width"] and
               cap["y"] < bar["y"] + bar["height"] and bar["y"] < cap["y"] + cap["height"]),
          f"the caption bar {cap} covers the toolbar {bar}")
    check(cap["x"] >= 0 and cap["y"] >= 0 and cap["x"] + cap["width"] <= screen_w and
          cap["y"] + cap["height"] <= screen_h,
          f"the caption bar {cap} reaches out of the {screen_w}x{screen_h} screen")
    ctx.session.trace.wait_event("word 3 to be drawn", "word_active", since, READ_TIMEOUT,
                                 detail="3")
    check(rs.tb.active_window() == ctx.session.editor,
          f"the active window is {rs.tb.active_window()}, not gedit ({ctx.session.editor}): "
          f"the caption bar took the focus from the editor")
    g = rs.tb.geometry(win)
    check((g["width"], g["height"]) == (520, 110), f"the caption bar is {g}, not 520x110")
    shot = ctx.shot("caption")
    colours = shot.colours(g["x"], g["y"], g["x"] + g["width"], g["y"] + g["height"])
    check(len(colours) > 20, f"the caption bar shows {len(colours)} colours: blank; "
                             f"see {shot.path}")
    accent = shot.coloured(g["x"], g["y"], g["x"] + g["width"], g["y"] + g["height"])
    check(accent > 50, f"no word in the accent on the caption bar; see {shot.path}")
    crop = os.path.join(ctx.workdir, f"{ctx.shots:02d}-caption-bar.png")
    rs.run("convert", shot.path, "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
           "-resize", "200%", crop)
    seen = ocr_words(crop).lower()
    expected = [w.strip(".,").lower() for w in LINES[5].split()]
    found = [w for w in expected if len(w) > 3 and w in seen]
    long_words = [w for w in expected if len(w) > 3]
    print(f"     caption bar: {len(found)} of {len(long_words)} words read back by OCR")
    check(len(found) >= len(long_words) // 2,
          f"the caption bar shows {seen.strip()!r}, expected the chunk {LINES[5]!r}; "
          f"see {crop}")
    ctx.finish(since)
    wait_for("the caption bar to hide", 5, lambda: caption_window(ctx.session) is None)


def other_editor(ctx, name, text, **env):
    """A second gedit process of its own on a new document; returns (process, window)."""
    path = os.path.join(ctx.session.base, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    proc = ctx.session.spawn(["gedit", "--standalone", "--new-window", path],
                             env=ctx.session.env(GSETTINGS_BACKEND="memory", **env))
    win = wait_for(f"the gedit window of {name}", rs.START_TIMEOUT,
                   lambda: ctx.session.owned_window(name, proc), 0.1)
    rs.run("xdotool", "windowsize", "--sync", str(win), "1500", "560")
    rs.run("xdotool", "windowmove", "--sync", str(win), "20", "300")
    return proc, win


def select_all(ctx, win, expected):
    rs.run("xdotool", "windowactivate", "--sync", str(win))
    wait_for("the editor to be active", 5, lambda: rs.tb.active_window() == win)
    g = rs.tb.geometry(win)
    rs.run("xdotool", "mousemove", str(g["x"] + g["width"] // 2), str(g["y"] + g["height"] - 60),
           "click", "1")
    rs.run("xdotool", "key", "ctrl+a")
    wait_for("the editor to mark its text", 10,
             lambda: (ctx.session.selection("PRIMARY") or "").strip() == expected.strip(), 0.1)


def end(ctx, proc):
    if proc.poll() is None:
        os.killpg(proc.pid, 15)
        proc.wait(timeout=10)


def case_source_closes(ctx):
    """The source window goes away mid-read: the read goes on to its end, the marks go, the
    program lives."""
    text = LINES[0] + " " + LINES[1] + "\n"
    proc, win = other_editor(ctx, "closing.txt", text)
    try:
        select_all(ctx, win, text)
        since = ctx.session.press_play_stop()
        trace = ctx.session.trace
        trace.wait_event("the word track to be set up", "word_track_setup", since, READ_TIMEOUT)
        trace.wait_event("word 2 to be drawn", "word_active", since, READ_TIMEOUT, detail="2")
        end(ctx, proc)
        trace.wait_event("the track to go stale", "word_track_stale", since, READ_TIMEOUT)
        time.sleep(0.5)
        check(visible_overlay() is None, "the overlay is shown after its source window closed")
        ctx.finish(since)
        statuses = [d for e, d in trace.statuses(since)]
        check(statuses[-1] == "Finished reading ({hotkey})", f"statuses {statuses}")
    finally:
        end(ctx, proc)


def case_no_atspi(ctx):
    """An editor without AT-SPI: no marks, the read goes on to its end."""
    text = LINES[2] + "\n"
    proc, win = other_editor(ctx, "no-atspi.txt", text, NO_AT_BRIDGE="1", GTK_A11Y="none")
    try:
        select_all(ctx, win, text)
        since = ctx.session.press_play_stop()
        ctx.finish(since)
        events = ctx.session.trace.events(since)
        check(not any(e in ("word_track_setup", "word_active") for _, e, _ in events),
              "marks were set up for an editor without AT-SPI")
        check(any(e == "music_play" for _, e, _ in events), "nothing was played")
        check(visible_overlay() is None, "an overlay is shown")
    finally:
        end(ctx, proc)


def case_many_words(ctx):
    """5000 words marked: the marks are set up in bounded time, only on-screen words are
    drawn, the read stops on the key and the program lives."""
    words = [w.strip(".,") for w in " ".join(LINES).split()]
    text = "\n".join(" ".join(words[(i + j) % len(words)] for j in range(10))
                     for i in range(0, 5000, 10)) + "\n"
    proc, win = other_editor(ctx, "many.txt", text)
    try:
        select_all(ctx, win, text)
        since = ctx.session.press_play_stop()
        trace = ctx.session.trace
        reading = trace.wait_event("the read to start", "status", since, READ_TIMEOUT,
                                   detail="Reading: {preview}")
        setup = trace.wait_event("the word track to be set up", "word_track_setup", since, 120)
        detail = [d for t, e, d in trace.events(setup) if e == "word_track_setup"][0]
        print(f"     5000 words: set up in {(setup - reading) / 1e9:.2f} s ({detail})")
        check(detail.startswith("5000 words"), f"set-up of {detail}")
        trace.wait_event("word 1 to be drawn", "word_active", setup, READ_TIMEOUT, detail="1")
        overlay = visible_overlay()
        check(overlay is not None, "no overlay shown")
        g = rs.tb.geometry(overlay)
        width, height = rs.tb.screen_size()
        check(g["x"] >= 0 and g["y"] >= 0 and g["x"] + g["width"] <= width and
              g["y"] + g["height"] <= height, f"the overlay {g} runs off the screen")
        stop = ctx.session.press_play_stop()
        ctx.session.wait_finished(stop, 10)
        check(ctx.session.program.poll() is None, "the program ended")
    finally:
        end(ctx, proc)


def case_offline_local_voice(ctx):
    """Offline (the voice service gone), the local voice reads instead, and the marks and the
    caption bar follow it: its words are drawn in order and the caption bar shows them, never
    "Waiting for speech...". Last: the service does not come back."""
    ctx.session.voice.kill()
    ctx.session.voice.wait()
    since, _ = ctx.read(4)
    trace = ctx.session.trace
    trace.wait_event("word 4 to be drawn", "word_active", since, READ_TIMEOUT, detail="4")
    win = wait_for("the caption bar to be shown", 10, lambda: caption_window(ctx.session))
    g = rs.tb.geometry(win)
    shot = ctx.shot("offline-caption")
    crop = os.path.join(ctx.workdir, f"{ctx.shots:02d}-offline-caption-bar.png")
    rs.run("convert", shot.path, "-crop", f"{g['width']}x{g['height']}+{g['x']}+{g['y']}",
           "-resize", "200%", crop)
    seen = ocr_words(crop).lower()
    words = [w.strip(".,").lower() for w in LINES[4].split()]
    print(f"     offline caption bar: {seen.strip()!r}")
    check("waiting" not in seen, f"the caption bar waits for speech: {seen.strip()!r}; "
                                 f"see {crop}")
    check(any(w in seen for w in words if len(w) > 3),
          f"the caption bar shows {seen.strip()!r}, no word of {LINES[4]!r}; see {crop}")
    ctx.finish(since)
    drawn = [i for _, i in actives(trace.events(since))]
    check(len(drawn) >= len(words) // 2, f"only words {drawn} of {len(words)} drawn")
    check(drawn == sorted(drawn), f"words drawn out of order: {drawn}")
    with open(ctx.session.log_path, errors="replace") as f:
        log = f.read()
    check("Falling back to espeak-ng" in log, "the read did not fall back to the local voice")
    check("no highlight" not in log, "the log says the fallback has no highlight")


CASES = [
    ("the accent lies under the active word, not two words on", case_accent_under_active_word),
    ("a click on the overlay reaches the editor", case_click_reaches_editor),
    ("moving the editor 40 px hides the marks for the rest of the read",
     case_moved_editor_hides),
    ("the caption bar shows the chunk", case_caption_bar),
    ("the source window closing mid-read", case_source_closes),
    ("an editor without AT-SPI text", case_no_atspi),
    ("5000 words", case_many_words),
    ("offline, the local voice's words are marked and captioned", case_offline_local_voice),
]


def main():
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
    python = atspi_python()
    if not python:
        print("no Python with PyGObject and Atspi 2.0 (python3-gi, gir1.2-atspi-2.0)",
              file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix="lirevo-wordtrack-e2e.")
    workdir = os.path.join(base, "shots")
    os.makedirs(workdir)
    session = None
    failed = []
    cases = [(n, c) for n, c in CASES if not only or c.__name__ in only]
    try:
        session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"), LINES)
        os.makedirs(session.config)
        with open(session.settings_path, "w") as f:
            json.dump({"show_captions": True, "highlight_in_source_app": True}, f)
        try:
            session.start()
            ctx = Context(session, python, workdir)
            print("ok   start-up")
        except Exception as e:
            report_failure("start-up", e, session.diagnostics())
            print(f"session folder kept: {base}")
            return 1
        for name, case in cases:
            started = time.monotonic()
            try:
                case(ctx)
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
            except Exception as e:
                failed.append(name)
                report_failure(name, e, session.diagnostics())
                # A read still going would spoil the next case: wait for it to end.
                def idle():
                    statuses = session.trace.statuses()
                    return session.program.poll() is not None or not statuses or \
                        not statuses[-1][1].startswith(("Reading", "Fetching"))
                try:
                    wait_for("the read to end", READ_TIMEOUT, idle, 0.2)
                except Failure:
                    pass
                time.sleep(0.5)
            finally:
                rs.run("xdotool", "mousemove", "0", "0", check_rc=False)
    finally:
        if session:
            session.close()
    if failed or os.environ.get("WORDTRACK_KEEP"):
        print(f"{len(failed)} of {len(cases)} cases failed; folder kept in {base}")
        return 1 if failed else 0
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
