#!/usr/bin/env python3
# Makes the pictures of the guide's Studio chapter with the console itself: `run --edit` on a
# copy of examples/scroller.txt, headless and fast, driven by input scripts, each picture the
# studio's screen at the end (--screenshot); and the start screen under a throw-away HOME.
# Usage: python3 docs/studio_pictures.py BUILD_FOLDER (writes docs/studio-*.png)
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"),
                   "console", "run", "run")

PICTURES = [  # name, script, frames, start screen
    ("studio-map.png", "", 3, False),
    # The tile image: its list row, then the pointer away from the buttons.
    ("studio-image.png", "2 mouse 20 36 1\n3 mouse 20 36 0\n4 mouse 300 300 0\n", 6, False),
    ("studio-start.png", "", 3, True),
]

with tempfile.TemporaryDirectory() as work:
    source = os.path.join(work, "scroller.txt")
    shutil.copy(os.path.join(ROOT, "examples", "scroller.txt"), source)
    for name, script, frames, start in PICTURES:
        script_path = os.path.join(work, "script.in")
        with open(script_path, "w") as f:
            f.write(script)
        args = [RUN, "--fast", "--frames=%d" % frames, "--input=" + script_path,
                "--screenshot=" + os.path.join(ROOT, "docs", name)]
        environment = dict(os.environ)
        if start:  # the start screen needs a display: run it under xvfb-run
            environment["HOME"] = work
            args = ["xvfb-run", "-a"] + args
        else:
            args += ["--edit", "--headless", source]
        subprocess.run(args, check=True, env=environment)
        print("wrote docs/" + name)
