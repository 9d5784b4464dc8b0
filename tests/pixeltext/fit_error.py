#!/usr/bin/env python3
# The colour error of a converted picture as the console shows it, against the original scaled
# by Pillow (area averaging, Image.BOX): the mean over the pixels of the RGB distance, pixel by
# pixel and after a 3 x 3 box blur of both (what the eye makes of a dithered area).
# Usage: fit_error.py ORIGINAL.png SCREENSHOT.png X Y WIDTH HEIGHT; prints "PIXEL BLURRED".
import sys

from PIL import Image, ImageFilter


def mean_distance(a, b):
    pa, pb = a.load(), b.load()
    total = 0.0
    for y in range(a.height):
        for x in range(a.width):
            total += sum((pa[x, y][c] - pb[x, y][c]) ** 2 for c in range(3)) ** 0.5
    return total / (a.width * a.height)


def main():
    original, shot = sys.argv[1], sys.argv[2]
    x, y, w, h = (int(v) for v in sys.argv[3:7])
    scaled = Image.open(original).convert("RGB").resize((w, h), Image.BOX)
    shown = Image.open(shot).convert("RGB").crop((x, y, x + w, y + h))
    blur = ImageFilter.BoxBlur(1)
    print("%.2f %.2f" % (mean_distance(shown, scaled),
                         mean_distance(shown.filter(blur), scaled.filter(blur))))


main()
