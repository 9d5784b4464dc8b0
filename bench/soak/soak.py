#!/usr/bin/env python3
# Soak run of the console: every example in fast mode for a long stretch of machine time, and the
# demo paced for a stretch of wall time, each watched through /proc for its resident memory and
# open file descriptors from the start to the end. A benchmark, not a test: it reports figures.
"""Soak benchmark of `run`.

Each example of examples/ runs headless in fast mode for --machine-seconds of machine time (30
minutes by default), and the demo runs headless at its real pace for --paced-seconds of wall
time (10 minutes). The program is sampled every --interval seconds: resident memory (VmRSS) and
the number of open descriptors. "start" is the first sample after --settle seconds of wall time
(the first sample when the run is shorter), "end" the last one before the process ended, "peak"
the highest. A run is flat when its end is at most --rss-slack KB above its start and its
descriptors did not grow; the exit status is 1 when one is not.

An application that makes strings touches its 8 MB of machine memory page by page while the
string space fills up (strings are bump-allocated until the space is full, then compacted), so
its RSS rises by up to 8 MB before it levels off: music does so after about an hour of machine
time (19.3 MB from then on). Give it --machine-seconds beyond that, or --rss-slack 8192.

An example that ends by itself before the limit (the tour, for one) is reported as such, without
a verdict: a short run is started again with a tenth of the limit, and when it takes as long the
application ended on its own.

Usage: bench/soak/soak.py [--run build/console/run/run] [--machine-seconds 1800]
                          [--paced-seconds 600] [--jobs 2] [--only NAME ...]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def sample(pid):
    """(rss_kb, descriptors) of a live process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
        return rss, len(os.listdir(f"/proc/{pid}/fd"))
    except (OSError, StopIteration, ValueError):
        return None


def watch(args, folder, interval, settle):
    """Runs args in folder and samples it until it ends: a record of the figures."""
    started = time.monotonic()
    process = subprocess.Popen(args, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    samples = []  # (seconds since start, rss_kb, descriptors)
    while process.poll() is None:
        figures = sample(process.pid)
        # A zombie has no memory left: only samples of the living program count.
        if figures is not None and figures[0] > 0:
            samples.append((time.monotonic() - started,) + figures)
        time.sleep(interval)
    wall = time.monotonic() - started
    error = process.stderr.read().decode(errors="replace").strip()
    settled = [s for s in samples if s[0] >= settle]
    first = settled[0] if settled else (samples[0] if samples else None)
    last = samples[-1] if samples else None
    return {
        "status": process.returncode,
        "wall": wall,
        "error": error,
        "start": first,
        "end": last,
        "peak_rss": max((s[1] for s in samples), default=0),
        "peak_fds": max((s[2] for s in samples), default=0),
        "samples": len(samples),
    }


def soak(run, name, mode_args, options):
    """One application in a scratch folder of its own (run writes the .run and .lis beside it)."""
    folder = tempfile.mkdtemp(prefix=f"soak-{name}-")
    try:
        shutil.copy(os.path.join(ROOT, "examples", name + ".txt"), folder)
        result = watch([run, "--headless"] + mode_args + [name + ".txt"], folder,
                       options.interval, options.settle)
        result["name"] = name
        result["mode"] = " ".join(mode_args)
        if "--fast" in mode_args and result["wall"] < 2 and result["status"] == 0:
            # Short: did it reach the limit, or end by itself? A tenth of the limit tells.
            tenth = ["--fast", f"--seconds={options.machine_seconds / 10:g}"]
            probe = watch([run, "--headless"] + tenth + [name + ".txt"], folder, 0.01, 0)
            result["ended_by_itself"] = probe["wall"] > 0.6 * result["wall"]
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def verdict(result, slack):
    if result["status"] != 0 or result["start"] is None:
        return "FAILED"
    # A run of a fraction of a second has no settled start to compare with.
    if result.get("ended_by_itself"):
        return "ended"
    grew_rss = result["end"][1] - result["start"][1] > slack
    grew_fds = result["end"][2] > result["start"][2]
    return "GREW" if grew_rss or grew_fds else "flat"


def report(results, slack):
    print(f"{'application':<10} {'mode':<22} {'wall s':>8} {'samples':>7} "
          f"{'RSS start':>9} {'RSS end':>8} {'RSS peak':>8} {'fds start':>9} {'fds end':>7}  result")
    all_flat = True
    for r in results:
        start, end = r["start"], r["end"]
        figures = (f"{start[1]:>7}KB {end[1]:>6}KB {r['peak_rss']:>6}KB {start[2]:>9} {end[2]:>7}"
                   if start and end else f"{'-':>9} {'-':>8} {'-':>8} {'-':>9} {'-':>7}")
        result = verdict(r, slack)
        all_flat = all_flat and result in ("flat", "ended")
        note = ""
        if r.get("ended_by_itself"):
            note = f" (ended by itself after {r['wall']:.2f} s of wall time)"
        if r["status"] != 0:
            note = f" (exit status {r['status']}: {r['error'][:120]})"
        print(f"{r['name']:<10} {r['mode']:<22} {r['wall']:>8.1f} {r['samples']:>7} "
              f"{figures}  {result}{note}")
    return all_flat


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--run", default=os.path.join(ROOT, "build", "console", "run", "run"))
    parser.add_argument("--machine-seconds", type=float, default=1800)
    parser.add_argument("--paced-seconds", type=float, default=600)
    parser.add_argument("--jobs", type=int, default=2, help="fast runs at the same time")
    parser.add_argument("--interval", type=float, default=0.05, help="seconds between samples")
    parser.add_argument("--settle", type=float, default=1.0,
                        help="wall seconds before the start sample")
    parser.add_argument("--rss-slack", type=int, default=512, help="KB of growth still flat")
    parser.add_argument("--only", nargs="*", help="example names (default: all)")
    options = parser.parse_args()
    if not os.access(options.run, os.X_OK):
        sys.exit(f"soak: {options.run} is not built")
    names = options.only or sorted(f[:-4] for f in os.listdir(os.path.join(ROOT, "examples"))
                                   if f.endswith(".txt"))
    print(f"soak: {len(names)} examples, {options.machine_seconds:g} s of machine time each in "
          f"fast mode ({options.jobs} at a time), the demo paced for {options.paced_seconds:g} s",
          flush=True)

    results = []
    lock = threading.Lock()
    pending = list(names)

    def fast_worker():
        while True:
            with lock:
                if not pending:
                    return
                name = pending.pop(0)
            r = soak(options.run, name, ["--fast", f"--seconds={options.machine_seconds:g}"],
                     options)
            with lock:
                results.append(r)
                print(f"  {name}: {r['wall']:.1f} s of wall time", flush=True)

    paced = {}
    # The paced run lasts its wall time whatever happens beside it: it runs alongside.
    paced_thread = threading.Thread(target=lambda: paced.update(
        soak(options.run, "demo", [f"--seconds={options.paced_seconds:g}"], options)))
    paced_thread.start()
    workers = [threading.Thread(target=fast_worker) for _ in range(max(1, options.jobs))]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    paced_thread.join()
    results.sort(key=lambda r: r["name"])
    results.append(paced)
    flat = report(results, options.rss_slack)
    sys.exit(0 if flat else 1)


if __name__ == "__main__":
    main()
