"""The window tests' view of the X server, woken by its events instead of asking it again and
again: a window found by its name (the server reports new windows and every change of a name),
its title's changes, and its pixels' changes (the DAMAGE extension reports each paint)."""
import select
import time

try:
    from Xlib import X, display, error
    from Xlib.ext import damage
except ImportError:  # the test fails naming the package, as for its other tools
    X = None


class XEvents:
    def __init__(self):
        assert X is not None, "python-xlib missing: install the python3-xlib package"
        self.d = display.Display()
        # A request about a window that is gone meanwhile (one being replaced) is no failure.
        self.d.set_error_handler(lambda *_: None)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        self.net_wm_name = self.d.intern_atom("_NET_WM_NAME")
        self.utf8 = self.d.intern_atom("UTF8_STRING")
        self.damage = None
        self.d.flush()

    def close(self):
        self.d.close()

    def windows(self):
        """The top-level windows (and their children, should a window manager frame them), each
        asked to report its property changes (its name) from now on."""
        found = []
        try:
            for w in self.root.query_tree().children:
                found.append(w)
                found.extend(w.query_tree().children)
        except error.XError:
            pass
        for w in found:
            w.change_attributes(event_mask=X.PropertyChangeMask | X.StructureNotifyMask)
        self.d.flush()
        return found

    def title(self, w):
        try:
            p = w.get_full_property(self.net_wm_name, self.utf8)
            if p is not None:
                return p.value.decode("utf-8", "replace")
            name = w.get_wm_name()
        except error.XError:
            return ""
        if isinstance(name, bytes):
            name = name.decode("latin-1")
        return name or ""

    def titles(self):
        return [self.title(w) for w in self.windows()]

    def watch_pixels(self, w):
        """From now on every paint of w wakes wait()."""
        assert self.d.has_extension(damage.extname), "the X server has no DAMAGE extension"
        self.d.damage_query_version()
        self.damage = w.damage_create(damage.DamageReportNonEmpty)
        self.d.flush()

    def wait(self, deadline):
        """Blocks until the server reports an event (False when the deadline passes first),
        then takes every event queued; the next paint reports again."""
        self.d.flush()
        while not self.d.pending_events():
            remaining = deadline - time.monotonic()
            if remaining <= 0:
                return False
            select.select([self.d], [], [], remaining)
        while self.d.pending_events():
            self.d.next_event()
        if self.damage is not None:
            self.d.damage_subtract(self.damage)
            self.d.flush()
        return True

    def until(self, probe, timeout):
        """probe()'s first true value, asked again after each event; None after timeout s."""
        deadline = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if not self.wait(deadline):
                return probe() or None

    def named(self, name):
        """The first window whose title holds name, else None."""
        return next((w for w in self.windows() if name in self.title(w)), None)
