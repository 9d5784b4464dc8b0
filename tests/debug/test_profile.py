"""--profile and --meter: the callgrind file read by valgrind's callgrind_annotate (the
independent reader) puts the hot loop's line on top, its lines add up to the machine's count;
the meter's lines on stderr."""
import re
import shutil
import subprocess
import unittest

from debug_support import folder, line_of, run, write_source

HOT = """var total;

func square(n) {
  return n * n;
}

proc main() {
  var i, j;
  for (i = 0; i < 200; i++) {
    for (j = 0; j < 50; j++) {
      total += j * i % 7;
    }
    total += square(i);
  }
  sync();
}
"""

# A frame's work is a loop of 100 rounds, then the frame waits in sync.
STEADY = """proc main() {
  var i;
  while (1) {
    for (i = 0; i < 100; i++) { }
    sync();
  }
}
"""


def read_callgrind(path):
    """Self cost per (function, line), call records and the summary of a callgrind file."""
    self_cost, calls, summary, fn, pending_call = {}, [], None, None, None
    with open(path) as f:
        text = f.read()
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("summary:"):
            summary = int(line.split()[1])
        elif line.startswith("fn="):
            fn = line.split(")", 1)[1].strip()
        elif line.startswith("cfn="):
            pending_call = line.split(")", 1)[1].strip()
        elif line.startswith("calls="):
            count = int(line.split("=")[1].split()[0])
        elif re.match(r"^\d+ \d+$", line):
            position, cost = map(int, line.split())
            if pending_call:
                calls.append((fn, position, pending_call, count, cost))
                pending_call = None
            else:
                self_cost[(fn, position)] = self_cost.get((fn, position), 0) + cost
    return self_cost, calls, summary


class ProfileTest(unittest.TestCase):
    def setUp(self):
        self.dir = folder()
        self.source = write_source(self.dir, "hot.txt", HOT)
        self.profile = self.dir + "/hot.prof"

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_lines_routines_and_call_graph(self):
        r = run("--headless", "--fast", "--profile=" + self.profile, self.source)
        self.assertEqual(r.returncode, 0, r.stderr)
        self_cost, calls, summary = read_callgrind(self.profile)
        # Every instruction the machine executed is on exactly one line.
        self.assertEqual(sum(self_cost.values()), summary)
        hot = line_of(HOT, "total += j * i % 7")
        self.assertEqual(max(self_cost, key=self_cost.get), ("main", hot))
        # The inner loop body: 200 x 50 times its 10 instructions.
        self.assertEqual(self_cost[("main", hot)], 200 * 50 * 10)
        call_line = line_of(HOT, "total += square(i)")
        [(caller, site, callee, count, inclusive)] = calls
        self.assertEqual((caller, site, callee, count), ("main", call_line, "square", 200))
        square_self = sum(c for (f, _), c in self_cost.items() if f == "square")
        self.assertEqual(inclusive, square_self)

    def test_callgrind_annotate_reads_it(self):
        tool = shutil.which("callgrind_annotate")
        self.assertIsNotNone(tool, "callgrind_annotate missing: install the valgrind package")
        r = run("--headless", "--fast", "--profile=" + self.profile, self.source)
        self.assertEqual(r.returncode, 0, r.stderr)
        out = subprocess.run([tool, "--auto=yes", self.profile], capture_output=True,
                             text=True, check=True).stdout
        self.assertRegex(out, r"PROGRAM TOTALS")
        # The annotated source: the line with the largest count is the hot loop's.
        annotated = []
        for line in out.splitlines():
            m = re.match(r"^\s*([\d,]+) \([\s\d.]+%\)  (.*)$", line)
            if m and m.group(2) in HOT.splitlines():
                annotated.append((int(m.group(1).replace(",", "")), m.group(2)))
        top = max(annotated)
        self.assertIn("total += j * i % 7", top[1])
        total = int(re.search(r"([\d,]+) \(100.0%\)  PROGRAM TOTALS", out).group(1)
                    .replace(",", ""))
        _, _, summary = read_callgrind(self.profile)
        self.assertEqual(total, summary)

    def test_profile_needs_debug_information_and_a_writable_file(self):
        r = run("--headless", "--fast", "--profile=" + self.dir + "/no/such/folder/p", self.source)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("cannot write", r.stderr)
        run("--headless", "--fast", "--frames=1", self.source)
        import os
        os.unlink(self.dir + "/hot.dbg")
        r = run("--headless", "--fast", "--profile=" + self.profile, self.dir + "/hot.run")
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("debug information", r.stderr)

    def test_profile_of_a_run_ended_by_its_limit(self):
        # The application never ends by itself: the frame or time limit ends the run, the
        # machine stops and the profile holds what it executed until then.
        source = write_source(self.dir, "steady.txt", STEADY)
        for limit in ("--frames=5", "--seconds=0.5"):
            with self.subTest(limit=limit):
                r = run("--headless", "--fast", limit, "--profile=" + self.profile, source)
                self.assertEqual(r.returncode, 0, r.stderr)
                self_cost, _, summary = read_callgrind(self.profile)
                self.assertGreater(summary, 100 * 4)
                self.assertEqual(sum(self_cost.values()), summary)

    def test_meter_lines_headless(self):
        source = write_source(self.dir, "steady.txt", STEADY)
        r = run("--headless", "--fast", "--meter", "--seconds=3", source)
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = [l for l in r.stderr.splitlines() if l.startswith("meter:")]
        self.assertGreaterEqual(len(lines), 2, r.stderr)
        pattern = re.compile(r"^meter: (\d+) instructions a frame \(at most (\d+)\) of 4166, "
                             r"(\d+)% waiting in sync$")
        for l in lines:
            self.assertRegex(l, pattern)
        # Each frame runs the same work: the mean is the largest, and the rest of the 4166
        # instructions of a frame wait.
        used, most, waiting = map(int, pattern.match(lines[-1]).groups())
        self.assertEqual(used, most)
        self.assertGreater(used, 100 * 8)
        self.assertLess(used, 100 * 12)
        self.assertAlmostEqual(waiting, 100 - used * 100 / 4166, delta=2)


if __name__ == "__main__":
    unittest.main()
