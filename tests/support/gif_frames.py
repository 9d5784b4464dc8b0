#!/usr/bin/env python3
# An independent reader of animated GIFs for the tests: Pillow composes every frame as a viewer
# shows it. Usage: gif_frames.py FILE.gif FOLDER writes FOLDER/frame-NNNN.ppm (RGB) per frame and
# prints one line per frame: its delay in milliseconds.
import os
import sys

from PIL import Image, ImageSequence


def main():
    path, folder = sys.argv[1], sys.argv[2]
    with Image.open(path) as picture:
        for number, frame in enumerate(ImageSequence.Iterator(picture)):
            rgb = frame.convert("RGB")
            rgb.save(os.path.join(folder, "frame-%04d.ppm" % number))
            print(frame.info.get("duration", 0))


if __name__ == "__main__":
    main()
