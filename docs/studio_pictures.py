#!/usr/bin/env python3
# Makes the pictures of the guide's Studio chapter with the console itself: `run --edit` on a
# copy of examples/scroller.txt (quartet.txt for the sound editors), headless and fast, driven by
# input scripts, each picture the studio's screen at the end (--screenshot); and the start
# screen under a throw-away HOME.
# Usage: python3 docs/studio_pictures.py BUILD_FOLDER (writes docs/studio-*.png)
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUN = os.path.join(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"),
                   "console", "run", "run")

PICTURES = [  # name, script, frames, start screen, example
    ("studio-map.png", "", 3, False, "scroller.txt"),
    # The tile image: its list row, then the pointer away from the buttons.
    ("studio-image.png", "2 mouse 20 36 1\n3 mouse 20 36 0\n4 mouse 300 300 0\n", 6, False,
     "scroller.txt"),
    ("studio-start.png", "", 3, True, "scroller.txt"),
    # The tracker on the quartet's song, a range of the melody marked; the sound editor on its hit.
    ("studio-tracker.png", "2 down down\n3 up down\n4 down shift\n5 down down\n6 up down\n"
     "7 down down\n8 up down\n9 up shift\n", 12, False, "quartet.txt"),
    ("studio-sound.png", "2 mouse 20 36 1\n3 mouse 20 36 0\n4 mouse 300 470 0\n", 6, False,
     "quartet.txt"),
]

with tempfile.TemporaryDirectory() as work:
    for name, script, frames, start, example in PICTURES:
        source = os.path.join(work, example)
        shutil.copy(os.path.join(ROOT, "examples", example), source)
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
