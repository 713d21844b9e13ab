#!/usr/bin/env python3
"""Start-up time: from exec to the toolbar window being mapped and visible.

Lirevo shows its toolbar at the first resize_to_content, when the page has measured itself (it
logs "Toolbar resized to WxH" then). The floor is bench/floor_webview: one GTK window titled
"Lirevo" with one web view on webui/index.html, shown when the load has finished. Both are
measured the same way: the time is taken right before the program is started, an X client polls
(every millisecond) for a viewable window titled "Lirevo", the time is taken when it is seen,
then the program and its WebKit processes are ended. Every run gets a fresh HOME and XDG
folders. Runs alternate between the two programs; warm-up runs are not counted.

Run it from anywhere; without a display it runs itself inside scripts/xsession:
    python3 bench/startup.py [--runs 10] [--warmup 1] [--json FILE]
"""

import argparse
import json
import os
import statistics
import sys
import time

import benchlib


def one_run(client, argv, is_lirevo, timeout):
    with benchlib.IsolatedHome() as home:
        started = time.perf_counter()
        process = benchlib.start(argv, home.env, home.root)
        try:
            seen, _ = benchlib.wait_visible(client, process, timeout=timeout)
        except RuntimeError as error:
            benchlib.stop(process)
            with open(os.path.join(home.root, "stderr.log"), errors="replace") as f:
                tail = f.read()[-2000:]
            raise RuntimeError(f"{argv[0]}: {error}\n{tail}") from None
        elapsed_ms = (seen - started) * 1000.0
        logged = None
        if is_lirevo:
            try:
                with open(home.log_path(), errors="replace") as f:
                    logged = "INFO: Toolbar resized to " in f.read()
            except OSError:
                logged = False
        benchlib.stop(process)
        return elapsed_ms, logged


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=10, help="counted runs of each program")
    parser.add_argument("--warmup", type=int, default=1, help="uncounted runs of each first")
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0, help="seconds per run")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    progs = benchlib.programs(benchlib.build_dir(args.build_dir))
    benchlib.check_programs(progs)
    client = benchlib.XClient()
    times = {name: [] for name in progs}
    missing_log = 0
    order = list(progs)
    for i in range(args.warmup + args.runs):
        counted = i >= args.warmup
        for name in (order if i % 2 == 0 else order[::-1]):
            elapsed, logged = one_run(client, progs[name], name == "lirevo", args.timeout)
            if logged is False:
                missing_log += 1
            if counted:
                times[name].append(elapsed)
            print(f"{'run' if counted else 'warm-up'} {i + 1 - (args.warmup if counted else 0)}"
                  f" {name}: {elapsed:.1f} ms", file=sys.stderr, flush=True)
            time.sleep(0.2)
    client.close()

    summary = {}
    for name, values in times.items():
        summary[name] = {
            "median_ms": round(statistics.median(values), 1),
            "min_ms": round(min(values), 1),
            "max_ms": round(max(values), 1),
            "runs_ms": [round(v, 1) for v in values],
        }
    ratio = summary["lirevo"]["median_ms"] / summary["floor"]["median_ms"]
    print(f"start-up, exec to visible window, {args.runs} runs each")
    print(f"{'program':<8} {'median':>9} {'min':>9} {'max':>9}")
    for name, s in summary.items():
        print(f"{name:<8} {s['median_ms']:>6.1f} ms {s['min_ms']:>6.1f} ms {s['max_ms']:>6.1f} ms")
    print(f"ratio lirevo/floor (medians): {ratio:.2f}")
    if missing_log:
        print(f"warning: {missing_log} lirevo runs showed a window without logging "
              "'Toolbar resized to'", file=sys.stderr)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"runs": args.runs, "programs": summary, "ratio": round(ratio, 3)}, f,
                      indent=2)


if __name__ == "__main__":
    main()
