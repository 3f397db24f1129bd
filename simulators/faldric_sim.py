#!/usr/bin/env python3
"""Simulated skill-trainer manikin of the Faldric family on a serial device.

Run it on one end of a null-modem pty pair; the driver opens the other end.
--model qa is the course model. The link plumbing (fault options, log,
keep-alive, MultiDrop reply) is shared by the family's simulators.
See simulators/README.md for the options and the datagrams it speaks.
"""

import argparse
import os
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faldricproto as fp  # noqa: E402
import numbering  # noqa: E402
import simlink  # noqa: E402
from simlink import Timers, hexbytes, non_negative_int, positive_int  # noqa: E402
from vorm_sim import cpr_point  # noqa: E402

PROG = "faldric_sim"
MS = simlink.MS

KEEPALIVE_MS = 500
# A numbered ventilation sample carries its number n as lung 1 = n mod 4000
# and lung 2 = n div 4000 mod 4000 (ml, within the two bytes of a volume).
NUMBER_BASE = 4000
SAMPLE_MS = 20            # one depth and one ventilation sample each
OVERSIZE_LEN = 1100       # beyond the PC's 1024
LINE_BYTES_PER_S = 1920   # 19200 baud, ten bits a byte
MAX_BACKLOG = simlink.MAX_PENDING_OUT   # what a paced link holds for a PC that is not reading

# The course model's version reply: byte 5 '#' tells it apart.
QA_VERSION_REPLY = bytes([fp.GRP_VERSION_REPLY, 0x20, 0x20, 0x20, 0x20, 0x23])
QA_VERSION_TEXT = b"10"   # after group '3' in the answer to '2'

LIMITS_ASK = fp.OFF
LIMITS_SET = fp.ON

# The stored limits block: w0, compression attempt/correct/too much, w1..w4,
# ventilation attempt/correct/too much, w5..w10 (little-endian words).
DEFAULT_LIMIT_WORDS = (0x0101, 30, 40, 60, 0x0202, 0x0303, 0x0404, 0x0505,
                       300, 400, 1000, 0x0606, 0x0707, 0x0808, 0x0909, 0x0A0A, 0x0B0B)


def words_block(words):
    out = bytearray()
    for w in words:
        out += bytes([w & fp.BYTE_MASK, (w >> 8) & fp.BYTE_MASK])
    return bytes(out)


# --- the link: sending with faults, the log ---------------------------------------

class Link:
    """Writes datagrams to the port with the fault options applied and keeps
    the log (one line per datagram in and out, with the time since start)."""

    # A pty passes bytes as fast as they come; a paced link releases them at
    # the line's rate in slices of this length.
    PACE_SLICE_MS = 10

    def __init__(self, opts, port, clock=time.monotonic, out=sys.stderr, prog=PROG, log=None, rate=None,
                 timers=None):
        self.opts = opts
        self.log = log
        self.port = port
        self.clock = clock
        self.out = out
        self.prog = prog
        self.t0 = clock()
        self.sent = 0
        self.rate = rate
        self.timers = timers
        self.backlog = bytearray()
        self._budget = 0.0
        self._paced_at = clock()
        self._pacing = None

    def _write(self, wire):
        if self.rate is None:
            return self.port.write(wire)
        if len(self.backlog) + len(wire) > MAX_BACKLOG:
            return False
        self.backlog += wire
        if self._pacing is None:
            self._pace()
        return True

    def _pace(self):
        # The line's rate since the last release; an idle line saves up one
        # slice at most.
        now = self.clock()
        slice_bytes = self.rate * self.PACE_SLICE_MS / MS
        self._budget = min(self._budget + self.rate * (now - self._paced_at), slice_bytes)
        self._paced_at = now
        n = min(len(self.backlog), int(self._budget))
        if n:
            self.port.write(bytes(self.backlog[:n]))
            del self.backlog[:n]
            self._budget -= n
        if self.backlog:
            self._pacing = self.timers.at(self.clock() + self.PACE_SLICE_MS / MS, self._pace)
        else:
            self._pacing = None

    def trace(self, text):
        if not self.opts.verbose and self.log is None:
            return
        line = simlink.trace_line(self.prog, self.clock() - self.t0, text)
        if self.opts.verbose:
            print(line, file=self.out, flush=True)
        if self.log is not None:
            print(line, file=self.log, flush=True)

    def send(self, datagram):
        """Returns how the datagram went out (one of numbering's words)."""
        if self.opts.quiet_after is not None and self.sent >= self.opts.quiet_after:
            self.trace("tx %s suppressed (quiet)" % hexbytes(datagram[:8]))
            return numbering.HELD
        self.sent += 1
        n = self.sent
        fault = ""

        def every(opt):
            return bool(opt) and n % opt == 0

        if every(self.opts.empty_frame_every):
            wire, fault = fp.EMPTY_FRAME, " (empty frame)"
        elif every(self.opts.no_etx_every):
            wire, fault = fp.encode_frame(datagram, drop_etx=True), " (no ETX)"
        elif every(self.opts.bad_checksum_every):
            wire, fault = fp.encode_frame(datagram, corrupt_check=True), " (bad check)"
        else:
            wire = fp.encode_frame(datagram)
        if not self._write(wire):
            self.trace("tx dropped (PC not reading)")
            return numbering.DROPPED
        shown = hexbytes(datagram) if len(datagram) <= 48 else "%s ... (%d bytes)" % (
            hexbytes(datagram[:8]), len(datagram))
        self.trace("tx %s%s" % (shown, fault))
        return numbering.SPOILED if fault else numbering.SENT

    def send_raw(self, data, what):
        if self.opts.quiet_after is not None and self.sent >= self.opts.quiet_after:
            return
        self._write(data)
        self.trace("tx %s %s" % (what, hexbytes(data)))


def add_link_options(p):
    """The options every simulator of the family has."""
    p.add_argument("device", help="serial device path, e.g. one end of a socat pty pair")
    p.add_argument("--quiet-after", type=non_negative_int, default=None, metavar="N",
                   help="send nothing after the first N datagrams")
    p.add_argument("--bad-checksum-every", type=positive_int, default=None, metavar="N",
                   help="give every N-th datagram a wrong check byte")
    p.add_argument("--no-etx-every", type=positive_int, default=None, metavar="N",
                   help="send every N-th datagram without its ETX")
    p.add_argument("--empty-frame-every", type=positive_int, default=None, metavar="N",
                   help="send every N-th datagram as an empty frame (02 0D)")
    p.add_argument("--oversize", action="store_true",
                   help="send each keep-alive as a %d-byte datagram" % OVERSIZE_LEN)
    p.add_argument("--uma-reply", type=parse_uma_reply, default=None, metavar="HEX",
                   help="answer each UMA probe with these bytes in MultiDrop")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the ventilation samples (lung 1 = n mod %d, lung 2 = n div %d mod %d) "
                   "and log each one's number, time and fate to PATH" % ((NUMBER_BASE,) * 3))
    p.add_argument("--verbose", action="store_true",
                   help="one line on stderr per datagram received and sent")
    p.add_argument("--log", metavar="PATH", default=None,
                   help="write the lines of --verbose to this file as well")


def byte_value(text):
    value = non_negative_int(text)
    if value > fp.BYTE_MASK:
        raise argparse.ArgumentTypeError("expected 0..255")
    return value


def parse_uma_reply(text):
    try:
        data = bytes.fromhex(text)
    except ValueError:
        raise argparse.ArgumentTypeError("expected hex bytes, e.g. 4B") from None
    if not fp.multidrop_encodable(data):
        raise argparse.ArgumentTypeError("MultiDrop cannot carry a byte whose low half is 0")
    return data


class Session:
    """What every model of the family does on its link: decode what the PC
    writes, log probes and reboots, answer a probe in MultiDrop, send the
    keep-alive; the model answers the datagrams."""

    def __init__(self, opts, link, timers, model):
        self.opts = opts
        self.link = link
        self.timers = timers
        self.model = model
        self.decoder = fp.Decoder()
        self.uma_probes = 0
        self.reboots = 0
        model.attach(self)
        self._keepalive()

    def now(self):
        return self.link.clock()

    def after(self, ms, fn):
        return self.timers.at(self.now() + ms / MS, fn)

    def send(self, datagram):
        return self.link.send(datagram)

    def _keepalive(self):
        if self.opts.oversize:
            self.send(bytes([fp.GRP_PING]) * OVERSIZE_LEN)
        else:
            self.send(bytes([fp.GRP_PING]))
        self.after(self.model.KEEPALIVE_MS, self._keepalive)

    def receive(self, data):
        for kind, value in self.decoder.feed(data):
            if kind == fp.Decoder.FRAME:
                self.link.trace("rx %s" % hexbytes(value))
                self.model.on_datagram(value)
            elif kind == fp.Decoder.UMA_PROBE:
                self.uma_probes += 1
                self.link.trace("rx UMA probe %d" % self.uma_probes)
                if self.opts.uma_reply is not None:
                    self.link.send_raw(fp.encode_multidrop(self.opts.uma_reply), "MultiDrop")
            elif kind == fp.Decoder.REBOOT:
                self.reboots += 1
                self.link.trace("rx reboot pattern %d (lead %s)" % (self.reboots, hexbytes(value)))
                self.model.on_reboot()
            else:
                self.link.trace("rx dropped frame: %s" % value)


# --- the course model -----------------------------------------------------------------

class QaModel:
    """The course-variant skill trainer."""

    KEEPALIVE_MS = KEEPALIVE_MS
    NAME = "qa"

    def __init__(self, opts):
        self.opts = opts
        self.session = None
        self.limits = words_block(DEFAULT_LIMIT_WORDS)
        self.compression = False
        self.ventilation = False
        self.sample_timer = None
        self.sample_index = 0
        self.sample_t0 = 0.0
        self.numbers = numbering.open_log(getattr(opts, "number_log", None))

    def attach(self, session):
        self.session = session

    def on_reboot(self):
        self.compression = self.ventilation = False

    def on_datagram(self, d):
        s = self.session
        if d[0] == fp.CMD_VERSION_PROBE:
            s.send(QA_VERSION_REPLY)
        elif d[0] == fp.CMD_VERSION_2:
            s.send(bytes([fp.GRP_VERSION_3]) + QA_VERSION_TEXT)
        elif d[0] == fp.CMD_LIMITS and len(d) >= 2:
            if d[1] == LIMITS_SET and len(d) >= 2 + fp.LIMITS_BLOCK_LEN:
                self.limits = bytes(d[2:2 + fp.LIMITS_BLOCK_LEN])
                s.send(bytes([fp.GRP_LIMITS, LIMITS_SET]) + self.limits)
            elif d[1] == LIMITS_ASK:
                s.send(bytes([fp.GRP_LIMITS, LIMITS_ASK]) + self.limits)
        elif d[0] == fp.CMD_SAMPLING and len(d) >= 3:
            on = d[2] == fp.ON
            if d[1] == fp.ON:
                self.compression = on
            elif d[1] == fp.OFF:
                self.ventilation = on
            self._sampling_changed()

    def _sampling_changed(self):
        streaming = self.compression or self.ventilation
        if streaming and self.sample_timer is None:
            self.sample_index = 0
            self.sample_t0 = self.session.now()
            self._schedule()
        elif not streaming and self.sample_timer is not None:
            Timers.cancel(self.sample_timer)
            self.sample_timer = None

    def _schedule(self):
        when = self.sample_t0 + (self.sample_index + 1) * SAMPLE_MS / MS
        self.sample_timer = self.session.timers.at(when, self._sample)

    def _sample(self):
        depth, volume = cpr_point(self.sample_index * SAMPLE_MS)
        self.sample_index += 1
        s = self.session
        if self.compression:
            s.send(bytes([fp.GRP_DEPTH, fp.VALUE_OFFSET, depth + fp.VALUE_OFFSET]))
        if self.ventilation:
            n = None
            if self.numbers is None:
                lung1 = volume // 2
                lung2 = volume - lung1
            else:
                n = self.numbers.take()
                lung1, lung2 = n % NUMBER_BASE, n // NUMBER_BASE % NUMBER_BASE
            how = s.send(bytes([fp.GRP_VENT, fp.VALUE_OFFSET,
                                lung1 & fp.BYTE_MASK, (lung1 >> 8) + fp.VALUE_OFFSET,
                                lung2 & fp.BYTE_MASK, (lung2 >> 8) + fp.VALUE_OFFSET]))
            if n is not None:
                self.numbers.sent(n, how)
        self._schedule()


# --- the heart-sound model --------------------------------------------------------------

QB_VERSION = 2
QB_SAMPLE_MS = 32          # one depth and one ventilation sample each
QB_BLOCK_SAMPLES = 10      # samples per 'Y' or 'Z' datagram (every 320 ms)
QB_DEPTH_FILLER = 0x20     # follows each depth byte
QB_SHOCK = bytes([fp.GRP_SHOCK, 0x96, 0x00])


class QbModel:
    """The heart-sound skill trainer: version 'G', 'Y' depth and 'Z'
    ventilation blocks while sampling is on, and the ECG it is streamed,
    checked and logged datagram by datagram."""

    KEEPALIVE_MS = KEEPALIVE_MS
    NAME = "qb"

    def __init__(self, opts):
        self.opts = opts
        self.session = None
        self.limits = words_block(DEFAULT_LIMIT_WORDS)
        self.compression = False
        self.ventilation = False
        self.sample_timer = None
        self.sample_index = 0
        self.sample_t0 = 0.0
        self.capture = None          # last 'T': (low, high)
        self.waveform_tables = 0
        self.ecg = []                # (time, EcgDatagram) of each good 'I'
        self.bad_ecg = 0
        self.last_stream_at = None
        self.numbers = numbering.open_log(getattr(opts, "number_log", None))

    def attach(self, session):
        self.session = session
        if self.opts.shock_after_ms is not None:
            session.after(self.opts.shock_after_ms, self._shock)

    def on_reboot(self):
        self.compression = self.ventilation = False
        self._sampling_changed()

    def _shock(self):
        self.session.link.trace("shock")
        self.session.send(QB_SHOCK)

    def on_datagram(self, d):
        s = self.session
        g = d[0]
        if g == fp.CMD_VERSION:
            s.send(bytes([fp.GRP_VERSION_G, fp.VALUE_OFFSET, self.opts.version, fp.VALUE_OFFSET]))
        elif g in (fp.CMD_VERSION_PROBE, fp.CMD_VERSION_INFO_78):
            pass                     # the course model's probe: not ours
        elif g == fp.CMD_LIMITS and len(d) >= 2:
            if d[1] == LIMITS_SET and len(d) >= 2 + fp.LIMITS_BLOCK_LEN:
                self.limits = bytes(d[2:2 + fp.LIMITS_BLOCK_LEN])
            s.send(bytes([fp.GRP_LIMITS, d[1]]) + self.limits)
        elif g in (fp.CMD_COMP_SAMPLING, fp.CMD_VENT_SAMPLING) and len(d) >= 2:
            if g == fp.CMD_COMP_SAMPLING:
                self.compression = d[1] == fp.ON
            else:
                self.ventilation = d[1] == fp.ON
            self._sampling_changed()
        elif g == fp.CMD_PACING_CAPTURE and len(d) >= 5:
            self.capture = (d[1] | d[2] << 8, d[3] | d[4] << 8)
            s.link.trace("pacing capture levels %d %d" % self.capture)
        elif g == fp.CMD_WAVEFORM_TABLE:
            try:
                fp.check_waveform_table(d)
                self.waveform_tables += 1
                s.link.trace("waveform table %d" % self.waveform_tables)
            except ValueError as e:
                s.link.trace("ecg BAD waveform table: %s" % e)
        elif g == fp.CMD_ECG:
            self._ecg(d)

    def _ecg(self, d):
        link = self.session.link
        try:
            e = fp.parse_ecg(d)
        except ValueError as err:
            self.bad_ecg += 1
            link.trace("ecg BAD: %s" % err)
            return
        now = self.session.now()
        self.ecg.append((now, e))
        if e.kind == "templates":
            link.trace("ecg templates (%d bytes)" % len(d))
            return
        period = "" if self.last_stream_at is None else ", %d ms after the last" % (
            (now - self.last_stream_at) * MS)
        self.last_stream_at = now
        link.trace("ecg %s: %d samples, %d QRS%s" % (
            e.kind, len(e.samples), e.marks.count(0x25), period))

    def _sampling_changed(self):
        streaming = self.compression or self.ventilation
        if streaming and self.sample_timer is None:
            self.sample_index = 0
            self.sample_t0 = self.session.now()
            self._schedule()
        elif not streaming and self.sample_timer is not None:
            Timers.cancel(self.sample_timer)
            self.sample_timer = None

    def _schedule(self):
        when = self.sample_t0 + (self.sample_index + QB_BLOCK_SAMPLES) * QB_SAMPLE_MS / MS
        self.sample_timer = self.session.timers.at(when, self._block)

    def _block(self):
        points = [cpr_point((self.sample_index + k) * QB_SAMPLE_MS) for k in range(QB_BLOCK_SAMPLES)]
        self.sample_index += QB_BLOCK_SAMPLES
        s = self.session
        if self.compression:
            y = bytearray([fp.GRP_DEPTH_SAMPLES, fp.VALUE_OFFSET, fp.VALUE_OFFSET])
            for depth, _ in points:
                y += bytes([depth, QB_DEPTH_FILLER])
            s.send(bytes(y))
        if self.ventilation:
            if self.numbers is None:
                numbers = []
                lungs1 = [volume // 2 for _, volume in points]
                lungs2 = [volume - l1 for (_, volume), l1 in zip(points, lungs1)]
            else:
                numbers = [self.numbers.take() for _ in points]
                lungs1 = [n % NUMBER_BASE for n in numbers]
                lungs2 = [n // NUMBER_BASE % NUMBER_BASE for n in numbers]
            z = bytearray([fp.GRP_VENT_SAMPLES, fp.VALUE_OFFSET, fp.VALUE_OFFSET])
            for w in lungs1 + lungs2:
                z += bytes([w & fp.BYTE_MASK, (w >> 8) & fp.BYTE_MASK])
            how = s.send(bytes(z))
            for n in numbers:
                self.numbers.sent(n, how)
        self._schedule()


MODELS = {QaModel.NAME: QaModel, QbModel.NAME: QbModel}


# --- command line and main loop ---------------------------------------------------

def parse_args(argv, models=None):
    models = models or MODELS
    p = argparse.ArgumentParser(prog=PROG, description="Simulated skill-trainer manikin on a serial device.")
    add_link_options(p)
    p.add_argument("--model", choices=sorted(models), default="qa",
                   help="which model of the family (default qa)")
    p.add_argument("--version", type=byte_value, default=QB_VERSION, metavar="V",
                   help="qb: the board version in the 'G' reply (default %d)" % QB_VERSION)
    p.add_argument("--shock-after-ms", type=non_negative_int, default=None, metavar="MS",
                   help="qb: send a defibrillation shock 'V' 96 00 MS after the start")
    return p.parse_args(argv)


def run(opts, make_model, prog=PROG):
    logs = []

    def start(port, timers):
        log = open(opts.log, "w") if opts.log else None
        if log is not None:
            logs.append(log)
        paced = getattr(make_model, "PACED", False) and not getattr(opts, "flood", False)
        link = Link(opts, port, prog=prog, log=log, rate=LINE_BYTES_PER_S if paced else None, timers=timers)
        link.trace("listening on %s" % opts.device)
        session = Session(opts, link, timers, make_model(opts))
        return session.receive, link.trace

    try:
        return simlink.run_serial(prog, opts.device, lambda path: simlink.SerialPort(path, termios.B19200),
                                  start)
    finally:
        for log in logs:
            log.close()


def main(argv=None):
    opts = parse_args(sys.argv[1:] if argv is None else argv)
    return run(opts, MODELS[opts.model])


if __name__ == "__main__":
    sys.exit(main())
