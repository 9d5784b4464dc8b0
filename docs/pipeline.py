#!/usr/bin/env python3
# Draws docs/pipeline.svg, the picture of docs/internals.md: the steps from a source to the
# window and the loudspeaker, each in the band of the thread that runs it, with its file.
# Usage: python3 docs/pipeline.py > docs/pipeline.svg (system_test_docs checks the two agree).
from xml.sax.saxutils import escape

LANES = [  # name, colour
    ("GUI thread (main)", "#edf7ee"),
    ("VM thread", "#fbf3e8"),
    ("other threads", "#f4eef8"),
]

# id: lane, column, title, file
STEPS = {
    "source": (0, 0, "source NAME.txt", "run/main.cpp"),
    "compile": (0, 1, "scanner, parser, emitter", "run/compiler/"),
    "loader": (0, 2, "loader", "run/vm/loader.cpp"),
    "runner": (0, 4, "runner loop", "runtime/runner.cpp"),
    "display": (0, 5, "display: changed parts", "runtime/display.cpp"),
    "window": (0, 6, "window: scale, present", "win/window.cpp, sdl.cpp"),
    "capture": (0, 3, "PNG / GIF capture", "run/capture.cpp"),
    "machine": (1, 2, "instruction loop", "run/vm/interpreter.cpp"),
    "builtins": (1, 3, "built-ins", "run/runtime/"),
    "compose": (1, 4, "frame composition", "runtime/compose.cpp"),
    "handover": (1, 5, "hand-over: 3 slots", "runtime/handover.cpp"),
    "sound": (1, 1, "synthesizer, audio", "sound.cpp, audio.cpp"),
    "bot": (2, 3, "bot reader: stdin", "runtime/bot.cpp"),
    "device": (2, 1, "SDL audio queue", "runtime/audio_sdl.cpp"),
    "timers": (2, 5, "timer, source watcher", "run/limits.cpp, watch.cpp"),
}
SUBTITLES = {
    "machine": "sound tick, CALL_BUILTIN",
    "builtins": "video, sprites, drawing",
    "compose": "at sync",
    "capture": "of the shown frames",
    "window": "input, keys, mouse",
    "handover": "input taken",
}

# from, to, label
LINKS = [
    ("source", "compile", ""),
    ("compile", "loader", ""),
    ("loader", "machine", "starts"),
    ("machine", "builtins", ""),
    ("builtins", "compose", ""),
    ("compose", "handover", ""),
    ("handover", "runner", "SIGNAL_FRAME"),
    ("runner", "display", ""),
    ("display", "window", "rectangles"),
    ("runner", "capture", ""),
    ("machine", "sound", ""),
    ("sound", "device", "50 ms buffers"),
    ("window", "handover", "keys, pointer"),
    ("timers", "runner", "SIGNAL_WAKE"),
    ("bot", "builtins", "message queue"),
]

LEFT, TOP = 150, 40
COLUMN, LANE = 160, 120
BOX_W, BOX_H = 142, 60
WIDTH = LEFT + 7 * COLUMN + 10
HEIGHT = TOP + len(LANES) * LANE + 30


def box_centre(step):
    lane, column = STEPS[step][0], STEPS[step][1]
    return LEFT + column * COLUMN + BOX_W / 2, TOP + lane * LANE + LANE / 2


def edge_point(step, towards):
    # Where the line from the box's centre towards a point leaves the box.
    cx, cy = box_centre(step)
    dx, dy = towards[0] - cx, towards[1] - cy
    if dx == 0 and dy == 0:
        return cx, cy
    sx = (BOX_W / 2) / abs(dx) if dx else float("inf")
    sy = (BOX_H / 2) / abs(dy) if dy else float("inf")
    s = min(sx, sy)
    return cx + dx * s, cy + dy * s


def main():
    out = []
    out.append('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" '
               'viewBox="0 0 %d %d" font-family="sans-serif">' % (WIDTH, HEIGHT, WIDTH, HEIGHT))
    out.append('<defs><marker id="arrow" viewBox="0 0 10 10" refX="10" refY="5" '
               'markerWidth="7" markerHeight="7" orient="auto-start-reverse">'
               '<path d="M 0 0 L 10 5 L 0 10 z" fill="#444"/></marker></defs>')
    out.append('<rect width="100%" height="100%" fill="white"/>')
    out.append('<text x="%d" y="24" font-size="16" font-weight="bold">'
               'From a source to the window and the loudspeaker</text>' % LEFT)
    for i, (name, colour) in enumerate(LANES):
        y = TOP + i * LANE
        out.append('<rect x="4" y="%d" width="%d" height="%d" fill="%s" stroke="#ccc"/>'
                   % (y, WIDTH - 8, LANE, colour))
        out.append('<text x="12" y="%d" font-size="12" font-weight="bold">%s</text>'
                   % (y + LANE / 2 + 4, escape(name)))
    for a, b, label in LINKS:
        start = edge_point(a, box_centre(b))
        end = edge_point(b, box_centre(a))
        out.append('<line x1="%.1f" y1="%.1f" x2="%.1f" y2="%.1f" stroke="#444" '
                   'stroke-width="1.3" marker-end="url(#arrow)"/>' % (start + end))
        if label:
            mx, my = (start[0] + end[0]) / 2, (start[1] + end[1]) / 2
            out.append('<text x="%.1f" y="%.1f" font-size="10" fill="#a33">%s</text>'
                       % (mx + 6, my + 3, escape(label)))
    for step, (lane, column, title, path) in STEPS.items():
        x, y = LEFT + column * COLUMN, TOP + lane * LANE + (LANE - BOX_H) / 2
        out.append('<rect x="%d" y="%.1f" width="%d" height="%d" rx="6" fill="white" '
                   'stroke="#333"/>' % (x, y, BOX_W, BOX_H))
        lines = [title] + ([SUBTITLES[step]] if step in SUBTITLES else [])
        for n, line in enumerate(lines):
            out.append('<text x="%.1f" y="%.1f" font-size="11" text-anchor="middle">%s</text>'
                       % (x + BOX_W / 2, y + 20 + 13 * n, escape(line)))
        out.append('<text x="%.1f" y="%.1f" font-size="9" text-anchor="middle" fill="#555" '
                   'font-family="monospace">%s</text>' % (x + BOX_W / 2, y + BOX_H - 8, escape(path)))
    out.append('</svg>')
    print("\n".join(out))


if __name__ == "__main__":
    main()
