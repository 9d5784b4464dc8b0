"""--meter with a window: the meter's line reaches the window title (read back from the X
server as a user's window list shows it, woken by the server's report of each change of the
title), and the application's own frames still show."""
import os
import re
import shutil
import subprocess
import unittest

from debug_support import RUN, folder, write_source
from x_events import XEvents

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
        x = XEvents()
        self.addCleanup(x.close)
        d = folder()
        self.addCleanup(shutil.rmtree, d)
        source = write_source(d, "steady.txt", STEADY)
        p = subprocess.Popen([RUN, "--meter", "--seconds=30", source],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(p.wait)
        self.addCleanup(p.kill)
        # Looked for by name at each change: the window may be rebuilt for the screen's size.
        title = x.until(lambda: next((t for t in x.titles() if "steady - Console" in t and
                                      "meter:" in t), None), 20)
        title = title or str(x.titles())
        m = re.search(r"meter: (\d+) instructions a frame \(at most (\d+)\) of 4166, "
                      r"(\d+)% waiting in sync", title)
        self.assertIsNotNone(m, title)
        used = int(m.group(1))
        self.assertGreater(used, 800)
        self.assertLess(used, 1200)


if __name__ == "__main__":
    unittest.main()
