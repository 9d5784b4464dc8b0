"""Shared helpers of the debugger tests: the run binary, fixtures in a fresh folder."""
import os
import subprocess
import sys
import tempfile

RUN = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else "run"


def folder():
    return tempfile.mkdtemp(prefix="console-debug-test-")


def write_source(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(*args, **kwargs):
    return subprocess.run([RUN, *args], capture_output=True, text=True, timeout=120, **kwargs)


def line_of(text, fragment):
    """The 1-based number of the only source line holding fragment."""
    hits = [i + 1 for i, l in enumerate(text.splitlines()) if fragment in l]
    assert len(hits) == 1, (fragment, hits)
    return hits[0]
