#!/usr/bin/env python3
"""Idle cost: CPU and wakeups of every process of the program and of the X server while the
toolbar waits, beside the floor (bench/floor_webview on the toolbar's page without animation).

Each run starts the program with a fresh HOME and XDG folders (and a settings file for the
case), waits until a window titled "Lirevo" is visible, lets it settle (--settle seconds), then
reads, at the start and at the end of a window of --seconds:
  - CPU: utime + stime of /proc/PID/stat (all threads, also ended ones), per process of the
    program's tree (lirevo, WebKitWebProcess, WebKitNetworkProcess) and of the X server;
  - wakeups: voluntary + involuntary context switches of every thread (/proc/PID/task/*/status);
    threads that ended inside the window are lost, threads that began in it count from zero.
CPU is given in % of one core, wakeups per second.

Cases: "ambient" (default settings: the theme's ambient animation on) and "still"
(animations_enabled false). The floor is the same in both. The X server is the Xvfb of the
session, which serves only the program measured (run this in a session of its own: without a
display it starts one with scripts/xsession).

    python3 bench/idle.py [--seconds 60] [--settle 5] [--runs 1] [--case ambient --case still]
                          [--json FILE]
"""

import argparse
import collections
import json
import os
import sys
import time

import benchlib

CASES = {
    "ambient": {},
    "still": {"animations_enabled": False},
}


def clock_ticks():
    return os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    """utime + stime of the whole process, in seconds; None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            text = f.read()
    except OSError:
        return None
    rest = text[text.rindex(")") + 2:].split()
    return (int(rest[11]) + int(rest[12])) / clock_ticks()


def switches(pid):
    """Context switches per thread: tid -> voluntary + involuntary."""
    result = {}
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return result
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                total = 0
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
                result[tid] = total
        except OSError:
            pass
    return result


def x_server_pid():
    """The X server of $DISPLAY: from its lock file /tmp/.X<N>-lock (which holds its pid), else
    the Xvfb that scripts/xsession started with the session's authority file."""
    display = os.environ.get("DISPLAY", "")
    number = display.split(":")[-1].split(".")[0] if ":" in display else ""
    try:
        with open(f"/tmp/.X{number}-lock") as f:
            pid = int(f.read().strip())
        if cpu_seconds(pid) is not None:
            return pid
    except (OSError, ValueError):
        pass
    session = os.environ.get("XSESSION_DIR")
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or benchlib.process_name(int(entry)) not in ("Xvfb", "Xorg"):
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0")]
        except OSError:
            continue
        if session and any(a.startswith(session + "/") for a in argv):
            return int(entry)
    return None


def snapshot(pids):
    return {pid: (cpu_seconds(pid), switches(pid)) for pid in pids}


def one_run(client, argv, settings, settle, seconds, timeout, xpid):
    with benchlib.IsolatedHome() as home:
        if settings:
            folder = os.path.join(home.env["XDG_CONFIG_HOME"], "lirevo")
            os.makedirs(folder, exist_ok=True)
            with open(os.path.join(folder, "lirevo_settings.json"), "w") as f:
                json.dump(settings, f)
        process = benchlib.start(argv, home.env, home.root)
        try:
            benchlib.wait_visible(client, process, timeout=timeout)
            time.sleep(settle)
            family = [process.pid] + benchlib.descendants(process.pid)
            names = {}
            seen = collections.Counter()
            for pid in family:
                name = benchlib.process_name(pid)
                seen[name] += 1
                names[pid] = name if seen[name] == 1 else f"{name}#{seen[name]}"
            watched = family + ([xpid] if xpid else [])
            started = time.monotonic()
            before = snapshot(watched)
            time.sleep(seconds)
            after = snapshot(watched)
            elapsed = time.monotonic() - started
        finally:
            benchlib.stop(process)
    figures = {}
    for pid in watched:
        (cpu0, sw0), (cpu1, sw1) = before[pid], after[pid]
        if cpu0 is None or cpu1 is None:
            continue
        wakeups = sum(count - sw0.get(tid, 0) for tid, count in sw1.items())
        figures["X server" if pid == xpid else names[pid]] = {
            "cpu_pct": 100.0 * (cpu1 - cpu0) / elapsed,
            "wakeups_per_s": wakeups / elapsed,
        }
    program = [v for k, v in figures.items() if k != "X server"]
    figures["program"] = {
        "cpu_pct": sum(v["cpu_pct"] for v in program),
        "wakeups_per_s": sum(v["wakeups_per_s"] for v in program),
    }
    return figures


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the window")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after the window shows")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program and case")
    parser.add_argument("--case", action="append", choices=sorted(CASES),
                        help="default: every case")
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    progs = benchlib.programs(benchlib.build_dir(args.build_dir))
    benchlib.check_programs(progs)
    xpid = x_server_pid()
    if xpid is None:
        print("warning: the X server's process was not found; it is left out",
              file=sys.stderr)
    client = benchlib.XClient()
    results = {}
    for case in args.case or list(CASES):
        results[case] = {name: collections.defaultdict(list) for name in progs}
        for i in range(args.runs):
            for name in (list(progs) if i % 2 == 0 else list(progs)[::-1]):
                settings = CASES[case] if name == "lirevo" else {}
                figures = one_run(client, progs[name], settings, args.settle, args.seconds,
                                  args.timeout, xpid)
                for process, values in figures.items():
                    results[case][name][process].append(values)
                p = figures["program"]
                print(f"{case} run {i + 1} {name}: {p['cpu_pct']:.3f} % CPU, "
                      f"{p['wakeups_per_s']:.1f} wakeups/s", file=sys.stderr, flush=True)
                time.sleep(0.5)
    client.close()

    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if len(values) % 2 else \
            (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2

    summary = {}
    print(f"idle, {args.seconds:g} s window after {args.settle:g} s settle, median of "
          f"{args.runs} run(s); CPU in % of one core")
    print(f"{'case':<8} {'program':<7} {'process':<22} {'CPU %':>8} {'wakeups/s':>10}")
    for case, per_program in results.items():
        summary[case] = {}
        for name, per_process in per_program.items():
            summary[case][name] = {}
            for process, runs in per_process.items():
                cpu = median([r["cpu_pct"] for r in runs])
                wakeups = median([r["wakeups_per_s"] for r in runs])
                summary[case][name][process] = {"cpu_pct": round(cpu, 4),
                                                "wakeups_per_s": round(wakeups, 2)}
                print(f"{case:<8} {name:<7} {process:<22} {cpu:>8.3f} {wakeups:>10.1f}")
        lirevo, floor = summary[case]["lirevo"], summary[case]["floor"]
        for part in ("program", "X server"):
            if part in lirevo and part in floor:
                a, b = lirevo[part], floor[part]
                cpu_ratio = a["cpu_pct"] / b["cpu_pct"] if b["cpu_pct"] else float("inf")
                wake_ratio = (a["wakeups_per_s"] / b["wakeups_per_s"]
                              if b["wakeups_per_s"] else float("inf"))
                print(f"{case:<8} ratio lirevo/floor, {part}: CPU {cpu_ratio:.2f}, "
                      f"wakeups {wake_ratio:.2f} (difference {a['cpu_pct'] - b['cpu_pct']:+.3f} "
                      f"% CPU, {a['wakeups_per_s'] - b['wakeups_per_s']:+.1f} wakeups/s)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"seconds": args.seconds, "settle_s": args.settle, "runs": args.runs,
                       "cases": summary}, f, indent=2)


if __name__ == "__main__":
    main()
