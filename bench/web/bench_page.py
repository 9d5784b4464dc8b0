#!/usr/bin/env python3
# The web page's speed against the native program, side by side in alternating rounds:
#  1. the interpreter loop: instructions per second of a compute-bound application in the
#     page (its benchmark mode runs them as fast as they go) against `run --headless --fast`;
#     goal: the page at least 0.8 x native (native fast mode's --seconds is an instruction
#     limit, free of cost, so both sides run the same instructions);
#  2. the paced 32-sprite application of bench_frames.cpp: CPU of the page's renderer process
#     (headless Chromium) over a stretch of wall time, next to native `run` in a window on an
#     X server of its own (run and the X server).
# The page and native runs alternate which goes first; each round's figures are printed.
# Usage: bench/web/bench_page.py [BUILD_DIR] [ROUNDS] [SECONDS]
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "../../tests/run/web"))
import browser  # noqa: E402

build = sys.argv[1] if len(sys.argv) > 1 else "build"
rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 10
run = os.path.join(os.path.abspath(build), "console/run/run")
ticks = os.sysconf("SC_CLK_TCK")

# Arithmetic, comparisons, jumps, array elements and calls; never hands a frame over.
COMPUTE_APP = """
var a[255], i, j, s;
func mix(v) {
  return (v * 31 + 7) % 1000003;
}
proc main() {
  while (1) {
    for (i = 0; i < 256; i++) {
      a[i] = mix(a[i] + i);
      if (a[i] > 500000) s = s + 1; else s = s - 1;
    }
    j++;
  }
}
"""
INSTRUCTIONS = 400_000_000


def sprite_application():
    text = open(os.path.join(here, "../runtime/bench_frames.cpp")).read()
    return re.search(r'SPRITE_APP = R"\((.*?)\)";', text, re.S).group(1)


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / ticks


def processes_below(root):
    """Every process below root, with its command line."""
    parents, commands = {}, {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            parents[int(name)] = int(open("/proc/%s/stat" % name).read().rsplit(")", 1)[1].split()[1])
            commands[int(name)] = open("/proc/%s/cmdline" % name, "rb").read()
        except OSError:
            pass
    below, grew = {root}, True
    while grew:
        more = {p for p, parent in parents.items() if parent in below} - below
        grew = bool(more)
        below |= more
    below.discard(root)
    return {p: commands.get(p, b"") for p in below}


def chromium_cpu(root):
    """CPU seconds of the renderers and of every other Chromium process (the browser too)."""
    renderer = other = 0.0
    for pid, command in processes_below(root).items():
        try:
            used = cpu_seconds(pid)
        except OSError:
            continue
        if b"--type=renderer" in command:
            renderer += used
        else:
            other += used
    return renderer, other + cpu_seconds(root)


def export(source, html):
    subprocess.run([run, "--export-html=" + html, source], check=True,
                   stdout=subprocess.DEVNULL)


def native_speed(source):
    start = time.perf_counter()
    subprocess.run([run, "--headless", "--fast", "--seconds=%g" % (INSTRUCTIONS / 250000),
                    source], check=True, stdout=subprocess.DEVNULL)
    return INSTRUCTIONS / (time.perf_counter() - start)


def page_speed(b, html):
    b.open("file://" + html + "#bench=%d" % INSTRUCTIONS)
    result = b.wait_for("consolePage.bench", 600)
    return result["instructions"] / (result["milliseconds"] / 1000)


def page_paced_cpu(b, html):
    b.open("file://" + html)
    b.wait_for("consolePage.state === 'playing' && consolePage.framesShown() > 30")
    renderer, other = chromium_cpu(b.process.pid)
    frames = b.evaluate("consolePage.framesShown()")
    time.sleep(seconds)
    frames = b.evaluate("consolePage.framesShown()") - frames
    renderer_after, other_after = chromium_cpu(b.process.pid)
    b.open("about:blank")
    return ((renderer_after - renderer) / seconds * 100, (other_after - other) / seconds * 100,
            frames / seconds)


def native_paced_cpu(source, display, server):
    x_before = cpu_seconds(server)
    child = subprocess.Popen([run, "--seconds=%g" % seconds, source],
                             env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    if status != 0:
        sys.exit("native run failed (status %d)" % status)
    x_cpu = cpu_seconds(server) - x_before
    return (usage.ru_utime + usage.ru_stime) / seconds * 100, x_cpu / seconds * 100


def main():
    folder = tempfile.mkdtemp(prefix="bench-page-")
    compute, sprites = os.path.join(folder, "compute.txt"), os.path.join(folder, "sprites.txt")
    open(compute, "w").write(COMPUTE_APP)
    open(sprites, "w").write(sprite_application())
    export(compute, os.path.join(folder, "compute.html"))
    export(sprites, os.path.join(folder, "sprites.html"))
    server = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL)
    display = ":" + server.stdout.readline().decode().strip()
    speed = {"page": [], "native": []}
    paced = {"page": [], "rest": [], "native": [], "x": [], "fps": []}
    try:
        with browser.Browser() as b:
            for r in range(rounds):
                # Which goes first alternates: the one after the other runs on a warmer machine.
                if r % 2 == 0:
                    speed["native"].append(native_speed(compute))
                speed["page"].append(page_speed(b, os.path.join(folder, "compute.html")))
                if r % 2 == 1:
                    speed["native"].append(native_speed(compute))
                print("round: page %.1f M/s, native %.1f M/s" %
                      (speed["page"][-1] / 1e6, speed["native"][-1] / 1e6), flush=True)
                cpu, rest, fps = page_paced_cpu(b, os.path.join(folder, "sprites.html"))
                paced["page"].append(cpu)
                paced["rest"].append(rest)
                paced["fps"].append(fps)
                native, x = native_paced_cpu(sprites, display, server.pid)
                paced["native"].append(native)
                paced["x"].append(x)
    finally:
        server.terminate()
        server.wait()
    page, native = statistics.median(speed["page"]), statistics.median(speed["native"])
    print("interpreter, medians of %d rounds: page %.1f M instructions/s, native fast %.1f M/s:"
          " %.2f x native (goal: at least 0.8 x)" % (rounds, page / 1e6, native / 1e6,
                                                      page / native))
    print("paced 32-sprite application over %g s, medians: page renderer %.2f%% of a core at "
          "%.1f frames/s (Chromium's other processes %.2f%%); native run %.2f%% + X server "
          "%.2f%%" % (seconds, statistics.median(paced["page"]), statistics.median(paced["fps"]),
                      statistics.median(paced["rest"]), statistics.median(paced["native"]),
                      statistics.median(paced["x"])))


if __name__ == "__main__":
    main()
