#!/usr/bin/env python3
"""Settings store: load + save of a large settings document, C++ beside Python's json.

For each document size (long texts of 2000 and of 20000 code points, see settings_document.hpp):
  1. bench/settings_driver writes the document; one iteration of bench/settings_python.py must
     leave the file byte for byte as it was (same format: 2-space indent, insertion order,
     \\u escapes), else the comparison stops.
  2. In process: bench/settings_bench (Google Benchmark; load+save, load, save, serialize,
     parse, and the JSON library's dump and parse for reference; median of --repetitions) beside settings_python.py --time (the same repetitions,
     each as many iterations as fill the minimum time, then the median).
  3. Whole process: hyperfine runs settings_driver and settings_python.py, each doing N
     iterations and doing 0 (the cost of starting the process alone).

    python3 bench/settings.py [--repetitions 5] [--min-time 0.5] [--json FILE]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

import benchlib

SIZES = (2000, 20000)
# Iterations per hyperfine run: about half a second to a second of work for each process.
ITERATIONS = {2000: 100, 20000: 15}
SETTINGS_FILE = "lirevo_settings.json"
# The system's interpreter: a version manager's shim on PATH can add tens of milliseconds to
# every start.
DEFAULT_PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, **kwargs)


def write_document(driver, directory, chars):
    os.makedirs(directory, exist_ok=True)
    run([driver, "write", directory, str(chars)])
    return os.path.join(directory, SETTINGS_FILE)


def same_format(python, driver, python_script, work, chars):
    """True when Python rewrites the C++ store's file byte for byte."""
    directory = os.path.join(work, f"format-{chars}")
    path = write_document(driver, directory, chars)
    with open(path, "rb") as f:
        original = f.read()
    run([python, python_script, directory, "1"])
    with open(path, "rb") as f:
        return f.read() == original, len(original)


def google_benchmark(bench, repetitions, min_time, work):
    out = os.path.join(work, "settings_bench.json")
    run([bench, f"--benchmark_repetitions={repetitions}", f"--benchmark_min_time={min_time}",
         "--benchmark_report_aggregates_only=true", f"--benchmark_out={out}",
         "--benchmark_out_format=json"], stdout=sys.stderr)
    with open(out) as f:
        report = json.load(f)
    medians = {}
    for entry in report["benchmarks"]:
        if entry.get("aggregate_name") == "median":
            # "BM_Load/text_chars:2000_median" -> ("BM_Load", 2000)
            name, arg = entry["run_name"].split("/")
            scale = {"us": 1.0, "ms": 1000.0, "ns": 0.001}[entry["time_unit"]]
            medians[(name, int(arg.split(":")[1]))] = entry["real_time"] * scale
    return medians


def python_in_process(python, python_script, directory, repetitions, min_time):
    output = run([python, python_script, directory, "--time",
                  f"--repetitions={repetitions}", f"--min-time={min_time}"],
                 capture_output=True, text=True).stdout
    return json.loads(output)["median_us"]


def hyperfine(python, driver, python_script, work, chars, runs):
    n = ITERATIONS[chars]
    cxx_dir = os.path.join(work, f"hyperfine-cxx-{chars}")
    py_dir = os.path.join(work, f"hyperfine-py-{chars}")
    write_document(driver, cxx_dir, chars)
    write_document(driver, py_dir, chars)
    out = os.path.join(work, f"hyperfine-{chars}.json")
    commands = {
        "cxx_n": f"{driver} run {cxx_dir} {n}",
        "python_n": f"{python} {python_script} {py_dir} {n}",
        "cxx_0": f"{driver} run {cxx_dir} 0",
        "python_0": f"{python} {python_script} {py_dir} 0",
    }
    run(["hyperfine", "--shell=none", "--warmup", "2", "--runs", str(runs), "--style", "basic",
         "--export-json", out] + list(commands.values()), stdout=sys.stderr)
    with open(out) as f:
        results = json.load(f)["results"]
    figures = {}
    for key, result in zip(commands, results):
        figures[key] = {"mean_ms": result["mean"] * 1000, "stddev_ms": result["stddev"] * 1000,
                        "median_ms": result["median"] * 1000}
    figures["iterations"] = n
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build-dir", help="default: build/default of the repository")
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds per repetition")
    parser.add_argument("--hyperfine-runs", type=int, default=10)
    parser.add_argument("--python", default=DEFAULT_PYTHON,
                        help=f"interpreter for settings_python.py (default {DEFAULT_PYTHON})")
    parser.add_argument("--json", help="also write the figures to this file")
    args = parser.parse_args()
    python = args.python

    build = benchlib.build_dir(args.build_dir)
    bench = os.path.join(build, "bench", "settings_bench")
    driver = os.path.join(build, "bench", "settings_driver")
    python_script = os.path.join(benchlib.BENCH_DIR, "settings_python.py")
    for program in (bench, driver):
        if not os.access(program, os.X_OK):
            sys.exit(f"{program} is missing: build first (cmake --build --preset default)")
    if not shutil.which("hyperfine"):
        sys.exit("hyperfine is missing")

    work = tempfile.mkdtemp(prefix="lirevo-settings-compare.")
    try:
        sizes = {}
        for chars in SIZES:
            same, size = same_format(python, driver, python_script, work, chars)
            if not same:
                sys.exit(f"Python's output differs from the C++ store's ({chars}-character texts):"
                         " the comparison would not be of the same work")
            sizes[chars] = size
        gb = google_benchmark(bench, args.repetitions, args.min_time, work)
        python_us = {}
        for chars in SIZES:
            directory = os.path.join(work, f"format-{chars}")
            python_us[chars] = python_in_process(python, python_script, directory, args.repetitions,
                                                 args.min_time)
        whole = {chars: hyperfine(python, driver, python_script, work, chars, args.hyperfine_runs)
                 for chars in SIZES}
    finally:
        shutil.rmtree(work, ignore_errors=True)

    version = run([python, "-c", "import platform; print(platform.python_version())"],
                  capture_output=True, text=True).stdout.strip()
    report = {"python": f"{python} {version}"}
    print(f"Python: {python} {version}")
    print("settings load+save, in process (median of "
          f"{args.repetitions} repetitions, wall time per iteration)")
    print(f"{'texts':>6} {'file':>9} {'C++ load+save':>14} {'Python':>10} {'Py/C++':>7} "
          f"{'C++ load':>9} {'C++ save':>9} {'serialize':>10} {'lib UTF-8':>10} {'parse':>8} "
          f"{'lib parse':>10}")
    for chars in SIZES:
        cxx = gb[("BM_LoadAndSave", chars)]
        row = {
            "file_bytes": sizes[chars],
            "cxx_load_and_save_us": round(cxx, 1),
            "python_load_and_save_us": python_us[chars],
            "python_over_cxx": round(python_us[chars] / cxx, 2),
            "cxx_load_us": round(gb[("BM_Load", chars)], 1),
            "cxx_save_us": round(gb[("BM_Save", chars)], 1),
            "cxx_serialize_us": round(gb[("BM_Serialize", chars)], 1),
            "cxx_serialize_utf8_us": round(gb[("BM_SerializeUtf8", chars)], 1),
            "cxx_parse_us": round(gb[("BM_Parse", chars)], 1),
            # Absent from a build before the store had its own reader (--build-dir of one).
            "cxx_parse_library_us": round(gb.get(("BM_ParseLibrary", chars), float("nan")), 1),
        }
        report[chars] = {"in_process": row}
        print(f"{chars:>6} {sizes[chars] / 1e6:>7.2f}MB {cxx / 1000:>11.2f} ms "
              f"{python_us[chars] / 1000:>7.2f} ms {row['python_over_cxx']:>7.2f} "
              f"{row['cxx_load_us'] / 1000:>6.2f} ms {row['cxx_save_us'] / 1000:>6.2f} ms "
              f"{row['cxx_serialize_us'] / 1000:>7.2f} ms {row['cxx_serialize_utf8_us'] / 1000:>7.2f} ms "
              f"{row['cxx_parse_us'] / 1000:>5.2f} ms {row['cxx_parse_library_us'] / 1000:>7.2f} ms")
    print()
    print(f"settings load+save, whole process (hyperfine, {args.hyperfine_runs} runs, mean)")
    print(f"{'texts':>6} {'N':>4} {'C++ N':>10} {'Python N':>10} {'Py/C++':>7} {'C++ 0':>9} "
          f"{'Python 0':>9} {'C++ /iter':>10} {'Py /iter':>9}")
    for chars in SIZES:
        h = whole[chars]
        n = h["iterations"]
        ratio = h["python_n"]["mean_ms"] / h["cxx_n"]["mean_ms"]
        cxx_iter = (h["cxx_n"]["mean_ms"] - h["cxx_0"]["mean_ms"]) / n
        py_iter = (h["python_n"]["mean_ms"] - h["python_0"]["mean_ms"]) / n
        report[chars]["whole_process"] = dict(h, python_over_cxx=round(ratio, 2),
                                              cxx_per_iteration_ms=round(cxx_iter, 2),
                                              python_per_iteration_ms=round(py_iter, 2))
        print(f"{chars:>6} {n:>4} {h['cxx_n']['mean_ms']:>7.1f} ms {h['python_n']['mean_ms']:>7.1f} ms"
              f" {ratio:>7.2f} {h['cxx_0']['mean_ms']:>6.1f} ms {h['python_0']['mean_ms']:>6.1f} ms"
              f" {cxx_iter:>7.2f} ms {py_iter:>6.2f} ms")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({str(k): v for k, v in report.items()}, f, indent=2)


if __name__ == "__main__":
    main()
