#!/usr/bin/env python3
"""Simulated Nordak manikin (adult or infant) speaking the message protocol,
on a serial device (a pty) or on a TCP port with network announcements.

See simulators/README.md for the options and what it answers.
"""

import argparse
import math
import os
import sched
import selectors
import socket
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import nordakproto as np  # noqa: E402
import numbering  # noqa: E402
import simlink  # noqa: E402
from simlink import DeviceGone as LinkGone, hexbytes  # noqa: E402

PROG = "nordak_sim"
MS = simlink.MS
# A numbered value message carries its number n as ventilation n mod 30000
# (ml, a positive int16).
NUMBER_BASE = 30000
# Value messages queued per turn of the loop while flooding, so received
# commands are still read between bursts.
FLOOD_BURST = 32

DEFAULT_VERSION = (2, 1, 3)
DEFAULT_BUILD = 258
DEFAULT_VARIANT = 40
DEFAULT_BATTERY = 3
DEFAULT_NAME = "Nordak Sim"
DEFAULT_ID = "NORDAK-SIM"
DEFAULT_HOST = "127.0.0.1"          # --port without --host
DEFAULT_SAMPLE_MS = 20

OVERSIZE_RUN_LEN = 200
OVERSIZE_RUN = bytes(i % np.BYTE_MASK + 1 for i in range(OVERSIZE_RUN_LEN))    # no 0x00
SHORT_DATAGRAM_LEN = np.ANNOUNCE_MIN_LEN - 1
OVERSIZE_DATAGRAM_LEN = 200
LO_BROADCAST = "127.255.255.255"
ANNOUNCE_TARGETS = (("127.0.0.1", np.ANNOUNCE_PORT), (LO_BROADCAST, np.ANNOUNCE_PORT))
TRUNCATE_BY = 2         # bytes cut from a truncated value message
LISTEN_BACKLOG = 4
RELISTEN_RETRY_MS = 100     # when the address cannot be bound again yet

# --limits gives six numbers in GetLimits' order: ventilation attempt,
# correct, too much; compression attempt, correct, too much.
LIMITS_COUNT = 6

# Score replies sent after the log-stop sequence with --scores: body byte
# positions counted from 1, as the PC reads them.
CPR_SCORES = {
    1: 11, 2: 12, 3: 13, 4: 14, 5: 15, 6: 91, 7: 21, 8: 22, 9: 23, 10: 24, 11: 25,
    12: 26, 13: 78, 14: 83, 15: 31, 16: 32, 17: 33, 18: 17, 19: 87, 20: 1,
}
CPR_SCORES_LEN = 20
INDEPENDENT_STATS = {
    5: ("<h", 125), 13: ("<H", 300), 15: ("<H", 10), 17: ("<H", 20), 19: ("<H", 10),
    21: ("<H", 3), 23: ("<h", 5230), 27: ("<h", 150), 31: 112, 33: ("<h", 520),
    37: 6, 39: 95, 45: ("<h", 4), 47: ("<h", 14),
}
INDEPENDENT_STATS_LEN = 48
DEPENDENT_STATS = dict(enumerate((90, 85, 80, 10, 75, 15, 70, 20, 65, 25, 60, 30, 55), start=1))
DEPENDENT_STATS_LEN = 13


# --- CPR waveform ----------------------------------------------------------------------

# A 30:2 session: 30 compressions at about 110 a minute, then two breaths.
COMPRESSIONS = 30
COMPRESSION_MS = 545
STROKE_MS = 330
BREATHS = 2
BREATH_MS = 1800
DEPTH_PEAKS_MM = (51, 55, 47, 58, 53, 62, 44, 56, 50)
BREATH_PEAKS_ML = (450, 560, 380, 650, 500)
HUNDREDTHS = 100        # depth samples count hundredths of a mm
SESSION_MS = COMPRESSIONS * COMPRESSION_MS + BREATHS * BREATH_MS


def _bump(peak, t, length):
    return peak * math.sin(math.pi * t / length) if t < length else 0.0


def waveform(t_ms):
    """(depth, ventilation) at t_ms into the session: depth in hundredths of
    a mm, negative while compressed; ventilation in ml."""
    n, t = divmod(t_ms, SESSION_MS)
    if t < COMPRESSIONS * COMPRESSION_MS:
        k, into = divmod(t, COMPRESSION_MS)
        peak = DEPTH_PEAKS_MM[(n * COMPRESSIONS + k) % len(DEPTH_PEAKS_MM)]
        return -int(round(_bump(peak * HUNDREDTHS, into, STROKE_MS))), 0
    k, into = divmod(t - COMPRESSIONS * COMPRESSION_MS, BREATH_MS)
    peak = BREATH_PEAKS_ML[(n * BREATHS + k) % len(BREATH_PEAKS_ML)]
    return 0, int(round(_bump(peak, into, BREATH_MS)))


# --- names for the trace --------------------------------------------------------------

COMMAND_NAMES = {
    np.CMD_4: "Command4", np.CMD_WAVE_INFO: "WaveInfo", np.CMD_VERSION: "RequestVersion",
    np.CMD_TRAINING_MODE: "SetTrainingMode", np.CMD_21: "Command21",
    np.CMD_GUIDELINES: "Guidelines", np.CMD_STREAM_MASK: "SetStreamMask",
    np.CMD_39: "Command39", np.CMD_PING: "Ping", np.CMD_DEVICE_NAME: "DeviceName",
    np.CMD_LOG_CONTROL: "LogControl", np.CMD_CPR_PROTOCOL: "SetCprProtocolType",
}
REPLY_NAMES = {
    np.RPL_ERROR: "ErrorReply", np.RPL_PING: "PingReply", np.RPL_VERSION: "VersionInfo",
    np.RPL_DEVICE_NAME: "DeviceName", np.RPL_LIMITS: "Limits",
    np.RPL_CPR_SCORES: "CprScores", np.RPL_INDEPENDENT_STATS: "IndependentStatistics",
    np.RPL_DEPENDENT_STATS: "DependentStatistics",
}


def payload_name(payload):
    cid = np.message_id(payload)
    if cid is None:
        return "Values"
    if cid in np.REPLY_IDS:
        return "%s(%d)" % (REPLY_NAMES.get(cid, "Reply"), cid)
    return "%s(%d)" % (COMMAND_NAMES.get(cid, "Command"), cid)


# --- links --------------------------------------------------------------------------------

class SerialLink(simlink.SerialPort):
    """One end of a pty pair, raw 8N1 at 115200 baud (a pty ignores the rate)."""

    def __init__(self, path):
        super().__init__(path, termios.B115200)
        self.name = path


class TcpLink(simlink.Pipe):
    def __init__(self, sock, peer):
        super().__init__()
        self.name = "%s:%d" % peer
        sock.setblocking(False)
        self.sock = sock

    def fileno(self):
        return self.sock.fileno()

    def _send(self, data):
        return self.sock.send(data)

    def _recv(self):
        return self.sock.recv(simlink.READ_CHUNK)

    def close(self):
        self.sock.close()


# --- the manikin ------------------------------------------------------------------------------

class Manikin:
    """The device side of the protocol on whatever link is attached. What a
    session starts afresh (receiver, stream) is reset on every attach; the
    fault counters run over the simulator's whole life."""

    def __init__(self, opts, scheduler, trace):
        self.opts = opts
        self.sched = scheduler
        self.trace = trace
        self.link = None
        self.frames_sent = 0
        self.values_sent = 0
        self.numbers = numbering.open_log(getattr(opts, "number_log", None))
        self.receiver = np.FrameReceiver()
        self.guidelines = (np.guideline_block(*opts.limits) if opts.limits
                           else bytes(np.GUIDELINE_BLOCK_LEN))
        self.guideline_id = b""
        self.mask = 0
        self.sample_index = 0
        self.sample_t0 = 0.0
        self.sample_event = None
        self.after_delimiter = False

    # sessions
    def attach(self, link):
        self.link = link
        self.receiver.reset()
        self.after_delimiter = False
        self._set_mask(0)

    def detach(self):
        self._set_mask(0)
        self.link = None

    # output
    def _write_segment(self, body):
        """Writes one delimited run; with --shared-delimiter the closing
        0x00 of the previous run also opens this one."""
        out = bytearray()
        if not (self.opts.shared_delimiter and self.after_delimiter):
            out.append(np.DELIMITER)
        out += body
        out.append(np.DELIMITER)
        self.after_delimiter = True
        return self.link.write(bytes(out))

    def send(self, payload):
        name = payload_name(payload)
        if self.link is None:
            return
        if self.opts.silent_after is not None and self.frames_sent >= self.opts.silent_after:
            self.trace("tx %s suppressed (silent)" % name)
            return numbering.HELD
        self.frames_sent += 1
        every = self.opts.bad_crc_every
        corrupt = bool(every) and self.frames_sent % every == 0
        if self.opts.oversize:
            self._write_segment(OVERSIZE_RUN)
        if not self._write_segment(np.frame_body(payload, corrupt_crc=corrupt)):
            self.trace("tx %s dropped (PC not reading)" % name)
            return numbering.DROPPED
        self.trace("tx %s %s%s" % (name, hexbytes(payload), " (bad CRC)" if corrupt else ""))
        return numbering.SPOILED if corrupt else numbering.SENT

    # input
    def receive(self, data):
        for kind, value in self.receiver.feed(data):
            if kind == np.FrameReceiver.BAD:
                self.trace("rx dropped frame: %s" % value)
            else:
                self._payload(value)

    def _payload(self, payload):
        kind, result, code = np.parse(payload)
        if kind is None:
            self.trace("rx malformed %s %s: error %d" % (
                payload_name(payload) if len(payload) >= np.HEADER_LEN else "payload",
                hexbytes(payload), code))
            answer = np.error_answer(code, payload)
            if answer is not None:
                self.send(answer)
            return
        self.trace("rx %s %s" % (payload_name(payload), hexbytes(payload)))
        if kind == np.PARSED_COMMAND:
            handler = self.HANDLERS.get(result.id)
            if handler is not None:
                handler(self, result)

    # commands
    def _on_ping(self, _cmd):
        self.send(np.ping_reply(self.opts.battery))

    def _on_version(self, _cmd):
        self.send(np.version_reply(self.opts.device_type, self.opts.version,
                                   self.opts.build, self.opts.variant))

    def _on_device_name(self, cmd):
        if cmd.rm == np.RM_READ:
            self.send(np.name_reply(self.opts.name))

    def _on_guidelines(self, cmd):
        if cmd.rm == np.RM_MODIFY:
            block = cmd.payload[np.GUIDELINE_BLOCK_AT:np.GUIDELINE_TEXT_AT]
            self.guidelines = block.ljust(np.GUIDELINE_BLOCK_LEN, b"\0")
            self.guideline_id = cmd.payload[np.GUIDELINE_TEXT_AT:]
        elif cmd.rm == np.RM_GUIDELINE_READ and self.opts.limits:
            self.send(np.limits_reply(self.guidelines, self.guideline_id))

    def _on_stream_mask(self, cmd):
        if cmd.rm == np.RM_MODIFY:
            self._set_mask(cmd.byte(5) | cmd.byte(6) << 8)

    def _on_command_39(self, cmd):
        if cmd.byte(np.HEADER_LEN) == np.CMD_39_LOG_STOP_LAST and self.opts.scores:
            self.send(np.body_reply(np.RPL_CPR_SCORES, CPR_SCORES, CPR_SCORES_LEN))
            self.send(np.body_reply(np.RPL_INDEPENDENT_STATS, INDEPENDENT_STATS,
                                    INDEPENDENT_STATS_LEN))
            self.send(np.body_reply(np.RPL_DEPENDENT_STATS, DEPENDENT_STATS,
                                    DEPENDENT_STATS_LEN))

    HANDLERS = {
        np.CMD_PING: _on_ping,
        np.CMD_VERSION: _on_version,
        np.CMD_DEVICE_NAME: _on_device_name,
        np.CMD_GUIDELINES: _on_guidelines,
        np.CMD_STREAM_MASK: _on_stream_mask,
        np.CMD_39: _on_command_39,
    }

    # value stream
    def streaming(self):
        return bool(self.mask & np.FIELD_FLAGS) and self.link is not None

    def flooding(self):
        silent = (self.opts.silent_after is not None
                  and self.frames_sent >= self.opts.silent_after)
        return self.opts.flood and self.streaming() and not silent

    def _set_mask(self, mask):
        self.mask = mask
        if self.sample_event is not None:
            try:
                self.sched.cancel(self.sample_event)
            except ValueError:
                pass                # it is the one running now
            self.sample_event = None
        self.sample_index = 0
        self.sample_t0 = self.sched.timefunc()
        if self.streaming() and not self.opts.flood:
            self._schedule_sample()

    def _schedule_sample(self):
        when = self.sample_t0 + (self.sample_index + 1) * self.opts.sample_ms / MS
        self.sample_event = self.sched.enterabs(when, 0, self._timed_sample)

    def _timed_sample(self):
        self.sample_event = None
        self.send_sample()
        if self.streaming():
            self._schedule_sample()

    def sample_values(self, index):
        if self.opts.samples:
            depth, vent = self.opts.samples[index % len(self.opts.samples)]
        else:
            depth, vent = waveform(index * self.opts.sample_ms)
        return {"depth": depth, "ventilation": vent, "relative_depth": depth,
                "hand_position": 0}

    def send_sample(self):
        values = self.sample_values(self.sample_index)
        n = None
        if self.numbers is not None:
            n = self.numbers.take()
            values["ventilation"] = n % NUMBER_BASE
        payload = np.value_message(self.mask & np.FIELD_FLAGS, values, counter=self.sample_index)
        self.sample_index += 1
        self.values_sent += 1
        every = self.opts.truncate_every
        truncated = every and self.values_sent % every == 0
        if truncated:
            payload = payload[:max(np.HEADER_LEN, len(payload) - TRUNCATE_BY)]
        how = self.send(payload)
        if n is not None:
            self.numbers.sent(n, numbering.SPOILED if truncated and how == numbering.SENT else how)

    def flood(self):
        """Queues value messages while the link takes them at once."""
        for _ in range(FLOOD_BURST):
            if not self.flooding() or self.link.pending():
                return
            self.send_sample()


# --- the simulator: links, listener, announcements ----------------------------------------------

class Simulator:
    """Runs one manikin on a serial device or behind a TCP listener. step()
    is one turn of the loop; stop() may be called from another thread."""

    def __init__(self, opts, announce_targets=ANNOUNCE_TARGETS, clock=time.monotonic,
                 out=sys.stderr):
        self.opts = opts
        self.out = out
        self.clock = clock
        self.t0 = clock()
        self.sched = sched.scheduler(clock, lambda _s: None)
        self.manikin = Manikin(opts, self.sched, self.trace)
        self.selector = selectors.DefaultSelector()
        self.announce_targets = announce_targets
        self.serial = None
        self.listener = None
        self.conn = None
        self.fillers = []
        self.announcer = None
        self.drop_event = None
        self.stopped = False
        self.wake = simlink.WakePipe()
        self.selector.register(self.wake, selectors.EVENT_READ, "wake")

    def trace(self, text):
        if self.opts.verbose:
            print(simlink.trace_line(PROG, self.clock() - self.t0, text), file=self.out, flush=True)

    def stop(self):
        self.stopped = True
        if self.wake is not None:
            self.wake.wake()

    # start-up
    def open(self):
        """Opens the device or the listener first: the test runner waits for
        that before it starts the PC side. Raises OSError."""
        if self.opts.device:
            self.serial = SerialLink(self.opts.device)
            self._attach(self.serial)
            self.trace("listening on %s, device type %d, firmware %d.%d.%d" % (
                (self.opts.device, self.opts.device_type) + tuple(self.opts.version)))
            return
        self._listen()
        if self.opts.announce:
            self._start_announcing()
        self.trace("listening on %s:%d, device type %d, firmware %d.%d.%d" % (
            (self.opts.tcp[0], self.opts.tcp[1], self.opts.device_type)
            + tuple(self.opts.version)))

    def _attach(self, link):
        self.manikin.attach(link)
        self._watch(link)

    def _watch(self, link):
        events = selectors.EVENT_READ | (selectors.EVENT_WRITE if link.pending() else 0)
        try:
            self.selector.modify(link, events, "link")
        except KeyError:
            self.selector.register(link, events, "link")

    # TCP
    def _listen(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind(self.opts.tcp)
            sock.listen(0 if self.opts.never_accept else LISTEN_BACKLOG)
        except OSError:
            sock.close()
            raise
        self.listener = sock
        if self.opts.never_accept:
            self._fill_accept_queue()
        else:
            sock.setblocking(False)
            self.selector.register(sock, selectors.EVENT_READ, "listener")

    def _fill_accept_queue(self):
        """Connects to our own listener until a connect no longer completes:
        from then on every connect waits for ever."""
        for _ in range(LISTEN_BACKLOG):
            filler = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            filler.settimeout(0.2)
            try:
                filler.connect(self.opts.tcp)
            except OSError:
                filler.close()
                return
            self.fillers.append(filler)

    def _close_listener(self):
        if self.listener is None:
            return
        try:
            self.selector.unregister(self.listener)
        except KeyError:
            pass
        self.listener.close()
        self.listener = None

    def _relisten(self):
        try:
            self._listen()
            self.trace("listening again")
        except OSError as e:
            self.trace("cannot listen again (%s); retrying" % e.strerror)
            self.sched.enter(RELISTEN_RETRY_MS / MS, 0, self._relisten)

    def _accept(self):
        try:
            sock, peer = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        self.conn = TcpLink(sock, peer)
        self.selector.unregister(self.listener)     # one connection at a time
        self._attach(self.conn)
        self.trace("accepted %s" % self.conn.name)
        if self.opts.drop_after_ms is not None:
            self.drop_event = self.sched.enter(self.opts.drop_after_ms / MS, 0, self._drop)

    def _drop(self):
        self.drop_event = None
        if self.opts.relisten_ms is not None:
            # Away before the peer can see the close, so its next connect
            # is refused rather than queued.
            self._close_listener()
            self.sched.enter(self.opts.relisten_ms / MS, 0, self._relisten)
        self._end_connection("dropped after %d ms" % self.opts.drop_after_ms)

    def _end_connection(self, why):
        conn, self.conn = self.conn, None
        if conn is None:
            return
        if self.drop_event is not None:
            self.sched.cancel(self.drop_event)
            self.drop_event = None
        self.manikin.detach()
        self.selector.unregister(conn)
        conn.close()
        self.trace("connection %s closed: %s" % (conn.name, why))
        if self.listener is not None:
            self.selector.register(self.listener, selectors.EVENT_READ, "listener")

    # announcements
    def _start_announcing(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.bind((self.opts.tcp[0], 0))
        sock.setblocking(False)
        self.announcer = sock
        self._announce()

    def announcement(self):
        length = np.ANNOUNCE_LEN
        if self.opts.short_datagram:
            length = SHORT_DATAGRAM_LEN
        elif self.opts.oversize_datagram:
            length = OVERSIZE_DATAGRAM_LEN
        return np.announcement(self.opts.tcp[1], self.opts.id,
                               self.opts.has_connection, length)

    def _announce(self):
        datagram = self.announcement()
        for target in self.announce_targets:
            try:
                self.announcer.sendto(datagram, target)
            except OSError as e:
                self.trace("announcement to %s:%d failed: %s" % (target + (e.strerror,)))
        self.trace("announced %d bytes" % len(datagram))
        self.sched.enter(self.opts.announce / MS, 0, self._announce)

    # the loop
    def step(self, max_wait=None):
        """Waits for the link, the listener or a timer (at most max_wait
        seconds) and handles what is due. Raises LinkGone when the serial
        device goes away; a TCP peer that goes away ends its connection."""
        try:
            self._step(max_wait)
        except LinkGone as e:
            if self.serial is not None:
                raise
            self._end_connection(str(e))

    def _step(self, max_wait):
        self.manikin.flood()
        wait = self.sched.run(blocking=False)
        link = self.manikin.link
        if link is not None:
            self._watch(link)
        if self.manikin.flooding() and link is not None and not link.pending():
            wait = 0
        if max_wait is not None:
            wait = max_wait if wait is None else min(wait, max_wait)
        for key, events in self.selector.select(wait):
            if key.data == "wake":
                self.wake.drain()
            elif key.data == "listener":
                self._accept()
            elif key.data == "link":
                self._service(key.fileobj, events)
        self.sched.run(blocking=False)

    def _service(self, link, events):
        if link is not self.manikin.link:
            return
        if events & selectors.EVENT_READ:
            self.manikin.receive(link.read())
        if events & selectors.EVENT_WRITE and self.manikin.link is link:
            link.flush()

    def close(self):
        if self.wake is None:
            return
        self.manikin.detach()
        for sock in [self.conn, self.serial, self.listener, self.announcer] + self.fillers:
            if sock is not None:
                try:
                    sock.close()
                except OSError:
                    pass
        self.selector.close()
        self.wake.close()
        self.wake = None


# --- command line --------------------------------------------------------------------------------

def _int_in(low, high, what):
    def parse(text):
        try:
            value = int(text, 0)
        except ValueError:
            raise argparse.ArgumentTypeError("not a number: %r" % text) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s must be %d to %d" % (what, low, high))
        return value
    return parse


byte_value = _int_in(0, np.BYTE_MASK, "a byte")
positive_int = _int_in(1, 1 << 31, "the value")
non_negative_int = _int_in(0, 1 << 31, "the value")


def parse_version(text):
    parts = text.split(".")
    if len(parts) != 3:
        raise argparse.ArgumentTypeError("expected MAJOR.MINOR.PATCH, e.g. 2.1.3")
    return tuple(byte_value(part) for part in parts)


def parse_text(limit):
    def parse(text):
        data = text.encode("latin-1", "replace")
        if not data or len(data) > limit or b"\0" in data:
            raise argparse.ArgumentTypeError("must be 1 to %d characters" % limit)
        return data
    return parse


def parse_endpoint(text):
    addr, sep, port = text.rpartition(":")
    if not sep:
        raise argparse.ArgumentTypeError("expected ADDR:PORT, e.g. 127.0.0.10:2001")
    try:
        socket.inet_aton(addr)
    except OSError:
        raise argparse.ArgumentTypeError("not an IPv4 address: %r" % addr) from None
    return addr, _int_in(1, 0xFFFF, "the port")(port)


def parse_endpoint_or_exit(parser, text):
    try:
        return parse_endpoint(text)
    except argparse.ArgumentTypeError as e:
        parser.error(str(e))


def parse_samples(text):
    pairs = []
    for item in text.split(","):
        depth, sep, vent = item.partition(":")
        if not sep:
            raise argparse.ArgumentTypeError("expected DEPTH:VENT pairs, e.g. -3050:0,1000:-5")
        pairs.append(tuple(_int_in(-0x8000, 0x7FFF, "a sample")(v) for v in (depth, vent)))
    return pairs


def parse_limits(text):
    values = text.split(",")
    if len(values) != LIMITS_COUNT:
        raise argparse.ArgumentTypeError("expected six numbers VA,VC,VT,CA,CC,CT")
    vent = tuple(_int_in(0, np.WORD_MASK // np.VENT_LEVEL_SCALE, "a volume")(v)
                 for v in values[:3])
    comp = tuple(byte_value(v) for v in values[3:])
    return vent, comp


DESCRIPTION = """Simulated Nordak manikin speaking the message protocol on a
serial device (DEVICE) or on a TCP port (--tcp). It answers ping (42) with
reply 38, version requests (9) with reply 64 and the name request (63) with
reply 66; malformed commands get error reply 34; a stream mask (24) starts
value messages with the fields it names."""

EPILOG = """Triggers of its own (the PC must not rely on them): --limits answers a
guideline read (22 with RM 1) with reply 75, holding the last guidelines
written (22 with RM 255) or the --limits values; --scores answers command 39
with value 3 (the last command of the log-stop sequence) with replies 108,
109 and 111 (fixed values, see simulators/README.md)."""


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION, epilog=EPILOG)
    p.add_argument("device", nargs="?", help="serial device path, e.g. one end of a socat pty pair")
    p.add_argument("--device-type", type=byte_value, default=np.DEVICE_ADULT, metavar="N",
                   help="device type in the version reply: 16 adult (default), 17 infant")
    p.add_argument("--version", type=parse_version, default=DEFAULT_VERSION,
                   metavar="MAJOR.MINOR.PATCH", help="firmware version (default 2.1.3)")
    p.add_argument("--build", type=_int_in(0, 0xFFFFFFFF, "the build"), default=DEFAULT_BUILD,
                   metavar="N", help="firmware build number (default 258)")
    p.add_argument("--variant", type=byte_value, default=DEFAULT_VARIANT, metavar="CODE",
                   help="variant code in the version reply (default 40)")
    p.add_argument("--battery", type=byte_value, default=DEFAULT_BATTERY, metavar="LEVEL",
                   help="battery byte of the ping reply (default 3)")
    p.add_argument("--name", type=parse_text(np.MAX_NAME_LEN), default=DEFAULT_NAME.encode(),
                   metavar="TEXT", help="device name in reply 66 (default %r)" % DEFAULT_NAME)
    p.add_argument("--sample-ms", type=positive_int, default=DEFAULT_SAMPLE_MS, metavar="MS",
                   help="one value message every MS while a stream mask is set (default 20)")
    p.add_argument("--samples", type=parse_samples, default=None, metavar="D:V,...",
                   help="play these depth:ventilation pairs in turn instead of the CPR waveform "
                   "(write --samples=LIST when the list starts with a minus sign)")
    p.add_argument("--flood", action="store_true",
                   help="while streaming, send value messages as fast as the link takes them")
    p.add_argument("--limits", type=parse_limits, default=None, metavar="VA,VC,VT,CA,CC,CT",
                   help="answer a guideline read with reply 75 holding these limits (ventilation "
                   "attempt, correct, too much; compression attempt, correct, too much), e.g. "
                   "100,400,700,10,50,60")
    p.add_argument("--scores", action="store_true",
                   help="answer the log-stop sequence with replies 108, 109 and 111")
    p.add_argument("--silent-after", type=non_negative_int, default=None, metavar="N",
                   help="send nothing after the first N frames")
    p.add_argument("--bad-crc-every", type=positive_int, default=None, metavar="N",
                   help="give every N-th frame sent a wrong CRC")
    p.add_argument("--truncate-every", type=positive_int, default=None, metavar="N",
                   help="send every N-th value message 2 bytes short (valid CRC)")
    p.add_argument("--oversize", action="store_true",
                   help="send a %d-byte run without 0x00 before every frame" % OVERSIZE_RUN_LEN)
    p.add_argument("--shared-delimiter", action="store_true",
                   help="one 0x00 between frames instead of two")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the value messages (ventilation = n mod %d) and log each one's "
                   "number, time and fate to PATH" % NUMBER_BASE)
    p.add_argument("--verbose", action="store_true",
                   help="one line on stderr for every frame received and sent")
    net = p.add_argument_group("network")
    net.add_argument("--tcp", type=parse_endpoint, default=None, metavar="ADDR:PORT",
                     help="accept one TCP connection at a time on ADDR:PORT instead of a device")
    net.add_argument("--host", default=None, metavar="ADDR",
                     help="with --port: the same as --tcp ADDR:PORT (default 127.0.0.1)")
    net.add_argument("--port", type=_int_in(1, 0xFFFF, "the port"), default=None, metavar="PORT",
                     help="the same as --tcp HOST:PORT (the test runner's form)")
    net.add_argument("--announce", type=positive_int, default=None, metavar="MS",
                     help="every MS, send an announcement from ADDR to 127.0.0.1:%d and %s"
                     % (np.ANNOUNCE_PORT, LO_BROADCAST))
    net.add_argument("--id", type=parse_text(np.ANNOUNCE_ID_LEN), default=DEFAULT_ID.encode(),
                     metavar="TEXT", help="id in the announcement (default %r)" % DEFAULT_ID)
    net.add_argument("--has-connection", action="store_true",
                     help="announce that another client is connected")
    net.add_argument("--drop-after-ms", type=non_negative_int, default=None, metavar="N",
                     help="close every connection N ms after accepting it")
    net.add_argument("--relisten-ms", type=non_negative_int, default=None, metavar="M",
                     help="with --drop-after-ms, stop listening at the drop and listen again M ms later")
    net.add_argument("--never-accept", action="store_true",
                     help="keep the accept queue full: a connect never completes")
    net.add_argument("--short-datagram", action="store_true",
                     help="announcements of %d bytes, too short to be read" % SHORT_DATAGRAM_LEN)
    net.add_argument("--oversize-datagram", action="store_true",
                     help="announcements of %d bytes, more than a receiver takes"
                     % OVERSIZE_DATAGRAM_LEN)
    opts = p.parse_args(argv)
    if opts.port is not None:
        if opts.tcp is not None:
            p.error("give either --tcp or --host/--port")
        opts.tcp = parse_endpoint_or_exit(p, "%s:%d" % (opts.host or DEFAULT_HOST, opts.port))
    elif opts.host is not None:
        p.error("--host needs --port")
    if (opts.device is None) == (opts.tcp is None):
        p.error("give either DEVICE or --tcp ADDR:PORT")
    network_only = ("announce", "drop_after_ms", "relisten_ms")
    if opts.tcp is None and (any(getattr(opts, n) is not None for n in network_only)
                             or opts.never_accept or opts.has_connection
                             or opts.short_datagram or opts.oversize_datagram):
        p.error("the network options need --tcp")
    if opts.relisten_ms is not None and opts.drop_after_ms is None:
        p.error("--relisten-ms needs --drop-after-ms")
    if opts.short_datagram and opts.oversize_datagram:
        p.error("--short-datagram and --oversize-datagram exclude each other")
    return opts


def run(opts):
    sim = Simulator(opts)
    try:
        # Handlers first, so a signal during start-up also ends quietly.
        with simlink.StopSignals(wake=sim.wake, on_signal=lambda _signum: sim.stop()) as stop:
            try:
                sim.open()
            except OSError as e:
                where = opts.device or "%s:%d" % opts.tcp
                print("%s: cannot open %s: %s" % (PROG, where, e.strerror or e), file=sys.stderr)
                return simlink.EXIT_CANNOT_OPEN
            try:
                while not sim.stopped:
                    sim.step()
                sim.trace("stopped by signal %d" % stop.signum)
            except LinkGone as e:
                print("%s: device went away (%s)" % (PROG, e), file=sys.stderr)
    finally:
        sim.close()
    return 0


def main(argv=None):
    return run(parse_args(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
