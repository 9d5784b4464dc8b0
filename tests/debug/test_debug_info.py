"""The compiler's NAME.dbg beside the listing: routine ranges, variables with kind, type, address
and scope, and a line record for every statement. Checked against the compiled code itself:
each variable's address is the operand its assignment stores through, and the .run does not
depend on the debug information being written."""
import os
import re
import shutil
import subprocess
import unittest

from debug_support import folder, line_of, run, write_source

SOURCE = """var count, names$[2];
image dot (1 * 1) {
  "X"
}

func twice(n) {
  var result;
  result = n * 2;
  return result;
}

proc main() {
  var i;
  for (i = 0; i < 3; i++) {
    count += twice(i);
  }
  names$[1] = "x";
  count = dot;
}
"""


def read_dbg(path):
    records = {"routine": [], "var": [], "line": []}
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[0] == "CONSOLE-DEBUG 1", lines[0]
    for l in lines[1:]:
        kind, _, rest = l.partition(" ")
        if kind in ("source", "code"):
            records[kind] = rest
        else:
            records[kind].append(rest.split(" "))
    return records


class DebugInfoTest(unittest.TestCase):
    def setUp(self):
        self.dir = folder()
        self.source = write_source(self.dir, "prog.txt", SOURCE)
        r = run("--disassemble", self.source)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.disassembly = r.stdout
        self.dbg = read_dbg(self.dir + "/prog.dbg")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_routines_and_variables(self):
        self.assertEqual(self.dbg["source"], self.source)
        routines = {r[0]: (int(r[1]), int(r[2]), int(r[3])) for r in self.dbg["routine"]}
        self.assertEqual(list(routines), ["twice", "main"])
        self.assertEqual(routines["twice"][2], line_of(SOURCE, "func twice"))
        self.assertEqual(routines["twice"][1], routines["main"][0])
        self.assertEqual(routines["main"][1], int(self.dbg["code"]))
        variables = {(v[0], v[1]): v[2:] for v in self.dbg["var"]}
        self.assertEqual(set(variables), {("-", "count"), ("-", "names$"), ("-", "dot"),
                                          ("twice", "n"), ("twice", "result"), ("main", "i")})
        self.assertEqual(variables[("-", "names$")][:2], ["array", "string"])
        self.assertEqual(variables[("-", "names$")][3], "3")
        self.assertEqual(variables[("-", "dot")][0], "block")
        self.assertEqual(variables[("main", "i")], ["scalar", "integer",
                                                    variables[("main", "i")][2], "1"])
        # Every variable's address is one the code uses (pushed or stored to).
        operands = set(int(x) for x in re.findall(r"(?:PUSH_I32|STORE)\s+(\d+)", self.disassembly))
        for key, (kind, type_, address, count) in variables.items():
            self.assertIn(int(address), operands, key)

    def test_a_line_record_for_every_statement(self):
        lines = {int(l[1]) for l in self.dbg["line"]}
        for fragment in ("result = n * 2", "return result", "for (i = 0", "count += twice",
                         "names$[1] =", "func twice"):
            self.assertIn(line_of(SOURCE, fragment), lines, fragment)
        addresses = [int(l[0]) for l in self.dbg["line"]]
        self.assertEqual(addresses, sorted(set(addresses)))

    def test_run_file_is_the_same_without_it(self):
        with open(self.dir + "/prog.run", "rb") as f:
            first = f.read()
        os.unlink(self.dir + "/prog.dbg")
        os.chmod(self.dir, 0o755)
        # A folder where prog.dbg cannot be made: the compilation still succeeds, same bytes.
        os.mkdir(self.dir + "/prog.dbg")
        r = run("--disassemble", self.source)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.dir + "/prog.run", "rb") as f:
            self.assertEqual(f.read(), first)


if __name__ == "__main__":
    unittest.main()
