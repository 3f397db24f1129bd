"""The serial end of a simulated infant manikin or airway head: a raw pty,
an output paced like the device's line (9600 baud is 960 bytes a second; a
pty is not paced by itself), timers, and the main loop that ends quietly on
a signal or when the device goes away."""

import heapq
import os
import select
import signal
import sys
import termios
import time

LINE_BYTES_PER_S = 960.0
READ_CHUNK = 4096
FLOOD_LOW_WATER = 512       # a flooding device tops its output up below this
MS = 1000.0


class DeviceGone(Exception):
    pass


class Timers:
    """One-shot timers on the monotonic clock."""

    def __init__(self):
        self._heap = []
        self._seq = 0

    def at(self, when, fn):
        self._seq += 1
        entry = [when, self._seq, fn]
        heapq.heappush(self._heap, entry)
        return entry

    @staticmethod
    def cancel(entry):
        if entry is not None:
            entry[2] = None

    def next_time(self):
        while self._heap and self._heap[0][2] is None:
            heapq.heappop(self._heap)
        return self._heap[0][0] if self._heap else None

    def run_due(self, now):
        while self._heap and self._heap[0][0] <= now:
            _, _, fn = heapq.heappop(self._heap)
            if fn is not None:
                fn()


class Line:
    """The device's output. Paced, bytes leave at the line's rate and what
    the PC does not read is lost, as on a real line; unpaced (flood), they
    leave as fast as the PC reads."""

    def __init__(self, fd, paced=True, rate=LINE_BYTES_PER_S):
        self.fd = fd
        self.paced = paced
        self.rate = rate
        self._out = bytearray()
        self._free_at = 0.0
        self.bytes_written = 0

    def send(self, data):
        self._out += data

    def pending(self):
        return len(self._out)

    def next_time(self):
        if not self._out or not self.paced:
            return None
        return self._free_at

    def flush(self, now):
        if not self._out:
            return
        if not self.paced:
            self._write(len(self._out), keep_unsent=True)
            return
        if self._free_at < now:
            self._free_at = now
        # Every byte whose slot on the line has begun goes now.
        n = min(len(self._out), int((now - self._free_at) * self.rate) + 1)
        self._free_at += n / self.rate
        self._write(n, keep_unsent=False)

    def _write(self, n, keep_unsent):
        chunk = bytes(self._out[:n])
        try:
            done = os.write(self.fd, chunk)
        except BlockingIOError:
            done = 0
        except OSError as e:
            raise DeviceGone(e.strerror) from None
        self.bytes_written += done
        del self._out[:n if not keep_unsent else done]


def open_raw(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
    except termios.error:
        return fd, None
    saved = list(attrs)
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR
               | termios.IGNCR | termios.ICRNL | termios.IXON | termios.IXOFF | termios.INPCK)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB)
    cflag |= termios.CS8 | termios.CREAD | termios.CLOCAL
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, termios.B9600, termios.B9600, cc])
    return fd, saved


class Tracer:
    def __init__(self, prog, verbose, out=sys.stderr):
        self.prog = prog
        self.verbose = verbose
        self.out = out
        self.t0 = time.monotonic()

    def __call__(self, text):
        if self.verbose:
            ms = int((time.monotonic() - self.t0) * MS)
            print("%s [%7d] %s" % (self.prog, ms, text), file=self.out, flush=True)


def run(prog, device_path, make_device, paced=True):
    """Runs make_device(line, timers, clock) on the device at device_path
    until a signal or until the device goes away; the device object has
    receive(data, now) and, when flooding, top_up()."""
    stop = []

    def on_signal(signum, _frame):
        stop.append(signum)

    old_handlers = {s: signal.signal(s, on_signal) for s in (signal.SIGTERM, signal.SIGINT)}
    try:
        fd, saved = open_raw(device_path)
    except OSError as e:
        print("%s: cannot open %s: %s" % (prog, device_path, e.strerror), file=sys.stderr)
        return 2
    wake_r, wake_w = os.pipe()
    os.set_blocking(wake_w, False)
    old_wakeup = signal.set_wakeup_fd(wake_w)
    timers = Timers()
    line = Line(fd, paced=paced)
    device = make_device(line, timers, time.monotonic)
    poller = select.poll()
    poller.register(wake_r, select.POLLIN)
    try:
        while not stop:
            if not paced and line.pending() < FLOOD_LOW_WATER:
                device.top_up()
            writing = line.pending() and not paced
            poller.register(fd, select.POLLIN | (select.POLLOUT if writing else 0))
            now = time.monotonic()
            due = [t for t in (timers.next_time(), line.next_time()) if t is not None]
            timeout = None if not due else max(0, int((min(due) - now) * MS + 0.999))
            for f, events in poller.poll(timeout):
                if f == wake_r:
                    os.read(wake_r, READ_CHUNK)
                    continue
                if events & select.POLLIN:
                    try:
                        data = os.read(fd, READ_CHUNK)
                    except BlockingIOError:
                        data = None
                    except OSError as e:
                        raise DeviceGone(e.strerror) from None
                    if data == b"":
                        raise DeviceGone("end of file")
                    if data:
                        device.receive(data, time.monotonic())
                elif events & (select.POLLHUP | select.POLLERR | select.POLLNVAL):
                    raise DeviceGone("hang-up")
            now = time.monotonic()
            timers.run_due(now)
            line.flush(now)
    except DeviceGone as e:
        print("%s: device went away (%s)" % (prog, e), file=sys.stderr)
    finally:
        for s, handler in old_handlers.items():
            signal.signal(s, handler)
        signal.set_wakeup_fd(old_wakeup)
        os.close(wake_r)
        os.close(wake_w)
        if saved is not None:
            try:
                termios.tcsetattr(fd, termios.TCSANOW, saved)
            except termios.error:
                pass
        os.close(fd)
    return 0
