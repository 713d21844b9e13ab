#!/usr/bin/env python3
"""Memory after large reads: the program's resident memory after each of several reads of a
large selection in gedit, with the loopback voice.

The real program (as the reading benchmark and the end-to-end tests start it: the loopback
voice service over wss://, sound into SDL's disk driver) and gedit holding a document of
--chars characters (lines of about 100 words). Each read marks the whole document (ctrl+a),
presses the play/stop key, waits for the first sound, lets it speak for --speak seconds,
stops it with the key again and waits for the finished status; --settle seconds later it
reads the program's resident memory (VmRSS). The first figure is after the first read; the goal is that the tenth
stays within 10 MiB of it. --trim-probe (needs gdb) asks the program's C library, after the
last read, to hand back its free heap, and reports RSS once more. --heap-probe (needs gdb)
reads the C library's own account of its heap after every read (`malloc_info`): the bytes in
use and the bytes it holds free, over all its arenas, and the number of arenas; beside them the
program's anonymous memory (`/proc/PID/smaps_rollup`).

Needs what the reading benchmark needs; without DISPLAY it runs itself inside scripts/xsession.
    python3 bench/read_memory.py [--reads 10] [--chars 1000000] [--trim-probe] [--build-dir DIR]
                                 [--json FILE]
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

WORDS = ("morning light falls across quiet streets while people walk slowly toward the old "
         "market square carrying bread fresh fruit and small baskets of flowers for friends "
         "who wait at home beside open windows").split()


def document(chars):
    """Lines of about 100 words, different from each other, `chars` characters in all."""
    lines, total, index = [], 0, 0
    while total < chars:
        words = [WORDS[(index * 7 + i * 3) % len(WORDS)] for i in range(100)]
        line = " ".join(words).capitalize() + "."
        lines.append(line)
        total += len(line) + 1
        index += 1
    return lines


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def smaps_kb(pid, field):
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def heap_account(pid, directory):
    """The C library's account of the heap of `pid` (malloc_info through gdb): bytes in use,
    bytes free (held by the library), bytes mapped for single large blocks, arenas. None when
    gdb could not ask."""
    out = os.path.join(directory, f"malloc_info.{pid}.xml")
    subprocess.run(["gdb", "-p", str(pid), "-batch",
                    "-ex", f'call (void*)fopen("{out}", "w")',
                    "-ex", "call (int)malloc_info(0, $1)",
                    "-ex", "call (int)fclose($1)"],
                   capture_output=True, timeout=60)
    try:
        with open(out) as f:
            text = f.read()
        os.unlink(out)
    except OSError:
        return None
    # The totals over all arenas follow the last </heap>.
    tail = text[text.rfind("</heap>"):]
    def total(kind, attr="size"):
        m = re.search(rf'<total type="{kind}" count="(\d+)" size="(\d+)"/>', tail)
        return int(m.group(2 if attr == "size" else 1)) if m else 0
    current = re.search(r'<system type="current" size="(\d+)"/>', tail)
    held = int(current.group(1)) if current else 0
    free = total("fast") + total("rest")
    return {"arenas": text.count("<heap nr="), "held_mib": held / 2**20,
            "free_mib": free / 2**20, "in_use_mib": (held - free) / 2**20,
            "mmap_mib": total("mmap") / 2**20, "mmap_blocks": total("mmap", "count")}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--reads", type=int, default=10)
    parser.add_argument("--chars", type=int, default=1_000_000)
    parser.add_argument("--speak", type=float, default=2.0, help="seconds of sound before stop")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds after the finish")
    parser.add_argument("--first-sound-timeout", type=float, default=120.0)
    parser.add_argument("--build-dir", default=os.environ.get("LIREVO_BUILD_DIR",
                                                              os.path.join(ROOT, "build",
                                                                           "default")))
    parser.add_argument("--trim-probe", action="store_true",
                        help="after the last read, call malloc_trim(0) in the program through "
                             "gdb and report RSS again: how much of what stays is free heap")
    parser.add_argument("--heap-probe", action="store_true",
                        help="after every read, the C library's account of its heap through "
                             "gdb (malloc_info): in use, free, arenas")
    parser.add_argument("--json")
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        cmd = [os.path.join(ROOT, "scripts", "xsession"), "--", sys.executable] + sys.argv
        return subprocess.call(cmd)

    import reading_session as rs
    build = os.path.abspath(args.build_dir)
    binary = os.path.join(build, "src", "app", "lirevo")
    fake_voice = os.path.join(build, "tests", "lirevo_fake_voice_service")
    for path in (binary, fake_voice):
        if not os.path.exists(path):
            print(f"missing: {path} (build first)", file=sys.stderr)
            return 2

    lines = document(args.chars)
    base = tempfile.mkdtemp(prefix="lirevo-read-memory.")
    session = rs.ReadingSession(binary, fake_voice, os.path.join(base, "session"), lines)
    rows = []
    try:
        session.start()
        pid = session.program.pid
        time.sleep(args.settle)
        before = status_kb(pid, "VmRSS")
        print(f"before the first read: {before / 1024:.1f} MiB", file=sys.stderr, flush=True)
        for n in range(1, args.reads + 1):
            session.activate_editor()
            g = rs.tb.geometry(session.editor)
            rs.run("xdotool", "mousemove", str(g["x"] + g["width"] // 2),
                   str(g["y"] + g["height"] - 60), "click", "1")
            rs.run("xdotool", "key", "ctrl+a")
            time.sleep(0.5)
            since = session.trace.events()[-1][0] + 1 if session.trace.events() else 0
            pressed = session.press_play_stop()
            first = session.trace.wait_event("the first sound", "music_play", since,
                                             args.first_sound_timeout)
            time.sleep(args.speak)
            stop_at = session.press_play_stop()
            session.wait_finished(stop_at, 60)
            time.sleep(args.settle)
            rss = status_kb(pid, "VmRSS")
            row = {"read": n, "rss_mib": round(rss / 1024, 1),
                   "first_sound_s": round((first - pressed) / 1e9, 2)}
            if args.heap_probe:
                row["anon_mib"] = round(smaps_kb(pid, "Anonymous") / 1024, 1)
                heap = heap_account(pid, base)
                if heap:
                    row.update({k: round(v, 1) for k, v in heap.items()})
            rows.append(row)
            extra = "".join(f", {k} {v}" for k, v in row.items()
                            if k not in ("read", "rss_mib", "first_sound_s"))
            print(f"read {n}: RSS {row['rss_mib']} MiB, first sound after "
                  f"{row['first_sound_s']} s{extra}", file=sys.stderr, flush=True)
        if args.trim_probe:
            subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "call (int)malloc_trim(0)"],
                           capture_output=True, timeout=60)
            time.sleep(1)
            print(f"after malloc_trim: {status_kb(pid, 'VmRSS') / 1024:.1f} MiB", file=sys.stderr)
    finally:
        session.close()

    print(f"\nRSS after each read of {args.chars} characters (MiB); before the first: "
          f"{before / 1024:.1f}")
    probe = ["anon_mib", "in_use_mib", "free_mib", "mmap_mib", "arenas"] \
        if args.heap_probe else []
    print("| read | RSS MiB | over the first | first sound s |"
          + "".join(f" {k} |" for k in probe))
    print("|---|---|---|---|" + "---|" * len(probe))
    for row in rows:
        print(f"| {row['read']} | {row['rss_mib']} | {row['rss_mib'] - rows[0]['rss_mib']:+.1f} "
              f"| {row['first_sound_s']} |" + "".join(f" {row.get(k, '')} |" for k in probe))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"chars": args.chars, "before_mib": round(before / 1024, 1),
                       "reads": rows}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
