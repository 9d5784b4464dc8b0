"""A Debug Adapter Protocol client over a child's stdin and stdout, as an editor drives it:
requests with sequence numbers, responses matched to them, events queued in order."""
import json
import queue
import subprocess
import threading


class DapClient:
    def __init__(self, command):
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.seq = 1
        self.responses = {}
        self.events = queue.Queue()
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.stderr = b""
        self.stderr_thread = threading.Thread(target=self._read_stderr, daemon=True)
        self.stderr_thread.start()

    def _read_stderr(self):
        self.stderr = self.process.stderr.read()

    def _read(self):
        stream = self.process.stdout
        while True:
            length = None
            while True:
                line = stream.readline()
                if not line:
                    self.events.put(None)
                    return
                line = line.strip()
                if not line:
                    break
                name, _, value = line.partition(b":")
                if name.lower() == b"content-length":
                    length = int(value)
            message = json.loads(stream.read(length))
            if message["type"] == "response":
                with self.cond:
                    self.responses[message["request_seq"]] = message
                    self.cond.notify_all()
            else:
                self.events.put(message)

    def send(self, command, **arguments):
        seq = self.seq
        self.seq += 1
        body = json.dumps({"seq": seq, "type": "request", "command": command,
                           "arguments": arguments}).encode()
        self.process.stdin.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
        self.process.stdin.flush()
        return seq

    def response(self, seq, timeout=30):
        with self.cond:
            ok = self.cond.wait_for(lambda: seq in self.responses, timeout)
            assert ok, "no response to request %d" % seq
            return self.responses.pop(seq)

    def request(self, command, **arguments):
        return self.response(self.send(command, **arguments))

    def event(self, name, timeout=30, collect=None):
        """The next event called name; the events passed on the way go to collect."""
        while True:
            e = self.events.get(timeout=timeout)
            assert e is not None, "the adapter ended before event " + name
            if e["event"] == name:
                return e
            if collect is not None:
                collect.append(e)

    def close(self):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            status = self.process.wait()
        self.reader_done()
        # A sanitizer build reports on the adapter's stderr: that fails the test too.
        for report in (b"AddressSanitizer", b"runtime error:", b"ThreadSanitizer",
                       b"LeakSanitizer"):
            assert report not in self.stderr, self.stderr.decode(errors="replace")
        return status

    def reader_done(self):
        self.stderr_thread.join(timeout=30)
