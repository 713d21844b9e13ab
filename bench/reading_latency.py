#!/usr/bin/env python3
"""Reading latency: from the play/stop key press to the first `Mix_PlayMusic`, in a real editor.

The real program reads a selection from gedit through the loopback voice service (over wss://,
answering at once: every text is synthesized once in a warm-up read, then served from the
service's cache), sound into SDL's disk driver. The program writes its timing trace
(LIREVO_TRACE_FILE, src/base/trace.hpp); every moment below is taken from it, on the monotonic
clock:

    key_down             the raw key event of F8, as the program's keyboard saw it
    hotkey_fired         the polling loop takes the press (from its key query or the release hook)
    capture_done         the copy shortcut went to gedit and the clipboard gave the text
    history_save_begin   after the "Reading:" status
    settings_ready       the settings document of the read's history and statistics cycle is
                         known (its save, flushed, goes on beside the read)
    reading_thread_running   the reading thread started and running
    music_play           `Mix_PlayMusic` of the first chunk has returned

Two selections: a line of 20 words and 10 lines of 200 words. Each read is stopped (F8 again)
once its sound has begun; "stop to idle" is the time from the polling loop taking that second
press (its hotkey_fired) to the toolbar's finished status (the trace's "status" with
"Finished reading ({hotkey})"): the engine stopping, the reading thread ending, and the end of
the read being seen. Run it with `--build-dir` of another build for a reference beside it. Beside it, the floor (bench/reading_floor.cpp): the same first
chunk's request made directly by the voice client against the same service, then load and play
on the same disk driver, as the speech benchmark's floor does.

With --sizes it prints the first-audio table instead: selections of 30, 1 000, 10 000 and
100 000 words (a document of 10 000 lines of 10 words, the first lines marked, or all of it),
read with the loopback online voice and with the local espeak-ng voice, each read stopped once
its first sound has begun. "key to first audio" runs from the key press to the first
`Mix_PlayMusic` (online) or `Mix_PlayChannel` (local, the trace's pcm_play); "after capture"
from the capture's end to the same moment, which leaves out the copy of the text from gedit.
The ratio is each size's median over the 30-word read's, in the same run.

Needs an X display and a D-Bus session: without DISPLAY it runs itself inside scripts/xsession.
    python3 bench/reading_latency.py [--runs 20] [--build-dir DIR] [--json FILE]
    python3 bench/reading_latency.py --sizes [--voice both|online|local] [--runs 5] [--build-dir DIR]
        [--json FILE]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

WORDS = ("morning light falls across quiet streets while people walk slowly toward the old "
         "market square carrying bread fresh fruit and small baskets of flowers for friends "
         "who wait at home beside open windows").split()


def sentence(index, length=20):
    """A sentence of `length` words, different for each index."""
    words = [WORDS[(index * 7 + i * 3) % len(WORDS)] for i in range(length)]
    return " ".join(words).capitalize() + "."


LINES = [sentence(i) for i in range(11)]  # line 0: 20 words; lines 1-10: 200 words
SELECTIONS = [("20 words", 0, 1), ("200 words", 1, 10)]

PARTS = [
    ("key to poll", "key_down", "hotkey_fired"),
    ("capture", "hotkey_fired", "capture_done"),
    ("status", "capture_done", "history_save_begin"),
    ("settings", "history_save_begin", "settings_ready"),
    ("thread start", "settings_ready", "reading_thread_running"),
    ("speech to Mix_PlayMusic", "reading_thread_running", "music_play"),
    ("total", "key_down", "music_play"),
]
STOP_PART = "stop to idle"


def percentile(values, p):
    values = sorted(values)
    if not values:
        return float("nan")
    at = p / 100 * (len(values) - 1)
    low = int(at)
    high = min(low + 1, len(values) - 1)
    return values[low] + (values[high] - values[low]) * (at - low)


def moments(events):
    """The first time of each traced step after the press (the first key_down)."""
    out = {}
    for t, name, detail in events:
        if name == "key_down" and "key_down" not in out:
            out["key_down"] = t
        elif "key_down" in out and name not in out:
            out[name] = t
        if name == "music_play":
            break
    return out


def one_read(session, first, count):
    """The parts of one read, which way the press was taken, and the text marked."""
    marked = session.select_lines(first, count)
    since = session.trace.events()[-1][0] + 1 if session.trace.events() else 0
    session.press_play_stop()
    session.trace.wait_event("the first Mix_PlayMusic", "music_play", since, 30)
    events = session.trace.events(since)
    stop_at = session.press_play_stop()
    stop_taken = session.trace.wait_event("the stop press taken", "hotkey_fired", stop_at, 10)
    finished = session.wait_finished(stop_at, 10)
    m = moments(events)
    missing = [e for _, a, b in PARTS for e in (a, b) if e not in m]
    if missing:
        raise RuntimeError(f"trace lacks {sorted(set(missing))}: {events}")
    path = "release hook" if any(e == "play_stop_release" for _, e, _ in events) else "poll"
    row = {name: (m[b] - m[a]) / 1e6 for name, a, b in PARTS}
    row[STOP_PART] = (finished - stop_taken) / 1e6
    return row, path, marked


SIZES = [30, 1000, 10000, 100000]
SIZE_LINE_WORDS = 10
VOICES = [("online (loopback)", None, "music_play"),
          ("local (espeak-ng)", "windows::gmw/en-US", "pcm_play")]


def size_lines():
    """10 000 lines of 10 words: the first n / 10 lines hold n words."""
    return [" ".join(WORDS[(i * 7 + j * 3) % len(WORDS)] for j in range(SIZE_LINE_WORDS))
            + "." for i in range(SIZES[-1] // SIZE_LINE_WORDS)]


def select_first_lines(session, rs, count):
    """Marks the first `count` lines of gedit's document (all of it with ctrl+a)."""
    session.activate_editor()
    g = rs.tb.geometry(session.editor)
    rs.run("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
           str(g["y"] + g["height"] - 60), "click", "1")
    if count >= len(session.lines):
        rs.run("xdotool", "key", "ctrl+a")
        expected = "\n".join(session.lines)
    else:
        rs.run("xdotool", "key", "ctrl+Home")
        for start in range(0, count, 200):
            rs.run("xdotool", "key", "--delay", "1", *["shift+Down"] * min(200, count - start))
        expected = "".join(line + "\n" for line in session.lines[:count])
    rs.wait_for("gedit to mark the lines", 30,
                lambda: len(session.selection("PRIMARY")) >= len(expected) - 1, interval=0.05)


def first_audio_read(session, rs, lines, audio_event):
    select_first_lines(session, rs, lines)
    since = session.trace.events()[-1][0] + 1 if session.trace.events() else 0
    session.press_play_stop()
    try:
        session.trace.wait_event("the first sound", audio_event, since, 60)
    except rs.Failure:
        stop_at = session.press_play_stop()
        try:
            session.wait_finished(stop_at, 20)
        except rs.Failure:
            print("  (the read did not end within 20 s of the stop)", flush=True)
        return None
    events = session.trace.events(since)
    stop_at = session.press_play_stop()
    session.wait_finished(stop_at, 60)
    first = {}
    for t, name, _ in events:
        if name not in first:
            first[name] = t
    ms = lambda a, b: (first[b] - first[a]) / 1e6
    return (ms("key_down", audio_event), ms("capture_done", audio_event),
            {"capture": ms("hotkey_fired", "capture_done"),
             "to the reading thread": ms("capture_done", "reading_thread_running"),
             "of which to the settings": ms("capture_done", "settings_ready"),
             "reading thread to sound": ms("reading_thread_running", audio_event)})


def sizes_table(args, rs, build, base):
    binary = os.path.join(build, "src", "app", "lirevo")
    fake_voice = os.path.join(build, "tests", "lirevo_fake_voice_service")
    lines = size_lines()
    results = {}
    for label, key, audio_event in VOICES:
        if args.voice != "both" and not label.startswith(args.voice):
            continue
        session = rs.ReadingSession(binary, fake_voice, os.path.join(base, label.split()[0]),
                                    lines)
        if key:
            os.makedirs(session.config, exist_ok=True)
            with open(session.settings_path, "w") as f:
                json.dump({"webview_voice_key": key}, f)
        rows = {}
        try:
            session.start()
            for words in SIZES:
                count = words // SIZE_LINE_WORDS
                if first_audio_read(session, rs, count, audio_event) is None:  # warm-up
                    print(f"  {label} {words} words: no sound within 60 s", flush=True)
                    break
                reads = []
                for _ in range(args.runs):
                    reads.append(first_audio_read(session, rs, count, audio_event))
                    time.sleep(0.2)
                reads = [r for r in reads if r is not None]
                if not reads:
                    break
                rows[words] = {"key": statistics.median(r[0] for r in reads),
                               "after_capture": statistics.median(r[1] for r in reads),
                               "parts": {p: statistics.median(r[2][p] for r in reads)
                                         for p in reads[0][2]},
                               "reads": reads}
                print(f"  {label} {words} words: {rows[words]['key']:.1f} ms", flush=True)
        finally:
            session.close()
        results[label] = rows
    print(f"\nfirst audio, median of {args.runs} reads (ms; ratio to 30 words in the same run)")
    print(f"  {'voice':<20}{'words':>8}{'key to first audio':>20}{'ratio':>7}"
          f"{'after capture':>15}{'ratio':>7}")
    for label, rows in results.items():
        if SIZES[0] not in rows:
            continue
        base_key, base_after = rows[SIZES[0]]["key"], rows[SIZES[0]]["after_capture"]
        for words in SIZES:
            row = rows.get(words)
            if row is None:
                print(f"  {label:<20}{words:>8}{'no sound within 60 s':>20}")
                continue
            print(f"  {label:<20}{words:>8}{row['key']:>20.1f}{row['key'] / base_key:>7.2f}"
                  f"{row['after_capture']:>15.1f}{row['after_capture'] / base_after:>7.2f}   "
                  + ", ".join(f"{p} {v:.1f}" for p, v in row["parts"].items()))
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--build-dir", default=os.environ.get("LIREVO_BUILD_DIR",
                                                              os.path.join(ROOT, "build",
                                                                           "default")))
    parser.add_argument("--json")
    parser.add_argument("--sizes", action="store_true",
                        help="the first-audio table by selection size, both voices")
    parser.add_argument("--voice", choices=("both", "online", "local"), default="both",
                        help="with --sizes: the voices to measure")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        cmd = [os.path.join(ROOT, "scripts", "xsession"), "--", sys.executable] + sys.argv
        return subprocess.call(cmd)

    import reading_session as rs
    build = os.path.abspath(args.build_dir)
    binary = os.path.join(build, "src", "app", "lirevo")
    fake_voice = os.path.join(build, "tests", "lirevo_fake_voice_service")
    floor = os.path.join(build, "bench", "reading_floor")
    for path in (binary, fake_voice, floor):
        if not os.path.exists(path):
            print(f"missing: {path} (build first)", file=sys.stderr)
            return 2

    base = tempfile.mkdtemp(prefix="lirevo-reading-bench.")
    if args.sizes:
        results = sizes_table(args, rs, build, base)
        if args.json:
            with open(args.json, "w") as f:
                json.dump(results, f, indent=2)
        import shutil
        shutil.rmtree(base, ignore_errors=True)
        return 0
    session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"), LINES)
    results = {}
    try:
        session.start()
        for label, first, count in SELECTIONS:
            one_read(session, first, count)  # warm-up: the service synthesizes and keeps it
            rows, paths = [], []
            marked = ""
            for _ in range(args.runs):
                row, path, marked = one_read(session, first, count)
                rows.append(row)
                paths.append(path)
                time.sleep(0.2)
            text_file = os.path.join(base, f"text-{first}.txt")
            # The text as marked: once read, the source's selection has shrunk to a caret.
            with open(text_file, "w", encoding="utf-8") as f:
                f.write(marked)
            out = subprocess.run([floor, "--services-file",
                                  os.path.join(session.base, "services.json"), "--text-file",
                                  text_file, "--reads", str(args.runs)],
                                 capture_output=True, text=True, timeout=120, check=True,
                                 env=dict(os.environ, SDL_AUDIODRIVER="disk",
                                          SDL_DISKAUDIOFILE=os.path.join(base, "floor.raw")))
            floor_ms = json.loads(out.stdout)["ms"]
            results[label] = {
                "parts": {name: {"p50": statistics.median([r[name] for r in rows]),
                                 "p95": percentile([r[name] for r in rows], 95)}
                          for name in [p for p, _, _ in PARTS] + [STOP_PART]},
                "floor": {"p50": statistics.median(floor_ms), "p95": percentile(floor_ms, 95)},
                "taken_by": {p: paths.count(p) for p in sorted(set(paths))},
                "reads": rows,
                "floor_reads": floor_ms,
                "runs": args.runs,
            }
    finally:
        session.close()

    for label, r in results.items():
        print(f"\n{label}, {r['runs']} reads (press taken by: "
              f"{', '.join(f'{k} {v}' for k, v in r['taken_by'].items())})")
        print(f"  {'part':<26}{'p50 ms':>9}{'p95 ms':>9}")
        for name, _, _ in PARTS:
            f = r["parts"][name]
            print(f"  {name:<26}{f['p50']:>9.2f}{f['p95']:>9.2f}")
        fl = r["floor"]
        print(f"  {'floor (request+load+play)':<26}{fl['p50']:>9.2f}{fl['p95']:>9.2f}")
        total = r["parts"]["total"]
        print(f"  {'ratio total/floor':<26}{total['p50'] / fl['p50']:>9.2f}"
              f"{total['p95'] / fl['p95']:>9.2f}")
        stop = r["parts"][STOP_PART]
        print(f"  {STOP_PART:<26}{stop['p50']:>9.2f}{stop['p95']:>9.2f}")
        # The capture's second try (after 0.14 s without a clipboard change) shows as a jump.
        retried = sum(1 for row in r["reads"] if row["capture"] > 140)
        if retried:
            print(f"  captures that took the second try (over 140 ms): {retried}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(results, f, indent=2)
    import shutil
    shutil.rmtree(base, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
