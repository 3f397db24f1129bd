#!/usr/bin/env python3
"""Simulated CORVIT simulator, reached by the bridge library over TCP.

Listens on HOST:PORT and serves one connection at a time (a new connection
replaces the old one). See simulators/README.md for the options and lines.
"""

import argparse
import errno
import os
import select
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corvitproto as cp  # noqa: E402
import numbering  # noqa: E402
import simlink  # noqa: E402

PROG = "corvit_sim"
READ_CHUNK = simlink.READ_CHUNK
# Output kept for a library that is not reading; beyond it the flood waits.
MAX_PENDING_OUT = 256 * 1024
FLOOD_BATCH = 256
MS = simlink.MS


class Connection:
    def __init__(self, sock, args):
        self.sock = sock
        self.args = args
        self.splitter = cp.LineSplitter()
        self.out = bytearray()
        self.greeted = False
        self.session = cp.Session(args.sample_ms)
        self.next_sample = None
        self.lines_sent = 0
        self.new_type_sent = False
        self.closed = False

    def log(self, text):
        if self.args.verbose:
            sys.stderr.write("%s: %s\n" % (PROG, text))

    def send(self, line):
        """Queues one line, with the faults the options ask for."""
        if self.closed or self.args.silent:
            return
        self.out += line
        self.lines_sent += 1
        if self.args.garbage_every and self.lines_sent % self.args.garbage_every == 0:
            self.out += cp.GARBAGE_LINE
        if self.args.drop_after and self.lines_sent >= self.args.drop_after:
            self.flush_and_close()

    def send_sample(self):
        """One sample's lines; numbered, a ventilation event carrying the
        number goes right before the position, whose records take it."""
        lines = self.session.next_sample()
        numbers = self.args.numbers
        if numbers is None:
            for out in lines:
                self.send(out)
            return
        n = numbers.take()
        lines = lines[:-1] + [cp.event_line(cp.EV_VENT, n)] + lines[-1:]
        before = self.lines_sent
        for out in lines:
            self.send(out)
        # A drop between its lines keeps the position back.
        whole = self.lines_sent - before == len(lines)
        numbers.sent(n, numbering.SENT if whole else numbering.HELD)

    def flush_and_close(self):
        try:
            self.sock.setblocking(True)
            self.sock.settimeout(1.0)
            self.sock.sendall(bytes(self.out))
        except OSError:
            pass
        self.out.clear()
        self.close("dropped after %d lines" % self.lines_sent)

    def close(self, why):
        if not self.closed:
            self.closed = True
            self.log("connection closed: " + why)
            try:
                self.sock.close()
            except OSError:
                pass

    def on_readable(self, now):
        try:
            data = self.sock.recv(READ_CHUNK)
        except OSError as e:
            if e.errno in (errno.EAGAIN, errno.EWOULDBLOCK):
                return
            data = b""
        if not data:
            self.close("the library went away")
            return
        for line in self.splitter.feed(data):
            self.on_line(line, now)
            if self.closed:
                return

    def on_line(self, line, now):
        self.log("got " + line)
        if line == cp.HELLO:
            for out in cp.greeting(self.args.type):
                self.send(out)
            if self.args.oversize:
                self.send(cp.OVERSIZE_LINE)
            self.greeted = True
            self.next_sample = now + self.args.sample_ms / MS
        elif line == cp.BYE:
            self.close("goodbye")
        else:
            lines = cp.answer(line)
            if lines is None:
                self.log("unknown line ignored")
            for out in lines or ():
                self.send(out)

    def tick(self, now):
        if not self.greeted or self.closed:
            return
        if self.args.flood:
            if now < self.next_sample:
                return
            while len(self.out) < MAX_PENDING_OUT and not self.closed:
                for _ in range(FLOOD_BATCH):
                    self.send_sample()
            return
        while self.next_sample is not None and now >= self.next_sample and not self.closed:
            self.send_sample()
            self.next_sample += self.args.sample_ms / MS
            if (self.args.new_type_after and not self.new_type_sent
                    and self.session.samples >= self.args.new_type_after):
                self.new_type_sent = True
                self.send(cp.type_line(cp.DEFAULT_TYPE))
                self.send(cp.event_line(cp.EV_NEW_TYPE, 0))

    def timeout(self, now):
        """How long select may wait; None for as long as it takes."""
        if not self.greeted or self.closed:
            return None
        if self.args.flood and now >= self.next_sample:
            # Full: wait until the library takes some.
            return None if len(self.out) >= MAX_PENDING_OUT else 0
        return max(0.0, self.next_sample - now)

    def on_writable(self):
        try:
            n = self.sock.send(self.out)
            del self.out[:n]
        except OSError as e:
            if e.errno not in (errno.EAGAIN, errno.EWOULDBLOCK):
                self.close("send failed")


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description=__doc__.splitlines()[0])
    p.add_argument("--host", default="127.0.0.1")
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--type", default=cp.DEFAULT_TYPE, help="type text sent after HELLO")
    p.add_argument("--sample-ms", type=int, default=50, help="one position every MS")
    p.add_argument("--new-type-after", type=int, default=0, metavar="N",
                   help="after N samples: TYPE CORVIT, then EV 1127 0")
    p.add_argument("--silent", action="store_true", help="accept, read and never answer")
    p.add_argument("--drop-after", type=int, default=0, metavar="N",
                   help="close each connection after N lines sent")
    p.add_argument("--garbage-every", type=int, default=0, metavar="N",
                   help="an unreadable line after every N lines")
    p.add_argument("--oversize", action="store_true", help="one over-long line after the greeting")
    p.add_argument("--flood", action="store_true",
                   help="from the first sample on, positions as fast as the library takes them")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the samples (a ventilation event of the number before each position) "
                   "and log each one's number, time and fate to PATH")
    p.add_argument("--verbose", action="store_true")
    args = p.parse_args(argv)
    try:
        cp.type_line(args.type)
    except ValueError as e:
        p.error(str(e))
    if args.sample_ms <= 0:
        p.error("--sample-ms must be positive")
    args.numbers = numbering.open_log(args.number_log)
    return args


def serve(args):
    # Before the port listens: a runner may stop us as soon as it does.
    with simlink.StopSignals() as stop:
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        conn = None
        try:
            try:
                listener.bind((args.host, args.port))
                listener.listen(4)
            except OSError as e:
                sys.stderr.write("%s: cannot listen on %s:%d: %s\n" % (PROG, args.host, args.port, e))
                return simlink.EXIT_CANNOT_OPEN
            listener.setblocking(False)
            while not stop.stopped:
                conn = _step(listener, conn, args, stop.wake)
        finally:
            if conn is not None:
                conn.close("stopped")
            listener.close()
    return 0


def _step(listener, conn, args, wake):
    """One pass: due samples, then whatever the sockets are ready for. A
    stop signal wakes the wait through the wake-up pipe."""
    now = time.monotonic()
    if conn is not None:
        conn.tick(now)
        if conn.closed:
            conn = None
    readers = [listener, wake] + ([conn.sock] if conn else [])
    writers = [conn.sock] if conn and conn.out else []
    timeout = conn.timeout(now) if conn else None
    readable, writable, _ = select.select(readers, writers, [], timeout)
    now = time.monotonic()
    if wake in readable:
        wake.drain()
    if listener in readable:
        try:
            sock, peer = listener.accept()
        except OSError:
            return conn
        if conn is not None:
            conn.close("replaced by a newer connection")
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Connection(sock, args)
        conn.log("connection from %s:%d" % peer)
        return conn
    if conn is not None and conn.sock in writable:
        conn.on_writable()
    if conn is not None and not conn.closed and conn.sock in readable:
        conn.on_readable(now)
    return conn


def main(argv=None):
    return serve(parse_args(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
