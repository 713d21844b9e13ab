#!/usr/bin/env python3
"""Word marks inside Chromium and Firefox on a real X server: the real program and the loopback
voice service (reading_session.py), a page of a heading, a 60-word paragraph and a shorter one.

Runs inside scripts/xsession with the system's Python (python3-gi, gir1.2-atspi-2.0):

    scripts/xsession -- /usr/bin/python3 tests/e2e/browser_marks_e2e.py \\
        build/default/src/app/lirevo build/default/tests/lirevo_fake_voice_service [CASE...]

The program starts first, as it does at login, and each browser after it, the way a user who
reads with assistive tools starts it (Chromium with --force-renderer-accessibility: without it,
Chromium gives assistive tools a bare window and no page). Per browser: the paragraph is
marked with a triple click and read with the play/stop key; the read is heard (the disk
driver's file), every one of its words is located from the first on, and at three moments the
screen shows the accent under the word being spoken and not two words on (screenshots against
one taken before the read, with the browser's own text positions over AT-SPI); a second read in
the same window is marked too; a selection over two paragraphs marks words in both; and a read
while the foreground is known only as the window manager's frame around the browser.

Helpers for other applications' marks (the session without gedit, the three moments) are
shared with pdf_marks_e2e.py. On failure the session folder (screenshots included) is kept.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.filterwarnings("ignore", category=DeprecationWarning)

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_support  # noqa: E402
import reading_session as rs  # noqa: E402
import wordtrack_e2e as wt  # noqa: E402
from reading_session import Failure, check, report_failure, wait_for  # noqa: E402

PARAGRAPH = (
    "Morning light spreads slowly across the valley while farmers gather their tools outside. "
    "Bright yellow kites drift above the hills and children follow them with wide eyes. "
    "A patient teacher explains every single step until the whole class understands it. "
    "Quiet libraries invite readers to stay longer than they planned on rainy afternoons "
    "near the old square by the river.")
SECOND = "Fresh bread from the corner bakery fills the narrow street with a warm smell."
HEADING = "A morning in the valley"
READ_TIMEOUT = 60
APP_TIMEOUT = 40  # an application's start to its text over AT-SPI
SETTLE = 0.05  # a drawn frame to the composited screen
CHANGED = 60  # a pixel differs from the picture before the read by more than this (r + g + b)


def words_of(text):
    """(word, offset) of every run of non-blank characters, as the program splits them."""
    return [(m.group(0), m.start()) for m in re.finditer(r"\S+", text)]


def normal(text):
    return " ".join((text or "").split())


# ---- the session: the voice service and the program, no editor ----

class MarksSession(rs.ReadingSession):
    """The loopback voice service and the program with the word track on; the applications
    are started by the cases."""

    def __init__(self, binary, fake_voice, base):
        super().__init__(binary, fake_voice, base, [])

    def start(self):
        import json
        # A desktop where no assistive technology has announced itself yet: the program does
        # that when it starts, and Chromium, started after it, then shows its pages.
        set_toolkits_told(False)
        services = os.path.join(self.base, "services.json")
        voice_out = os.path.join(self.base, "voice-service.txt")
        self.voice = self.spawn([self.fake_voice, "--tls", "--services-file", services,
                                 "--time-limit", "900"], stdout=open(voice_out, "w"))
        wait_for("the voice service", 15,
                 lambda: "PORT " in open(voice_out, encoding="utf-8", errors="replace").read())
        with open(services) as f:
            doc = json.load(f)
        doc["translation"] = {"url": "http://127.0.0.1:1", "client": "gtx"}
        with open(services, "w") as f:
            json.dump(doc, f)
        os.makedirs(self.config, exist_ok=True)
        with open(self.settings_path, "w") as f:
            json.dump({"highlight_in_source_app": True, "show_captions": False}, f)
        env = self.env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.audio_path,
                       LIREVO_SERVICES_FILE=services, LIREVO_TRACE_FILE=self.trace.path)
        self.output = open(os.path.join(self.base, "program-output.txt"), "w")
        self.program = self.spawn([self.binary], env=env, stdout=self.output)
        self.toolbar = wait_for("the toolbar window", rs.START_TIMEOUT, self.find_toolbar, 0.1)
        wait_for("the toolbar to be sized by its page", rs.START_TIMEOUT,
                 lambda: any("Toolbar resized to" in l for l in rs.tb.read_log(self.log_path)))
        rs.run("xdotool", "windowmove", "--sync", str(self.toolbar), "1250", "900")

    def log_since(self, mark):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            f.seek(mark)
            return f.read()

    def log_mark(self):
        try:
            return os.path.getsize(self.log_path)
        except FileNotFoundError:
            return 0


def toolkits_told():
    """The accessibility bus's status IsEnabled: whether toolkits were told an assistive
    technology runs."""
    out = rs.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get", "string:org.a11y.Status",
                 "string:IsEnabled")
    return "boolean true" in out


def set_toolkits_told(value):
    rs.run("dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
           "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
           f"variant:boolean:{'true' if value else 'false'}")


# ---- AT-SPI: where the application itself has its text ----

def text_of(node):
    try:
        if node.get_text_iface() is None:
            return None
        return Atspi.Text.get_text(node, 0, -1)
    except Exception:
        return None


def text_object(pid, begins, roles=None):
    """The accessible text object of process pid whose text begins with `begins` (the
    innermost such object when several nest), or None."""
    found = None
    try:
        for app in e2e_support.applications(lambda owner: owner == pid):
            for node in e2e_support.walk(app):
                text = text_of(node)
                if text and normal(text).startswith(normal(begins)[:60]):
                    if roles and node.get_role() not in roles:
                        continue
                    found = node
    except Exception:  # the tree changed under the walk: asked again
        return None
    return found


def word_rects(node, text):
    """Screen rectangles of the words of `text` inside the object whose text starts with it."""
    own = text_of(node) or ""
    out = []
    for word, offset in words_of(own[:len(text)] if own.startswith(text) else own):
        r = Atspi.Text.get_range_extents(node, offset, offset + len(word), Atspi.CoordType.SCREEN)
        out.append([r.x, r.y, r.x + r.width, r.y + r.height] if r.width > 0 and r.height > 0
                   else None)
    return out


def extents(node):
    r = node.get_extents(Atspi.CoordType.SCREEN)
    return r.x, r.y, r.width, r.height


# ---- the screen ----

def changed(shot, before, box):
    """Pixels of the box whose colour differs clearly from every one of the screenshots
    `before` (the text as it was before it was selected, and selected: the read collapses
    the selection where the application lets it, and that alone is no mark)."""
    left, top, right, bottom = box
    n = 0
    for y in range(max(0, int(top)), min(shot.height, int(bottom))):
        for x in range(max(0, int(left)), min(shot.width, int(right))):
            a = shot.pixel(x, y)
            if all(abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > CHANGED
                   for b in (picture.pixel(x, y) for picture in before)):
                n += 1
    return n


class Marks:
    """What the cases share: the session, the screenshots, reads and their checks."""

    def __init__(self, session, workdir):
        self.session = session
        self.workdir = workdir
        self.shots = 0

    def shot(self, name):
        self.shots += 1
        return wt.Shot(os.path.join(self.workdir, f"{self.shots:02d}-{name}.png"))

    def press(self):
        """The play/stop key; the trace time before it and the log's length."""
        mark = self.session.log_mark()
        return self.session.press_play_stop(), mark

    def setup_detail(self, since):
        setup = self.session.trace.wait_event("the word track to be set up", "word_track_setup",
                                              since, READ_TIMEOUT)
        return setup, [d for t, e, d in self.session.trace.events(setup)
                       if e == "word_track_setup"][0]

    def located(self, mark):
        """(captured, located) word counts of the read's set-up, from the log."""
        wait_for("the set-up's log line", 10,
                 lambda: "_start_reading: captured" in self.session.log_since(mark))
        m = re.search(r"_start_reading: captured (\d+) words, (\d+) with valid rects",
                      self.session.log_since(mark))
        check(m, "no set-up line in the log")
        return int(m.group(1)), int(m.group(2))

    def no_marks_reason(self, mark):
        lines = [l for l in self.session.log_since(mark).splitlines()
                 if "no marks" in l or "Accessibility" in l]
        return "; ".join(lines) or "(no reason in the log)"

    def read(self, expected_words, what):
        """Presses the play/stop key and checks the marks are set up over every word, from the
        first; returns (press time, log mark)."""
        audio = self.session.audio_mark()
        since, mark = self.press()
        try:
            _, detail = self.setup_detail(since)
        except Failure as e:
            raise Failure(f"{what}: {e}: {self.no_marks_reason(mark)}")
        captured, located = self.located(mark)
        print(f"     {what}: set up ({detail}); {captured} words captured, {located} located")
        check(captured == expected_words,
              f"{what}: {captured} words captured, the selection has {expected_words}")
        check(located == captured, f"{what}: only {located} of {captured} words located")
        self.session.trace.wait_event("the first word to be drawn", "word_active", since,
                                      READ_TIMEOUT, detail="0")
        self.audio = audio
        return since, mark

    def finish(self, since, what):
        self.session.wait_finished(since, READ_TIMEOUT)
        check(self.session.program.poll() is None, "the program ended during the read")
        time.sleep(0.3)  # the disk driver writes in real time: the last buffer is in the file
        # The audio device closes when idle and starts its file afresh when it opens again.
        mark = self.audio if self.session.audio_mark() >= self.audio else 0
        heard = self.session.audio_seconds(mark)
        print(f"     {what}: {heard:.1f} s of speech")
        check(heard > 2, f"{what}: only {heard:.2f} s of speech was played")

    def moments(self, since, rects, before, indices, what):
        """At each of the word indices (or a later one on the same line, when the next word
        came before the screenshot), the screen differs from `before` under the spoken word's
        rectangle and not under the word two on."""
        trace = self.session.trace
        seen = []
        for start in indices:
            tried = []
            for k in range(start, len(rects) - 2):
                if not rects[k] or not rects[k + 2] or rects[k][1] != rects[k + 2][1]:
                    continue  # k and k + 2 on one visual line
                drawn = trace.wait_event(f"word {k} to be drawn", "word_active", since,
                                         READ_TIMEOUT, detail=str(k))
                time.sleep(SETTLE)
                shot = self.shot(f"{what}-word-{k}")
                later = [i for t, i in wt.actives(trace.events(drawn + 1)) if t < shot.taken]
                if later:
                    tried.append(k)
                    continue
                under_k = changed(shot, before, wt.strip_of(rects[k]))
                under_k2 = changed(shot, before, wt.strip_of(rects[k + 2]))
                width = rects[k][2] - rects[k][0]
                print(f"     {what}: word {k}: {under_k} changed pixels under it, {under_k2} "
                      f"under word {k + 2} ({shot.path})")
                check(under_k >= width, f"{what}: word {k} is drawn but only {under_k} pixels "
                                        f"changed under its rectangle {rects[k]}; see {shot.path}")
                check(under_k2 == 0, f"{what}: {under_k2} pixels changed under word {k + 2}, two "
                                     f"after the spoken word {k}; see {shot.path}")
                seen.append(k)
                break
            else:
                raise Failure(f"{what}: every word from {start} on changed before its "
                              f"screenshot: {tried}")
        return seen


def triple_click(x, y):
    rs.run("xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", "3",
           "--delay", "80", "1")


def drag(start, end):
    """Selects with the mouse from the left edge of rectangle `start` to the right edge of
    `end` (a click there first, so that an earlier selection goes)."""
    x0, y0 = int(start[0]) + 1, int((start[1] + start[3]) / 2)
    x1, y1 = int(end[2]) + 2, int((end[1] + end[3]) / 2)
    rs.run("xdotool", "mousemove", "--sync", str(x0), str(y0), "click", "1")
    time.sleep(0.6)  # not a double click
    # Each move given time to be taken up: a viewer follows the pointer in its idle time.
    rs.run("xdotool", "mousedown", "1", "mousemove", "--sync", str((x0 + x1) // 2),
           str((y0 + y1) // 2), "sleep", "0.2", "mousemove", "--sync", str(x1), str(y1),
           "sleep", "0.3", "mouseup", "1")


def wait_primary(session, expected, what):
    try:
        return wait_for(f"{what} to be marked", 10,
                        lambda: normal(session.selection("PRIMARY")) == normal(expected), 0.1)
    except Failure as e:
        raise Failure(f"{e}: PRIMARY holds {session.selection('PRIMARY')!r}")


# ---- the browsers ----

check(len(words_of(PARAGRAPH)) == 60, "the paragraph is of 60 words")

PAGE = f"""<!doctype html>
<html><head><meta charset="utf-8"><title>Marks page</title>
<style>body {{ font: 22px/1.5 sans-serif; margin: 40px; max-width: 1000px; }}</style>
</head><body>
<h1>{HEADING}</h1>
<p>{PARAGRAPH}</p>
<p>{SECOND}</p>
</body></html>
"""


def chromium(home, page):
    profile = os.path.join(home, "chromium-profile")
    return ["chromium", "--no-sandbox", "--force-renderer-accessibility",
            f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
            "--disable-gpu", "--password-store=basic", "--disable-features=Translate",
            "--window-position=20,20", "--window-size=1200,860", f"file://{page}"]


def firefox(home, page):
    profile = os.path.join(home, "firefox-profile")
    os.makedirs(profile, exist_ok=True)
    with open(os.path.join(profile, "user.js"), "w") as f:
        for key, value in (("browser.shell.checkDefaultBrowser", "false"),
                           ("browser.startup.homepage_override.mstone", '"ignore"'),
                           ("datareporting.policy.dataSubmissionEnabled", "false"),
                           ("toolkit.telemetry.reportingpolicy.firstRun", "false"),
                           ("browser.aboutwelcome.enabled", "false"),
                           ("browser.tabs.warnOnClose", "false"),
                           ("browser.sessionstore.resume_from_crash", "false")):
            f.write(f'user_pref("{key}", {value});\n')
    return ["firefox-esr", "--no-remote", "--profile", profile, "--width", "1200",
            "--height", "860", f"file://{page}"]


class Browser:
    """One browser process showing the page, its window and its paragraphs' text objects."""

    def __init__(self, marks, name, command):
        session = marks.session
        self.session = session
        self.name = name
        page = os.path.join(session.base, f"{name}-page.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write(PAGE)
        self.proc = session.spawn(command(session.base, page), env=session.env(),
                                  stdout=open(os.path.join(session.base, f"{name}.txt"), "w"))
        self.window = wait_for(f"the {name} window", APP_TIMEOUT,
                               lambda: session.owned_window("Marks page", self.proc), 0.2)
        rs.run("xdotool", "windowmove", "--sync", str(self.window), "20", "20")
        rs.run("xdotool", "windowactivate", "--sync", str(self.window))
        pid = int(rs.tb.prop(self.window, "_NET_WM_PID"))
        roles = (Atspi.Role.PARAGRAPH,)
        self.paragraph = wait_for(f"the {name} page over AT-SPI", APP_TIMEOUT,
                                  lambda: text_object(pid, PARAGRAPH, roles), 0.5)
        self.second = wait_for(f"the {name} second paragraph", APP_TIMEOUT,
                               lambda: text_object(pid, SECOND, roles), 0.5)
        # Laid out: every word has its place.
        wait_for(f"the {name} page to be laid out", APP_TIMEOUT,
                 lambda: all(self.rects()) and all(self.second_rects()), 0.3)

    def rects(self):
        return word_rects(self.paragraph, PARAGRAPH)

    def second_rects(self):
        return word_rects(self.second, SECOND)

    def activate(self):
        rs.run("xdotool", "windowactivate", "--sync", str(self.window))
        wait_for(f"{self.name} to be the active window", 5,
                 lambda: rs.tb.active_window() == self.window)

    def select_paragraph(self):
        self.activate()
        x, y, w, h = extents(self.paragraph)
        triple_click(x + w // 3, y + 12)
        wait_primary(self.session, PARAGRAPH, "the paragraph")

    def select_both(self):
        """From the paragraph's fifth word to the end of the second paragraph."""
        self.activate()
        rects = self.rects()
        start = rects[5]
        end = self.second_rects()[-1]
        drag(start, end)
        words = words_of(PARAGRAPH)
        expected = PARAGRAPH[words[5][1]:] + " " + SECOND
        wait_primary(self.session, expected, "the two paragraphs")
        return expected

    def close(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


def read_paragraph(marks, browser, what):
    browser.activate()
    time.sleep(0.3)
    plain = marks.shot(f"{what}-plain")
    browser.select_paragraph()
    rects = browser.rects()
    check(all(rects), f"{what}: the browser located only some words: {rects}")
    time.sleep(0.3)
    before = [plain, marks.shot(f"{what}-before")]
    since, _ = marks.read(len(words_of(PARAGRAPH)), what)
    return since, rects, before


def read_from_frame(marks, browser, what):
    """With no active window named on the root (a window manager that has not named one yet),
    the program finds the foreground from the keyboard focus: the window manager's frame
    around the browser. The marks come all the same, from the browser's own window inside."""
    browser.select_paragraph()
    rs.run("xprop", "-root", "-remove", "_NET_ACTIVE_WINDOW")
    try:
        since, _ = marks.read(len(words_of(PARAGRAPH)), what)
        stop = marks.session.press_play_stop()
        marks.session.wait_finished(stop, 10)
    finally:
        # What the window manager had named (it names it again only on a change of focus).
        rs.run("xprop", "-root", "-f", "_NET_ACTIVE_WINDOW", "32x", "-set", "_NET_ACTIVE_WINDOW",
               str(browser.window))


def case_browser(name, command):
    def case(marks):
        check(toolkits_told(), "the program did not tell the toolkits that an assistive "
                               "technology runs (the accessibility bus's IsEnabled is false)")
        browser = Browser(marks, name, command)
        try:
            since, rects, before = read_paragraph(marks, browser, f"{name} first read")
            n = len(rects)
            marks.moments(since, rects, before, [2, n // 2 - 3, n - 12], f"{name}-first")
            marks.finish(since, f"{name} first read")
            since, rects, before = read_paragraph(marks, browser, f"{name} second read")
            marks.moments(since, rects, before, [n // 3], f"{name}-second")
            marks.finish(since, f"{name} second read")
            # Over two paragraphs: words of both are located, and one of the second is drawn
            # under its own rectangle.
            browser.activate()
            time.sleep(0.3)
            plain = marks.shot(f"{name}-both-plain")
            expected = browser.select_both()
            time.sleep(0.3)
            before = [plain, marks.shot(f"{name}-both-before")]
            since, _ = marks.read(len(words_of(expected)), f"{name} two paragraphs")
            first_count = len(words_of(PARAGRAPH)) - 5
            second = browser.second_rects()
            # Indices of the read's words: the second paragraph's follow the first's.
            rects = [None] * first_count + second
            marks.moments(since, rects, before, [first_count + 1], f"{name}-both")
            marks.finish(since, f"{name} two paragraphs")
            read_from_frame(marks, browser, f"{name} from its frame")
        finally:
            browser.close()
    case.__name__ = f"case_{name}"
    return case


CASES = [
    ("Chromium: a paragraph, read twice, and two paragraphs", case_browser("chromium", chromium)),
    ("Firefox: a paragraph, read twice, and two paragraphs", case_browser("firefox", firefox)),
]


def run_cases(cases, prerequisites, prefix):
    """Runs the cases against one session of the program; returns the exit status."""
    if len(sys.argv) < 3:
        print(f"usage: {sys.argv[0]} LIREVO_BINARY FAKE_VOICE_SERVICE [CASE...]",
              file=sys.stderr)
        return 2
    binary, fake_voice = map(os.path.abspath, sys.argv[1:3])
    only = sys.argv[3:]
    missing = rs.missing_prerequisite(("xdotool", "convert") + tuple(prerequisites))
    if missing:
        print(missing, file=sys.stderr)
        return 2
    rs.run("xdotool", "mousemove", "0", "0")
    base = tempfile.mkdtemp(prefix=prefix)
    workdir = os.path.join(base, "shots")
    os.makedirs(workdir)
    session = MarksSession(binary, fake_voice, os.path.join(base, "session"))
    failed = []
    chosen = [(n, c) for n, c in cases if not only or c.__name__ in only]
    try:
        try:
            session.start()
            print("ok   start-up")
        except Exception as e:
            report_failure("start-up", e, session.diagnostics())
            print(f"session folder kept: {base}")
            return 1
        marks = Marks(session, workdir)
        for name, case in chosen:
            started = time.monotonic()
            try:
                case(marks)
                print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
            except Exception as e:
                failed.append(name)
                report_failure(name, e, session.diagnostics())
                try:
                    wait_for("the read to end", READ_TIMEOUT, lambda: not any(
                        d.startswith(("Reading", "Fetching"))
                        for _, d in session.trace.statuses()[-1:]), 0.2)
                except Failure:
                    pass
    finally:
        session.close()
    if failed or os.environ.get("MARKS_KEEP"):
        print(f"{len(failed)} of {len(chosen)} cases failed; folder kept in {base}")
        return 1 if failed else 0
    shutil.rmtree(base, ignore_errors=True)
    return 0


def main():
    return run_cases(CASES, ("chromium", "firefox-esr"), "lirevo-browser-marks-e2e.")


if __name__ == "__main__":
    sys.exit(main())
