"""run --debug in a real window (an X server of its own, xdotool's key and mouse events, the
window's pixels read back with ImageMagick's import each time the X server reports a paint of
it): Pause stops the application and shows its source with the current line marked, N steps to
the next line, T sets a breakpoint that the next run stops at, a click on the timeline goes back
in the history, and a run-time error stops there with the source shown. Under --bot-stdio a
rewind sends no event twice on its way and takes the message it took before again."""
import os
import select
import shutil
import subprocess
import tempfile
import unittest

from PIL import Image

from debug_support import RUN, folder, line_of, write_source
from x_events import XEvents

LOOP = """var n, total;

proc add(k) {
  total += k;
}

proc main() {
  screen(320, 200);
  while (1) {
    n++;
    add(n);
    sync();
  }
}
"""

FAILING = """var d;

proc main() {
  var x;
  screen(320, 200);
  x = 5;
  sync();
      x = x / d;
}
"""

# An event every ten frames, and each message with the frame that took it.
TALKING = """var frame, m$;

proc main() {
  screen(320, 200);
  while (1) {
    frame++;
    if (bot_message_arrived()) {
      bot_message(m$);
      bot_event(str$(frame) + " got " + m$);
    }
    if (frame % 10 == 0) {
      bot_event(str$(frame));
    }
    sync();
  }
}
"""

SOURCE_TOP, ROW = 16, 8  # the debugger's source rows: 8 pixels each from y = 16
TIMELINE_Y = 464


def tool(name, package):
    path = shutil.which(name)
    assert path, name + " missing: install the " + package + " package"
    return path


class Window:
    def __init__(self, test, source, bot=False):
        self.test = test
        self.xdotool = tool("xdotool", "xdotool")
        self.importer = tool("import", "imagemagick")
        self.x = XEvents()
        test.addCleanup(self.x.close)
        self.dir = tempfile.mkdtemp(prefix="console-window-debugger-")
        test.addCleanup(shutil.rmtree, self.dir)
        self.errors = open(os.path.join(self.dir, "stderr.txt"), "w+")
        self.process = subprocess.Popen(
            [RUN, "--debug", "--scale=1"] + (["--bot-stdio"] if bot else []) + [source],
            stdin=subprocess.PIPE if bot else None,
            stdout=subprocess.PIPE if bot else subprocess.DEVNULL, stderr=self.errors)
        test.addCleanup(self.check_errors)
        test.addCleanup(self.process.wait)
        test.addCleanup(self.process.kill)
        self.output = b""
        name = os.path.splitext(os.path.basename(source))[0] + " - Console"
        window = self.until(lambda: self.x.named(name), "the window")
        self.x.watch_pixels(window)
        self.window = str(window.id)

    def read_output(self, timeout):
        """What the run has written to its standard output, within timeout: False at none."""
        fd = self.process.stdout.fileno()
        if not select.select([fd], [], [], timeout)[0]:
            return False
        data = os.read(fd, 65536)
        self.test.assertTrue(data, "the run ended")
        self.output += data
        return True

    def line(self, timeout=20):
        """The next event line (read from the pipe itself, so that lines_now sees what is there)."""
        while b"\n" not in self.output:
            self.test.assertTrue(self.read_output(timeout), "no event line")
        line, self.output = self.output.split(b"\n", 1)
        return line.decode()

    def lines_now(self):
        """The event lines the run has written by now and not yet read."""
        while self.read_output(0):
            pass
        lines = self.output.split(b"\n")
        self.output = lines.pop()
        return [l.decode() for l in lines]

    def send(self, text):
        self.process.stdin.write(text.encode() + b"\n")
        self.process.stdin.flush()

    def check_errors(self):
        self.errors.seek(0)
        text = self.errors.read()
        self.errors.close()
        for report in ("AddressSanitizer", "runtime error:", "ThreadSanitizer"):
            self.test.assertNotIn(report, text)

    def until(self, probe, what, timeout=20):
        """probe()'s first true value, asked again at each event of the X server (a paint of the
        window, a change of its name, a new window)."""
        value = self.x.until(probe, timeout)
        if not value:
            self.test.fail("no " + what + " within %d s" % timeout)
        return value

    def picture(self):
        path = os.path.join(self.dir, "window.png")
        r = subprocess.run([self.importer, "-window", self.window, path], capture_output=True)
        if r.returncode != 0:
            return None
        return Image.open(path).convert("RGB")

    def key(self, name):
        subprocess.run([self.xdotool, "key", "--window", self.window, name], check=True)

    def click(self, x, y):
        subprocess.run([self.xdotool, "mousemove", "--window", self.window, str(x), str(y),
                        "click", "1"], check=True)

    def debugger_shown(self):
        """The debugger's picture (640 x 480 with its header band), else None."""
        p = self.picture()
        if p is None or p.size != (640, 480):
            return None
        return p if p.getpixel((630, 2)) != p.getpixel((630, 300)) else None

    def marked_line(self, p):
        """The source line shown in the marked band: (line number, first text pixel x)."""
        background = p.getpixel((630, 300))
        for row in range(40):
            y = SOURCE_TOP + row * ROW + 4
            band = p.getpixel((630, y))
            if band == background:
                continue
            text = [x for x in range(64, 630) if p.getpixel((x, y - 2)) != band or
                    p.getpixel((x, y)) != band]
            # The cell of the first character drawn (a glyph may start a pixel or two in).
            return row + 1, min(text) // 8 * 8 if text else None
        return None, None

    def timeline_marker(self, p):
        marks = [x for x in range(16, 625) if p.getpixel((x, TIMELINE_Y - 1)) !=
                 p.getpixel((8, TIMELINE_Y - 1))]
        return min(marks) if marks else None

    def changed(self, before):
        """A debugger picture other than before."""
        def probe():
            p = self.debugger_shown()
            return p if p is not None and list(p.getdata()) != list(before.getdata()) else None
        return self.until(probe, "new debugger picture")


def text_x(source, line):
    """Where the debugger draws the first character of a source line: column 8 + indent."""
    text = source.splitlines()[line - 1]
    return 8 * (8 + len(text) - len(text.lstrip()))


class WindowDebuggerTest(unittest.TestCase):
    def setUp(self):
        self.assertTrue(os.environ.get("DISPLAY"), "needs an X server (xvfb-run)")
        self.dir = folder()
        self.addCleanup(shutil.rmtree, self.dir)

    def test_pause_step_breakpoint_and_timeline(self):
        w = Window(self, write_source(self.dir, "loop.txt", LOOP))
        # The application's own picture first (white paper, its 320 x 200 screen).
        w.until(lambda: (p := w.picture()) is not None and p.size == (320, 200), "application")
        w.key("Pause")
        p = w.until(w.debugger_shown, "debugger after Pause")
        line, x = w.marked_line(p)
        loop_lines = range(line_of(LOOP, "while (1)"), line_of(LOOP, "sync();") + 1)
        self.assertIn(line, list(loop_lines) + [line_of(LOOP, "total += k")])
        self.assertEqual(x, text_x(LOOP, line))
        # N: the next line of the source (the loop goes round from sync to while).
        w.key("n")
        p = w.changed(p)
        after, x = w.marked_line(p)
        self.assertNotEqual(after, line)
        self.assertEqual(x, text_x(LOOP, after))
        # T on the shown line, C: the application runs on and stops there at its next pass.
        w.key("t")
        p = w.changed(p)
        self.assertNotEqual(p.getpixel((4, SOURCE_TOP + (after - 1) * ROW + 4)),
                            p.getpixel((630, 300)))  # the breakpoint's star
        marker = w.timeline_marker(p)
        w.key("c")
        p = w.changed(p)
        self.assertEqual(w.marked_line(p)[0], after)
        later = w.timeline_marker(p)
        self.assertGreaterEqual(later, marker)
        # A click at the start of the timeline: back to the start of the kept history.
        w.click(20, TIMELINE_Y + 6)
        p = w.changed(p)
        self.assertLess(w.timeline_marker(p), later)

    def test_bot_messages_over_a_rewind(self):
        w = Window(self, write_source(self.dir, "talking.txt", TALKING), bot=True)
        self.assertEqual(w.line(), "10")
        while w.line() != "180":
            pass
        w.send("hello")
        line = w.line()
        while not line.endswith(" got hello"):
            line = w.line()
        taken = int(line.split()[0])
        # Three seconds and more on, then back to before the message, into the middle of a
        # second: the machine runs forward from a snapshot to the place, sending nothing on the way.
        while int(line.split()[0]) < taken + 180:
            line = w.line()
        w.key("Pause")
        p = w.until(w.debugger_shown, "debugger after Pause")
        shown = w.lines_now()
        w.click(20 + (w.timeline_marker(p) - 20) * 45 // 100, TIMELINE_Y + 6)
        w.changed(p)
        # The debugger drew itself after the run forward: what that run sent is here by now.
        self.assertEqual(w.lines_now(), [])
        # Going on, the run takes the message again at its frame, and the new events follow.
        w.key("c")
        again = [w.line()]
        while not again[-1].endswith("got hello") and int(again[-1].split()[0]) < taken + 10:
            again.append(w.line())
        self.assertIn("%d got hello" % taken, again, (shown, again))

    def test_run_time_error_stops_with_the_source(self):
        w = Window(self, write_source(self.dir, "failing.txt", FAILING))
        p = w.until(w.debugger_shown, "debugger at the error")
        line, x = w.marked_line(p)
        self.assertEqual(line, line_of(FAILING, "x = x / d"))
        self.assertEqual(x, text_x(FAILING, line))
        # The error's words under the header (row 1) in the mark colour.
        self.assertTrue(any(p.getpixel((px, 12)) != p.getpixel((630, 300))
                            for px in range(8, 300)))


if __name__ == "__main__":
    unittest.main()
