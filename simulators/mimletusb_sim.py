#!/usr/bin/env python3
"""Simulated USB infant manikin on a serial device (a pty), as the PC sees
it through its virtual COM port.

Run it on one end of a null-modem pty pair; the driver opens the other end.
See simulators/README.md for the options and the bytes it speaks.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mimletlink  # noqa: E402
import mimletproto as mp  # noqa: E402
import numbering  # noqa: E402
from simlink import Timers, non_negative_int, positive_int  # noqa: E402

PROG = "mimletusb_sim"
MS = 1000.0
BAD_SYNC = 0xFE
# A numbered stream clears the hand bit of every frame whose number is a
# multiple of this and sets it in all others: the PC's hand records mark
# those frames, its one ping record a frame numbers the rest.
ANCHOR_EVERY = 50

IDLE, LOCKED, CHALLENGED, INFO_SENT, STREAMING = range(5)
STATE_NAMES = ("idle", "locked", "challenged", "info sent", "streaming")


class UsbManikin:
    def __init__(self, opts, line, timers, clock):
        self.opts = opts
        self.line = line
        self.timers = timers
        self.clock = clock
        self.trace = mimletlink.Tracer(PROG, opts.verbose)
        self.words = (opts.version,) + tuple(opts.info)
        self.state = IDLE
        self.expected_response = None
        self.frame_timer = None
        self.t0 = 0.0
        self.frames = 0
        self.stream_bytes = 0
        self.commands = []
        self.numbers = numbering.open_log(opts.number_log)

    def _set(self, state):
        if state != self.state:
            self.trace("%s -> %s" % (STATE_NAMES[self.state], STATE_NAMES[state]))
        self.state = state

    def receive(self, data, _now):
        for b in data:
            self._byte(b)

    def _byte(self, b):
        if self.opts.silent:
            return
        if self.state == CHALLENGED:
            # Any byte is the response here, 0x11 included.
            if b == self.expected_response:
                self._send_info()
                self._set(INFO_SENT)
            else:
                self.trace("wrong response %02x" % b)
                self._set(LOCKED)
        elif b == mp.CMD_LOCK:
            self._stop()
            self._set(LOCKED)
        elif self.state == LOCKED:
            if b not in mp.RESERVED:
                answer = mp.answer_of(b)
                if self.opts.bad_answer:
                    answer ^= mp.BYTE_MASK
                self.expected_response = mp.response_of(mp.answer_of(b))
                self.trace("challenge %02x, answer %02x" % (b, answer))
                self.line.send(bytes([answer]))
                self._set(CHALLENGED)
        elif self.state == INFO_SENT:
            if b == mp.CMD_STREAM:
                self._start()
        elif self.state == STREAMING:
            if b in mp.DEVICE_COMMANDS:
                self.commands.append(b)
                self.trace("device command %02x" % b)

    def _send_info(self):
        block = mp.info_block(self.words, BAD_SYNC if self.opts.bad_info_sync else mp.SYNC)
        if self.opts.short_info is not None:
            block = block[:1 + self.opts.short_info]
        self.trace("tx info %s" % block.hex(" "))
        self.line.send(block)

    def _start(self):
        self._set(STREAMING)
        self.t0 = self.clock()
        self.frames = 0
        if not self.opts.flood:
            self._schedule()

    def _stop(self):
        Timers.cancel(self.frame_timer)
        self.frame_timer = None

    def _schedule(self):
        when = self.t0 + (self.frames + 1) * self.opts.frame_ms / MS
        self.frame_timer = self.timers.at(when, self._frame)

    def _frame(self):
        self._emit_frame()
        self._schedule()

    def _emit_frame(self):
        n = None if self.numbers is None else self.numbers.take()
        if self.opts.quiet_after is not None and self.frames >= self.opts.quiet_after:
            self.frames += 1
            if n is not None:
                self.numbers.sent(n, numbering.HELD)
            return
        t_ms = self.frames * self.opts.frame_ms
        self.frames += 1
        depth, volume, hands_right = mp.session_point(t_ms)
        if n is not None:
            hands_right = n % ANCHOR_EVERY != 0
        values = mp.sensor_values(self.opts.version, self.opts.info, depth, volume)
        s9 = 0
        if self.opts.no_eval_every and self.frames % self.opts.no_eval_every == 0:
            s9 = mp.S9_NO_EVALUATION
        data = mp.frame(values, mp.S8_HAND if hands_right else 0, s9)
        whole = len(data)
        if self.opts.sync_in_frame_every and self.frames % self.opts.sync_in_frame_every == 0:
            data = data[:5] + data     # broken off by the next sync
            whole = len(data)
        every = self.opts.drop_byte_every
        if every:
            out = bytearray()
            for b in data:
                self.stream_bytes += 1
                if self.stream_bytes % every:
                    out.append(b)
            data = bytes(out)
        self.line.send(data)
        if n is not None:
            # A frame not evaluated still counts: the PC posts its ping.
            self.numbers.sent(n, numbering.SENT if len(data) == whole else numbering.SPOILED)

    def top_up(self):
        if self.state != STREAMING:
            return
        for _ in range(32):
            self._emit_frame()


def word(text):
    value = int(text, 0)
    if not 0 <= value <= 0xFFFF:
        raise argparse.ArgumentTypeError("must be a 16-bit value")
    return value


def info_words(text):
    parts = text.split(",")
    if len(parts) != mp.INFO_WORDS - 1:
        raise argparse.ArgumentTypeError("expected 8 words w1,...,w8")
    return tuple(word(p) for p in parts)


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Simulated USB infant manikin.")
    p.add_argument("device", help="serial device path, e.g. one end of a socat pty pair")
    p.add_argument("--version", type=word, default=mp.VERSION_100, metavar="W0",
                   help="version word w0 (default 0x0100)")
    p.add_argument("--info", type=info_words, default=mp.DEFAULT_INFO, metavar="W1,...,W8",
                   help="calibration words (default 600,600,700,700,473,473,573,0)")
    p.add_argument("--frame-ms", type=positive_int, default=20, metavar="MS", help="one frame every MS (default 20)")
    p.add_argument("--silent", action="store_true", help="answer nothing, stream nothing")
    p.add_argument("--bad-answer", action="store_true", help="answer the challenge wrongly")
    p.add_argument("--bad-info-sync", action="store_true", help="start the information block with FE")
    p.add_argument("--short-info", type=non_negative_int, metavar="N",
                   help="send only N bytes of the information words")
    p.add_argument("--no-eval-every", type=positive_int, metavar="N", help="every N-th frame not to be evaluated")
    p.add_argument("--sync-in-frame-every", type=positive_int, metavar="N",
                   help="break every N-th frame off with a new sync")
    p.add_argument("--drop-byte-every", type=positive_int, metavar="N", help="lose every N-th stream byte")
    p.add_argument("--quiet-after", type=non_negative_int, metavar="N", help="send no frame after N")
    p.add_argument("--flood", action="store_true", help="frames back to back, unpaced")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the frames (the hand bit clear on every %d-th, set on the others) "
                   "and log each one's number, time and fate to PATH" % ANCHOR_EVERY)
    p.add_argument("--verbose", action="store_true", help="one line on stderr per step")
    return p.parse_args(argv)


def main(argv=None):
    return mimletlink.main(PROG, parse_args, UsbManikin, argv)


if __name__ == "__main__":
    sys.exit(main())
