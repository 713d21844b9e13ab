#!/usr/bin/env python3
"""Capture of a marked paragraph from gedit, Firefox and LibreOffice Writer, and key -> first audio.

The real program in one private X session (tests/e2e/reading_session.py: the loopback voice
service over wss://, sound into SDL's disk driver, the timing trace), with gedit, Firefox ESR and
Writer each showing the same paragraph of 60 words. For each application: the paragraph is marked
(a click into the text, ctrl+a; the script waits until the application offers it as PRIMARY), F8
is tapped, and once the first chunk's sound has begun F8 stops the read. One warm-up read per
application is not counted (after it the service answers from its cache). From the trace:

    capture              hotkey_fired -> capture_done: the text taken from the application
    key to first audio   key_down -> music_play (the first Mix_PlayMusic)

p50 and p95 of each, and the key-to-first-audio median of each application over gedit's, in the
same run. "writer-play" reads Writer's paragraph with the toolbar's Play button instead (the
toolbar focused; capture from the "FINDING..." status to capture_done, first audio from the
click): F8 is Writer's own "extend selection" key, which drops its selection before any capture
can run while the play/stop key is observed rather than taken. A read whose capture found nothing (the trace's capture_done "none": the program then
reads the last text again) is counted apart as "missed"; its times are left out.

Run it with --build-dir of another build for the reference beside it:
    python3 bench/capture.py [--runs 20] [--apps gedit,firefox,writer] [--build-dir DIR]
        [--json FILE]
Needs an X display and a D-Bus session: without them it runs itself inside scripts/xsession.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import benchlib

sys.path.insert(0, os.path.join(benchlib.REPO_DIR, "tests", "e2e"))

WORDS = ("morning light falls across quiet streets while people walk slowly toward the old "
         "market square carrying bread fresh fruit and small baskets of flowers for friends "
         "who wait at home beside open windows").split()
# One paragraph of 60 words, three sentences.
PARAGRAPH = " ".join(
    (" ".join(WORDS[(s * 11 + i * 3) % len(WORDS)] for i in range(20)).capitalize() + ".")
    for s in range(3))
APPS = ("gedit", "firefox", "writer", "writer-play")
START_TIMEOUT = 90


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    at = p / 100 * (len(values) - 1)
    low = int(at)
    high = min(low + 1, len(values) - 1)
    return values[low] + (values[high] - values[low]) * (at - low)


def firefox_profile(folder):
    os.makedirs(folder, exist_ok=True)
    prefs = {
        "browser.shell.checkDefaultBrowser": False,
        "browser.startup.homepage_override.mstone": "ignore",
        "browser.aboutwelcome.enabled": False,
        "datareporting.policy.dataSubmissionEnabled": False,
        "toolkit.telemetry.reportingpolicy.firstRun": False,
        "browser.tabs.warnOnClose": False,
        "app.update.enabled": False,
        "browser.sessionstore.resume_from_crash": False,
    }
    with open(os.path.join(folder, "user.js"), "w") as f:
        for key, value in prefs.items():
            f.write(f"user_pref({json.dumps(key)}, {json.dumps(value)});\n")
    return folder


def writer_profile(folder):
    user = os.path.join(folder, "user")
    os.makedirs(user, exist_ok=True)
    items = [("/org.openoffice.Office.Common/Misc", "ShowTipOfTheDay", "boolean", "false"),
             ("/org.openoffice.Office.Common/Misc", "FirstRun", "boolean", "false"),
             ("/org.openoffice.Setup/Office", "ooSetupInstCompleted", "boolean", "true")]
    with open(os.path.join(user, "registrymodifications.xcu"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items '
                'xmlns:oor="http://openoffice.org/2001/registry" '
                'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">\n')
        for path, name, kind, value in items:
            f.write(f'<item oor:path="{path}"><prop oor:name="{name}" oor:op="fuse">'
                    f'<value>{value}</value></prop></item>\n')
        f.write("</oor:items>\n")
    return "file://" + folder


def flat_odt(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
                'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
                'office:version="1.2" office:mimetype="application/vnd.oasis.opendocument.text">'
                f'<office:body><office:text><text:p>{text}</text:p></office:text></office:body>'
                '</office:document>\n')


class Source:
    """One application showing the paragraph: its window, and how to mark the paragraph."""

    def __init__(self, name, window, via_play=False):
        self.name = name
        self.window = window
        self.via_play = via_play


def start_sources(session, rs, apps):
    sources = {"gedit": Source("gedit", session.editor)}
    base = session.base
    if "firefox" in apps:
        page = os.path.join(base, "paragraph.html")
        with open(page, "w", encoding="utf-8") as f:
            f.write("<!doctype html><html><head><meta charset='utf-8'><title>Paragraph</title>"
                    f"</head><body><p style='font-size:18px'>{PARAGRAPH}</p></body></html>\n")
        browser = session.spawn(["firefox-esr", "--no-remote", "--new-instance", "--profile",
                                 firefox_profile(os.path.join(base, "firefox-profile")),
                                 "file://" + page])
        window = rs.wait_for("the Firefox window", START_TIMEOUT,
                             lambda: session.owned_window("Paragraph", browser), 0.2)
        sources["firefox"] = Source("firefox", window)
    if "writer" in apps or "writer-play" in apps:
        document = os.path.join(base, "paragraph.fodt")
        flat_odt(document, PARAGRAPH)
        office = session.spawn(["soffice", "-env:UserInstallation=" +
                                writer_profile(os.path.join(base, "lo-profile")), "--norestore",
                                "--nologo", "--writer", document])
        window = rs.wait_for("the Writer window", START_TIMEOUT,
                             lambda: session.owned_window("paragraph.fodt", office), 0.2)
        sources["writer"] = Source("writer", window)
        sources["writer-play"] = Source("writer", window, via_play=True)
    for source in sources.values():
        if source.name != "gedit" and not source.via_play:
            rs.run("xdotool", "windowsize", str(source.window), "1200", "500")
            rs.run("xdotool", "windowmove", str(source.window), "20", "300")
    time.sleep(1.0)
    return sources


def mark_paragraph(session, rs, source):
    rs.run("xdotool", "windowactivate", "--sync", str(source.window))
    rs.wait_for(f"{source.name} to be the active window", 10,
                lambda: rs.tb.active_window() == source.window)
    g = rs.tb.geometry(source.window)
    rs.run("xdotool", "mousemove", str(g["x"] + 200), str(g["y"] + g["height"] // 2), "click",
           "1")
    time.sleep(0.1)
    rs.run("xdotool", "key", "ctrl+a")
    wanted = PARAGRAPH.split()[-1]
    rs.wait_for(f"{source.name} to offer the paragraph as PRIMARY", 10,
                lambda: wanted in (session.selection("PRIMARY") or ""), interval=0.05)


def one_read(session, rs, source):
    mark_paragraph(session, rs, source)
    since = session.trace.events()[-1][0] + 1 if session.trace.events() else 0
    clicked = None
    if source.via_play:
        rs.run("xdotool", "windowactivate", "--sync", str(session.toolbar))
        rs.wait_for("the toolbar to be the active window", 5,
                    lambda: rs.tb.active_window() == session.toolbar)
        since = session.trace.events()[-1][0] + 1
        clicked = session.click_play()
    else:
        session.press_play_stop()
    session.trace.wait_event("the first sound", "music_play", since, 30)
    events = session.trace.events(since)
    stop_at = session.press_play_stop()
    session.wait_finished(stop_at, 30)
    first = {}
    for t, name, detail in events:
        if name not in first:
            first[name] = (t, detail)
    if clicked is not None:
        first["key_down"] = (clicked, "")
        first["hotkey_fired"] = next(((t, d) for t, e, d in events
                                      if e == "status" and d == "FINDING..."), (clicked, ""))
    found = first.get("capture_done", (0, "none"))[1] == "found"
    ms = lambda a, b: (first[b][0] - first[a][0]) / 1e6
    route = "+".join(f"{e}:{d}" for _, e, d in events
                     if e in ("capture_route", "primary")) or "(not traced)"
    return {"found": found, "route": route, "capture": ms("hotkey_fired", "capture_done"),
            "key to first audio": ms("key_down", "music_play")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--apps", default=",".join(APPS))
    parser.add_argument("--build-dir")
    parser.add_argument("--json")
    args = parser.parse_args()
    if not (os.environ.get("DISPLAY") and os.environ.get("DBUS_SESSION_BUS_ADDRESS")):
        cmd = [os.path.join(benchlib.REPO_DIR, "scripts", "xsession"), "--", sys.executable,
               os.path.abspath(__file__)] + sys.argv[1:]
        return subprocess.call(cmd)
    apps = [a for a in args.apps.split(",") if a]
    if "gedit" not in apps:
        apps.insert(0, "gedit")  # the reference

    import reading_session as rs
    build = benchlib.build_dir(args.build_dir)
    binary = os.path.join(build, "src", "app", "lirevo")
    fake_voice = os.path.join(build, "tests", "lirevo_fake_voice_service")
    for path in (binary, fake_voice):
        if not os.path.exists(path):
            sys.exit(f"missing: {path} (build first)")

    base = tempfile.mkdtemp(prefix="lirevo-capture-bench.")
    session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"), [PARAGRAPH])
    results = {}
    try:
        session.start()
        sources = start_sources(session, rs, apps)
        for name in apps:
            source = sources[name]
            one_read(session, rs, source)  # warm-up
            reads = []
            for _ in range(args.runs):
                reads.append(one_read(session, rs, source))
                time.sleep(0.2)
            taken = [r for r in reads if r["found"]]
            results[name] = {
                "missed": len(reads) - len(taken),
                "capture of every read": {
                    "p50": statistics.median([r["capture"] for r in reads]),
                    "p95": percentile([r["capture"] for r in reads], 95)},
                "runs": len(reads),
                **{part: {"p50": statistics.median([r[part] for r in taken]) if taken else None,
                          "p95": percentile([r[part] for r in taken], 95) if taken else None}
                   for part in ("capture", "key to first audio")},
                "reads": reads,
            }
            routes = sorted(set(r["route"] for r in reads))
            print(f"  {name}: capture p50 {results[name]['capture']['p50']}, "
                  f"missed {results[name]['missed']}, routes {routes}", flush=True)
            if os.environ.get("LIREVO_BENCH_LOG"):
                print("\n".join(rs.tb.read_log(session.log_path)[-15:]))
    except rs.Failure as error:
        print(f"failed: {error}\n{session.diagnostics()}", file=sys.stderr)
        return 1
    finally:
        session.close()
        shutil.rmtree(base, ignore_errors=True)

    reference = results["gedit"]["key to first audio"]["p50"]
    print(f"\ncapture of a {len(PARAGRAPH.split())}-word paragraph, {args.runs} reads each (ms)")
    print(f"  {'application':<12}{'capture p50':>13}{'p95':>9}{'key to first audio p50':>25}"
          f"{'p95':>9}{'ratio to gedit':>16}{'missed':>8}")
    for name, r in results.items():
        c, k = r["capture"], r["key to first audio"]
        if c["p50"] is None:
            a = r["capture of every read"]
            print(f"  {name:<12}{'every capture missed, after':>30} {a['p50']:.1f} ms "
                  f"(p95 {a['p95']:.1f}){r['missed']:>30}")
            continue
        ratio = k["p50"] / reference if reference else float("nan")
        print(f"  {name:<12}{c['p50']:>13.1f}{c['p95']:>9.1f}{k['p50']:>25.1f}{k['p95']:>9.1f}"
              f"{ratio:>16.2f}{r['missed']:>8}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
