# The exported web page in real headless Chromium, against the native program as the oracle:
# the canvas after N frames equals `run --headless --fast --frames=N --screenshot`, the first
# second of sound equals the -wav= recording, keys, mouse and bot messages reach the application,
# a run-time error shows its line, saved memory outlives the page in its local storage, and no
# page makes a network request.
# Usage: test_page.py RUN_PROGRAM SOURCE_DIR WORK_DIR. Exit status 77: skipped (a run built
# without the web player); a missing Chromium, DevTools client or Pillow fails, naming the package.
import base64
import os
import shutil
import subprocess
import sys
import wave

SKIP = 77
try:
    import websocket  # noqa: F401 (python3-websocket)
    from PIL import Image
    import browser
except ImportError as e:
    print("failed: %s (packages python3-websocket, python3-pil; scripts/install-deps test)" % e)
    sys.exit(1)

# Examples without random or now$: the page's canvas must equal the native screenshot.
SCREEN_CASES = [("hello", 12), ("demo", 40), ("tour", 30), ("paint", 20), ("sprites", 45),
                ("music", 20)]
SOUND_SECONDS = 1


class Failure(Exception):
    pass


def run_native(run, args):
    return subprocess.run([run] + args, stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=120)


def export(run, source, html):
    r = run_native(run, ["--export-html=" + html, source])
    if r.returncode != 0:
        raise Failure("export of %s: status %d: %s" % (source, r.returncode, r.stderr.decode()))


def native_screenshot(run, source, frames, png):
    r = run_native(run, ["--headless", "--fast", "--frames=%d" % frames, "--screenshot=" + png,
                         source])
    if r.returncode not in (0, 2):
        raise Failure("native run of %s: status %d" % (source, r.returncode))
    return Image.open(png).convert("RGB")


def page_canvas(b, html, frames, options=""):
    b.open("file://" + html + "#frames=%d%s" % (frames, options))
    state = b.wait_for("['paused','ended','failed','stopped'].includes(consolePage.state) && "
                       "consolePage.state")
    pixels = b.evaluate("consolePage.canvasPixels()")
    rgba = base64.b64decode(pixels["rgba"])
    return state, Image.frombytes("RGBA", (pixels["width"], pixels["height"]), rgba).convert("RGB")


def same_picture(name, page, native):
    if page.size != native.size:
        raise Failure("%s: page canvas %s, native screenshot %s" % (name, page.size, native.size))
    if page.tobytes() != native.tobytes():
        a, n = page.load(), native.load()
        for y in range(page.size[1]):
            for x in range(page.size[0]):
                if a[x, y] != n[x, y]:
                    raise Failure("%s: pixel (%d, %d) is %s in the page, %s natively" %
                                  (name, x, y, a[x, y], n[x, y]))


def case_screens(b, run, work):
    for name, frames in SCREEN_CASES:
        source = os.path.join(work, name + ".txt")
        html = os.path.join(work, name + ".html")
        export(run, source, html)
        native = native_screenshot(run, source, frames, os.path.join(work, name + ".png"))
        state, page = page_canvas(b, html, frames)
        if state not in ("paused", "ended"):
            raise Failure("%s: page state %s" % (name, state))
        same_picture("%s after %d frames" % (name, frames), page, native)


def case_sound(b, run, work):
    source = os.path.join(work, "music.txt")
    html = os.path.join(work, "music.html")
    wav = os.path.join(work, "music.wav")
    export(run, source, html)
    r = run_native(run, ["--headless", "--fast", "--seconds=%g" % (SOUND_SECONDS + 0.5), source,
                         "-wav=" + wav])
    if r.returncode != 0:
        raise Failure("native recording: status %d" % r.returncode)
    with wave.open(wav) as w:
        count = SOUND_SECONDS * w.getframerate()
        data = w.readframes(count)
    native = [int.from_bytes(data[i:i + 2], "little", signed=True) for i in range(0, len(data), 2)]
    if len(native) < count:
        raise Failure("native recording holds %d samples" % len(native))
    b.open("file://" + html + "#capture-audio")
    b.wait_for("consolePage.audioCapture && consolePage.audioCapture.flat().length >= %d" % count,
               30)
    page = b.evaluate("consolePage.audioCapture.flat().slice(0, %d)" % count)
    if page != native:
        at = next(i for i in range(count) if page[i] != native[i])
        raise Failure("sample %d is %d in the page, %d in the recording" %
                      (at, page[at], native[at]))


def bot_lines(b):
    return b.evaluate("consolePage.botLines")


def wait_line(b, line):
    b.wait_for("consolePage.botLines.includes(%r)" % line, 20)


def case_mouse(b, run, work):
    html = os.path.join(work, "input.html")
    export(run, os.path.join(work, "input.txt"), html)
    b.open("file://" + html)
    wait_line(b, "mouse -32000 -32000 0")
    box = b.evaluate("(function(){var r=document.getElementById('screen')"
                     ".getBoundingClientRect(); return [r.left, r.top, r.width / 320];})()")
    left, top, scale = box

    def at(x, y):
        return left + (x + 0.5) * scale, top + (y + 0.5) * scale

    b.mouse("mouseMoved", *at(10, 20))
    wait_line(b, "mouse 10 20 0")
    b.mouse("mousePressed", *at(100, 150), button="left", buttons=1)
    wait_line(b, "mouse 100 150 1")
    b.mouse("mouseMoved", *at(120, 160), button="left", buttons=1)
    wait_line(b, "mouse 120 160 1")
    b.mouse("mouseReleased", *at(120, 160), button="left", buttons=0)
    wait_line(b, "mouse 120 160 0")
    b.mouse("mousePressed", *at(319, 199), button="right", buttons=2)
    wait_line(b, "mouse 319 199 1")
    b.mouse("mouseReleased", *at(319, 199), button="right", buttons=0)
    b.mouse("mouseMoved", left + 400 * scale, top + 10)  # off the canvas
    wait_line(b, "mouse -32000 -32000 0")


def case_keys(b, run, work):
    html = os.path.join(work, "keys.html")
    export(run, os.path.join(work, "keys.txt"), html)
    b.open("file://" + html)
    wait_line(b, "keys 000 hit 00")
    b.key("keyDown", "a", "KeyA", 65, text="a")
    wait_line(b, "keys 100 hit 10")
    wait_line(b, "typed 97")
    b.key("keyUp", "a", "KeyA", 65)
    b.key("rawKeyDown", "ArrowLeft", "ArrowLeft", 37)
    wait_line(b, "keys 010 hit 01")
    wait_line(b, "keys 010 hit 00")  # held, no longer hit in the frame after
    b.key("keyUp", "ArrowLeft", "ArrowLeft", 37)
    wait_line(b, "keys 000 hit 00")
    # Down and up between two frames: still seen, for one frame.
    b.evaluate("consolePage.botLines.length = 0")
    b.key("keyDown", " ", "Space", 32, text=" ")
    b.key("keyUp", " ", "Space", 32)
    wait_line(b, "keys 001 hit 00")
    wait_line(b, "typed 32")
    for key, code, vk, text, typed in [("Enter", "Enter", 13, "\r", 13),
                                       ("Backspace", "Backspace", 8, None, 8),
                                       ("\u00e9", "", 0, "\u00e9", 233)]:
        b.key("keyDown" if text else "rawKeyDown", key, code, vk, text=text)
        b.key("keyUp", key, code, vk)
        wait_line(b, "typed %d" % typed)
    # The first gamepad (a stand-in for the Gamepad API): the D-pad and the left stick act as
    # the arrows.
    b.evaluate("window.pad = {connected: true, mapping: 'standard', axes: [0, 0, 0, 0], "
               "buttons: Array.from({length: 17}, () => ({pressed: false}))}; "
               "Object.defineProperty(navigator, 'getGamepads', {value: () => [window.pad]})")
    for press, release in [("pad.buttons[14].pressed = true", "pad.buttons[14].pressed = false"),
                           ("pad.axes[0] = -0.9", "pad.axes[0] = -0.1")]:
        b.evaluate("consolePage.botLines.length = 0; " + press)
        wait_line(b, "keys 010 hit 01")
        b.evaluate("consolePage.botLines.length = 0; " + release)
        wait_line(b, "keys 000 hit 00")
    # Esc pauses (the menu) instead of ending the application; a second Esc resumes it.
    b.key("rawKeyDown", "Escape", "Escape", 27)
    b.wait_for("consolePage.paused && !document.getElementById('menu').hidden", 20)
    b.key("rawKeyDown", "Escape", "Escape", 27)
    b.wait_for("!consolePage.paused && consolePage.state === 'playing'", 20)


def case_random(b, run, work):
    for name, frames in [("breakout", 40), ("snake", 40), ("stars", 40), ("shooter", 40)]:
        source = os.path.join(work, name + ".txt")
        if not os.path.exists(source):
            continue
        html = os.path.join(work, name + ".html")
        export(run, source, html)
        png = os.path.join(work, name + ".png")
        r = run_native(run, ["--headless", "--fast", "--seed=7", "--frames=%d" % frames,
                             "--screenshot=" + png, source])
        if r.returncode != 0:
            raise Failure("native run of %s: status %d" % (name, r.returncode))
        state, page = page_canvas(b, html, frames, "&seed=7")
        if state != "paused":
            raise Failure("%s: page state %s" % (name, state))
        same_picture("%s with seed 7 after %d frames" % (name, frames), page,
                     Image.open(png).convert("RGB"))


def case_error(b, run, work):
    source = os.path.join(work, "error.txt")
    html = os.path.join(work, "error.html")
    export(run, source, html)
    native = native_screenshot(run, source, 100, os.path.join(work, "error.png"))
    state, page = page_canvas(b, html, 100)
    if state != "failed":
        raise Failure("error page state %s" % state)
    text = b.evaluate("consolePage.errorText")
    if "(division by zero) code -2" not in text or "error at PC=" not in text:
        raise Failure("error line: %r" % text)
    if text not in b.evaluate("document.getElementById('status').textContent"):
        raise Failure("the page's status does not show the error line")
    # Before it, the source place as run names it on stderr (without the source's folder).
    r = run_native(run, ["--headless", "--fast", "--frames=100", source])
    place = r.stderr.decode().splitlines()[0].replace(work + "/", "")
    if not text.startswith(place + "\n") or ": run-time error: division by zero" not in place:
        raise Failure("source place %r, native %r" % (text, place))
    same_picture("error screen", page, native)
    # The player itself failing (here made to throw): the page says so, and the real reason.
    export(run, os.path.join(work, "beep.txt"), os.path.join(work, "beep-failing.html"))
    b.open("file://" + os.path.join(work, "beep-failing.html"))
    b.wait_for("consolePage.state === 'playing' && consolePage.framesShown() > 2", 20)
    b.evaluate("Module._player_run = function () { throw new RangeError('boom'); }")
    b.wait_for("consolePage.state === 'failed'", 20)
    shown = b.evaluate("document.getElementById('status').textContent")
    if shown != "the player stopped: RangeError: boom":
        raise Failure("a failing player shows %r" % shown)


def case_bot(b, run, work):
    html = os.path.join(work, "bot.html")
    export(run, os.path.join(work, "bot.txt"), html)
    b.open("file://" + html)
    # The bot panel shows once the application asks for a message.
    b.wait_for("!document.getElementById('bot-panel').hidden", 20)
    for text in ["hello bot", "second line, \u00e9t\u00e9"]:
        b.evaluate("document.getElementById('bot-field').focus()")
        b.insert_text(text)
        b.key("keyDown", "Enter", "Enter", 13, text="\r")
        b.key("keyUp", "Enter", "Enter", 13)
        wait_line(b, "echo " + text)
    shown = b.evaluate("document.getElementById('bot-events').textContent")
    if "echo hello bot\n" not in shown:
        raise Failure("bot panel shows %r" % shown)


OLD_SAVED_KEY = "console/saved/saved"


def saved_key(b):
    """The one local-storage key of the saved page's slots: its name and a hash of address and
    .run."""
    keys = b.evaluate("Object.keys(localStorage).filter(function (k) {"
                      " return k.indexOf('console/saved/saved-') === 0 &&"
                      " k.slice(-8) !== '.damaged'; })")
    if len(keys) != 1:
        raise Failure("local storage keys of the saved page: %r" % keys)
    return keys[0]
# Local storage as a browser that refuses it has it: refused outright (disabled, some private
# modes) or refusing every write (full).
NO_STORAGE = [("refused", "Object.defineProperty(window, 'localStorage', {get: function () {"
               "throw new DOMException('refused', 'SecurityError'); }})"),
              ("full", "Storage.prototype.setItem = function () {"
               "throw new DOMException('full', 'QuotaExceededError'); }")]


def saved_page(b, html, found, prelude=None):
    b.open("file://" + html, prelude)
    b.wait_for("consolePage.state === 'ended'", 20)
    lines = bot_lines(b)
    if lines != ["found %d" % found]:
        raise Failure("saved memory page says %r, not found %d" % (lines, found))


def case_saved(b, run, work):
    source = os.path.join(work, "saved.txt")
    html = os.path.join(work, "saved.html")
    export(run, source, html)
    # Each load finds the value the one before it stored: n * 3 + 1 from 0.
    for found in [0, 1, 4]:
        saved_page(b, html, found)
    # The stored bytes are those of the native file after the same three runs.
    folder = os.path.join(work, "saved-native")
    for _ in range(3):
        r = run_native(run, ["--headless", "--fast", "--save-dir=" + folder, source])
        if r.returncode != 0:
            raise Failure("native run of saved: status %d" % r.returncode)
    key = saved_key(b)
    page = base64.b64decode(b.evaluate("localStorage.getItem(%r)" % key))
    native_files = os.listdir(folder)
    if len(native_files) != 1 or not native_files[0].startswith("saved-"):
        raise Failure("native saved memory files: %r" % native_files)
    with open(os.path.join(folder, native_files[0]), "rb") as f:
        native = f.read()
    if page != native:
        raise Failure("local storage holds %r, unlike the native file" % page[:16])
    # Slots kept under the name alone, as pages kept them before, are taken over once.
    b.evaluate("localStorage.clear(); localStorage.setItem(%r, %r)"
               % (OLD_SAVED_KEY, base64.b64encode(native).decode()))
    saved_page(b, html, 13)
    if b.evaluate("localStorage.getItem(%r)" % OLD_SAVED_KEY) is not None or saved_key(b) != key:
        raise Failure("the old slots were not moved to %s" % key)
    # The same page in another folder is another game.
    other = os.path.join(work, "other")
    os.makedirs(other, exist_ok=True)
    shutil.copy(html, other)
    saved_page(b, os.path.join(other, "saved.html"), 0)
    b.evaluate("localStorage.removeItem(%r)" % key)
    # Damaged: not trusted, kept beside, and the application starts from 0.
    b.evaluate("localStorage.setItem(%r, 'Q1NBVgE=')" % key)
    saved_page(b, html, 0)
    if b.evaluate("localStorage.getItem(%r)" % (key + ".damaged")) != "Q1NBVgE=":
        raise Failure("the damaged value was not kept aside")
    saved_page(b, html, 1)
    for name, prelude in NO_STORAGE:
        try:
            saved_page(b, html, 0 if name == "refused" else 4, prelude)
        except Failure as e:
            raise Failure("local storage %s: %s" % (name, e))
    saved_page(b, html, 4)  # nothing was written by the pages without storage
    # The state at a frame's end is kept, not a store after the last frame, also when the page
    # goes away.
    html = os.path.join(work, "saved_hold.html")
    export(run, os.path.join(work, "saved_hold.txt"), html)
    b.open("file://" + html)
    wait_line(b, "found 0")
    b.call("Page.reload")
    b.wait_for("consolePage.botLines.includes('found 5')", 20)


def element_centre(b, selector):
    return b.evaluate("(function () { var r = document.querySelector(%r).getBoundingClientRect();"
                      " return [r.left + r.width / 2, r.top + r.height / 2]; })()" % selector)


def some_frames(b, count=5):
    """Waits for count animation frames of the page (so that the page had its chance to run)."""
    b.evaluate("new Promise(function (done) { var n = %d; (function next() {"
               " if (n-- <= 0) done(); else requestAnimationFrame(next); })(); })" % count)


def phone_setup(width, height, insets=None):
    """The DevTools calls that make the tab a phone of width x height CSS pixels with touch;
    insets: the safe-area insets (top, right, bottom, left) of a notched screen."""
    setup = [("Emulation.setDeviceMetricsOverride",
              dict(width=width, height=height, deviceScaleFactor=3, mobile=True)),
             ("Emulation.setTouchEmulationEnabled", dict(enabled=True, maxTouchPoints=5))]
    if insets:
        setup.append(("Emulation.setSafeAreaInsetsOverride", dict(insets=dict(
            zip(["top", "right", "bottom", "left"], insets)))))
    return setup


def case_pads(b, run, work):
    html = os.path.join(work, "pads.html")
    export(run, os.path.join(work, "pads.txt"), html)
    b.open("file://" + html)
    wait_line(b, "pads " + " ".join(["000000000000,0,0"] * 4) + " keys 0000")
    # Four stand-ins for the Gamepad API: players 1 to 4 in their order.
    b.evaluate("window.pads = [0, 1, 2, 3].map(function () { return {connected: true, "
               "mapping: 'standard', axes: [0, 0, 0, 0], buttons: Array.from({length: 17}, "
               "function () { return {pressed: false, value: 0}; })}; }); "
               "Object.defineProperty(navigator, 'getGamepads', {value: function () {"
               " return window.pads; }})")
    b.evaluate("pads[0].buttons[0].pressed = true; pads[1].buttons[7].value = 1; "
               "pads[2].buttons[5].pressed = true; pads[3].axes[0] = -1; pads[3].buttons[14].pressed = true")
    wait_line(b, "pads 000010000000,0,0 000000000000,0,32767 000000000001,0,0 "
                 "001000000000,-32767,0 keys 1000")
    # A pad that goes lets go of everything it held.
    b.evaluate("window.pads = []")
    wait_line(b, "pads " + " ".join(["000000000000,0,0"] * 4) + " keys 0000")


# The viewports of the phone cases (width, height, safe-area insets top, right, bottom, left),
# and whether the picture leaves a band for the controls, out of fullscreen and in it: phones in
# portrait and landscape, the landscape one also with a notch's insets (in fullscreen the picture
# takes the whole height, and the bands less the insets are too narrow), a small phone, a
# tablet, and a screen where a 640 x 480 picture at 1 x leaves too little room, so that the
# controls lie over its corners.
PHONES = [(390, 844, None, (True, True)), (844, 390, None, (True, True)),
          (844, 390, (0, 47, 21, 47), (True, False)), (360, 640, None, (True, True)),
          (1024, 768, None, (True, True)), (800, 600, None, (False, False))]
PAD_IDS = ["pad-up", "pad-down", "pad-left", "pad-right"]
BUTTON_IDS = ["button-a", "button-b", "text-key"]
MENU_KEY = "menu-key"  # shown in fullscreen only, where the page's bar is gone
FINGER = 44  # the smallest cell of the D-pad and the smallest button, in CSS pixels


def control_layout(b):
    """The picture's rectangle and each control's: (left, top, right, bottom), its opacity, and
    whether a touch at its middle reaches it (it shows, on top)."""
    return b.evaluate("""(function () {
      function box(e) { var r = e.getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom]; }
      var out = { screen: box(document.getElementById('screen')) };
      %r.forEach(function (id) {
        var e = document.getElementById(id), r = box(e);
        var under = document.elementFromPoint((r[0] + r[2]) / 2, (r[1] + r[3]) / 2);
        out[id] = { box: r, opacity: parseFloat(getComputedStyle(e).opacity),
                    reached: under === e || e.contains(under) };
      });
      return out; })()""" % (PAD_IDS + BUTTON_IDS + [MENU_KEY]))


def overlap(a, b):
    return a[0] < b[2] and b[0] < a[2] and a[1] < b[3] and b[1] < a[3]


def check_controls(b, where, width, height, insets, room, full=False):
    """The controls lie in the viewport (within its safe-area insets), reachable and apart, the
    D-pad low on the left and the buttons (with the menu key in fullscreen) low on the right;
    where the picture leaves room none covers it, else they lie over its lower corners, half
    transparent."""
    top, right, bottom, left = insets or (0, 0, 0, 0)
    layout = control_layout(b)
    picture = layout["screen"]
    button_ids = BUTTON_IDS + ([MENU_KEY] if full else [])
    if not full and layout[MENU_KEY]["box"][2] > layout[MENU_KEY]["box"][0]:
        raise Failure(where + "the menu key shows outside fullscreen")
    for id in PAD_IDS + button_ids:
        c = layout[id]
        r = c["box"]
        if (r[0] < left - 0.5 or r[1] < top - 0.5 or r[2] > width - right + 0.5 or
                r[3] > height - bottom + 0.5):
            raise Failure(where + "#%s lies at %r, outside the viewport's safe area" % (id, r))
        if not c["reached"]:
            raise Failure(where + "a touch on #%s at %r does not reach it" % (id, r))
        if id not in ("text-key", MENU_KEY) and min(r[2] - r[0], r[3] - r[1]) < FINGER - 0.5:
            raise Failure(where + "#%s is %r, smaller than a finger" % (id, r))
        if room and overlap(r, picture):
            raise Failure(where + "#%s at %r covers the picture at %r" % (id, r, picture))
        if room == (c["opacity"] < 1):
            raise Failure(where + "#%s has opacity %g" % (id, c["opacity"]))
    ids = PAD_IDS + button_ids
    for i, a in enumerate(ids):
        for other in ids[i + 1:]:
            if overlap(layout[a]["box"], layout[other]["box"]):
                raise Failure(where + "#%s and #%s overlap" % (a, other))
    pad = [layout[id]["box"] for id in PAD_IDS]
    buttons = [layout[id]["box"] for id in button_ids]
    if max(r[2] for r in pad) > min(r[0] for r in buttons):
        raise Failure(where + "the D-pad %r is not left of the buttons %r" % (pad, buttons))
    for name, group, left in [("D-pad", pad, True), ("buttons", buttons, False)]:
        x = sum(r[0] + r[2] for r in group) / (2 * len(group))
        y = sum(r[1] + r[3] for r in group) / (2 * len(group))
        if (x < width / 2) != left or y < height / 2:
            raise Failure(where + "the %s lie around (%d, %d), not low on the %s" %
                          (name, x, y, "left" if left else "right"))
        if not room and not all(overlap(r, picture) for r in group):
            raise Failure(where + "the %s at %r are not over the picture %r" %
                          (name, group, picture))


def check_picture(b, where, width, height):
    r = b.evaluate("(function () { var r = document.getElementById('screen')"
                   ".getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; })()")
    if r[0] < 0 or r[1] < 0 or r[2] > width + 0.5 or r[3] > height + 0.5 or r[2] - r[0] < 300:
        raise Failure(where + "the picture lies at %r" % r)
    return r


def case_phone(b, run, work):
    pads_html = os.path.join(work, "pads.html")
    export(run, os.path.join(work, "pads.txt"), pads_html)
    keys_html = os.path.join(work, "keys.html")
    export(run, os.path.join(work, "keys.txt"), keys_html)
    paint_html = os.path.join(work, "paint.html")
    export(run, os.path.join(work, "paint.txt"), paint_html)
    layouts = {}
    for width, height, insets, room in PHONES:
        where = "%d x %d%s: " % (width, height, " with insets %r" % (insets,) if insets else "")
        setup = phone_setup(width, height, insets)
        # The whole picture is in the viewport, the controls beside it or over it.
        b.open("file://" + paint_html, setup=setup)
        b.wait_for("consolePage.framesShown() > 2", 20)
        r = check_picture(b, where, width, height)
        check_controls(b, where, width, height, insets, room[0])
        layouts[width, height, insets] = control_layout(b)
        if not b.evaluate("document.body.classList.contains('touch')"):
            raise Failure(where + "no touch controls on a touch device")
        if not b.evaluate("document.getElementById('bot-panel').hidden"):
            raise Failure(where + "the bot panel shows for paint, which uses no bot messages")
        # A finger's drag paints: the pixels under its path change.
        before = b.evaluate("consolePage.canvasPixels().rgba")
        y = r[1] + (r[3] - r[1]) * 0.5
        xs = [r[0] + (r[2] - r[0]) * f for f in (0.3, 0.4, 0.5, 0.6)]
        b.touch("touchStart", [(xs[0], y)])
        for x in xs[1:]:
            some_frames(b, 2)
            b.touch("touchMove", [(x, y)])
        some_frames(b, 3)
        b.touch("touchEnd", [])
        some_frames(b, 3)
        after = b.evaluate("consolePage.canvasPixels().rgba")
        if after == before:
            raise Failure(where + "a drag on the picture painted nothing")
        # The Fullscreen button (a tap): the picture fits the whole screen, the controls are
        # placed again and still show; back out of fullscreen they are where they were.
        placed = control_layout(b)
        b.touch("touchStart", [element_centre(b, "#fullscreen")])
        b.touch("touchEnd", [])
        b.wait_for("document.fullscreenElement === document.getElementById('screen-box')", 20)
        some_frames(b, 2)
        check_picture(b, where + "in fullscreen: ", width, height)
        check_controls(b, where + "in fullscreen: ", width, height, insets, room[1], full=True)
        # The menu key pauses with the menu, which shows in fullscreen; resume continues.
        b.touch("touchStart", [element_centre(b, "#" + MENU_KEY)])
        b.touch("touchEnd", [])
        b.wait_for("consolePage.paused", 20)
        if not b.evaluate("(function () { var e = document.getElementById('menu-resume'),"
                          " r = e.getBoundingClientRect(); return document.elementFromPoint("
                          "(r.left + r.right) / 2, (r.top + r.bottom) / 2) === e; })()"):
            raise Failure(where + "the menu does not show in fullscreen")
        b.touch("touchStart", [element_centre(b, "#menu-resume")])
        b.touch("touchEnd", [])
        b.wait_for("!consolePage.paused && consolePage.state === 'playing'", 20)
        b.evaluate("document.exitFullscreen()")
        b.wait_for("!document.fullscreenElement", 20)
        some_frames(b, 2)
        if control_layout(b) != placed:
            raise Failure(where + "the controls moved after fullscreen: %r, before %r"
                          % (control_layout(b), placed))
        # The D-pad and the buttons, two fingers at once: player 1's pad and its keys.
        b.open("file://" + pads_html, setup=setup)
        wait_line(b, "pads " + " ".join(["000000000000,0,0"] * 4) + " keys 0000")
        left, fire = element_centre(b, "#pad-left"), element_centre(b, "#button-a")
        b.touch("touchStart", [left])
        wait_line(b, "pads 001000000000,0,0 " + " ".join(["000000000000,0,0"] * 3) + " keys 0010")
        b.touch("touchStart", [left, fire])
        wait_line(b, "pads 001010000000,0,0 " + " ".join(["000000000000,0,0"] * 3) + " keys 1010")
        b.touch("touchEnd", [])
        wait_line(b, "pads " + " ".join(["000000000000,0,0"] * 4) + " keys 0000")
        # The D-pad's corner is a diagonal: up and left; the finger keeps the D-pad as it drifts
        # off it, now to the right of it: right alone.
        square = b.evaluate("(function () { function r(id) { return document.getElementById(id)"
                            ".getBoundingClientRect(); } return [r('pad-left').left,"
                            " r('pad-up').top, r('pad-right').right, r('pad-down').bottom]; })()")
        size = square[2] - square[0]
        b.touch("touchStart", [(square[0] + 0.1 * size, square[1] + 0.1 * size)])
        wait_line(b, "pads 101000000000,0,0 " + " ".join(["000000000000,0,0"] * 3) + " keys 0011")
        b.touch("touchMove", [(square[2] + 0.2 * size, square[1] + 0.5 * size)])
        wait_line(b, "pads 000100000000,0,0 " + " ".join(["000000000000,0,0"] * 3) + " keys 0000")
        b.touch("touchEnd", [])
        wait_line(b, "pads " + " ".join(["000000000000,0,0"] * 4) + " keys 0000")
        # The text key opens the keyboard; what it types reaches inkey$.
        b.open("file://" + keys_html, setup=setup)
        wait_line(b, "keys 000 hit 00")
        key = element_centre(b, "#text-key")
        b.touch("touchStart", [key])
        b.touch("touchEnd", [])
        b.wait_for("document.activeElement === document.getElementById('text-entry')", 20)
        b.insert_text("Ann")
        for code in (65, 110):
            wait_line(b, "typed %d" % code)
    # Turned from portrait to landscape and back, the page lays itself out as one opened so.
    b.open("file://" + paint_html, setup=phone_setup(390, 844))
    b.wait_for("consolePage.framesShown() > 2", 20)
    for width, height in [(844, 390), (390, 844)]:
        method, params = phone_setup(width, height)[0]
        b.call(method, **params)
        b.wait_for("innerWidth === %d && innerHeight === %d" % (width, height), 20)
        some_frames(b, 2)
        if control_layout(b) != layouts[width, height, None]:
            raise Failure("turned to %d x %d: %r, opened so: %r" %
                          (width, height, control_layout(b), layouts[width, height, None]))


def case_cartridge(b, run, work):
    cart = os.path.join(work, "shooter-cart.png")
    r = run_native(run, ["--export-cart=" + cart, "--label-frame=10", os.path.join(work, "shooter.txt")])
    if r.returncode != 0:
        raise Failure("cartridge: status %d: %s" % (r.returncode, r.stderr.decode()))
    html = os.path.join(work, "shooter-cart.html")
    export(run, cart, html)
    b.open("file://" + html)
    b.wait_for("consolePage.framesShown() > 10 && consolePage.state === 'playing'", 20)
    if b.evaluate("document.title") != "shooter":
        raise Failure("the cartridge's page is titled %r" % b.evaluate("document.title"))


def canvas_rgb(b):
    """The canvas as (width, height, bytes of RGBA)."""
    c = b.evaluate("consolePage.canvasPixels()")
    return c["width"], c["height"], base64.b64decode(c["rgba"])


def colour_columns(b, top, bottom, colour=None):
    """The columns of rows top..bottom of the canvas holding colour (RGB bytes), and the
    colour; without one, the colour the band has only near its middle (the cannon, at x 152
    to 167 at the start, against what fills the rest of the band)."""
    w, h, px = canvas_rgb(b)

    def at(x, y):
        return px[(y * w + x) * 4:(y * w + x) * 4 + 3]
    if colour is None:
        elsewhere = {at(x, y) for y in range(top, bottom) for x in list(range(0, 120)) +
                     list(range(200, w))}
        middle = [at(x, y) for y in range(top, bottom) for x in range(152, 168)]
        own = [c for c in middle if c not in elsewhere]
        if not own:
            return [], None
        colour = max(set(own), key=own.count)
    return sorted({x for y in range(top, bottom) for x in range(w) if at(x, y) == colour}), colour


def case_shooter_touch(b, run, work):
    html = os.path.join(work, "shooter.html")
    export(run, os.path.join(work, "shooter.txt"), html)
    b.open("file://" + html + "#seed=5", setup=phone_setup(390, 844))
    b.wait_for("consolePage.framesShown() > 10", 20)
    # The cannon is drawn at rows 216 to 223.
    start, cannon = colour_columns(b, 216, 224)
    if not start:
        raise Failure("no cannon in rows 216 to 223")
    right = element_centre(b, "#pad-right")
    b.touch("touchStart", [right])
    b.wait_for("consolePage.framesShown() > %d" % (b.evaluate("consolePage.framesShown()") + 20), 20)
    b.touch("touchEnd", [])
    moved, _ = colour_columns(b, 216, 224, cannon)
    if not moved or moved[0] < start[0] + 30:
        raise Failure("the D-pad did not move the cannon: columns %r, then %r"
                      % (start[:1], moved[:1]))
    # A fires: a bolt rises from the cannon's middle (the bolt leaves at its x + 7).
    w, h, before = canvas_rgb(b)
    fire = element_centre(b, "#button-a")
    b.touch("touchStart", [fire])
    some_frames(b, 4)
    b.touch("touchEnd", [])
    some_frames(b, 4)
    w, h, after = canvas_rgb(b)
    changed = [(x, y) for y in range(120, 212) for x in range(moved[0] + 4, moved[0] + 11)
               if before[(y * w + x) * 4:(y * w + x) * 4 + 3] !=
               after[(y * w + x) * 4:(y * w + x) * 4 + 3]]
    if not changed:
        raise Failure("the A button fired no bolt above the cannon")


def case_shooter_name(b, run, work):
    """The text key types a name into shooter's high-score entry (reached quickly: speed=16,
    and with seed 5 the game is over before frame 3000)."""
    html = os.path.join(work, "shooter.html")
    export(run, os.path.join(work, "shooter.txt"), html)
    b.open("file://" + html + "#seed=5&speed=16", setup=phone_setup(390, 844))
    # The name is printed at cell 14 of row 17: pixels 112 and on, rows 136 to 143; before a
    # letter is typed only the cursor (112 to 119) can show there.
    name_shown = ("(function () { var c = consolePage.canvasPixels(), d = atob(c.rgba);"
                  " for (var y = 136; y < 144; y++) for (var x = 120; x < 136; x++) {"
                  " var i = (y * c.width + x) * 4;"
                  " if (d.charCodeAt(i) > 128 && d.charCodeAt(i + 1) > 128) return true; }"
                  " return false; })()")
    b.wait_for("consolePage.framesShown() > 3000", 60)
    if b.evaluate(name_shown):
        raise Failure("a name shows before one was typed")
    key = element_centre(b, "#text-key")
    b.touch("touchStart", [key])
    b.touch("touchEnd", [])
    b.wait_for("document.activeElement === document.getElementById('text-entry')", 20)
    b.insert_text("ANN")
    b.wait_for(name_shown, 20)


def case_menu(b, run, work):
    html = os.path.join(work, "beep.html")
    export(run, os.path.join(work, "beep.txt"), html)
    b.open("file://" + html)
    wait_line(b, "start")
    # A tone without end, then the menu: what the worklet had ahead is not played.
    tap_key(b, "b", "KeyB", 66)
    b.wait_for("consolePage.soundStats && consolePage.soundStats.loud > 20", 20)
    paused_at = b.evaluate("consolePage.audioTime()")
    b.key("rawKeyDown", "Escape", "Escape", 27)
    b.wait_for("consolePage.paused", 20)
    quiet = b.wait_for("consolePage.quietStarts.filter(function (t) { return t > %r; })"
                       % paused_at, 20)
    if quiet[0] - paused_at > 0.1:
        raise Failure("sound went on for %.0f ms in the menu" % ((quiet[0] - paused_at) * 1000))
    some_frames(b, 2)
    frames = b.evaluate("consolePage.framesShown()")
    some_frames(b, 10)
    if b.evaluate("consolePage.framesShown()") != frames:
        raise Failure("the machine ran while the menu was open")
    b.evaluate("document.getElementById('menu-resume').click()")
    b.wait_for("consolePage.framesShown() > %d" % frames, 20)
    if bot_lines(b) != ["start"]:
        raise Failure("resume started the application again: %r" % bot_lines(b))
    b.evaluate("document.getElementById('menu-button').click()")
    b.evaluate("document.getElementById('menu-restart').click()")
    b.wait_for("consolePage.botLines.length === 2", 20)
    if bot_lines(b) != ["start", "start"] or b.evaluate("consolePage.state") != "playing":
        raise Failure("restart gave %r" % bot_lines(b))
    # The bot panel shows only for applications that use bot messages: beep sends events.
    if b.evaluate("document.getElementById('bot-panel').hidden"):
        raise Failure("the bot panel is hidden for an application that sends bot events")


def tap_key(b, key, code, number):
    """A key pressed and let go at once (a letter key: it types its letter too)."""
    b.key("keyDown", key, code, number, text=key)
    b.key("keyUp", key, code, number)


def key_to_sound(b):
    """Presses A (a beep): the seconds from the key to its sound's first loud sample, on the
    page's audio clock (the worklet tells the time of the first loud sample after a silence)."""
    key_at = b.evaluate("consolePage.audioTime()")
    tap_key(b, "a", "KeyA", 65)
    found = b.wait_for("consolePage.loudStarts.filter(function (t) { return t > %r; })"
                       % key_at, 20)
    return found[0] - key_at


def case_default_autoplay(run, work):
    html = os.path.join(work, "beep.html")
    export(run, os.path.join(work, "beep.txt"), html)
    with browser.Browser(default_autoplay=True) as b:
        b.open("file://" + html + "#capture-audio")
        wait_line(b, "start")
        some_frames(b, 10)
        if b.evaluate("document.getElementById('overlay').hidden"):
            raise Failure("no start overlay while sound waits for a gesture")
        # The application's first beep, played while the context waits, is not queued.
        if b.evaluate("consolePage.audioCapture.length") != 0:
            raise Failure("sound was queued while the audio context waited for a gesture")
        x, y = element_centre(b, "#overlay")
        b.mouse("mousePressed", x, y, "left", 1)
        b.mouse("mouseReleased", x, y, "left", 0)
        b.wait_for("consolePage.audioState() === 'running'", 20)
        if not b.evaluate("document.getElementById('overlay').hidden"):
            raise Failure("the overlay stays after the tap")
        some_frames(b, 10)
        latency = key_to_sound(b)
        if latency > 0.1:
            raise Failure("the key's sound starts %.0f ms after the key" % (latency * 1000))
        print("   key to sound: %.0f ms (page's audio clock)" % (latency * 1000))
        # A minute of silence (machine time run fast) cuts the page's sound off; the next key's
        # sound still comes at once, as the places of the samples follow machine time.
        b.evaluate("consolePage.speed = 250")
        start = b.evaluate("Module._player_instruction_count()")
        b.wait_for("Module._player_instruction_count() > %d" % (start + 62 * 250000), 60)
        b.evaluate("consolePage.speed = 1")
        some_frames(b, 10)
        latency = key_to_sound(b)
        if latency > 0.1:
            raise Failure("after a minute of silence the key's sound starts %.0f ms after the key"
                          % (latency * 1000))
        # A tone without end; a main-thread stall of 120 ms every second for 10 s: the worklet
        # plays on from what came ahead, and what the machine makes afterwards for the places
        # played meanwhile is what was played, sample for sample: no gap, no repetition.
        tap_key(b, "b", "KeyB", 66)
        b.wait_for("consolePage.soundStats && consolePage.soundStats.loud > 100", 20)
        before = b.evaluate("consolePage.soundStats")
        b.evaluate("window.stallsLeft = 10; window.stalls = setInterval(function () {"
                   " var t = performance.now(); while (performance.now() - t < 120) {}"
                   " if (--window.stallsLeft === 0) clearInterval(window.stalls); }, 1000)")
        b.wait_for("window.stallsLeft === 0", 30)
        some_frames(b, 10)
        # Statistics the worklet sent after the last stall.
        b.wait_for("consolePage.soundStats.loud > %d"
                   % (b.evaluate("consolePage.soundStats.loud") + 20), 20)
        after = b.evaluate("consolePage.soundStats")
        grew = {k: after[k] - before[k] for k in after}
        if grew["gaps"] or grew["underruns"] or grew["jumps"] or grew["differ"] or \
                grew["loud"] < 2000:
            raise Failure("the stalls left gaps or other sound: %r, then %r" % (before, after))
        if grew["compared"] < 10 * 2205:
            raise Failure("the stalls did not hold the page up: %r" % grew)
        print("   10 stalls of 120 ms: %d samples played ahead, each the machine's, no gap"
              % grew["compared"])


CASES = [("screens equal the native screenshots", case_screens),
         ("the first second of sound equals the recording", case_sound),
         ("mouse events reach mouse", case_mouse),
         ("key and gamepad events reach key, key_hit and inkey$; Esc ends", case_keys),
         ("with a seed, random examples equal the native screenshots", case_random),
         ("a run-time error shows its line", case_error),
         ("bot round trip", case_bot),
         ("saved memory outlives the page in its local storage", case_saved),
         ("four gamepads reach pad and pad_axis", case_pads),
         ("phones: the whole picture, the touch controls, a drag paints, the text key", case_phone),
         ("Esc pauses; resume continues the run, restart starts it again", case_menu),
         ("the page of a cartridge plays", case_cartridge),
         ("phones: shooter's cannon moves on the D-pad and fires on A", case_shooter_touch),
         ("phones: the text key types a name into shooter's high-score entry", case_shooter_name)]


def main():
    run, source_dir, work = sys.argv[1:4]
    if not browser.chromium_path():
        print("failed: chromium is missing (package chromium; scripts/install-deps test)")
        return 1
    probe = run_native(run, ["--export-html=/dev/null", os.path.join(source_dir, "missing.txt")])
    if b"player was not built" in probe.stderr:
        print("skipped: run was built without the web player")
        return SKIP
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    for folder in ["examples", "tests/run/web"]:
        for name in os.listdir(os.path.join(source_dir, folder)):
            if name.endswith(".txt"):
                shutil.copy(os.path.join(source_dir, folder, name), work)
    failures = 0
    with browser.Browser() as b:
        for title, case in CASES:
            try:
                case(b, run, work)
                print("ok: " + title)
            except (Failure, browser.BrowserError) as e:
                failures += 1
                print("FAILED: %s: %s" % (title, e))
        # data: addresses (the page's own manifest) are no network requests.
        foreign = [u for u in b.requests if not u.startswith("data:") and not (
            u.startswith("file://" + work + "/") and u.split("#")[0].endswith(".html"))]
        if foreign:
            failures += 1
            print("FAILED: the pages made network requests: %s" % foreign[:5])
        else:
            print("ok: no page made a network request (%d page loads)" % len(b.requests))
    title = "with the default autoplay policy: no sound before the tap, then a key's sound " \
            "within 100 ms"
    try:
        case_default_autoplay(run, work)
        print("ok: " + title)
    except (Failure, browser.BrowserError) as e:
        failures += 1
        print("FAILED: %s: %s" % (title, e))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
