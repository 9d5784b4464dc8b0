"""--meter with a window: the meter's line reaches the window title (read back from the X
server with xdotool, as a user sees it), and the application's own frames still show."""
import os
import re
import shutil
import subprocess
import time
import unittest

from debug_support import RUN, folder, write_source

STEADY = """proc main() {
  var i;
  screen(320, 200);
  while (1) {
    for (i = 0; i < 100; i++) { }
    sync();
  }
}
"""


class MeterWindowTest(unittest.TestCase):
    def test_title_shows_the_meter(self):
        self.assertTrue(os.environ.get("DISPLAY"), "needs an X server (xvfb-run)")
        xdotool = shutil.which("xdotool")
        self.assertIsNotNone(xdotool, "xdotool missing: install the xdotool package")
        d = folder()
        self.addCleanup(shutil.rmtree, d)
        source = write_source(d, "steady.txt", STEADY)
        p = subprocess.Popen([RUN, "--meter", "--seconds=30", source],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        title = ""
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and "meter:" not in title:
            r = subprocess.run([xdotool, "search", "--name", "steady - Console"],
                               capture_output=True, text=True)
            for window in r.stdout.split():
                title = subprocess.run([xdotool, "getwindowname", window], capture_output=True,
                                       text=True).stdout.strip()
            time.sleep(0.1)  # polling the X server for the title, not a fixed wait
        m = re.search(r"meter: (\d+) instructions a frame \(at most (\d+)\) of 4166, "
                      r"(\d+)% waiting in sync", title)
        self.assertIsNotNone(m, title)
        used = int(m.group(1))
        self.assertGreater(used, 800)
        self.assertLess(used, 1200)


if __name__ == "__main__":
    unittest.main()
