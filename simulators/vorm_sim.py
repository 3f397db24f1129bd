#!/usr/bin/env python3
"""Simulated Vorm CPR manikin with AED trainer, on a serial device (a pty).

Run it on one end of a null-modem pty pair; the driver opens the other end.
See simulators/README.md for the options and the frames it speaks.
"""

import argparse
import math
import os
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numbering  # noqa: E402
import simlink  # noqa: E402
import vormproto as vp  # noqa: E402
from simlink import Timers, hexbytes, non_negative_int, positive_int  # noqa: E402

PROG = "vorm_sim"

DEFAULT_VERSION = (1, 4)
SLOW_FIRMWARE = (1, 3)      # the PC paces its sends for this one

# The PC's wake-up burst is 576 zero bytes; a run this long counts as one.
POWER_ON_MIN_ZEROS = 64
# After waking the manikin sends a few bytes outside any frame; the PC waits
# for six of them on low-numbered ports. Their value means nothing to it, so
# use one that no frame decoder treats specially.
WAKE_BYTE_COUNT = 6
WAKE_BYTE = 0xFF

# Version reply bytes 3 and 4 (hardware revision, unused by the PC).
VERSION_HW = (0x20, 0x20)
ON_TIME_FILL = vp.VALUE_OFFSET  # byte 3 of the ON-time report
ON_TIME_UNIT_S = 2              # the ON-time byte counts 2-second steps

MS = simlink.MS

# --- CPR waveform ----------------------------------------------------------------

# One cycle: 30 compressions, then 2 ventilations, all durations in ms so the
# live stream and the (slower) logged samples show the same shape.
COMPRESSIONS_PER_CYCLE = 30
BREATHS_PER_CYCLE = 2
COMPRESSION_PERIOD_MS = 540     # about 110 per minute
COMPRESSION_STROKE_MS = 300     # push and recoil; the rest is rest at 0
BREATH_MS = 2000                # inflation and exhalation
COMPRESSION_PEAKS_MM = (52, 55, 48, 57, 50, 62, 53, 36, 54, 51, 56, 49)
BREATH_PEAKS_ML = (480, 560, 350, 720, 520)
HAND_POSITIONS = (0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2)

COMPRESSION_PHASE_MS = COMPRESSIONS_PER_CYCLE * COMPRESSION_PERIOD_MS
CYCLE_MS = COMPRESSION_PHASE_MS + BREATHS_PER_CYCLE * BREATH_MS


def _half_sine(peak, elapsed, length):
    if elapsed >= length:
        return 0
    return int(round(peak * math.sin(math.pi * elapsed / length)))


def cpr_point(t_ms):
    """(depth mm, volume ml) at time t_ms of a deterministic 30:2 session."""
    cycle, t = divmod(t_ms, CYCLE_MS)
    if t < COMPRESSION_PHASE_MS:
        k, into = divmod(t, COMPRESSION_PERIOD_MS)
        n = cycle * COMPRESSIONS_PER_CYCLE + k
        peak = COMPRESSION_PEAKS_MM[n % len(COMPRESSION_PEAKS_MM)]
        return _half_sine(peak, into, COMPRESSION_STROKE_MS), 0
    k, into = divmod(t - COMPRESSION_PHASE_MS, BREATH_MS)
    n = cycle * BREATHS_PER_CYCLE + k
    peak = BREATH_PEAKS_ML[n % len(BREATH_PEAKS_ML)]
    return 0, _half_sine(peak, into, BREATH_MS)


def compression_number(t_ms):
    """Which compression t_ms falls in, counted over the session; None while
    ventilating."""
    cycle, t = divmod(t_ms, CYCLE_MS)
    if t >= COMPRESSION_PHASE_MS:
        return None
    return cycle * COMPRESSIONS_PER_CYCLE + t // COMPRESSION_PERIOD_MS


def sample_pair(t_ms):
    depth, volume = cpr_point(t_ms)
    return (depth + vp.VALUE_OFFSET, volume // vp.VENT_STEP_ML + vp.VALUE_OFFSET)


# A numbered sample carries its number n as depth n mod 200 and volume units
# n div 200 mod 200: both stay within the byte a sample value takes.
NUMBER_BASE = 200


def numbered_pair(n):
    return (n % NUMBER_BASE + vp.VALUE_OFFSET, n // NUMBER_BASE % NUMBER_BASE + vp.VALUE_OFFSET)


def hand_position(compression):
    return HAND_POSITIONS[compression % len(HAND_POSITIONS)]


# --- AED trainer -------------------------------------------------------------------

AED_CYCLE = (
    (vp.AED_STATE_REPORT, vp.AED_ON),
    (vp.AED_STATE_REPORT, vp.AED_STARTED),
    (vp.AED_STATE_REPORT, vp.AED_ANALYZING),
    (vp.AED_STATE_REPORT, vp.AED_SHOCK_ADVISED),
    (vp.AED_STATE_REPORT, vp.AED_START_CHARGING),
    (vp.AED_STATE_REPORT, vp.AED_READY_TO_SHOCK),
    (vp.AED_STATE_REPORT, vp.AED_SHOCK_DELIVERED),
    (vp.AED_STATE_REPORT, vp.AED_ANALYZING),
    (vp.AED_STATE_REPORT, vp.AED_DEFIB_NO_SHOCK),
    (vp.AED_STATE_REPORT, vp.AED_PAUSED),
    (vp.AED_STATE_REPORT, vp.AED_OFF),
)

# How remote-control codes change the trainer: (attribute, value).
REMOTE_EFFECTS = {
    vp.REMOTE_PLAY: ("state", vp.AED_STARTED),
    vp.REMOTE_PAUSE: ("state", vp.AED_PAUSED),
    vp.REMOTE_PADS_LOOSE: ("electrodes", 0),
    vp.REMOTE_PADS_OK: ("electrodes", 1),
    vp.REMOTE_BATTERY_LOW: ("battery", vp.BATT_LOW),
}


class AedTrainer:
    def __init__(self, now):
        self.state = vp.AED_OFF
        self.scenario = vp.AED_SCENARIO_FIRST
        self.electrodes = 1
        self.battery = vp.BATT_OK
        self.on_since = now

    def set_state(self, code, now):
        self.state = code
        if code == vp.AED_ON:
            self.on_since = now

    def on_time_steps(self, now):
        return min(vp.BYTE_MASK, int(now - self.on_since) // ON_TIME_UNIT_S)

    def apply_remote(self, code, now):
        """Returns False for a code the trainer does not know."""
        if vp.AED_SCENARIO_FIRST <= code <= vp.AED_SCENARIO_LAST:
            self.scenario = code
            return True
        if code not in vp.REMOTE_NAMES:
            return False
        effect = REMOTE_EFFECTS.get(code)
        if effect is not None:
            attr, value = effect
            if attr == "state":
                self.set_state(value, now)
            else:
                setattr(self, attr, value)
        return True

    def pstatus_items(self):
        return (
            (vp.PSTATUS_SCENARIO, self.scenario),
            (vp.PSTATUS_FRAME, 0),
            (vp.PSTATUS_MOTION, 0),
            (vp.PSTATUS_ECGSTAT, 0),
            (vp.PSTATUS_BATT, self.battery),
            (vp.PSTATUS_FAIL, 0),
            (vp.PSTATUS_ELECTRODES, self.electrodes),
        )


# --- stored log --------------------------------------------------------------------

LOG_PAIRS_PER_BLOCK = 32
LOG_FIRST_RUN_MS = CYCLE_MS                 # one full 30:2 cycle
LOG_SECOND_RUN_MS = COMPRESSION_PHASE_MS // 2
LOG_PAUSE_S = 5
LOG_SHOCK_J = 150
LOG_AED_ON_TIME = 12
LOG_QRS = 0x21
LOG_HAND_POSITION = 1
LOG_AED_ON_TIME_FILL = vp.VALUE_OFFSET


def _u16_le(value):
    return bytes([value & vp.BYTE_MASK, (value >> 8) & vp.BYTE_MASK])


def _log_samples(duration_ms):
    out = bytearray()
    for t in range(0, duration_ms, vp.LOG_MS_PER_DEPTH):
        out.extend(sample_pair(t))
    return bytes(out)


def log_items():
    """A recorded session as (item type, data bytes)."""
    marker = vp.LOG_ITEM_MARKER
    return [
        (marker, bytes([vp.MARKER_CALLED_HELP])),
        (marker, bytes([vp.MARKER_BREATH_CHECKED])),
        (vp.LOG_ITEM_RHYTHM, bytes([vp.RHYTHM_VF, LOG_QRS])),
        (vp.LOG_ITEM_ECG_MODE, bytes([vp.ECG_MODE_2])),
        (vp.LOG_ITEM_CPR, _log_samples(LOG_FIRST_RUN_MS)),
        (vp.LOG_ITEM_HAND_POSITION, bytes([vp.VALUE_OFFSET | LOG_HAND_POSITION])),
        (vp.LOG_ITEM_EVENT, bytes([vp.LOG_EVENT_PULSE_CHECK])),
        (vp.LOG_ITEM_PAUSE, _u16_le(LOG_PAUSE_S | vp.LOG_PAUSE_FLAG)),
        (marker, bytes([vp.MARKER_DEFIB_ARRIVAL])),
        (marker, bytes([vp.MARKER_AED_ON])),
        (vp.LOG_ITEM_AED_ON_TIME, bytes([LOG_AED_ON_TIME_FILL, LOG_AED_ON_TIME])),
        (marker, bytes([vp.MARKER_ELECTRODES_ON])),
        (marker, bytes([vp.MARKER_ANALYZING])),
        (vp.LOG_ITEM_SHOCK, _u16_le(LOG_SHOCK_J)),
        (vp.LOG_ITEM_CPR, _log_samples(LOG_SECOND_RUN_MS)),
        (marker, bytes([vp.MARKER_DEFIB_NO_SHOCK])),
        (vp.LOG_ITEM_END, bytes([vp.LOG_END_DATA])),
    ]


def log_blocks(items=None):
    """Payloads of the log download, block 1 first. A sample run longer than
    a block continues in the next blocks, split on depth/volume pairs so each
    block starts with a depth."""
    if items is None:
        items = log_items()
    bodies = []
    for item_type, data in items:
        if item_type != vp.LOG_ITEM_CPR:
            bodies.append(bytes([vp.LOG_NEW_ITEM, item_type]) + data)
            continue
        step = 2 * LOG_PAIRS_PER_BLOCK
        chunks = [data[i:i + step] for i in range(0, len(data), step)]
        bodies.append(bytes([vp.LOG_NEW_ITEM, item_type]) + chunks[0])
        bodies.extend(chunks[1:])
    blocks = []
    for number, body in enumerate(bodies, start=1):
        header = bytes([vp.RPL_LOG_BLOCK, (number >> 8) & vp.BYTE_MASK,
                        number & vp.BYTE_MASK])
        blocks.append(header + body)
    return blocks


# --- names for the trace ---------------------------------------------------------

COMMAND_NAMES = {
    (vp.CMD_PING, None): "Ping",
    (vp.CMD_POLL, None): "PollRequest",
    (vp.CMD_VERSION, None): "RequestVersion",
    (vp.CMD_POWER_OFF, None): "PowerOff",
    (vp.CMD_AED_STATUS, None): "AEDStatus",
    (vp.CMD_AED_POWER_ON_TIME, None): "AEDStatusOnTime",
    (vp.CMD_AED_REMOTE, None): "AEDRemote",
    (vp.CMD_SAMPLING, vp.SAMPLING_ON): "SamplingOn",
    (vp.CMD_SAMPLING, vp.SAMPLING_OFF): "SamplingOff",
    (vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_START): "LogDownloadStart",
    (vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_NEXT): "LogDownloadNext",
    (vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_CPR_RESULTS): "LogDownloadCPRResults",
    (vp.CMD_LOG, vp.LOG_START): "LogStart",
    (vp.CMD_LOG, vp.LOG_STOP): "LogStop",
    (vp.CMD_LOG, vp.LOG_PAUSE): "LogPause",
    (vp.CMD_METRONOME, vp.METRONOME_STOP): "StopMetronom",
    (vp.CMD_METRONOME, vp.METRONOME_80): "StartMetronom80",
    (vp.CMD_METRONOME, vp.METRONOME_100): "StartMetronom100",
    (vp.CMD_ECG, vp.ECG_RUNNING): "ECGRunning",
    (vp.CMD_ECG, vp.ECG_WAITING): "ECGWaiting",
    (vp.CMD_ECG, vp.ECG_MODE): "ECGModeChange",
    (vp.CMD_LIMITS, vp.LIMITS_DEFAULT): "DefaultLimits",
    (vp.CMD_LIMITS, vp.LIMITS_SET): "SetLimits",
    (vp.CMD_EVENT, vp.EVENT_CALLED_HELP): "CalledHelp",
    (vp.CMD_EVENT, vp.EVENT_BREATH_CHECKED): "BreathChecked",
    (vp.CMD_EVENT, vp.EVENT_DEFIB_ARRIVAL): "DefibArrival",
    (vp.CMD_EVENT, vp.EVENT_ABDOMINAL_THRUST): "PerformedAbdominalThrust",
}

REPLY_NAMES = {
    vp.RPL_PING: "PingEcho",
    vp.RPL_AED_STATE: "AedState",
    vp.RPL_AED_REMOTE: "AedRemoteReport",
    vp.RPL_AED_PSTATUS: "AedPStatus",
    vp.RPL_HAND_POSITION: "HandPosition",
    vp.RPL_LIMITS: "LimitsReport",
    vp.RPL_LOG_BLOCK: "LogBlock",
    vp.RPL_CPR_SAMPLES: "CprSamples",
    vp.S_R_VERSION_SR: "VersionReply",
}


def command_name(payload):
    b1 = payload[1] if len(payload) > 1 else None
    name = COMMAND_NAMES.get((payload[0], b1)) or COMMAND_NAMES.get((payload[0], None))
    if name is None:
        return "Unknown(0x%02X)" % payload[0]
    if payload[0] == vp.CMD_AED_REMOTE and b1 is not None:
        name += "(%s)" % vp.REMOTE_NAMES.get(b1, "scenario %d" % b1)
    return name


# --- plumbing -----------------------------------------------------------------------

class Port(simlink.SerialPort):
    """The serial device, raw at 19200 baud, with a bounded output queue."""

    def __init__(self, path):
        super().__init__(path, termios.B19200)


# --- the manikin ---------------------------------------------------------------------

class VormManikin:
    def __init__(self, opts, port, timers, clock=time.monotonic, out=sys.stderr):
        self.opts = opts
        self.port = port
        self.timers = timers
        self.clock = clock
        self.out = out
        self.t0 = clock()
        self.frames_sent = 0
        self.quiet_since = None
        self.awake = True
        self.zero_run = 0
        self.decoder = vp.FrameDecoder()
        self.numbers = numbering.open_log(getattr(opts, "number_log", None))
        self._reset_session()

    # session state that a power-on starts afresh
    def _reset_session(self):
        self.sampling = False
        self.sample_index = 0
        self.sample_t0 = 0.0
        self.sample_timer = None
        self.last_compression = None
        self.aed = AedTrainer(self.clock())
        self.aed_step = 0
        self.aed_timer = None
        self.log_blocks = []
        self.log_next = 0
        self.limits = None

    def _stop_timers(self):
        Timers.cancel(self.sample_timer)
        Timers.cancel(self.aed_timer)
        self.sample_timer = self.aed_timer = None

    def trace(self, text):
        if self.opts.verbose:
            print(simlink.trace_line(PROG, self.clock() - self.t0, text), file=self.out, flush=True)

    def quiet(self):
        """Silent after --quiet-after frames; with --quiet-for, only that long."""
        if self.opts.quiet_after is None or self.frames_sent < self.opts.quiet_after:
            return False
        quiet_for = getattr(self.opts, "quiet_for", None)
        if quiet_for is None:
            return True
        if self.quiet_since is None:
            self.quiet_since = self.clock()
        return self.clock() - self.quiet_since < quiet_for / MS

    # output
    def send(self, payload):
        """Returns how the frame went out (one of numbering's words)."""
        name = REPLY_NAMES.get(payload[0], "0x%02X" % payload[0])
        if self.quiet():
            self.trace("tx %s suppressed (quiet)" % name)
            return numbering.HELD
        self.frames_sent += 1
        every = self.opts.bad_checksum_every
        corrupt = bool(every) and self.frames_sent % every == 0
        if not self.port.write(vp.encode_frame(payload, corrupt_check=corrupt)):
            self.trace("tx %s dropped (PC not reading)" % name)
            return numbering.DROPPED
        self.trace("tx %s %s%s" % (name, hexbytes(payload), " (bad check)" if corrupt else ""))
        return numbering.SPOILED if corrupt else numbering.SENT

    # input
    def receive(self, data):
        for kind, value in self.decoder.feed(data):
            if kind == vp.FrameDecoder.STRAY:
                self._stray(value)
            elif kind == vp.FrameDecoder.BAD:
                self.zero_run = 0
                self.trace("rx dropped frame: %s" % value)
            else:
                self.zero_run = 0
                self._frame(value)

    def _stray(self, b):
        if b != vp.POWER_ON_FILL:
            self.zero_run = 0
            return
        self.zero_run += 1
        if self.zero_run == POWER_ON_MIN_ZEROS:
            self._power_on()

    def _power_on(self):
        self.trace("rx PowerOn (wake-up burst)")
        self._stop_timers()
        self._reset_session()
        self.awake = True
        if self.opts.wake_bytes:
            self.port.write(bytes([WAKE_BYTE]) * self.opts.wake_bytes)
            self.trace("tx %d wake-up bytes" % self.opts.wake_bytes)

    def _frame(self, payload):
        if not payload:
            self.trace("rx empty frame ignored")
            return
        name = command_name(payload)
        if not self.awake:
            self.trace("rx %s %s ignored (powered off)" % (name, hexbytes(payload)))
            return
        self.trace("rx %s %s" % (name, hexbytes(payload)))
        handler = self.HANDLERS.get(payload[0])
        if handler is not None:
            handler(self, payload)

    # command handlers
    def _on_ping(self, payload):
        if self.opts.ping_delay_ms:
            self.timers.at(self.clock() + self.opts.ping_delay_ms / MS,
                           lambda: self._echo_ping(payload))
        else:
            self._echo_ping(payload)

    def _echo_ping(self, payload):
        if self.awake:
            self.send(payload)

    def _on_version(self, _payload):
        major, minor = self.opts.version
        reply = bytearray(vp.VERSION_REPLY_LEN)
        reply[0:3] = (vp.S_R_VERSION_SR, major, minor)
        reply[3:vp.VERSION_OK_INDEX] = VERSION_HW
        reply[vp.VERSION_OK_INDEX] = vp.VERSION_OK_MARK
        self.send(bytes(reply))

    def _on_power_off(self, _payload):
        self._stop_timers()
        self.sampling = False
        self.awake = False

    def _on_sampling(self, payload):
        if len(payload) < 2:
            return
        if payload[1] == vp.SAMPLING_ON and not self.sampling:
            self.sampling = True
            self.sample_index = 0
            self.last_compression = None
            self.sample_t0 = self.clock()
            self._schedule_sample()
            if self.opts.aed_cycle:
                self.aed_step = 0
                self._aed_cycle_step()
        elif payload[1] == vp.SAMPLING_OFF and self.sampling:
            self.sampling = False
            self._stop_timers()

    def _schedule_sample(self):
        period = self.opts.sample_ms / MS
        when = self.sample_t0 + (self.sample_index + 1) * period
        self.sample_timer = self.timers.at(when, self._emit_sample)

    def _emit_sample(self):
        t_ms = self.sample_index * self.opts.sample_ms
        self.sample_index += 1
        compression = compression_number(t_ms)
        if compression is not None and compression != self.last_compression:
            position = hand_position(compression)
            self.send(bytes([vp.RPL_HAND_POSITION, position ^ vp.HAND_POSITION_XOR]))
        self.last_compression = compression
        if self.numbers is None:
            self.send(bytes([vp.RPL_CPR_SAMPLES]) + bytes(sample_pair(t_ms)))
        else:
            n = self.numbers.take()
            self.numbers.sent(n, self.send(bytes([vp.RPL_CPR_SAMPLES]) + bytes(numbered_pair(n))))
        self._schedule_sample()

    def _aed_cycle_step(self):
        kind, code = AED_CYCLE[self.aed_step % len(AED_CYCLE)]
        self.aed_step += 1
        self.aed.set_state(code, self.clock())
        self.send(bytes([vp.RPL_AED_STATE, kind, code]))
        if code == vp.AED_ON:
            self._send_on_time()
        self.aed_timer = self.timers.at(self.clock() + self.opts.aed_step_ms / MS,
                                        self._aed_cycle_step)

    def _send_on_time(self):
        steps = self.aed.on_time_steps(self.clock())
        self.send(bytes([vp.RPL_AED_STATE, vp.AED_ON_TIME_REPORT, steps, ON_TIME_FILL]))

    def _on_aed_status(self, _payload):
        self.send(bytes([vp.RPL_AED_STATE, vp.AED_STATE_REPORT, self.aed.state]))
        for index, value in self.aed.pstatus_items():
            self.send(bytes([vp.RPL_AED_PSTATUS, index, value]))

    def _on_aed_on_time(self, _payload):
        self._send_on_time()

    def _on_aed_remote(self, payload):
        if len(payload) < 2:
            return
        code = payload[1]
        if self.aed.apply_remote(code, self.clock()):
            self.send(bytes([vp.RPL_AED_REMOTE, vp.REMOTE_REPORT_ONE, code]))

    def _on_log_download(self, payload):
        if len(payload) < 2:
            return
        if payload[1] == vp.LOG_DOWNLOAD_START:
            self.log_blocks = log_blocks()
            self.log_next = 0
            self._send_log_block()
        elif payload[1] == vp.LOG_DOWNLOAD_NEXT:
            self._send_log_block()

    def _send_log_block(self):
        if self.log_next >= len(self.log_blocks):
            self.trace("no log download running")
            return
        self.send(self.log_blocks[self.log_next])
        self.log_next += 1

    def _on_limits(self, payload):
        if len(payload) < vp.LIMITS_PAYLOAD_LEN:
            return
        self.limits = bytes(payload[:vp.LIMITS_PAYLOAD_LEN])
        self.send(bytes([vp.RPL_LIMITS]) + self.limits[1:])

    HANDLERS = {
        vp.CMD_PING: _on_ping,
        vp.CMD_VERSION: _on_version,
        vp.CMD_POWER_OFF: _on_power_off,
        vp.CMD_SAMPLING: _on_sampling,
        vp.CMD_AED_STATUS: _on_aed_status,
        vp.CMD_AED_POWER_ON_TIME: _on_aed_on_time,
        vp.CMD_AED_REMOTE: _on_aed_remote,
        vp.CMD_LOG_DOWNLOAD: _on_log_download,
        vp.CMD_LIMITS: _on_limits,
    }


# --- command line ------------------------------------------------------------------

def parse_version(text):
    try:
        major, minor = (int(part) for part in text.split("."))
    except ValueError:
        raise argparse.ArgumentTypeError("expected MAJOR.MINOR, e.g. 1.4") from None
    if not (0 <= major <= vp.BYTE_MASK and 0 <= minor <= vp.BYTE_MASK):
        raise argparse.ArgumentTypeError("version parts must be 0 to 255")
    return major, minor


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Simulated Vorm manikin on a serial device.")
    p.add_argument("device", help="serial device path, e.g. one end of a socat pty pair")
    p.add_argument("--version", type=parse_version, default=DEFAULT_VERSION, metavar="MAJOR.MINOR",
                   help="firmware version in the version reply (default 1.4; 1.3 makes the PC pace its sends)")
    p.add_argument("--sample-ms", type=positive_int, default=20, metavar="MS",
                   help="one depth/volume pair every MS while sampling (default 20)")
    p.add_argument("--aed-cycle", action="store_true",
                   help="while sampling, step the AED trainer through a scripted cycle of states")
    p.add_argument("--aed-step-ms", type=positive_int, default=1500, metavar="MS",
                   help="time between AED cycle steps (default 1500)")
    p.add_argument("--ping-delay-ms", type=non_negative_int, default=0, metavar="MS",
                   help="answer each ping after MS (default 0: at once)")
    p.add_argument("--wake-bytes", type=non_negative_int, default=WAKE_BYTE_COUNT, metavar="N",
                   help="bytes sent after a power-on burst (default 6; 0 sends none)")
    p.add_argument("--quiet-after", type=non_negative_int, default=None, metavar="N",
                   help="send nothing after the first N frames")
    p.add_argument("--quiet-for", type=positive_int, default=None, metavar="MS",
                   help="with --quiet-after: stay silent only MS, then send again")
    p.add_argument("--bad-checksum-every", type=positive_int, default=None, metavar="N",
                   help="give every N-th frame sent a wrong check byte")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the samples (depth = n mod %d, volume units = n div %d mod %d) "
                   "and log each one's number, time and fate to PATH" % ((NUMBER_BASE,) * 3))
    p.add_argument("--verbose", action="store_true",
                   help="one line on stderr per frame received and sent")
    return p.parse_args(argv)


def run(opts):
    def start(port, timers):
        manikin = VormManikin(opts, port, timers)
        manikin.trace("listening on %s, firmware %d.%d" % ((opts.device,) + tuple(opts.version)))
        return manikin.receive, manikin.trace

    return simlink.run_serial(PROG, opts.device, Port, start)


def main(argv=None):
    return run(parse_args(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
