#!/usr/bin/env python3
"""Runs every benchmark of the project RUNS times and prints one table of medians with
their goals and ratios. Started by bench/run.sh after the build; arguments: BUILD_DIR RUNS
[GROUP...] (the groups of benchmarks, by function name, to run alone; all by default).

Besides the benchmark executables it measures corvanta-cli itself against
corvanta-fake-index: 2,000 keywords on 15 workers with 50 ms of service latency (time
against the ideal keywords x latency / workers, and CPU time per request) and with none
(requests per second on loopback)."""

import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/default"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 3

rows = []  # (name, median, unit, goal, better) better: "lower" or "higher" or None


def add(name, values, unit, goal=None, better=None):
    rows.append((name, statistics.median(values), unit, goal, better, len(values)))


def google_bench(executable, extra=()):
    """Median of RUNS repetitions of every benchmark of a google-benchmark executable:
    {name: {"real_time": ms, counters...}}."""
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        subprocess.run(
            [executable, f"--benchmark_repetitions={RUNS}",
             "--benchmark_report_aggregates_only=true", f"--benchmark_out={out.name}",
             "--benchmark_out_format=json", *extra],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = json.load(open(out.name))
    result = {}
    for b in data["benchmarks"]:
        if b.get("aggregate_name") != "median":
            continue
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b.get("time_unit", "ns")]
        entry = {k: v for k, v in b.items() if isinstance(v, (int, float))}
        entry["real_time_ms"] = b["real_time"] * scale
        result[b["run_name"]] = entry
    return result


def bench_path(sub, name):
    return os.path.join(BUILD, "bench", sub, name)


def pool():
    r = google_bench(bench_path("pool", "pool_bench"))
    for name, e in r.items():
        if name.startswith("BM_RampTo15Workers"):
            add("pool: ramp 1 -> 15 workers, 2,000 tasks of 50 ms waiting", [e["real_time_ms"]],
                "ms")
        else:
            add(f"pool: {name.split('/iterations')[0]} per 100k batch", [e["ms_per_batch"]], "ms",
                e["goal_ms"], "lower")


def export():
    r = google_bench(bench_path("export", "export_bench"))
    for name, e in r.items():
        goal = e["real_time_ms"] / e["vs_goal"] if e.get("vs_goal") else None
        add(f"export: {name.split('/')[0].replace('BM_Export', '')} of the list", [e["real_time_ms"]], "ms",
            goal, "lower")


def web():
    r = google_bench(bench_path("web", "web_bench"))
    for name, e in r.items():
        if name.startswith("requestsPerSecond"):
            threads = name.split("/")[1]
            add(f"web: fresh-connection requests per second, {threads} threads",
                [e["items_per_second"]], "1/s", 4000 if threads == "15" else None, "higher")
        elif name.startswith("stallOvershoot"):
            which = "before headers" if name.split("/")[1] == "0" else "mid-body"
            add(f"web: overshoot of a 1 s time-out, stall {which}", [e["worst_overshoot_ms"]],
                "ms", 250, "lower")
        elif name.startswith("roundTrip30ms"):
            service = e["service_ms"]
            add("web: https at 30 ms RTT, fresh connection per request", [e["fresh_ms"]], "ms")
            add("web: https at 30 ms RTT, kept connection per request", [e["kept_ms"]], "ms",
                1.2 * (30 + service), "lower")
            add("web: https at 30 ms RTT, fresh / kept", [e["fresh_over_kept"]], "x")


def util():
    r = google_bench(bench_path("util", "util_bench"))
    for name, e in r.items():
        add(f"util: regex {name}", [e["real_time_ms"]], "ms")


def app():
    for name in ("app_bench", "chart_bench", "trend_bench"):
        app_executable(bench_path("app", name))


def app_executable(path):
    if not os.path.exists(path):
        return
    runs = {}
    for _ in range(RUNS):
        out = subprocess.run([path], check=True, capture_output=True, text=True,
                             env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}).stdout
        for line in out.splitlines():
            m = re.match(r"(.+?)\s+(-?[\d.]+)\s+(\S+)\s+goal\s+([\d.]+)\s+ratio", line)
            if m:
                runs.setdefault((m.group(1).strip(), m.group(3), float(m.group(4))), []).append(
                    float(m.group(2)))
    for (name, unit, goal), values in runs.items():
        add(f"app: {name}", values, unit, goal, "lower")


def start_fake(latency_ms, extra=()):
    fake = subprocess.Popen(
        [os.path.join(BUILD, "fake", "corvanta-fake-index"), "--port", "0", "--quiet",
         "--latency-ms", str(latency_ms), "--accept-cookie", "BDUSS=bench", *extra],
        stdout=subprocess.PIPE, text=True)
    return fake, fake.stdout.readline().strip()


def cli_run(url, keywords, threads, folder, store=None, extra=(), usage_out=None):
    """Wall seconds, CPU seconds (user + system) and exit code of one corvanta-cli run, with
    the store at `store` or none (the machine's own store is never touched). `usage_out`, a
    list, receives the run's resource usage."""
    started = time.monotonic()
    child = subprocess.Popen(
        [os.path.join(BUILD, "src", "cli", "corvanta-cli"), "query", keywords, "-o",
         os.path.join(folder, "out.csv"), "--cookie", "BDUSS=bench", "--threads", str(threads),
         "--progress-every", "0", "--rate", "0", "--endpoint", url, *extra]
        + (["--store", store] if store else ["--no-store"]),
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - started
    if usage_out is not None:
        usage_out.append(usage)
    return wall, usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def memory():
    """The batch mode's peak memory (resident, MB) while the largest answers it accepts,
    16 MiB each, arrive on every worker at once: 15 keywords on 15 workers, one keyword a
    request, with the length announced and sent chunked; and one such answer alone."""
    size = 16 * 1024 * 1024
    with tempfile.TemporaryDirectory() as folder:
        for count, chunked, goal in ((15, False, 600), (15, True, 600), (1, False, 100)):
            keywords = os.path.join(folder, "keywords.txt")
            with open(keywords, "w") as f:
                f.writelines(f"keyword{i}\n" for i in range(count))
            fake, url = start_fake(0, ["--fault", "oversized-body", "--oversized-bytes", str(size)]
                                   + (["--oversized-chunked"] if chunked else []))
            try:
                peaks = []
                for _ in range(RUNS):
                    usage = []
                    _, _, code = cli_run(url, keywords, count, folder,
                                         extra=("--request-form", "plain"), usage_out=usage)
                    if code != 0:
                        raise RuntimeError(f"corvanta-cli ended with {code}")
                    peaks.append(usage[0].ru_maxrss / 1024)
            finally:
                fake.terminate()
                fake.wait()
            what = f"{count} answers of 16 MiB at once" if count > 1 else "one answer of 16 MiB"
            add(f"memory: {what}{', chunked' if chunked else ''}: peak resident", peaks, "MB",
                goal, "lower")


def cli():
    count, threads, latency = 2000, 15, 50
    with tempfile.TemporaryDirectory() as folder:
        keywords = os.path.join(folder, "keywords.txt")
        with open(keywords, "w") as f:
            f.writelines(f"keyword{i}\n" for i in range(count))
        for ms in (latency, 0):
            fake, url = start_fake(ms)
            try:
                walls, cpus = [], []
                for _ in range(RUNS):
                    wall, cpu, code = cli_run(url, keywords, threads, folder)
                    if code != 0:
                        raise RuntimeError(f"corvanta-cli ended with {code}")
                    walls.append(wall)
                    cpus.append(cpu)
            finally:
                fake.terminate()
                fake.wait()
            if ms:
                ideal = count * ms / 1000 / threads
                add(f"cli: {count} keywords, {threads} workers, {ms} ms latency: wall", walls,
                    "s", ideal / 0.95, "lower")
                add(f"cli: the same, ideal ({ideal:.2f} s) / measured", [ideal / w for w in walls],
                    "", 0.95, "higher")
                add("cli: the same, CPU time (user + sys) per request",
                    [c / count * 1000 for c in cpus], "ms", 0.2, "lower")
            else:
                add(f"cli: {count} keywords, {threads} workers, 0 ms latency: requests per second",
                    [count / w for w in walls], "1/s", 4000, "higher")


def store():
    """The store's cost: a run of 100,000 keywords at zero latency keeping every answer,
    against the same run keeping none; and the same run again, every answer in the store."""
    count, threads = 100000, 15
    with tempfile.TemporaryDirectory() as folder:
        keywords = os.path.join(folder, "keywords.txt")
        with open(keywords, "w") as f:
            f.writelines(f"keyword{i}\n" for i in range(count))
        fake, url = start_fake(0)
        try:
            kept, bare, again = [], [], []
            for n in range(RUNS):
                path = os.path.join(folder, f"store{n}.sqlite")
                wall, _, code = cli_run(url, keywords, threads, folder, path)
                if code != 0:
                    raise RuntimeError(f"corvanta-cli ended with {code}")
                kept.append(wall)
                wall, _, code = cli_run(url, keywords, threads, folder)
                bare.append(wall)
                wall, _, code = cli_run(url, keywords, threads, folder, path)
                again.append(wall)
        finally:
            fake.terminate()
            fake.wait()
    add(f"store: {count} keywords, with the store / without", [k / b for k, b in zip(kept, bare)],
        "", 1.10, "lower")
    add(f"store: {count} keywords all in the store: whole run", again, "s", 2.0, "lower")


def series():
    """The requests of `corvanta-cli series` for a year of 100 keywords: index and key requests
    against 100 / 5 keywords a request x the year's 300-day windows, and the same run again
    with the first run's store (every day kept: goal 0). The fake prints every request line;
    each run has a fake of its own, so that its lines are its own."""
    count, per_request, first, last = 100, 5, "2023-01-01", "2023-12-31"
    days = 365
    windows = -(-days // 300)
    goal = -(-count // per_request) * windows
    with tempfile.TemporaryDirectory() as folder:
        keywords = os.path.join(folder, "keywords.txt")
        with open(keywords, "w") as f:
            f.writelines(f"keyword{i}\n" for i in range(count))
        firsts, seconds = {"index": [], "key": [], "other": []}, []
        for n in range(RUNS):
            store = os.path.join(folder, f"series{n}.sqlite")
            for again in (False, True):
                fake = subprocess.Popen(
                    [os.path.join(BUILD, "fake", "corvanta-fake-index"), "--port", "0",
                     "--accept-cookie", "BDUSS=bench"], stdout=subprocess.PIPE,
                    stderr=subprocess.DEVNULL, text=True)
                url = fake.stdout.readline().strip()
                try:
                    code = subprocess.run(
                        [os.path.join(BUILD, "src", "cli", "corvanta-cli"), "series", keywords,
                         "-o", os.path.join(folder, "daily.csv"), "--from", first, "--to", last,
                         "--cookie", "BDUSS=bench", "--rate", "0", "--progress-every", "0",
                         "--endpoint", url, "--store", store],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        stdin=subprocess.DEVNULL,
                        env={**os.environ, "XDG_DATA_HOME": folder}).returncode
                finally:
                    fake.terminate()
                    lines = fake.communicate()[0].splitlines()
                if code != 0:
                    raise RuntimeError(f"corvanta-cli series ended with {code}")
                requests = [line for line in lines if line.startswith("[")]
                index = sum("/api/SearchApi/index" in line for line in requests)
                key = sum("ptbk" in line for line in requests)
                if not again and index == 0:
                    raise RuntimeError("the fake index service printed no index requests")
                if again:
                    seconds.append(len(requests))
                else:
                    firsts["index"].append(index)
                    firsts["key"].append(key)
                    firsts["other"].append(len(requests) - index - key)
    name = f"series: {count} keywords x {days} days ({windows} windows)"
    add(f"{name}: index requests", firsts["index"], "", goal, "lower")
    add(f"{name}: key requests", firsts["key"], "", goal, "lower")
    add(f"{name}: other requests", firsts["other"], "")
    add(f"{name}: requests of the same run again (store)", seconds, "", 0, "lower")


def machine():
    cpu = "?"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    mem = "?"
    try:
        for line in open("/proc/meminfo"):
            if line.startswith("MemTotal"):
                mem = f"{int(line.split()[1]) / 1024 / 1024:.0f} GiB"
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} cores, {mem} RAM, {platform.system()} {platform.release()}"


def main():
    # Groups named after RUNS run alone: bench/run.sh 3 series
    groups = (pool, export, web, util, app, cli, memory, store, series)
    chosen = sys.argv[3:]
    for group in groups:
        if chosen and group.__name__ not in chosen:
            continue
        print(f"running {group.__name__} benchmarks ...", file=sys.stderr, flush=True)
        group()
    print(f"Machine: {machine()}")
    print(f"Median of {RUNS} runs; ratio = median / goal; 'yes' where the goal is met.\n")
    width = max(len(r[0]) for r in rows)
    print(f"| {'benchmark':<{width}} | {'median':>10} | {'unit':<4} | {'goal':>8} | {'ratio':>5} | met |")
    print(f"|{'-' * (width + 2)}|{'-' * 12}|{'-' * 6}|{'-' * 10}|{'-' * 7}|-----|")
    for name, median, unit, goal, better, _ in rows:
        # A goal of 0 (nothing at all) has no ratio, only met or not.
        ratio = f"{median / goal:.2f}" if goal else ""
        met = ""
        if goal is not None:
            met = "yes" if (median <= goal if better == "lower" else median >= goal) else "no"
        goal_text = f"{'<=' if better == 'lower' else '>='}{goal:.4g}" if goal is not None else ""
        print(f"| {name:<{width}} | {median:>10.3f} | {unit:<4} | {goal_text:>8} | {ratio:>5} | {met:<3} |")


if __name__ == "__main__":
    main()
