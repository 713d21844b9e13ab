#!/usr/bin/env python3
"""Memory with the toolbar shown: RSS, PSS and USS of lirevo and of each process it started
(WebKitWebProcess, WebKitNetworkProcess), from /proc/PID/smaps_rollup, and their total; beside
the same figures for the floor (bench/floor_webview, one GTK window with one web view).

Each run starts the program with a fresh HOME and XDG folders, waits until a window titled
"Lirevo" is visible, lets it settle (--settle seconds), reads every process of its tree, then
ends them. Figures are the median over the runs, per process and for the total.

PSS divides each shared page among the processes that map it, machine-wide: other programs
using the same libraries at the time (another Lirevo, another WebKit) lower it. USS counts only
pages of that process alone (Private_Clean + Private_Dirty).

Run it from anywhere; without a display it runs itself inside scripts/xsession:
    python3 bench/memory.py [--runs 3] [--settle 3] [--json FILE]
"""

import argparse
import collections
import json
import os
import statistics
import sys
import time

import benchlib

FIELDS = ("Rss", "Pss", "Uss", "Pss_Anon", "Pss_File")


def smaps_rollup(pid):
    """Sizes in KiB from /proc/PID/smaps_rollup, with Uss = Private_Clean + Private_Dirty."""
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 3 and parts[0].endswith(":") and parts[2] == "kB":
                values[parts[0][:-1]] = int(parts[1])
    values["Uss"] = values.get("Private_Clean", 0) + values.get("Private_Dirty", 0)
    return {field: values.get(field, 0) for field in FIELDS}


def other_webkit_processes(own):
    """How many WebKit processes outside `own` run on the machine."""
    pids = [int(entry) for entry in os.listdir("/proc") if entry.isdigit()]
    return sum(1 for pid in pids
               if pid not in own and benchlib.process_name(pid).startswith("WebKit"))


def one_run(client, argv, settle, timeout):
    with benchlib.IsolatedHome() as home:
        process = benchlib.start(argv, home.env, home.root)
        try:
            benchlib.wait_visible(client, process, timeout=timeout)
            time.sleep(settle)
            family = [process.pid] + benchlib.descendants(process.pid)
            figures = {}
            seen = collections.Counter()
            for pid in family:
                name = benchlib.process_name(pid)
                seen[name] += 1
                key = name if seen[name] == 1 else f"{name}#{seen[name]}"
                try:
                    figures[key] = smaps_rollup(pid)
                except OSError:
                    pass  # ended meanwhile
            others = other_webkit_processes(set(family))
        finally:
            benchlib.stop(process)
        return figures, others


def kib_to_mib(kib):
    return round(kib / 1024.0, 1)


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--settle", type=float, default=3.0, help="seconds after the window shows")
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write the figures (MiB) to this file")
    args = parser.parse_args()

    progs = benchlib.programs(benchlib.build_dir(args.build_dir))
    benchlib.check_programs(progs)
    client = benchlib.XClient()
    samples = {name: collections.defaultdict(list) for name in progs}
    others_seen = 0
    for i in range(args.runs):
        for name in (list(progs) if i % 2 == 0 else list(progs)[::-1]):
            figures, others = one_run(client, progs[name], args.settle, args.timeout)
            others_seen = max(others_seen, others)
            total = {field: sum(f[field] for f in figures.values()) for field in FIELDS}
            for process, values in list(figures.items()) + [("total", total)]:
                samples[name][process].append(values)
            print(f"run {i + 1} {name}: total PSS {kib_to_mib(total['Pss'])} MiB",
                  file=sys.stderr, flush=True)
            time.sleep(0.5)
    client.close()

    result = {}
    print(f"memory with the window shown, {args.settle:g} s settle, median of {args.runs} runs (MiB)")
    print(f"{'program':<8} {'process':<22} {'RSS':>8} {'PSS':>8} {'USS':>8} {'PSS anon':>9} "
          f"{'PSS file':>9}")
    for name, per_process in samples.items():
        result[name] = {}
        for process, runs in per_process.items():
            medians = {field: kib_to_mib(statistics.median(r[field] for r in runs))
                       for field in FIELDS}
            result[name][process] = dict(medians, runs=len(runs))
            print(f"{name:<8} {process:<22} {medians['Rss']:>8.1f} {medians['Pss']:>8.1f} "
                  f"{medians['Uss']:>8.1f} {medians['Pss_Anon']:>9.1f} {medians['Pss_File']:>9.1f}")
    if others_seen:
        print(f"note: up to {others_seen} other WebKit processes ran on the machine meanwhile "
              "(they share pages, which lowers PSS)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": args.runs, "settle_s": args.settle, "mib": result,
                       "other_webkit_processes": others_seen}, f, indent=2)


if __name__ == "__main__":
    main()
