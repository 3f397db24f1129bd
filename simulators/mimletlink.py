"""The serial end of a simulated infant manikin or airway head: a raw pty,
an output paced like the device's line (9600 baud is 960 bytes a second; a
pty is not paced by itself), timers, and the main loop that ends quietly on
a signal or when the device goes away."""

import os
import select
import sys
import termios
import time

import simlink
from simlink import DeviceGone, Timers

LINE_BYTES_PER_S = 960.0
FLOOD_LOW_WATER = 512       # a flooding device tops its output up below this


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


class Tracer:
    def __init__(self, prog, verbose, out=sys.stderr):
        self.prog = prog
        self.verbose = verbose
        self.out = out
        self.t0 = time.monotonic()

    def __call__(self, text):
        if self.verbose:
            print(simlink.trace_line(self.prog, time.monotonic() - self.t0, text), file=self.out, flush=True)


def main(prog, parse_args, device_class, argv=None):
    """Parses the command line and runs device_class(opts, line, timers,
    clock) on opts.device, unpaced with --flood."""
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    return run(prog, opts.device, lambda line, timers, clock: device_class(opts, line, timers, clock),
               paced=not opts.flood)


def run(prog, device_path, make_device, paced=True):
    """Runs make_device(line, timers, clock) on the device at device_path
    until a signal or until the device goes away; the device object has
    receive(data, now) and, when flooding, top_up()."""
    with simlink.StopSignals() as stop:
        try:
            fd, saved = simlink.open_raw(device_path, termios.B9600)
        except OSError as e:
            print("%s: cannot open %s: %s" % (prog, device_path, e.strerror), file=sys.stderr)
            return simlink.EXIT_CANNOT_OPEN
        try:
            _serve(fd, Line(fd, paced=paced), make_device, paced, stop)
        except DeviceGone as e:
            print("%s: device went away (%s)" % (prog, e), file=sys.stderr)
        finally:
            simlink.close_raw(fd, saved)
    return 0


def _serve(fd, line, make_device, paced, stop):
    timers = Timers()
    device = make_device(line, timers, time.monotonic)
    poller = select.poll()
    poller.register(stop.wake.r, select.POLLIN)
    while not stop.stopped:
        if not paced and line.pending() < FLOOD_LOW_WATER:
            device.top_up()
        writing = line.pending() and not paced
        poller.register(fd, select.POLLIN | (select.POLLOUT if writing else 0))
        now = time.monotonic()
        due = [t for t in (timers.next_time(), line.next_time()) if t is not None]
        for _fd, events in stop.poll(poller, simlink.wait_ms(min(due) if due else None, now)):
            if events & select.POLLIN:
                try:
                    data = os.read(fd, simlink.READ_CHUNK)
                except BlockingIOError:
                    data = None
                except OSError as e:
                    raise DeviceGone(e.strerror) from None
                if data == b"":
                    raise DeviceGone("end of file")
                if data:
                    device.receive(data, time.monotonic())
            elif events & simlink.HANG_UP:
                raise DeviceGone("hang-up")
        now = time.monotonic()
        timers.run_due(now)
        line.flush(now)
