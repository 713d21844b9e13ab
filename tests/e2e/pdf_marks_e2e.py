#!/usr/bin/env python3
"""Word marks inside evince on a real X server: the real program and the loopback voice service,
a one-page PDF of a 60-word paragraph in lines (drawn with cairo when the test starts).

Runs inside scripts/xsession with the system's Python (python3-gi, gir1.2-atspi-2.0,
python3-cairo):

    scripts/xsession -- /usr/bin/python3 tests/e2e/pdf_marks_e2e.py \\
        build/default/src/app/lirevo build/default/tests/lirevo_fake_voice_service

The page's text is selected with the mouse and read with the play/stop key: the read is heard,
all 60 words are located from the first on (the selection lives on evince's page object), at
three moments the screen shows the accent under the word being spoken and not two words on
(evince's own word positions over AT-SPI), and a second read in the same window is marked too.
"""

import os
import sys
import time

import cairo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_marks_e2e as bm  # noqa: E402
import reading_session as rs  # noqa: E402
from browser_marks_e2e import Atspi  # noqa: E402
from reading_session import check, wait_for  # noqa: E402

LINE_WIDTH = 480  # points: the paragraph breaks into lines of about ten words


def write_pdf(path, text):
    """An A4 page with the text in 14 pt lines, broken at the last word that fits."""
    surface = cairo.PDFSurface(path, 595, 842)
    context = cairo.Context(surface)
    context.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_NORMAL)
    context.set_font_size(14)
    lines, line = [], ""
    for word in text.split():
        longer = f"{line} {word}".strip()
        if line and context.text_extents(longer).x_advance > LINE_WIDTH:
            lines.append(line)
            line = word
        else:
            line = longer
    lines.append(line)
    for i, line in enumerate(lines):
        context.move_to(56, 80 + 22 * i)
        context.show_text(line)
    surface.finish()
    return len(lines)


class Viewer:
    """evince showing the PDF, its window and its page's text object."""

    def __init__(self, marks):
        session = marks.session
        self.session = session
        path = os.path.join(session.base, "reading.pdf")
        lines = write_pdf(path, bm.PARAGRAPH)
        check(lines > 3, f"the paragraph made {lines} lines")
        self.proc = session.spawn(["evince", path], env=session.env(),
                                  stdout=open(os.path.join(session.base, "evince.txt"), "w"))
        self.window = wait_for("the evince window", bm.APP_TIMEOUT,
                               lambda: session.owned_window("reading.pdf", self.proc), 0.2)
        rs.run("xdotool", "windowsize", "--sync", str(self.window), "1100", "860")
        rs.run("xdotool", "windowmove", "--sync", str(self.window), "20", "20")
        self.activate()
        pid = int(rs.tb.prop(self.window, "_NET_WM_PID"))
        self.page = wait_for("the page over AT-SPI", bm.APP_TIMEOUT,
                             lambda: bm.text_object(pid, bm.PARAGRAPH, (Atspi.Role.PAGE,)), 0.5)
        wait_for("the page to be laid out", bm.APP_TIMEOUT, lambda: all(self.rects()), 0.3)

    def rects(self):
        return bm.word_rects(self.page, bm.PARAGRAPH)

    def activate(self):
        rs.run("xdotool", "windowactivate", "--sync", str(self.window))
        wait_for("evince to be the active window", 5,
                 lambda: rs.tb.active_window() == self.window)

    def select_all(self):
        """Drags over the paragraph, from its first word to its last."""
        self.activate()
        rects = self.rects()
        bm.drag(rects[0], rects[-1])
        bm.wait_primary(self.session, bm.PARAGRAPH, "the page's text")

    def close(self):
        bm.Browser.close(self)


def read_page(marks, viewer, what):
    viewer.activate()
    time.sleep(0.3)
    plain = marks.shot(f"{what}-plain")
    viewer.select_all()
    rects = viewer.rects()
    check(all(rects), f"{what}: evince located only some words: {rects}")
    time.sleep(0.3)
    before = [plain, marks.shot(f"{what}-before")]
    since, _ = marks.read(len(rects), what)
    return since, rects, before


def case_evince(marks):
    viewer = Viewer(marks)
    try:
        since, rects, before = read_page(marks, viewer, "evince first read")
        n = len(rects)
        marks.moments(since, rects, before, [2, n // 2 - 3, n - 12], "evince-first")
        marks.finish(since, "evince first read")
        since, rects, before = read_page(marks, viewer, "evince second read")
        marks.moments(since, rects, before, [n // 3], "evince-second")
        marks.finish(since, "evince second read")
    finally:
        viewer.close()


CASES = [("evince: a PDF page, read twice", case_evince)]


def main():
    return bm.run_cases(CASES, ("evince",), "lirevo-pdf-marks-e2e.")


if __name__ == "__main__":
    sys.exit(main())
