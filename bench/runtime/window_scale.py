#!/usr/bin/env python3
# Painting cost of the window's scale: the paced 32-sprite application of bench_frames.cpp run
# by the built `run` in a window on an X server of its own (Xvfb, 2560 x 1600: the 640 x 480 screen at scale 3 fits), at scale 1 and
# at scale 3 in alternating rounds; CPU time of the whole `run` process and of the X server
# over each run, medians side by side, and the same once the window is up and running (from
# STEADY_FROM seconds in to one second before the end: the paced cost without the start-up).
# Goals: scale 3 at most 1.5 x scale 1; the paced cost at scale 1 (run and X server together)
# at most 2.5% of a core.
# Usage: bench/runtime/window_scale.py [BUILD_DIR] [ROUNDS] [SECONDS]
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
seconds = sys.argv[3] if len(sys.argv) > 3 else "10"
run = os.path.join(os.path.abspath(build), "console/run/run")
ticks = os.sysconf("SC_CLK_TCK")


def sprite_application():
    # The application is the one the frame benchmarks run headless.
    text = open(os.path.join(here, "bench_frames.cpp")).read()
    return re.search(r'SPRITE_APP = R"\((.*?)\)";', text, re.S).group(1)


STEADY_FROM = 2.0


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def thread_seconds(pid):
    # Every thread's run time in nanoseconds (finer than the clock ticks of /proc/PID/stat).
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            total += int(open("/proc/%d/task/%s/schedstat" % (pid, task)).read().split()[0])
        except OSError:
            pass
    return total / 1e9


def main():
    if float(seconds) < STEADY_FROM + 2:
        sys.exit("the runs must last at least %.0f seconds" % (STEADY_FROM + 2))
    folder = tempfile.mkdtemp(prefix="window-scale-")
    source = os.path.join(folder, "sprites.txt")
    open(source, "w").write(sprite_application())
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "2560x1600x24",
                               "-nolisten", "tcp"], stdout=subprocess.PIPE)
    display = ":" + server.stdout.readline().decode().strip()
    env = dict(os.environ, DISPLAY=display)
    results = {1: [], 3: []}
    steady = {1: [], 3: []}
    try:
        for _ in range(rounds):
            for scale in (1, 3):
                x_before = cpu_seconds(server.pid)
                child = subprocess.Popen([run, "--scale=%d" % scale, "--seconds=" + seconds,
                                          source], env=env, stdout=subprocess.DEVNULL)
                time.sleep(STEADY_FROM)
                start = (time.monotonic(), thread_seconds(child.pid), thread_seconds(server.pid))
                time.sleep(float(seconds) - STEADY_FROM - 1)
                end = (time.monotonic(), thread_seconds(child.pid), thread_seconds(server.pid))
                _, status, usage = os.wait4(child.pid, 0)
                x_cpu = cpu_seconds(server.pid) - x_before
                if status != 0:
                    sys.exit("run failed at scale %d (status %d)" % (scale, status))
                results[scale].append((usage.ru_utime + usage.ru_stime, x_cpu))
                wall = end[0] - start[0]
                steady[scale].append(((end[1] - start[1]) / wall, (end[2] - start[2]) / wall))
    finally:
        server.terminate()
        server.wait()
    wall = float(seconds)
    print("%-6s %12s %12s %12s   (%% of one core over %s s, medians of %d rounds)"
          % ("scale", "run", "X server", "together", seconds, rounds))
    totals = {}
    for scale in (1, 3):
        run_cpu = statistics.median(r for r, _ in results[scale]) / wall * 100
        x_cpu = statistics.median(x for _, x in results[scale]) / wall * 100
        totals[scale] = statistics.median(r + x for r, x in results[scale]) / wall * 100
        print("%-6d %11.2f%% %11.2f%% %11.2f%%" % (scale, run_cpu, x_cpu, totals[scale]))
    print("scale 3 / scale 1: %.2f x (goal: at most 1.5 x)" % (totals[3] / totals[1]))
    print("running (from %.0f s in to 1 s before the end):" % STEADY_FROM)
    for scale in (1, 3):
        run_cpu = statistics.median(r for r, _ in steady[scale]) * 100
        x_cpu = statistics.median(x for _, x in steady[scale]) * 100
        together = statistics.median(r + x for r, x in steady[scale]) * 100
        print("%-6d %11.2f%% %11.2f%% %11.2f%%%s" % (scale, run_cpu, x_cpu, together,
                                                   "   (goal: at most 2.5%)" if scale == 1 else ""))


if __name__ == "__main__":
    main()
