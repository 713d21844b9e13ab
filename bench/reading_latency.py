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
    history_saved        reading_history saved
    stats_saved          reading_stats saved
    reading_thread_running   the settings read, the reading thread started and running
    music_play           `Mix_PlayMusic` of the first chunk has returned

Two selections: a line of 20 words and 10 lines of 200 words. Each read is stopped (F8 again)
once its sound has begun; "stop to idle" is the time from the polling loop taking that second
press (its hotkey_fired) to the toolbar's finished status (the trace's "status" with
"Finished reading ({hotkey})"): the engine stopping, the reading thread ending, and the end of
the read being seen. Run it with `--build-dir` of another build for a reference beside it. Beside it, the floor (bench/reading_floor.cpp): the same first
chunk's request made directly by the voice client against the same service, then load and play
on the same disk driver, as the speech benchmark's floor does.

Needs an X display and a D-Bus session: without DISPLAY it runs itself inside scripts/xsession.
    python3 bench/reading_latency.py [--runs 20] [--build-dir DIR] [--json FILE]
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
    ("history save", "history_save_begin", "history_saved"),
    ("statistics save", "history_saved", "stats_saved"),
    ("thread start", "stats_saved", "reading_thread_running"),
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=20)
    parser.add_argument("--build-dir", default=os.environ.get("LIREVO_BUILD_DIR",
                                                              os.path.join(ROOT, "build",
                                                                           "default")))
    parser.add_argument("--json")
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
