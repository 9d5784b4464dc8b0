"""run --dap driven by a DAP client through a real program: breakpoints in a routine called in
a loop, the stack and variables, stepping by line, evaluate, step back and reverse continue
over the rewind, run-time errors as exception stops, and the exit status."""
import shutil
import unittest

from dap_client import DapClient
from debug_support import RUN, folder, line_of, run, write_source

PROGRAM = """var total, squares[4];

func square(n) {
  var result;
  result = n * n;
  return result;
}

proc main() {
  var i;
  for (i = 0; i < 4; i++) {
    squares[i] = square(i);
    total += squares[i];
    bot_event(str$(total));
  }
  bot_event("done " + str$(total));
}
"""

FAILING = """var d;

proc main() {
  var x;
  x = 10;
  bot_event("before");
  x = x / d;
  bot_event("after");
}
"""


class Session:
    """A launched adapter stopped at its first event after configurationDone."""

    def __init__(self, test, source, breakpoints, args=("--headless", "--seed=5")):
        self.client = DapClient([RUN, "--dap"])
        test.addCleanup(self.client.close)
        init = self.client.request("initialize", adapterID="console", linesStartAt1=True)
        test.assertTrue(init["success"])
        caps = init["body"]
        for c in ("supportsStepBack", "supportsConfigurationDoneRequest",
                  "supportsEvaluateForHovers"):
            test.assertTrue(caps[c], c)
        launch = self.client.send("launch", program=source, args=list(args))
        self.client.event("initialized")
        test.assertTrue(self.client.response(launch)["success"])
        r = self.client.request("setBreakpoints", source={"path": source},
                                breakpoints=[{"line": l} for l in breakpoints])
        self.breakpoints = r["body"]["breakpoints"]
        self.client.request("configurationDone")
        self.output = []

    def wait_stop(self):
        return self.client.event("stopped", collect=self.output)["body"]

    def stack(self):
        frames = self.client.request("stackTrace", threadId=1)["body"]["stackFrames"]
        return [(f["name"], f["line"]) for f in frames]

    def variables(self, frame=0, scope="Locals"):
        frame_id = self.client.request("stackTrace", threadId=1)["body"]["stackFrames"][frame]["id"]
        scopes = self.client.request("scopes", frameId=frame_id)["body"]["scopes"]
        ref = [s for s in scopes if s["name"] == scope][0]["variablesReference"]
        vs = self.client.request("variables", variablesReference=ref)["body"]["variables"]
        return {v["name"]: v for v in vs}

    def evaluate(self, expression, frame=0):
        frame_id = self.client.request("stackTrace", threadId=1)["body"]["stackFrames"][frame]["id"]
        return self.client.request("evaluate", expression=expression, frameId=frame_id)

    def go(self, command):
        self.client.request(command, threadId=1)
        return self.wait_stop()

    def outputs(self, category="stdout"):
        return [e["body"]["output"] for e in self.output
                if e["event"] == "output" and e["body"]["category"] == category]

    def finish(self):
        """Continue to the end: the outputs on the way and the exit code."""
        self.client.request("continue", threadId=1)
        exited = self.client.event("exited", collect=self.output)
        self.client.event("terminated")
        self.client.request("disconnect")
        return exited["body"]["exitCode"]


class DapTest(unittest.TestCase):
    def setUp(self):
        self.dir = folder()
        self.addCleanup(shutil.rmtree, self.dir)
        self.source = write_source(self.dir, "squares.txt", PROGRAM)

    def line(self, fragment, text=PROGRAM):
        return line_of(text, fragment)

    def test_breakpoint_stack_variables_and_steps(self):
        body_line = self.line("result = n * n")
        # A breakpoint on the blank line after `var result;`'s line is moved to code.
        s = Session(self, self.source, [self.line("var result;")])
        self.assertEqual(s.breakpoints, [{"verified": True, "line": body_line}])
        stop = s.wait_stop()
        self.assertEqual(stop["reason"], "breakpoint")
        call_line = self.line("squares[i] = square(i)")
        self.assertEqual(s.stack(), [("square", body_line), ("main", call_line)])
        self.assertEqual(s.variables()["n"]["value"], "0")
        self.assertEqual(s.variables(frame=1)["i"]["value"], "0")
        # Each call of the loop stops there again, with the next argument.
        self.assertEqual(s.go("continue")["reason"], "breakpoint")
        self.assertEqual(s.variables()["n"]["value"], "1")
        self.assertEqual(s.variables(frame=1)["i"]["value"], "1")
        # Globals: the array expands by element.
        squares = s.variables(scope="Globals")["squares"]
        self.assertEqual(squares["indexedVariables"], 5)  # a declared size of 4: 0 to 4
        elements = s.client.request("variables", variablesReference=squares["variablesReference"])
        self.assertEqual([e["value"] for e in elements["body"]["variables"]], ["0"] * 5)
        # next: the following line of the routine; stepOut: back in main at the call's line.
        self.assertEqual(s.go("next")["reason"], "step")
        self.assertEqual(s.stack()[0], ("square", self.line("return result")))
        self.assertEqual(s.variables()["result"]["value"], "1")
        s.client.request("setBreakpoints", source={"path": self.source}, breakpoints=[])
        s.go("stepOut")
        self.assertEqual(s.stack(), [("main", call_line)])
        self.assertEqual(s.go("next")["reason"], "step")
        self.assertEqual(s.stack(), [("main", self.line("total += squares[i]"))])
        self.assertEqual(s.evaluate("squares[1]")["body"]["result"], "1")
        self.assertEqual(s.evaluate("squares[i]")["body"]["result"], "1")
        self.assertFalse(s.evaluate("squares[9]")["success"])
        self.assertFalse(s.evaluate("nothing")["success"])
        # stepIn on the call line goes into the routine.
        s.go("next")  # bot_event line
        s.go("next")  # the loop step, on the for line
        self.assertEqual(s.stack(), [("main", self.line("for (i = 0"))])
        s.go("next")
        self.assertEqual(s.stack(), [("main", call_line)])
        s.go("stepIn")
        self.assertEqual(s.stack()[0][0], "square")
        self.assertEqual(s.variables()["n"]["value"], "2")
        self.assertEqual(s.finish(), 0)
        self.assertEqual(s.outputs()[-1], "done 14\n")

    def test_step_back_reverse_continue_and_replay(self):
        undisturbed = run("--headless", "--fast", "--bot-stdio", self.source, input="")
        self.assertEqual(undisturbed.returncode, 0, undisturbed.stderr)
        s = Session(self, self.source, [self.line("total += squares[i]")])
        s.wait_stop()
        seen = []
        for _ in range(5):
            seen.append((s.stack(), s.variables(scope="Globals")["total"]["value"],
                         s.variables()["i"]["value"] if s.stack()[0][0] == "main" else None))
            s.go("stepIn")
        for expected in reversed(seen):
            self.assertEqual(s.go("stepBack")["reason"], "step")
            frame_locals = s.variables()["i"]["value"] if s.stack()[0][0] == "main" else None
            self.assertEqual((s.stack(), s.variables(scope="Globals")["total"]["value"],
                              frame_locals), expected)
        # Forward again to the second hit, then back to the last breakpoint hit before it.
        self.assertEqual(s.go("continue")["reason"], "breakpoint")
        self.assertEqual(s.variables()["i"]["value"], "1")
        s.go("next")
        s.go("next")
        stop = s.go("reverseContinue")
        self.assertEqual(stop["reason"], "breakpoint")
        self.assertEqual(s.stack(), [("main", self.line("total += squares[i]"))])
        self.assertEqual(s.variables()["i"]["value"], "1")
        self.assertEqual(s.variables(scope="Globals")["total"]["value"], "0")
        s.client.request("setBreakpoints", source={"path": self.source}, breakpoints=[])
        before = len(s.outputs())
        self.assertEqual(s.finish(), 0)
        # From the rewound place the run goes on as the undisturbed one did.
        self.assertEqual("".join(s.outputs()[before:]),
                         "".join(undisturbed.stdout.splitlines(True)[1:]))

    def test_conditional_breakpoints(self):
        for condition, expected_n in (("n == 2", "2"), ("squares[1] == 1", "2"), ("n>=3", "3"),
                                      ("total", "2")):
            client = DapClient([RUN, "--dap"])
            self.addCleanup(client.close)
            self.assertTrue(client.request("initialize", adapterID="console")["body"]
                            ["supportsConditionalBreakpoints"])
            launch = client.send("launch", program=self.source, args=["--headless", "--fast"])
            client.event("initialized")
            client.response(launch)
            r = client.request("setBreakpoints", source={"path": self.source},
                               breakpoints=[{"line": self.line("result = n * n"),
                                             "condition": condition}])
            self.assertTrue(r["body"]["breakpoints"][0]["verified"])
            client.request("configurationDone")
            self.assertEqual(client.event("stopped")["body"]["reason"], "breakpoint")
            frame = client.request("stackTrace", threadId=1)["body"]["stackFrames"][0]
            value = client.request("evaluate", expression="n", frameId=frame["id"])
            self.assertEqual(value["body"]["result"], expected_n, condition)
            client.request("disconnect")
            client.close()

    def test_run_time_error_stops_as_exception(self):
        source = write_source(self.dir, "failing.txt", FAILING)
        s = Session(self, source, [])
        stop = s.wait_stop()
        self.assertEqual(stop["reason"], "exception")
        self.assertIn("division by zero", stop["text"])
        error_line = self.line("x = x / d", FAILING)
        self.assertEqual(s.stack(), [("main", error_line)])
        self.assertEqual(s.variables()["x"]["value"], "10")
        self.assertTrue(any("division by zero" in o for o in s.outputs("stderr")))
        # A step back undoes the error: the start of its line, then the line before; then on to
        # the same error.
        s.go("stepBack")
        self.assertEqual(s.stack(), [("main", error_line)])
        self.assertEqual(s.variables()["x"]["value"], "10")
        s.go("stepBack")
        self.assertEqual(s.stack(), [("main", self.line('bot_event("before")', FAILING))])
        self.assertEqual(s.go("continue")["reason"], "exception")
        self.assertEqual(s.finish(), 2)

    def test_pause_and_launch_errors(self):
        looping = write_source(self.dir, "loop.txt",
                               "var n;\nproc main() {\n  while (1) {\n    n++;\n    sync();\n  }\n}\n")
        s = Session(self, looping, [], args=["--headless"])
        s.client.request("pause", threadId=1)
        self.assertEqual(s.wait_stop()["reason"], "pause")
        self.assertIn(s.stack()[0][1], (3, 4, 5))
        s.client.request("disconnect")
        broken = write_source(self.dir, "broken.txt", "proc main() {\n  x = ;\n}\n")
        client = DapClient([RUN, "--dap"])
        self.addCleanup(client.close)
        client.request("initialize", adapterID="console")
        r = client.request("launch", program=broken, args=["--headless"])
        self.assertFalse(r["success"])
        self.assertEqual(client.event("exited")["body"]["exitCode"], 1)


if __name__ == "__main__":
    unittest.main()
