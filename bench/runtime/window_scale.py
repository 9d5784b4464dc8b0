#!/usr/bin/env python3
# Painting cost of the window's scale: the paced 32-sprite application of bench_frames.cpp run
# by the built `run` in a window on an X server of its own (Xvfb, 2560 x 1600: the 640 x 480
# screen at scale 3 fits), at scale 1 and at scale 3 in alternating rounds; CPU time of the whole `run` process and of the X server
# over each run, medians side by side, and the same once the window is up and running (from
# STEADY_FROM seconds in to one second before the end: the paced cost without the start-up).
# Goals: scale 3 at most 1.5 x scale 1; the paced cost at scale 1 (run and X server together)
# at most 2.5% of a core. Where the build has display_floor, its bare 60 Hz window is measured
# in the same rounds: what no paced display on this machine and server costs less than.
# With BASE_BUILD set to another build (the previous main), its `run` is measured in the same
# rounds, side by side; sdl_streaming (a plain SDL2 program presenting a full frame 60 times a
# second through a streaming texture) is measured at both scales for scale.
# Usage: [BASE_BUILD=DIR] bench/runtime/window_scale.py [BUILD_DIR] [ROUNDS] [SECONDS]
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
floor = os.path.join(os.path.abspath(build), "bench/runtime/display_floor")
streaming = os.path.join(os.path.abspath(build), "bench/runtime/sdl_streaming")
base = os.environ.get("BASE_BUILD")
base_run = os.path.join(os.path.abspath(base), "console/run/run") if base else None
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


def measure(command, env, server):
    # One run: (whole process, X server over it, the process running, X server meanwhile), in
    # seconds of CPU and, for the running part, shares of a core.
    x_before = cpu_seconds(server.pid)
    child = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
    time.sleep(STEADY_FROM)
    start = (time.monotonic(), thread_seconds(child.pid), thread_seconds(server.pid))
    time.sleep(float(seconds) - STEADY_FROM - 1)
    end = (time.monotonic(), thread_seconds(child.pid), thread_seconds(server.pid))
    _, status, usage = os.wait4(child.pid, 0)
    x_cpu = cpu_seconds(server.pid) - x_before
    if status != 0:
        sys.exit("%s failed (status %d)" % (" ".join(command), status))
    wall = end[0] - start[0]
    return (usage.ru_utime + usage.ru_stime, x_cpu, (end[1] - start[1]) / wall,
            (end[2] - start[2]) / wall)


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
    runs = [(str(scale), [run, "--scale=%d" % scale, "--seconds=" + seconds, source])
            for scale in (1, 3)]
    if base_run:
        runs += [("base " + str(scale), [base_run, "--scale=%d" % scale, "--seconds=" + seconds,
                                         source]) for scale in (1, 3)]
    if os.path.exists(streaming):
        runs += [("sdl " + str(scale), [streaming, seconds, str(scale)]) for scale in (1, 3)]
    if os.path.exists(floor):
        runs.append(("floor", [floor, seconds]))
    results = {name: [] for name, _ in runs}
    try:
        for _ in range(rounds):
            for name, command in runs:
                results[name].append(measure(command, env, server))
    finally:
        server.terminate()
        server.wait()
    wall = float(seconds)

    def median(name, column):
        return statistics.median(r[column] for r in results[name])

    def together(name, a, b):
        return statistics.median(r[a] + r[b] for r in results[name])

    print("%-6s %12s %12s %12s   (%% of one core over %s s, medians of %d rounds)"
          % ("scale", "run", "X server", "together", seconds, rounds))
    for name in ("1", "3"):
        print("%-6s %11.2f%% %11.2f%% %11.2f%%" % (name, median(name, 0) / wall * 100,
                                                  median(name, 1) / wall * 100,
                                                  together(name, 0, 1) / wall * 100))
    print("scale 3 / scale 1: %.2f x (goal: at most 1.5 x)" %
          (together("3", 0, 1) / together("1", 0, 1)))
    # The rounds' spread goes with the running figures: on a shared host the same binary moves
    # by a tenth of a point from round to round, and two figures closer than that do not differ.
    print("running (from %.0f s in to 1 s before the end), together: median, rounds' range:"
          % STEADY_FROM)
    for name, _ in runs:
        note = {"1": "   (goal: at most 2.5%)",
                "floor": "   (display_floor: one piece a frame, nothing else)",
                "base 1": "   (BASE_BUILD)", "base 3": "   (BASE_BUILD)",
                "sdl 1": "   (sdl_streaming: a full frame through a texture)",
                "sdl 3": "   (sdl_streaming)"}.get(name, "")
        sums = [(r[2] + r[3]) * 100 for r in results[name]]
        print("%-6s %11.2f%% %11.2f%% %11.2f%% %5.2f-%.2f%%%s"
              % (name, median(name, 2) * 100, median(name, 3) * 100,
                 together(name, 2, 3) * 100, min(sums), max(sums), note))


if __name__ == "__main__":
    main()
