#!/usr/bin/env python3
"""Rewind benchmark of run --dap: a game that draws, moves sprites and plays notes every frame
runs 60 s of machine time under the debugger; prints the extra memory the history takes (the
process's resident size at 60 s less at its start) and the time a step back of 30 s takes
(request to stopped event), median of the rounds.
Usage: bench/debug/rewind.py [RUN] [--rounds=N]"""
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "debug"))
from dap_client import DapClient  # noqa: E402

GAME = """var frame, x, y;

image block (4 * 4) {
  "XXXX"
  "X  X"
  "X  X"
  "XXXX"
}

proc mark() {
  x = x;
}

proc main() {
  var i;
  screen(640, 480);
  for (i = 0; i < 16; i++) { sprite_image(i, block); sprite_color(i, 200 + i); sprite_on(i, 1); }
  adsr(1, 2, 30, 200, 40, 0);
  duration(1, 100);
  while (1) {
    frame++;
    for (i = 0; i < 8; i++) disc(random(0, 639), random(0, 479), random(2, 40), random(0, 255));
    for (i = 0; i < 16; i++) sprite_pos(i, (frame * (i + 1)) % 640, 20 * i + 40);
    at(0, 0);
    print(str$(frame));
    if (frame % 37 == 0) { freq(1, random(2000, 9000)); play(1); }
    if (frame == 1 || frame == 1800 || frame == 3600) mark();
    sync();
  }
}
"""


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def one_round(run, source):
    client = DapClient([run, "--dap"])
    client.request("initialize", adapterID="console")
    launch = client.send("launch", program=source, args=["--headless", "--fast", "--seed=1"])
    client.event("initialized")
    client.response(launch)
    line = GAME.splitlines().index("  x = x;") + 1
    client.request("setBreakpoints", source={"path": source}, breakpoints=[{"line": line}])
    client.request("configurationDone")
    client.event("stopped")
    start_kb = resident_kb(client.process.pid)
    client.request("continue", threadId=1)
    client.event("stopped")  # 30 s
    client.request("continue", threadId=1)
    client.event("stopped")  # 60 s
    extra_kb = resident_kb(client.process.pid) - start_kb
    began = time.perf_counter()
    client.request("stepBack", threadId=1)
    client.event("stopped")
    rewind_ms = (time.perf_counter() - began) * 1000
    frames = client.request("stackTrace", threadId=1)["body"]["stackFrames"]
    scopes = client.request("scopes", frameId=frames[1]["id"])["body"]["scopes"]
    ref = [s for s in scopes if s["name"] == "Globals"][0]["variablesReference"]
    values = {v["name"]: v["value"] for v in
              client.request("variables", variablesReference=ref)["body"]["variables"]}
    assert values["frame"] == "1800", values
    client.request("disconnect")
    client.close()
    return extra_kb / 1024, rewind_ms


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    rounds = 5
    for a in sys.argv[1:]:
        if a.startswith("--rounds="):
            rounds = int(a[9:])
    run = os.path.abspath(args[0]) if args else "run"
    folder = tempfile.mkdtemp(prefix="console-rewind-bench-")
    source = os.path.join(folder, "game.txt")
    with open(source, "w") as f:
        f.write(GAME)
    results = [one_round(run, source) for _ in range(rounds)]
    memory = statistics.median(r[0] for r in results)
    rewind = statistics.median(r[1] for r in results)
    print("history of 60 s: %.1f MB extra (goal: within 64 MB)" % memory)
    print("step back of 30 s: %.1f ms (goal: under 200 ms)" % rewind)
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))
    os.rmdir(folder)


if __name__ == "__main__":
    main()
