# Headless Chromium driven through its DevTools protocol (python3-websocket): pages opened from
# files, script evaluated in them, input dispatched to them, and every network request they
# make recorded.
import base64
import ctypes
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

import websocket

FLAGS = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--disable-extensions",
         "--disable-default-apps", "--mute-audio", "--autoplay-policy=no-user-gesture-required",
         "--remote-debugging-port=0", "about:blank"]


def chromium_path():
    return shutil.which("chromium") or shutil.which("chromium-browser")


class BrowserError(Exception):
    pass


IN_CLOSE_WRITE, IN_MOVED_TO, IN_NONBLOCK, IN_CLOEXEC = 0x8, 0x80, 0o4000, 0o2000000


def wait_in_folder(folder, ready, process, seconds):
    """Waits until ready() holds, asking again at each file closed after writing in folder or
    renamed into it (inotify), or until the process has ended (its pidfd); ready()'s answer."""
    libc = ctypes.CDLL(None, use_errno=True)
    watch = libc.inotify_init1(IN_NONBLOCK | IN_CLOEXEC)
    ended = os.pidfd_open(process.pid)
    try:
        libc.inotify_add_watch(watch, folder.encode(), IN_CLOSE_WRITE | IN_MOVED_TO)
        deadline = time.monotonic() + seconds
        while not ready():
            left = deadline - time.monotonic()
            if left <= 0 or process.poll() is not None:
                return ready()
            readable, _, _ = select.select([watch, ended], [], [], left)
            if watch in readable:
                os.read(watch, 65536)
        return True
    finally:
        os.close(watch)
        os.close(ended)


class Browser:
    """One Chromium with a fresh profile; one page (tab) at a time through a flat session."""

    def __init__(self, extra_flags=(), default_autoplay=False):
        """default_autoplay: the browser's own autoplay policy (sound waits for a gesture)
        instead of letting every page play."""
        self.profile = tempfile.mkdtemp(prefix="console-chromium-")
        own = [f for f in FLAGS if not (default_autoplay and f.startswith("--autoplay-policy="))]
        flags = [chromium_path(), "--user-data-dir=" + self.profile] + list(extra_flags) + own
        if os.geteuid() == 0:
            flags.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.process = subprocess.Popen(flags, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Chromium writes the port and path to a file of the profile once it listens.
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        def written():
            return os.path.exists(port_file) and len(open(port_file).read().split()) >= 2
        if not wait_in_folder(self.profile, written, self.process, 30):
            self.close()
            raise BrowserError("chromium did not open its DevTools port")
        port, path = open(port_file).read().split()[:2]
        self.socket = websocket.create_connection("ws://127.0.0.1:%s%s" % (port, path),
                                                  timeout=60, suppress_origin=True)
        self.next_id = 0
        self.events = []
        self.session = None
        self.requests = []  # URLs of every request a page sent

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _note(self, message):
        if message.get("method") == "Network.requestWillBeSent":
            self.requests.append(message["params"]["request"]["url"])
        self.events.append(message)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        self.socket.send(json.dumps(message))
        while True:
            reply = json.loads(self.socket.recv())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self._note(reply)

    def open(self, url, prelude=None, setup=()):
        """A new tab showing url, with network events on before it loads; prelude: script run
        in every document of the tab before its own; setup: (method, params) calls made before
        it loads (device metrics, touch emulation)."""
        if self.session:
            self.call("Target.closeTarget", session=False, targetId=self.target)
        self.target = self.call("Target.createTarget", session=False, url="about:blank")["targetId"]
        self.session = self.call("Target.attachToTarget", session=False, targetId=self.target,
                                 flatten=True)["sessionId"]
        self.call("Network.enable")
        self.call("Page.enable")
        self.call("Runtime.enable")
        if prelude:
            self.call("Page.addScriptToEvaluateOnNewDocument", source=prelude)
        for method, params in setup:
            self.call(method, **params)
        self.call("Page.navigate", url=url)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, seconds=60):
        """Evaluates expression until it is true; its value. The page itself looks again at each
        frame it draws (and once more at the deadline); a document not there yet (a navigation)
        is waited for by the browser's next event."""
        deadline = time.time() + seconds
        probe = ("new Promise(function (done) {"
                 " var end = performance.now() + %d, over = false;"
                 " function value() { try { return (%s); } catch (e) { return null; } }"
                 # true as Python takes the value it is given: an empty list or object is not
                 " function truthy(v) { return v !== null && typeof v === 'object' ?"
                 "  Object.keys(v).length > 0 : !!v; }"
                 " function look() { if (over) return; var v = value();"
                 "  if (truthy(v)) { over = true; done(v); } else requestAnimationFrame(look); }"
                 " setTimeout(function () { if (!over) { over = true; done(value()); } },"
                 "  end - performance.now());"
                 " look(); })")
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise BrowserError("timed out waiting for " + expression)
            try:
                value = self.evaluate(probe % (left * 1000, expression))
            except BrowserError:
                self._next_event(deadline)  # the page is still loading
                continue
            if value:
                return value

    def _next_event(self, deadline):
        """Takes the browser's next message (an event), waiting for it until the deadline."""
        self.socket.settimeout(max(0.001, deadline - time.time()))
        try:
            self._note(json.loads(self.socket.recv()))
        except websocket.WebSocketTimeoutException:
            pass
        finally:
            self.socket.settimeout(60)

    def mouse(self, kind, x, y, button="none", buttons=0):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button=button,
                  buttons=buttons, clickCount=1 if kind in ("mousePressed", "mouseReleased") else 0)

    def key(self, kind, key, code, vk, text=None, modifiers=0):
        params = dict(type=kind, key=key, code=code, windowsVirtualKeyCode=vk,
                      nativeVirtualKeyCode=vk, modifiers=modifiers)
        if text is not None:
            params["text"] = text
            params["unmodifiedText"] = text
        self.call("Input.dispatchKeyEvent", **params)

    def touch(self, kind, points):
        """A touch event: kind touchStart, touchMove or touchEnd; points the (x, y) of every
        finger still down, in the order of their ids."""
        self.call("Input.dispatchTouchEvent", type=kind,
                  touchPoints=[{"x": x, "y": y, "id": i} for i, (x, y) in enumerate(points)])

    def insert_text(self, text):
        self.call("Input.insertText", text=text)

    def screenshot_png(self):
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])
