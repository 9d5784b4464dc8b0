"""Rewind over snapshots in a run of several seconds that draws, moves colliding sprites, plays
notes, draws random numbers and takes keys: going back to earlier breakpoint hits gives the values seen
there, and the run continued from a rewound place prints and shows what an undisturbed run
does (its own checksums of the screen, the sprites, the synthesizer and the random draws)."""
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


class RewindTest(unittest.TestCase):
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

        client = DapClient([RUN, "--dap"])
        self.addCleanup(client.close)
        client.request("initialize", adapterID="console")
        launch = client.send("launch", program=source,
                             args=["--headless", "--fast", "--seed=7", "--input=" + script,
                                   "--screenshot=" + d + "/b.png"])
        client.event("initialized")
        self.assertTrue(client.response(launch)["success"])
        bot_line = line_of(GAME, "bot_event(str$(frame)")
        client.request("setBreakpoints", source={"path": source},
                       breakpoints=[{"line": bot_line}])
        client.request("configurationDone")
        events = []

        def globals_now():
            frames = client.request("stackTrace", threadId=1)["body"]["stackFrames"]
            self.assertEqual(frames[0]["line"], bot_line)
            scopes = client.request("scopes", frameId=frames[0]["id"])["body"]["scopes"]
            ref = [s for s in scopes if s["name"] == "Globals"][0]["variablesReference"]
            vs = client.request("variables", variablesReference=ref)["body"]["variables"]
            return {v["name"]: v["value"] for v in vs if v["name"] in ("frame", "sum", "seed_sum")}

        seen = []
        for hit in range(3):
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            seen.append(globals_now())
            client.request("continue", threadId=1)
        self.assertEqual(client.event("stopped", collect=events)["body"]["reason"], "breakpoint")
        self.assertEqual(globals_now()["frame"], "400")
        # Three seconds back and more, over the snapshots: each earlier hit as it was.
        for expected_globals in reversed(seen):
            client.request("reverseContinue", threadId=1)
            self.assertEqual(client.event("stopped", collect=events)["body"]["reason"],
                             "breakpoint")
            self.assertEqual(globals_now(), expected_globals)
        self.assertEqual(seen[0]["frame"], "100")
        # From the first hit the run goes on as the undisturbed one did.
        client.request("setBreakpoints", source={"path": source}, breakpoints=[])
        events.clear()
        client.request("continue", threadId=1)
        exited = client.event("exited", collect=events)
        self.assertEqual(exited["body"]["exitCode"], 0)
        out = "".join(e["body"]["output"] for e in events
                      if e["event"] == "output" and e["body"]["category"] == "stdout")
        self.assertEqual(out.splitlines(), expected)
        client.event("terminated")
        client.request("disconnect")
        client.close()
        with open(d + "/a.png", "rb") as a, open(d + "/b.png", "rb") as b:
            self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
