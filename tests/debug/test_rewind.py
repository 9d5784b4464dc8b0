"""Rewind over snapshots in a run of several seconds that draws, moves colliding sprites, plays
notes, draws random numbers and takes keys: going back to earlier breakpoint hits gives the values seen
there, and the run continued from a rewound place prints and shows what an undisturbed run
does (its own checksums of the screen, the sprites, the synthesizer and the random draws).
Saved memory and bot messages from outside are replayed as the first run saw them."""
import os
import shutil
import unittest

from dap_client import DapClient
from debug_support import RUN, folder, line_of, run, write_source

GAME = """var frame, seed_sum, sum, x, y;

image diamond (6 * 6) {
  "  XX  "
  " XXXX "
  "XXXXXX"
  "XXXXXX"
  " XXXX "
  "  XX  "
}

proc checkpoint() {
  var i;
  sum = 0;
  for (i = 0; i < 64; i++) sum += point(i * 5, i * 3) * (i + 1);
  sum += sprite_collision(0) * 1000 + note(1) * 100000;
  bot_event(str$(frame) + " " + str$(sum) + " " + str$(seed_sum));
}

proc main() {
  screen(320, 200);
  sprite_image(0, diamond);
  sprite_image(1, diamond);
  sprite_color(0, 200);
  sprite_color(1, 210);
  sprite_on(0, 1);
  sprite_on(1, 1);
  adsr(1, 2, 30, 200, 40, 0);
  duration(1, 100);
  while (frame < 400) {
    frame++;
    x = random(0, 300);
    y = random(0, 180);
    seed_sum += x;
    if (key_hit(32)) seed_sum += 1000;
    if (key(97)) seed_sum += 7;
    disc(x, y, random(2, 9), random(0, 255));
    sprite_pos(0, frame % 300, 90);
    sprite_pos(1, 300 - frame % 300, 92);
    if (frame % 37 == 0) { freq(1, random(2000, 9000)); play(1); }
    if (frame % 100 == 0) checkpoint();
    sync();
  }
}
"""


# A counter kept in saved memory, stored every frame and read back the next: a rewind that left
# the slots as they were later would carry on from the later values.
SAVING = """var frame, n, sum;

proc main() {
  screen(320, 200);
  while (frame < 300) {
    frame++;
    n = stored(0) + frame % 7 + 1;
    store(0, n);
    store(1 + frame % 5, n * 3);
    sum += stored(1 + (frame + 2) % 5);
    disc(n % 320, frame % 200, 3, n % 256);
    if (frame % 100 == 0) {
      bot_event(str$(frame) + " " + str$(n) + " " + str$(sum));
    }
    sync();
  }
}
"""


# Bot messages taken at the frames they were sent at: a rewound run must take each again where
# it did, and one sent after the rewind only once the run has taken those.
MESSAGES = """var frame, sum, m$;

proc main() {
  screen(320, 200);
  while (frame < 240) {
    frame++;
    if (bot_message_arrived()) {
      bot_message(m$);
      sum += len(m$) * frame;
      bot_event(str$(frame) + " got " + m$);
      disc(frame, 100, 5, len(m$) * 20);
    }
    disc(frame, 50, 2, frame % 256);
    if (frame % 60 == 0) {
      bot_event(str$(frame) + " " + str$(sum));
    }
    sync();
  }
}
"""


def globals_at_stop(test, client, line, names):
    frames = client.request("stackTrace", threadId=1)["body"]["stackFrames"]
    test.assertEqual(frames[0]["line"], line)
    scopes = client.request("scopes", frameId=frames[0]["id"])["body"]["scopes"]
    ref = [s for s in scopes if s["name"] == "Globals"][0]["variablesReference"]
    vs = client.request("variables", variablesReference=ref)["body"]["variables"]
    return {v["name"]: v["value"] for v in vs if v["name"] in names}


def launch(test, source, args):
    client = DapClient([RUN, "--dap"])
    test.addCleanup(client.close)
    client.request("initialize", adapterID="console")
    seq = client.send("launch", program=source, args=args)
    client.event("initialized")
    test.assertTrue(client.response(seq)["success"])
    return client


def finish(test, client, source, events):
    """Runs on to the end: the bot events on the way, as lines."""
    client.request("setBreakpoints", source={"path": source}, breakpoints=[])
    client.request("continue", threadId=1)
    exited = client.event("exited", collect=events)
    test.assertEqual(exited["body"]["exitCode"], 0)
    client.event("terminated")
    client.request("disconnect")
    client.close()
    return "".join(e["body"]["output"] for e in events
                   if e["event"] == "output" and e["body"]["category"] == "stdout").splitlines()


class RewindTest(unittest.TestCase):
    def same_files(self, a, b):
        with open(a, "rb") as fa, open(b, "rb") as fb:
            self.assertEqual(fa.read(), fb.read(), (a, b))

    def test_saved_memory_is_part_of_the_snapshots(self):
        d = folder()
        self.addCleanup(shutil.rmtree, d)
        source = write_source(d, "saving.txt", SAVING)
        for name in ("a", "b"):
            os.mkdir(os.path.join(d, name))
        undisturbed = run("--headless", "--fast", "--seed=3", "--bot-stdio",
                          "--save-dir=" + d + "/a", "--screenshot=" + d + "/a.png", source,
                          input="")
        self.assertEqual(undisturbed.returncode, 0, undisturbed.stderr)
        expected = undisturbed.stdout.splitlines()
        self.assertEqual([l.split()[0] for l in expected], ["100", "200", "300"])

        client = launch(self, source, ["--headless", "--fast", "--seed=3",
                                       "--save-dir=" + d + "/b", "--screenshot=" + d + "/b.png"])
        line = line_of(SAVING, "bot_event(")
        client.request("setBreakpoints", source={"path": source}, breakpoints=[{"line": line}])
        client.request("configurationDone")
        events = []
        seen = []
        for hit in range(3):
            if hit:
                client.request("continue", threadId=1)
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            seen.append(globals_at_stop(self, client, line, ("frame", "n", "sum")))
        self.assertEqual(seen[2]["frame"], "300")
        # Two seconds of machine time back, over the snapshots, to the first hit: the values
        # read back from saved memory are those of that frame, not of the latest.
        for expected_globals in reversed(seen[:2]):
            client.request("reverseContinue", threadId=1)
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            self.assertEqual(globals_at_stop(self, client, line, ("frame", "n", "sum")),
                             expected_globals)
        events.clear()
        self.assertEqual(finish(self, client, source, events), expected)
        self.same_files(d + "/a.png", d + "/b.png")
        # The file gets the slots of the rewound run's last frame: the undisturbed run's.
        a, b = os.listdir(d + "/a"), os.listdir(d + "/b")
        self.assertEqual(len(a), 1, a)
        self.assertEqual(a, b)
        self.same_files(d + "/a/" + a[0], d + "/b/" + b[0])

    def messages_run(self, d, name, rewind):
        """Sends alpha at frame 50 and beta at 150; the undisturbed run then late at 151, the
        rewound one goes on to 200, back to 100 and sends late there. The bot events of the
        run from frame 100 on."""
        source = os.path.join(d, "messages.txt")
        client = launch(self, source, ["--headless", "--fast", "--seed=1",
                                       "--screenshot=" + d + "/" + name + ".png"])
        line = line_of(MESSAGES, "bot_message_arrived")
        events = []

        def stop_at(frame, command):
            client.request("setBreakpoints", source={"path": source},
                           breakpoints=[{"line": line, "condition": "frame == %d" % frame}])
            client.request(command, threadId=1)
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            return globals_at_stop(self, client, line, ("frame", "sum"))

        def send(text):
            self.assertTrue(client.request("botMessage", text=text)["success"])

        client.request("setBreakpoints", source={"path": source},
                       breakpoints=[{"line": line, "condition": "frame == 50"}])
        client.request("configurationDone")
        client.event("stopped", collect=events)
        send("alpha")
        stop_at(150, "continue")
        send("beta")
        if rewind:
            stop_at(200, "continue")
            # Between the two messages: alpha was taken before the snapshot, beta after it.
            self.assertEqual(stop_at(100, "reverseContinue"), {"frame": "100", "sum": "250"})
            events.clear() # the first way past frame 100 is not the rewound run's
        else:
            stop_at(151, "continue")
        send("late")
        lines = finish(self, client, source, events)
        return [l for l in lines if int(l.split()[0]) > 100]

    def test_bot_messages_are_replayed_where_they_were_taken(self):
        d = folder()
        self.addCleanup(shutil.rmtree, d)
        write_source(d, "messages.txt", MESSAGES)
        expected = self.messages_run(d, "a", rewind=False)
        self.assertEqual(expected, ["120 250", "150 got beta", "151 got late",
                                    "180 1454", "240 1454"])
        self.assertEqual(self.messages_run(d, "b", rewind=True), expected)
        self.same_files(d + "/a.png", d + "/b.png")

    def test_rewound_run_repeats_the_undisturbed_one(self):
        d = folder()
        self.addCleanup(shutil.rmtree, d)
        source = write_source(d, "game.txt", GAME)
        # Input that changes the run: the replays must take it as the first run did.
        # (No mouse: a script's pointer is the window's, which a fast run may build again at
        # any frame.)
        script = write_source(d, "input.txt", "50 down space\n51 up space\n120 down a\n"
                                              "150 down space\n152 up space\n250 up a\n"
                                              "330 down space\n331 up space\n")
        undisturbed = run("--headless", "--fast", "--seed=7", "--bot-stdio", "--input=" + script,
                          "--screenshot=" + d + "/a.png", source, input="")
        self.assertEqual(undisturbed.returncode, 0, undisturbed.stderr)
        expected = undisturbed.stdout.splitlines()
        self.assertEqual(len(expected), 4)

        client = launch(self, source, ["--headless", "--fast", "--seed=7", "--input=" + script,
                                       "--screenshot=" + d + "/b.png",
                                       "--record-input=" + d + "/recorded.txt"])
        bot_line = line_of(GAME, "bot_event(str$(frame)")
        client.request("setBreakpoints", source={"path": source},
                       breakpoints=[{"line": bot_line}])
        client.request("configurationDone")
        events = []
        names = ("frame", "sum", "seed_sum")
        seen = []
        for hit in range(3):
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            seen.append(globals_at_stop(self, client, bot_line, names))
            client.request("continue", threadId=1)
        self.assertEqual(client.event("stopped", collect=events)["body"]["reason"], "breakpoint")
        self.assertEqual(globals_at_stop(self, client, bot_line, names)["frame"], "400")
        # Three seconds back and more, over the snapshots: each earlier hit as it was.
        for expected_globals in reversed(seen):
            client.request("reverseContinue", threadId=1)
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            self.assertEqual(globals_at_stop(self, client, bot_line, names), expected_globals)
        self.assertEqual(seen[0]["frame"], "100")
        # From the first hit the run goes on as the undisturbed one did.
        events.clear()
        self.assertEqual(finish(self, client, source, events), expected)
        self.same_files(d + "/a.png", d + "/b.png")
        # The recording holds the run's one way through its frames (the replays after the
        # rewinds add nothing), and played again it is that run.
        with open(d + "/recorded.txt") as f:
            frames = [int(l.split()[0]) for l in f if l.strip() and not l.startswith("#")]
        self.assertEqual(frames, sorted(frames))
        again = run("--headless", "--fast", "--seed=7", "--bot-stdio",
                    "--input=" + d + "/recorded.txt", "--screenshot=" + d + "/c.png", source,
                    input="")
        self.assertEqual(again.returncode, 0, again.stderr)
        self.assertEqual(again.stdout.splitlines(), expected)
        self.same_files(d + "/a.png", d + "/c.png")


if __name__ == "__main__":
    unittest.main()
