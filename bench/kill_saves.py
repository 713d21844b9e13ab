#!/usr/bin/env python3
"""Kills a process with SIGKILL at random moments while it saves, and checks what is left.

For the settings file (the large document, 20000-character texts, saved in a loop that
alternates two versions of it) and for the translation cache (one new entry after another,
each store rewriting the file): start bench/crash_saves, wait until its first save is done,
let it run for a random time, SIGKILL it, then start the checker, which starts as the
program does and reports whether the file parses and is the old or the new document (for the
cache: whether every entry it holds is intact), and whether a temporary file was left after
that start.

    python3 bench/kill_saves.py [--build build/default] [--kills 1000] [--max-delay-ms 60]
                                [--folder /dev/shm]

--folder names where the files are saved (a fresh folder inside it): /dev/shm (memory, the
default) or a folder on a disk, where each save also waits for its flushes to reach the disk.

Prints one table row per target: kills, kills that came in the middle of a save (a temporary
file was there before the checker started), intact, old, new, bad. Exit status 1 when any kill
left a bad file.
"""
import argparse
import os
import random
import signal
import subprocess
import sys
import tempfile
import time


def run(binary, mode, kills, max_delay, seed, parent):
    rng = random.Random(seed)
    counts = {"old": 0, "new": 0, "ok": 0, "bad": 0, "torn": 0}
    failures = []
    with tempfile.TemporaryDirectory(prefix="lirevo-kill-", dir=parent) as folder:
        for i in range(kills):
            proc = subprocess.Popen([binary, mode, folder], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            line = proc.stdout.readline().decode().strip()
            if line != "ready":
                proc.kill()
                proc.wait()
                failures.append(f"kill {i}: the saver did not start ({line!r})")
                counts["bad"] += 1
                continue
            time.sleep(rng.uniform(0, max_delay) / 1000.0)
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            # A temporary file here means the kill came in the middle of a save.
            if any(name.startswith("lirevo_settings.json.tmp-") or name.endswith(".json.tmp") for name in os.listdir(folder)):
                counts["torn"] += 1
            check = subprocess.run([binary, "check-" + mode, folder], capture_output=True, text=True)
            verdict = check.stdout.strip()
            if check.returncode != 0 or verdict.startswith("bad"):
                counts["bad"] += 1
                failures.append(f"kill {i}: {verdict or check.stderr.strip()}")
            else:
                counts[verdict.split()[0]] += 1
    return counts, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "build", "default"))
    parser.add_argument("--kills", type=int, default=1000)
    parser.add_argument("--max-delay-ms", type=float, default=60.0)
    parser.add_argument("--seed", type=int, default=20261221)
    parser.add_argument("--folder", default="/dev/shm" if os.path.isdir("/dev/shm") else None,
                        help="where the saved files go (default /dev/shm)")
    args = parser.parse_args()
    binary = os.path.join(args.build, "bench", "crash_saves")
    if not os.access(binary, os.X_OK):
        sys.exit(f"{binary} is missing: build the default preset first")

    print("| file | kills | killed mid-save | intact | old | new | bad |")
    print("|---|---|---|---|---|---|---|")
    bad = False
    for mode, label in (("settings", "settings (large document)"), ("cache", "translation cache")):
        counts, failures = run(binary, mode, args.kills, args.max_delay_ms, args.seed, args.folder)
        intact = args.kills - counts["bad"]
        if mode == "settings":
            print(f"| {label} | {args.kills} | {counts['torn']} | {intact} | {counts['old']} | {counts['new']} | {counts['bad']} |")
        else:
            print(f"| {label} | {args.kills} | {counts['torn']} | {intact} | | | {counts['bad']} |")
        for failure in failures[:10]:
            print("   ", failure)
        bad = bad or counts["bad"] > 0
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
