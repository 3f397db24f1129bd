"""Plumbing every simulator shares, apart from the bytes it speaks: a raw
pty, a byte pipe with a bounded output queue, one-shot timers, the stop on
SIGTERM or SIGINT with a wake-up pipe, and the main loop of a serial device."""

import argparse
import heapq
import math
import os
import select
import signal
import sys
import termios
import time

READ_CHUNK = 4096
MS = 1000.0
# Output kept for a PC that is not reading; a real line simply overruns.
MAX_PENDING_OUT = 64 * 1024
STOP_SIGNALS = (signal.SIGTERM, signal.SIGINT)
EXIT_CANNOT_OPEN = 2
_WAKE_UP = b"x"


class DeviceGone(Exception):
    pass


def hexbytes(data):
    return " ".join("%02X" % b for b in data)


def trace_line(prog, since_s, text):
    return "%s [%7d] %s" % (prog, int(since_s * MS), text)


# --- command line -------------------------------------------------------------------

def positive_int(text):
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("must be positive")
    return value


def non_negative_int(text):
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


# --- timers -------------------------------------------------------------------------

def wait_ms(when, now):
    """Milliseconds to wait for a deadline, rounded up so a wake-up never
    comes before it; None without one."""
    if when is None:
        return None
    return max(0, int(math.ceil((when - now) * MS)))


class Timers:
    """Monotonic one-shot timers, run from the main loop."""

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

    def timeout_ms(self, now):
        return wait_ms(self.next_time(), now)

    def run_due(self, now):
        while self._heap and self._heap[0][0] <= now:
            _, _, fn = heapq.heappop(self._heap)
            if fn is not None:
                fn()


# --- the device -----------------------------------------------------------------------

def open_raw(path, speed):
    """Opens a serial device non-blocking and raw, 8N1 at speed (a termios
    constant). Returns (fd, saved attributes); saved is None for a file that
    is not a tty (a test fixture), which is used as it is. Raises OSError."""
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        attrs = termios.tcgetattr(fd)
    except termios.error:
        return fd, None
    saved = [list(a) if isinstance(a, list) else a for a in attrs]
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP
               | termios.INLCR | termios.IGNCR | termios.ICRNL | termios.IXON
               | termios.IXOFF | termios.INPCK)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG
               | termios.IEXTEN)
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB)
    cflag |= termios.CS8 | termios.CREAD | termios.CLOCAL
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    try:
        termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])
    except termios.error:
        os.close(fd)
        raise
    return fd, saved


def close_raw(fd, saved):
    """Puts back the attributes open_raw found, then closes."""
    if saved is not None:
        try:
            termios.tcsetattr(fd, termios.TCSANOW, saved)
        except termios.error:
            pass
    os.close(fd)


class Pipe:
    """A non-blocking byte pipe to the PC with a bounded output queue. A
    subclass gives _send(data) -> count and _recv() -> bytes."""

    def __init__(self, max_pending=MAX_PENDING_OUT):
        self.max_pending = max_pending
        self._out = bytearray()

    def pending(self):
        return bool(self._out)

    def write(self, data):
        """Queues data; returns False when the backlog is full and data is
        dropped (the PC is not reading)."""
        if len(self._out) + len(data) > self.max_pending:
            return False
        self._out.extend(data)
        self.flush()
        return True

    def flush(self):
        while self._out:
            try:
                n = self._send(self._out)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                raise DeviceGone(e.strerror or str(e)) from None
            del self._out[:n]

    def read(self):
        """What has come; b"" when nothing has. Raises DeviceGone at the end."""
        try:
            data = self._recv()
        except (BlockingIOError, InterruptedError):
            return b""
        except OSError as e:
            raise DeviceGone(e.strerror or str(e)) from None
        if not data:
            raise DeviceGone("end of file")
        return data


class SerialPort(Pipe):
    """A serial device (one end of a pty pair), raw, with a bounded output queue."""

    def __init__(self, path, speed):
        super().__init__()
        self.fd, self._saved = open_raw(path, speed)

    def fileno(self):
        return self.fd

    def _send(self, data):
        return os.write(self.fd, data)

    def _recv(self):
        return os.read(self.fd, READ_CHUNK)

    def close(self):
        close_raw(self.fd, self._saved)


# --- stopping ---------------------------------------------------------------------------

class WakePipe:
    """A pipe a wait also watches, so that writing to it (from a signal
    handler or another thread) ends the wait at once."""

    def __init__(self):
        self.r, self.w = os.pipe()
        os.set_blocking(self.r, False)
        os.set_blocking(self.w, False)

    def fileno(self):
        return self.r

    def wake(self):
        try:
            os.write(self.w, _WAKE_UP)
        except BlockingIOError:
            pass                # already awake

    def drain(self):
        try:
            os.read(self.r, READ_CHUNK)
        except BlockingIOError:
            pass

    def close(self):
        os.close(self.r)
        os.close(self.w)


class StopSignals:
    """While entered, SIGTERM and SIGINT are noted in caught (and passed to
    on_signal) instead of ending the process, and each one writes to the
    wake-up pipe: a wait that began just before the handler could run still
    ends at once. Enter it before opening anything, so a signal during
    start-up also ends quietly."""

    def __init__(self, wake=None, on_signal=None):
        self._own_wake = wake is None
        self.wake = WakePipe() if wake is None else wake
        self.on_signal = on_signal
        self.caught = []
        self._old_handlers = {}
        self._old_wakeup = None

    def _handler(self, signum, _frame):
        self.caught.append(signum)
        if self.on_signal is not None:
            self.on_signal(signum)

    def __enter__(self):
        self._old_handlers = {s: signal.signal(s, self._handler) for s in STOP_SIGNALS}
        self._old_wakeup = signal.set_wakeup_fd(self.wake.w)
        return self

    def __exit__(self, *_exc):
        signal.set_wakeup_fd(self._old_wakeup)
        for s, handler in self._old_handlers.items():
            signal.signal(s, handler)
        if self._own_wake:
            self.wake.close()
        return False

    @property
    def stopped(self):
        return bool(self.caught)

    @property
    def signum(self):
        return self.caught[0]

    def poll(self, poller, timeout_ms):
        """poller.poll() with the wake-up pipe (which the caller registered)
        drained and left out of the events."""
        events = []
        for fd, ev in poller.poll(timeout_ms):
            if fd == self.wake.r:
                self.wake.drain()
            else:
                events.append((fd, ev))
        return events


HANG_UP = select.POLLHUP | select.POLLERR | select.POLLNVAL


def serve_port(port, receive, timers, stop):
    """The loop of a simulator on a serial device: what comes goes to
    receive(data), the output queue drains as the PC reads, timers run when
    due, until a stop signal. Raises DeviceGone when the device goes away."""
    poller = select.poll()
    poller.register(stop.wake.r, select.POLLIN)
    while not stop.stopped:
        poller.register(port.fileno(), select.POLLIN | (select.POLLOUT if port.pending() else 0))
        for _fd, events in stop.poll(poller, timers.timeout_ms(time.monotonic())):
            if events & select.POLLIN:
                receive(port.read())
            elif events & HANG_UP:
                raise DeviceGone("hang-up")
            if events & select.POLLOUT:
                port.flush()
        timers.run_due(time.monotonic())


def run_serial(prog, path, open_port, start):
    """A simulator on the serial device at path until a stop signal or until
    the device goes away (both exit 0); EXIT_CANNOT_OPEN when open_port(path)
    fails. start(port, timers) sets the device up and returns its
    receive(data) and trace(text)."""
    with StopSignals() as stop:
        try:
            port = open_port(path)
        except OSError as e:
            print("%s: cannot open %s: %s" % (prog, path, e.strerror), file=sys.stderr)
            return EXIT_CANNOT_OPEN
        try:
            timers = Timers()
            receive, trace = start(port, timers)
            serve_port(port, receive, timers, stop)
            trace("stopped by signal %d" % stop.signum)
        except DeviceGone as e:
            print("%s: device went away (%s)" % (prog, e), file=sys.stderr)
        finally:
            try:
                port.close()
            except OSError:
                pass
    return 0
