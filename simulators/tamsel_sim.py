#!/usr/bin/env python3
"""Simulated link box of the skill-trainer family, alone or with a baby or an
adult model attached, on a serial device.

It speaks the family's framed link (simulators/faldricproto.py) and shares
the link plumbing of faldric_sim.py: fault options, log, keep-alive. A pty
passes bytes as fast as they come, so it paces what it sends at the line's
1920 bytes a second unless --flood. See simulators/README.md.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faldricproto as fp  # noqa: E402
import faldric_sim as fs  # noqa: E402
import numbering  # noqa: E402
from simlink import non_negative_int, positive_int  # noqa: E402

PROG = "tamsel_sim"

KEEPALIVE_MS = 250
DEFAULT_VERSION = 4

# Groups from the PC.
CMD_MODEL_QUERY = 0x8D          # with 0x20: which model is attached
CMD_VERSION = ord("F")
CMD_OTHER_VERSION = ord("x")
CMD_MONITOR_VERSION = ord(":")
CMD_BREATH_RATE = ord("j")
CMD_ECG_RESEND_PROBE = 0xD6
# Groups to the PC.
GRP_MODEL = 0x8E
GRP_VERSION = ord("G")
GRP_OTHER_VERSION = ord("y")
GRP_MONITOR = ord("5")
GRP_PULSE_1 = ord("M")
GRP_CUFF = ord("d")
GRP_BATTERY = ord("|")
GRP_ECHO_V = ord("v")
GRP_PACING = 0x8B
GRP_VENT_PAIRS = ord("Z")
GRP_VENTILATION = ord("w")

MODEL_QUERY_ARG = 0x20
MODEL_BYTES = {"baby": fp.ON, "adult": fp.OFF}     # byte 2 of the model group
VERSION_OFFSET = 0x40
OTHER_VERSION_TEXT = b"4.0"
GARBAGE_VERSION_BYTE = 0x51     # where the link box's 0x01 (sent as 10 41) belongs

# What a model does, in ms.
BREATH_PERIOD_MS = 4000
PAIRS_GROUPS_PER_BREATH = 4     # 'Z' groups of ten 32 ms pairs
PAIRS_GROUP_MS = 320
PULSE_TOGGLE_MS = 1000
CUFF_STEP_MS = 200
CUFF_TOP = 140
CUFF_UP_STEP, CUFF_DOWN_STEP = 10, 5
CUFF_REST_MS = 5000
BATTERY_MS = 5000
BATTERY_LEVEL = 300
ECHO_MS = 5000
BREATH_PEAKS = (300, 420, 520, 360, 600)   # raw volume of lung 1; lung 2 two thirds of it
PAIRS_LEN = 43
PAIRS_FIRST, PAIRS_SECOND = 3, 23
SHORT_LEN = 3                   # --short-groups: every model group this long
FLOOD_MS = 2                    # --flood: a batch of groups this often
FLOOD_BATCH = 12
# A numbered stream (--number-log): a 'Z' group every PAIRS_GROUP_MS, both
# words of each pair the pair's number n mod NUMBER_MODULUS (the PC shows
# the larger of the two).
NUMBER_MODULUS = 1 << 16
PAIRS = 10


def u16(value):
    return bytes([value & fp.BYTE_MASK, (value >> 8) & fp.BYTE_MASK])


class LinkBox:
    """The link box, and the model on it once attached."""

    KEEPALIVE_MS = KEEPALIVE_MS
    PACED = True

    def __init__(self, opts):
        self.opts = opts
        self.session = None
        self.model_byte = opts.model_byte
        if self.model_byte is None and opts.model != "none":
            self.model_byte = MODEL_BYTES[opts.model]
        # Without --attach-after-ms a model is there from the start.
        self.attached = self.model_byte is not None and opts.attach_after_ms is None
        self.attach_timer = None
        self.streaming = False
        self.breaths = 0
        self.pulse_bit = 0
        self.cuff = 0
        self.cuff_rising = True
        self.echoes_sent = []
        self.echoes_back = 0
        self.numbers = numbering.open_log(getattr(opts, "number_log", None))

    def attach(self, session):
        self.session = session
        session.after(BATTERY_MS, self._battery)
        session.after(ECHO_MS, self._echo_probe)
        if self.opts.pacing_ms:
            session.after(self.opts.pacing_ms, self._pacing_spike)
        if self.opts.flood:
            session.after(FLOOD_MS, self._flood)
        if self.attached:
            self._start_model()

    def on_reboot(self):
        pass

    def trace(self, text):
        self.session.link.trace(text)

    def send(self, datagram, model_group=False):
        if model_group and self.opts.short_groups:
            datagram = datagram[:SHORT_LEN]
        self.session.send(datagram)

    # --- what the PC sends

    def on_datagram(self, d):
        if d in self.echoes_sent:
            self.echoes_sent.remove(d)
            self.echoes_back += 1
            self.trace("echo %d came back" % self.echoes_back)
            return
        group = d[0]
        if group == CMD_MODEL_QUERY and len(d) >= 2 and d[1] == MODEL_QUERY_ARG:
            if self.attached:
                self.send(bytes([GRP_MODEL, 0x20, self.model_byte]))
        elif group == CMD_VERSION and len(d) <= 2:
            self._version_reply()
        elif group == CMD_OTHER_VERSION:
            self.send(bytes([GRP_OTHER_VERSION]) + OTHER_VERSION_TEXT)
        elif group == CMD_MONITOR_VERSION and self.opts.monitor:
            self.send(bytes([GRP_MONITOR]))
        elif group == CMD_BREATH_RATE and len(d) >= 2 and d[1] == 0:
            self._breath_rate_zero()

    def _version_reply(self):
        if self.opts.no_version_reply:
            return
        first = GARBAGE_VERSION_BYTE if self.opts.garbage_version else 0x01
        self.send(bytes([GRP_VERSION, first, 0x20, VERSION_OFFSET + self.opts.version, 0x20]))

    def _breath_rate_zero(self):
        if (self.model_byte is None or self.attached or self.attach_timer is not None
                or self.opts.attach_after_ms is None):
            return
        self.trace("model attaches in %d ms" % self.opts.attach_after_ms)
        self.attach_timer = self.session.after(self.opts.attach_after_ms, self._attach_now)

    def _attach_now(self):
        self.attached = True
        self.trace("model attached")
        self._start_model()

    # --- the model's streams

    def _start_model(self):
        if self.streaming:
            return
        self.streaming = True
        s = self.session
        if self.numbers is not None:
            s.after(PAIRS_GROUP_MS, self._numbered_pairs)
        else:
            s.after(BREATH_PERIOD_MS, self._breath)
        s.after(PULSE_TOGGLE_MS, self._pulse)
        s.after(CUFF_STEP_MS, self._cuff_step)

    def _breath(self):
        peak = BREATH_PEAKS[self.breaths % len(BREATH_PEAKS)]
        self.breaths += 1
        for g in range(PAIRS_GROUPS_PER_BREATH):
            self.session.after(g * PAIRS_GROUP_MS, lambda g=g: self._pairs(g, peak))
        lung1, lung2 = peak, peak * 2 // 3
        self.session.after(PAIRS_GROUPS_PER_BREATH * PAIRS_GROUP_MS, lambda: self.send(
            bytes([GRP_VENTILATION]) + u16(lung1) + u16(lung2), model_group=True))
        self.session.after(BREATH_PERIOD_MS, self._breath)

    def _pairs(self, g, peak):
        z = bytearray(PAIRS_LEN)
        z[0] = GRP_VENT_PAIRS
        z[1] = z[2] = 0x20
        for k in range(10):
            n = g * 10 + k
            level = peak * n // (PAIRS_GROUPS_PER_BREATH * 10)
            z[PAIRS_FIRST + 2 * k:PAIRS_FIRST + 2 * k + 2] = u16(level)
            z[PAIRS_SECOND + 2 * k:PAIRS_SECOND + 2 * k + 2] = u16(level * 2 // 3)
        self.send(bytes(z), model_group=True)

    def _numbered_pairs(self):
        self._numbered_group()
        self.session.after(PAIRS_GROUP_MS, self._numbered_pairs)

    def _numbered_group(self):
        numbers = [self.numbers.take() for _ in range(PAIRS)]
        z = bytearray(PAIRS_LEN)
        z[0] = GRP_VENT_PAIRS
        z[1] = z[2] = 0x20
        for k, n in enumerate(numbers):
            z[PAIRS_FIRST + 2 * k:PAIRS_FIRST + 2 * k + 2] = u16(n % NUMBER_MODULUS)
            z[PAIRS_SECOND + 2 * k:PAIRS_SECOND + 2 * k + 2] = u16(n % NUMBER_MODULUS)
        how = self.session.send(bytes(z))
        for n in numbers:
            self.numbers.sent(n, how)

    def _pulse(self):
        self.pulse_bit ^= 1
        self.send(bytes([GRP_PULSE_1, 0x20 | self.pulse_bit, 0x20 | self.pulse_bit]))
        self.session.after(PULSE_TOGGLE_MS, self._pulse)

    def _cuff_step(self):
        if self.cuff_rising:
            self.cuff = min(CUFF_TOP, self.cuff + CUFF_UP_STEP)
            self.cuff_rising = self.cuff < CUFF_TOP
        else:
            self.cuff = max(0, self.cuff - CUFF_DOWN_STEP)
        self.send(bytes([GRP_CUFF]) + u16(self.cuff))
        if not self.cuff_rising and self.cuff == 0:
            self.cuff_rising = True
            self.session.after(CUFF_REST_MS, self._cuff_step)
        else:
            self.session.after(CUFF_STEP_MS, self._cuff_step)

    # --- what the link box itself sends

    def _battery(self):
        self.send(bytes([GRP_BATTERY]) + bytes([BATTERY_LEVEL >> 8, BATTERY_LEVEL & fp.BYTE_MASK]))
        self.session.after(BATTERY_MS, self._battery)

    def _echo_probe(self):
        echo = bytes([GRP_ECHO_V, 0x21 + len(self.echoes_sent) % 64])
        self.echoes_sent.append(echo)
        self.send(echo)
        self.session.after(ECHO_MS, self._echo_probe)

    def _pacing_spike(self):
        # Subgroup ' ', spike position 100, two fillers, captured.
        self.send(bytes([GRP_PACING, 0x20]) + u16(100) + bytes([0x20, 0x20, fp.ON]))
        self.session.after(self.opts.pacing_ms, self._pacing_spike)


    def _flood(self):
        """A steady mix of keep-alives and, with a model, breaths and pairs,
        as fast as the pty takes them."""
        for i in range(FLOOD_BATCH):
            if not self.attached or i % 3 == 0:
                self.send(bytes([fp.GRP_PING]))
            elif i % 3 == 1:
                self.send(bytes([GRP_VENTILATION]) + u16(400) + u16(260), model_group=True)
            elif self.numbers is not None:
                self._numbered_group()
            else:
                self._pairs(2, 400)
        self.session.after(FLOOD_MS, self._flood)


def parse_model_byte(text):
    value = int(text, 0)
    if not 0 <= value <= fp.BYTE_MASK:
        raise argparse.ArgumentTypeError("must be a byte")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Simulated link box on a serial device.")
    fs.add_link_options(p)
    p.add_argument("--model", choices=("none", "baby", "adult"), default="none",
                   help="the model attached (default none: the link box alone)")
    p.add_argument("--attach-after-ms", type=non_negative_int, default=None, metavar="N",
                   help="alone until N ms after the first ['j', 0], then the model attaches")
    p.add_argument("--model-byte", type=parse_model_byte, default=None, metavar="B",
                   help="send B as the model byte of the model group (any value)")
    p.add_argument("--version", type=non_negative_int, default=DEFAULT_VERSION, metavar="V",
                   help="link-box version in the version reply (default 4; below 4 is old)")
    p.add_argument("--monitor", action="store_true", help="a patient monitor answers ':' with '5'")
    p.add_argument("--pacing-ms", type=positive_int, default=None, metavar="MS",
                   help="a captured pacing spike every MS")
    p.add_argument("--short-groups", action="store_true",
                   help="send the model's groups cut to %d bytes" % SHORT_LEN)
    p.add_argument("--garbage-version", action="store_true",
                   help="the version reply's first byte after 'G' is not the escape the PC checks")
    p.add_argument("--no-version-reply", action="store_true", help="never answer 'F'")
    p.add_argument("--flood", action="store_true",
                   help="unpaced, and a steady stream of groups as fast as the pty takes them")
    return p.parse_args(argv)


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    return fs.run(opts, LinkBox, prog=PROG)


if __name__ == "__main__":
    sys.exit(main())
