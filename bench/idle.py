#!/usr/bin/env python3
"""Idle cost: CPU and wakeups of every process of the program and of the X server while the
toolbar waits, beside the floor (bench/floor_webview on the toolbar's page without animation).

Each run starts the program with a fresh HOME and XDG folders (and a settings file for the
case), waits until a window titled "Lirevo" is visible, lets it settle (--settle seconds), then
counts over a window of --seconds, per process of the program's tree (lirevo,
WebKitWebProcess, WebKitNetworkProcess), of the X server and of the session's compositor:
  - wakeups: context switches (voluntary + involuntary) of every thread of the process,
    including threads that begin or end inside the window (WebKit starts and ends helper
    threads, its collector's among them, all the time);
  - CPU: the time its threads ran, in % of one core.
CPU is given in % of one core, wakeups per second.

How threads that end are counted (--method):
  - "perf" (the default where it works): one `perf stat -e context-switches,task-clock -p PID`
    per process for the length of the window. The kernel's counters are attached to every
    thread and inherited by every thread started after them, and a thread's counts are added
    to its parent's when it ends, so nothing is lost. It needs perf and the right to count
    kernel events of the processes (root, or kernel.perf_event_paranoid <= 1).
  - "sample": /proc/PID/task/*/status read every --sample-ms (10) milliseconds, keeping the last
    counts seen of every thread. A lower bound: what a thread does after the last sample before
    it ends, and threads that live less than one period, are lost. CPU comes from utime + stime
    of /proc/PID/stat, which the kernel keeps for the whole process, ended threads included
    (10 ms resolution). Of the process-wide files only /proc/PID/stat covers ended threads;
    the switches in /proc/PID/status are the main thread's alone.

Cases: "still" (animations_enabled false) and one per ambient kind, each with a theme that
shows it ("ember" is the default theme's); "ambient" is the default settings (ember). The floor
is the same in all of them; it runs beside each case, the two alternating. The X server is the
Xvfb of the session, which serves only the programs measured (run this in a session of its
own: without a display it starts one with scripts/xsession).

    python3 bench/idle.py [--seconds 60] [--settle 5] [--runs 1] [--case still --case comet ...]
                          [--method perf|sample] [--json FILE]
"""

import argparse
import collections
import json
import os
import shutil
import subprocess
import sys
import time

import benchlib

# One theme per ambient kind (the first theme of the table that has it).
KIND_THEMES = {
    "ember": "pirate", "stars": "galaxy", "fireflies": "forest", "scanline": "neon",
    "bubbles": "water", "clouds": "air", "shimmer": "amethyst", "comet": "gold",
    "smoke": "blood_ritual", "plankton": "abyssal_shadow",
}
CASES = {
    "ambient": {},
    "still": {"animations_enabled": False},
}
CASES.update({kind: {"theme": theme} for kind, theme in KIND_THEMES.items()})
DEFAULT_CASES = ["still"] + list(KIND_THEMES)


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


def session_process(names):
    """The first process named one of `names` whose DISPLAY is this session's."""
    display = os.environ.get("DISPLAY", "")
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or benchlib.process_name(int(entry)) not in names:
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if ("DISPLAY=" + display).encode() in environ:
            return int(entry)
    return None


def perf_works():
    """Whether perf can count the kernel's context switches of another process here: a child
    that sleeps 400 times must show switches."""
    if not shutil.which("perf"):
        return False
    child = subprocess.Popen([sys.executable, "-c",
                              "import time\nfor _ in range(400): time.sleep(0.001)"])
    try:
        result = subprocess.run(["perf", "stat", "-x", ",", "-e", "context-switches", "-p",
                                 str(child.pid), "--", "sleep", "0.2"],
                                capture_output=True, text=True)
    finally:
        child.kill()
        child.wait()
    counts = [line.split(",")[0] for line in result.stderr.splitlines()
              if ",context-switches," in line]
    return result.returncode == 0 and bool(counts) and counts[0].isdigit() and int(counts[0]) > 0


class PerfCount:
    """perf stat on every process for the window: starts at once, `finish` waits for the end."""

    def __init__(self, pids, seconds, directory):
        self.runs = {}
        for pid in pids:
            out = os.path.join(directory, f"perf.{pid}.csv")
            self.runs[pid] = (out, subprocess.Popen(
                ["perf", "stat", "-x", ",", "-o", out, "-e", "context-switches,task-clock",
                 "-p", str(pid), "--", "sleep", f"{seconds:.3f}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self.seconds = seconds

    def finish(self):
        counts = {}
        for pid, (out, process) in self.runs.items():
            process.wait()
            values = {}
            try:
                with open(out) as f:
                    for line in f:
                        fields = line.strip().split(",")
                        if len(fields) > 2 and fields[0] and fields[0][0].isdigit():
                            values[fields[2]] = float(fields[0])
                        elif len(fields) > 2 and fields[0] == "<not counted>":
                            values[fields[2]] = 0.0  # it never ran in the window
            except OSError:
                pass
            if "context-switches" in values:
                counts[pid] = {"wakeups": values["context-switches"],
                               "cpu_s": values.get("task-clock", 0.0) / 1000.0}
        return counts, self.seconds


class Sampler:
    """The last counts seen of every thread of every process, read every `period` seconds."""

    def __init__(self, pids, period):
        self.pids, self.period = pids, period
        self.first = {pid: switches(pid) for pid in pids}
        self.cpu0 = {pid: cpu_seconds(pid) for pid in pids}
        self.last = {pid: dict(counts) for pid, counts in self.first.items()}
        self.started = time.monotonic()

    def run(self, seconds):
        deadline = self.started + seconds
        while True:
            for pid in self.pids:
                self.last[pid].update(switches(pid))
            now = time.monotonic()
            if now >= deadline:
                break
            time.sleep(min(self.period, deadline - now))
        elapsed = time.monotonic() - self.started
        counts = {}
        for pid in self.pids:
            cpu1 = cpu_seconds(pid)
            if cpu1 is None or self.cpu0[pid] is None:
                continue
            first, last = self.first[pid], self.last[pid]
            counts[pid] = {"wakeups": sum(n - first.get(tid, 0) for tid, n in last.items()),
                           "cpu_s": cpu1 - self.cpu0[pid]}
        return counts, elapsed


def one_run(client, argv, settings, settle, seconds, timeout, session, method, sample_ms):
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
            for part, pid in session.items():
                names[pid] = part
            watched = family + list(session.values())
            if method == "perf":
                counts, elapsed = PerfCount(watched, seconds, home.root).finish()
            else:
                counts, elapsed = Sampler(watched, sample_ms / 1000.0).run(seconds)
        finally:
            benchlib.stop(process)
    figures = {}
    for pid in watched:
        if pid in counts:
            figures[names[pid]] = {"cpu_pct": 100.0 * counts[pid]["cpu_s"] / elapsed,
                                   "wakeups_per_s": counts[pid]["wakeups"] / elapsed}
    program = [v for k, v in figures.items() if k not in session]
    figures["program"] = {
        "cpu_pct": sum(v["cpu_pct"] for v in program),
        "wakeups_per_s": sum(v["wakeups_per_s"] for v in program),
    }
    if "X server" in figures:
        figures["program + X server"] = {
            key: figures["program"][key] + figures["X server"][key]
            for key in ("cpu_pct", "wakeups_per_s")}
    return figures


def main():
    benchlib.ensure_x_session(__file__)
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the window")
    parser.add_argument("--settle", type=float, default=5.0, help="seconds after the window shows")
    parser.add_argument("--runs", type=int, default=1, help="runs of each program and case")
    parser.add_argument("--case", action="append", choices=sorted(CASES),
                        help="default: still and every ambient kind")
    parser.add_argument("--method", choices=("perf", "sample"),
                        help="how switches of threads that end are counted (default: perf "
                             "where it can count, else sample)")
    parser.add_argument("--sample-ms", type=float, default=10.0,
                        help="period of the sample method")
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--timeout", type=float, default=30.0)
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()

    progs = benchlib.programs(benchlib.build_dir(args.build_dir))
    benchlib.check_programs(progs)
    method = args.method or ("perf" if perf_works() else "sample")
    if args.method == "perf" and not perf_works():
        sys.exit("perf cannot count the context switches of other processes here (needs root "
                 "or kernel.perf_event_paranoid <= 1); use --method sample")
    session = {}
    xpid = x_server_pid()
    if xpid is None:
        print("warning: the X server's process was not found; it is left out",
              file=sys.stderr)
    else:
        session["X server"] = xpid
    compositor = session_process(("xcompmgr", "picom", "compton"))
    if compositor is not None:
        session["compositor"] = compositor
    client = benchlib.XClient()
    results = {}
    for case in args.case or DEFAULT_CASES:
        results[case] = {name: collections.defaultdict(list) for name in progs}
        for i in range(args.runs):
            for name in (list(progs) if i % 2 == 0 else list(progs)[::-1]):
                settings = CASES[case] if name == "lirevo" else {}
                figures = one_run(client, progs[name], settings, args.settle, args.seconds,
                                  args.timeout, session, method, args.sample_ms)
                for process, values in figures.items():
                    results[case][name][process].append(values)
                p = figures.get("program + X server", figures["program"])
                print(f"{case} run {i + 1} {name}: {p['cpu_pct']:.3f} % CPU, "
                      f"{p['wakeups_per_s']:.1f} wakeups/s (with the X server)",
                      file=sys.stderr, flush=True)
                time.sleep(0.5)
    client.close()

    def median(values):
        values = sorted(values)
        return values[len(values) // 2] if len(values) % 2 else \
            (values[len(values) // 2 - 1] + values[len(values) // 2]) / 2

    summary = {}
    print(f"idle, {args.seconds:g} s window after {args.settle:g} s settle, median of "
          f"{args.runs} run(s), method {method}; CPU in % of one core")
    print(f"{'case':<10} {'program':<7} {'process':<22} {'CPU %':>8} {'wakeups/s':>10}")
    for case, per_program in results.items():
        summary[case] = {}
        for name, per_process in per_program.items():
            summary[case][name] = {}
            for process, runs in per_process.items():
                cpu = median([r["cpu_pct"] for r in runs])
                wakeups = median([r["wakeups_per_s"] for r in runs])
                summary[case][name][process] = {"cpu_pct": round(cpu, 4),
                                                "wakeups_per_s": round(wakeups, 2)}
                print(f"{case:<10} {name:<7} {process:<22} {cpu:>8.3f} {wakeups:>10.1f}")
        lirevo, floor = summary[case]["lirevo"], summary[case]["floor"]
        for part in ("program", "X server", "program + X server"):
            if part in lirevo and part in floor:
                a, b = lirevo[part], floor[part]
                cpu_ratio = a["cpu_pct"] / b["cpu_pct"] if b["cpu_pct"] else float("inf")
                wake_ratio = (a["wakeups_per_s"] / b["wakeups_per_s"]
                              if b["wakeups_per_s"] else float("inf"))
                print(f"{case:<10} ratio lirevo/floor, {part}: CPU {cpu_ratio:.2f}, "
                      f"wakeups {wake_ratio:.2f} (difference {a['cpu_pct'] - b['cpu_pct']:+.3f} "
                      f"% CPU, {a['wakeups_per_s'] - b['wakeups_per_s']:+.1f} wakeups/s)")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"seconds": args.seconds, "settle_s": args.settle, "runs": args.runs,
                       "method": method, "cases": summary}, f, indent=2)


if __name__ == "__main__":
    main()
