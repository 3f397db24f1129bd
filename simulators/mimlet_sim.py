#!/usr/bin/env python3
"""Simulated serial infant manikin (--model mimlet) or airway head
(--model garvel) on a serial device (a pty).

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

PROG = "mimlet_sim"
ALONE_S = 0.005            # an 'I' with no byte this long before it is a request
STATUS_EVERY_MS = 1000
AIR_EVERY = 10             # the airway head's third channel, every 10th message
DEFAULT_VERSION = 3        # high nibble of the answer byte
MS = 1000.0


class SerialManikin:
    def __init__(self, opts, line, timers, clock):
        self.opts = opts
        self.line = line
        self.timers = timers
        self.clock = clock
        self.trace = mimletlink.Tracer(PROG, opts.verbose)
        self.garvel = opts.model == "garvel"
        nibble = mp.GARVEL_NIBBLE if self.garvel else mp.MIMLET_NIBBLE
        if opts.wrong_nibble:
            nibble = mp.MIMLET_NIBBLE if self.garvel else mp.GARVEL_NIBBLE
        self.answer = mp.answer(nibble, opts.version)
        self.last_rx = None
        self.recent = bytearray()
        self.streaming = False
        self.t0 = 0.0
        self.timer_value = self.timer_tick = self.timer_status = None
        self.messages = 0
        self.stream_bytes = 0
        self.value_index = 0
        self.status = None
        self.lung_turn = 0
        self.numbers = numbering.open_log(opts.number_log)

    # --- input ---------------------------------------------------------------
    def receive(self, data, now):
        for i, b in enumerate(data):
            alone = i == 0 and (self.last_rx is None or now - self.last_rx >= ALONE_S)
            if b == mp.IDENTIFY and alone:
                self._identify()
            self.recent.append(b)
            del self.recent[:-len(mp.STARTUP_BURST)]
            if bytes(self.recent) == mp.STARTUP_BURST:
                self._start_stream()
        self.last_rx = now

    def _identify(self):
        if self.opts.silent or self._quiet():
            self.trace("rx I (silent)")
            return
        self.trace("rx I, tx %s" % self.answer.hex(" "))
        self.line.send(self.answer)

    def _start_stream(self):
        if self.opts.silent:
            return
        self.trace("rx start-up burst: streaming")
        self._stop_stream()
        self.streaming = True
        self.t0 = self.clock()
        self.value_index = 0
        self.status = None
        if self.opts.flood:
            return
        self._schedule_value()
        self.timer_tick = self.timers.at(self.t0 + self.opts.tick_ms / MS, self._tick)
        self.timer_status = self.timers.at(self.t0, self._status)

    def _stop_stream(self):
        for t in (self.timer_value, self.timer_tick, self.timer_status):
            Timers.cancel(t)
        self.timer_value = self.timer_tick = self.timer_status = None
        self.streaming = False

    # --- output --------------------------------------------------------------
    def _quiet(self):
        return self.opts.quiet_after is not None and self.messages >= self.opts.quiet_after

    def _emit(self, data):
        """Returns how the message went out (one of numbering's words)."""
        if self._quiet():
            return numbering.HELD
        self.messages += 1
        every = self.opts.drop_byte_every
        out = bytearray()
        spoiled = False
        for b in data:
            self.stream_bytes += 1
            if every and self.stream_bytes % every == 0:
                spoiled = True
                continue
            out.append(b)
        if self.opts.zero_gaps:
            out.append(0)
            spoiled = True
        self.line.send(bytes(out))
        return numbering.SPOILED if spoiled else numbering.SENT

    def _schedule_value(self):
        when = self.t0 + (self.value_index + 1) * self.opts.frame_ms / MS
        self.timer_value = self.timers.at(when, self._value)

    def _value(self):
        self._emit_value(self.value_index * self.opts.frame_ms)
        self.value_index += 1
        if self.opts.unknown_ids and self.value_index % AIR_EVERY == 0:
            self._emit(mp.message(mp.UNKNOWN_IDS[self.value_index // AIR_EVERY % len(mp.UNKNOWN_IDS)], 0x12))
        self._schedule_value()

    def _emit_value(self, t_ms):
        if self.numbers is not None:
            self._emit_numbered()
            return
        breaths = mp.ADULT_BREATHS_ML if self.garvel else mp.INFANT_BREATHS_ML
        depth, volume, _ = mp.session_point(t_ms, breaths)
        if self.garvel:
            if self.value_index % AIR_EVERY == AIR_EVERY - 1:
                self._emit(mp.message(mp.MSG_AIR, int(volume) // 8))
                return
            self.lung_turn ^= 1
            lung = mp.MSG_LUNG1 if self.lung_turn else mp.MSG_LUNG2
            self._emit(mp.message(lung, mp.garvel_lung_raw(volume)))
        elif volume > 0:
            raw = mp.mimlet_volume_raw(volume)
            self._emit(mp.message(mp.MSG_VOLUME, raw | 1 if self.opts.odd_volumes else raw))
        else:
            self._emit(mp.message(mp.MSG_DEPTH, mp.mimlet_depth_raw(depth)))

    def _emit_numbered(self):
        """A numbered sample: the infant manikin's depth and volume messages
        back to back, the airway head's two lungs (its third channel keeps
        its turn), each value one the PC's law shows as a distinct number."""
        if self.garvel and self.value_index % AIR_EVERY == AIR_EVERY - 1:
            self._emit(mp.message(mp.MSG_AIR, 0))
            return
        n = self.numbers.take()
        low, high = mp.numbered_raws(n, self.garvel)
        first, second = (mp.MSG_LUNG1, mp.MSG_LUNG2) if self.garvel else (mp.MSG_DEPTH, mp.MSG_VOLUME)
        how = self._emit(mp.message(first, low) + mp.message(second, high))
        self.numbers.sent(n, how)

    def _tick(self):
        self._emit(mp.TICK)
        self.timer_tick = self.timers.at(self.timer_tick[0] + self.opts.tick_ms / MS, self._tick)

    def _status_byte(self, t_ms):
        _, _, hands_right = mp.session_point(t_ms)
        if self.garvel:
            return mp.GARVEL_ST_1026   # airway open, no flags
        st = mp.MIMLET_ST_PULSE | mp.MIMLET_ST_SHAKE | 0x03
        return st | (0 if hands_right else mp.MIMLET_ST_HAND_OK) | (mp.MIMLET_ST_AIRWAY if t_ms % 7000 < 3500 else 0)

    def _status(self):
        st = self._status_byte(int((self.clock() - self.t0) * MS))
        self._emit(mp.message(mp.MSG_STATUS, st))
        self.timer_status = self.timers.at(self.timer_status[0] + STATUS_EVERY_MS / MS, self._status)

    def top_up(self):
        """Flooding: messages back to back, with a tick every tenth."""
        if not self.streaming:
            return
        for _ in range(64):
            self._emit_value(self.value_index * self.opts.frame_ms)
            self.value_index += 1
            if self.value_index % 10 == 0:
                self._emit(mp.TICK)


def nibble(text):
    value = int(text, 0)
    if not 0 <= value <= 15:
        raise argparse.ArgumentTypeError("must be 0 to 15")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Simulated serial infant manikin or airway head.")
    p.add_argument("device", help="serial device path, e.g. one end of a socat pty pair")
    p.add_argument("--model", choices=("mimlet", "garvel"), default="mimlet")
    p.add_argument("--version", type=nibble, default=DEFAULT_VERSION, metavar="N",
                   help="high nibble of the answer byte, the version (default 3)")
    p.add_argument("--frame-ms", type=positive_int, default=20, metavar="MS",
                   help="one depth, volume or lung message every MS (default 20)")
    p.add_argument("--tick-ms", type=positive_int, default=100, metavar="MS",
                   help="one clock tick every MS (default 100)")
    p.add_argument("--silent", action="store_true", help="answer nothing, stream nothing")
    p.add_argument("--wrong-nibble", action="store_true", help="answer with the other model's nibble")
    p.add_argument("--drop-byte-every", type=positive_int, metavar="N", help="lose every N-th stream byte")
    p.add_argument("--odd-volumes", action="store_true", help="volume values that are not multiples of 4")
    p.add_argument("--zero-gaps", action="store_true", help="a 0 byte after every message")
    p.add_argument("--unknown-ids", action="store_true", help="messages with ids the PC does not use")
    p.add_argument("--quiet-after", type=non_negative_int, metavar="N", help="send nothing after N messages")
    p.add_argument("--flood", action="store_true", help="stream unpaced, messages back to back")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the samples (each a pair of messages whose values the PC shows as "
                   "n mod B and n div B mod B) and log each one's number, time and fate to PATH")
    p.add_argument("--verbose", action="store_true", help="one line on stderr per request")
    return p.parse_args(argv)


def main(argv=None):
    return mimletlink.main(PROG, parse_args, SerialManikin, argv)


if __name__ == "__main__":
    sys.exit(main())
