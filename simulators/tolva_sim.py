#!/usr/bin/env python3
"""Simulated Tolva CPR and AED-trainer manikin, a USB device on the loopback
link of our USB access library.

It listens on a free port of 127.0.0.1 and writes the port to --port-file;
the library finds it through KRIUSB_SIM. See simulators/README.md for the
options, the file store and the text channel.
"""

import argparse
import collections
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import numbering  # noqa: E402
import tolvaproto as tp  # noqa: E402
import usblink as ul  # noqa: E402
import vormproto as vp  # noqa: E402
# The CPR waveform and the AED trainer are the framed manikin's: the same
# 30:2 session and the AED-trainer vocabulary both models share.
from vorm_sim import (AED_CYCLE, AedTrainer, COMPRESSION_PHASE_MS, CYCLE_MS,  # noqa: E402
                      compression_number, cpr_point, hand_position)

PROG = "tolva_sim"
MS = 1000.0

# --- file store -------------------------------------------------------------------

MAX_FILES = 64
MAX_STORE_BYTES = 64 * 1024 * 1024
MAX_DEVICE_BLOCK = 16 * 1024 * 1024
DEFAULT_DEVICE_BLOCK = 0x20000


class FileStore:
    """The manikin's files, in the order they were made. Names compare
    without case, as on its FAT volume, and keep the case they were given."""

    def __init__(self):
        self._files = collections.OrderedDict()   # folded name -> (name, bytes)

    @staticmethod
    def _key(name):
        return name.casefold()

    def names(self):
        return [name for name, _ in self._files.values()]

    def get(self, name):
        entry = self._files.get(self._key(name))
        return None if entry is None else entry[1]

    def __contains__(self, name):
        return self._key(name) in self._files

    def total(self):
        return sum(len(data) for _, data in self._files.values())

    def room_for(self, name, size):
        """STATUS_OK, or the status that refuses a file of size under name."""
        replaced = self.get(name)
        if replaced is None and len(self._files) >= MAX_FILES:
            return tp.STATUS_FILE_COUNT
        if self.total() - len(replaced or b"") + size > MAX_STORE_BYTES:
            return tp.STATUS_NO_SPACE
        return tp.STATUS_OK

    def put(self, name, data):
        key = self._key(name)
        self._files.pop(key, None)
        self._files[key] = (name, bytes(data))

    def delete(self, name):
        return self._files.pop(self._key(name), None) is not None

    def clear(self):
        self._files.clear()


# --- the device ---------------------------------------------------------------------

TRACE_TEXT_MAX = 80      # a host may write anything; the trace shows its start


def _shown(packet):
    text = tp.parse_command(packet)
    return repr(text if len(text) <= TRACE_TEXT_MAX else text[:TRACE_TEXT_MAX] + "...")


class PendingPut:
    def __init__(self, name, size):
        self.name = name
        self.size = size
        self.data = bytearray()


class TolvaDevice(ul.Device):
    def __init__(self, opts, store, clock=time.monotonic, out=sys.stderr):
        self.opts = opts
        self.store = store
        self.clock = clock
        self.out = out
        self.t0 = clock()
        self.configuration = tp.UNCONFIGURED
        self.queues = {tp.EP_BULK_IN: ul.TransferQueue(), tp.EP_INTERRUPT: ul.TransferQueue()}
        self.block_size = DEFAULT_DEVICE_BLOCK
        self.put = None
        self.stream = False
        self.fail_first = opts.fail_first
        self.read_errors = opts.read_errors
        self._descriptors = self._make_descriptors()
        self.text = TextChannel(opts, self._send_line, clock, self.trace)

    def trace(self, text):
        if self.opts.verbose:
            ms = int((self.clock() - self.t0) * MS)
            print("%s [%7d] %s" % (PROG, ms, text), file=self.out, flush=True)

    # --- descriptors and configuration
    def _make_descriptors(self):
        interface = ul.Interface(0, tp.INTERFACE_CLASS, tp.INTERFACE_SUBCLASS,
                                 tp.INTERFACE_PROTOCOL, [
                                     ul.Endpoint(tp.EP_BULK_IN, ul.XFER_BULK, tp.BULK_MAX_PACKET, 0),
                                     ul.Endpoint(tp.EP_BULK_OUT, ul.XFER_BULK, tp.BULK_MAX_PACKET, 0),
                                     ul.Endpoint(tp.EP_INTERRUPT, ul.XFER_INTERRUPT,
                                                 tp.INTERRUPT_MAX_PACKET, tp.INTERRUPT_INTERVAL_MS),
                                 ])
        return {
            (ul.DESC_DEVICE, 0): ul.device_descriptor(
                tp.VENDOR_ID, tp.PRODUCT_ID, tp.DEVICE_RELEASE, tp.STRING_MANUFACTURER,
                tp.STRING_PRODUCT, tp.NO_STRING),
            (ul.DESC_CONFIGURATION, 0): ul.configuration_descriptor(
                tp.CONFIGURATION_VALUE, [interface]),
            (ul.DESC_STRING, 0): ul.language_descriptor(),
            (ul.DESC_STRING, tp.STRING_MANUFACTURER): ul.string_descriptor(tp.MANUFACTURER),
            (ul.DESC_STRING, tp.STRING_PRODUCT): ul.string_descriptor(
                self.opts.product, self.opts.string_length),
        }

    def has_endpoint(self, address):
        return address in (tp.EP_BULK_IN, tp.EP_BULK_OUT, tp.EP_INTERRUPT)

    def configured(self):
        return self.configuration != tp.UNCONFIGURED

    def in_queue(self, address):
        return self.queues[address]

    def descriptor(self, dtype, index, language):
        return self._descriptors.get((dtype, index))

    def get_configuration(self):
        return self.configuration

    def set_configuration(self, value, record):
        if value not in (tp.UNCONFIGURED, tp.CONFIGURATION_VALUE):
            return ul.ERR_REFUSED
        self.trace("configuration %d" % value)
        self.configuration = value
        return ul.RESULT_OK

    def reset(self):
        for queue in self.queues.values():
            queue.clear()
        self._abandon_put("reset")
        self.trace("reset: queued IN data dropped")

    # --- file transfer
    def _abandon_put(self, why):
        if self.put is not None:
            self.trace("put of %s abandoned (%s) after %d of %d bytes"
                       % (self.put.name, why, len(self.put.data), self.put.size))
            self.put = None

    def class_or_vendor(self, data):
        if self.fail_first is not None:
            code, self.fail_first = self.fail_first, None
            self.trace("request failed with 0x%08X (--fail-first)" % code)
            return code
        record, body = data[:len(tp.REQUEST_RECORD)], data[len(tp.REQUEST_RECORD):]
        if record != tp.REQUEST_RECORD:
            self.trace("refused: request record %s" % record.hex(" "))
            return ul.ERR_REFUSED
        try:
            req = tp.parse_request(body)
        except tp.UftpError as e:
            self.trace("refused: %s (%s)" % (e, body.hex(" ")))
            return ul.ERR_REFUSED
        self._abandon_put("new request")
        status = self._forced_status(req)
        if status is None:
            status = self.HANDLERS[req.kind](self, req)
        self.queues[tp.EP_INTERRUPT].put(tp.status_word(status))
        self.trace("%s%s: status 0x%04X" % (tp.KIND_NAMES[req.kind],
                                            "" if req.name is None else " " + repr(req.name), status))
        return ul.RESULT_OK

    def _forced_status(self, req):
        if req.name is None:
            return None
        for name, status in self.opts.status:
            if name.casefold() == req.name.casefold():
                return status
        return None

    def _send_data(self, data):
        """One bulk IN transfer of file-transfer data."""
        self.queues[tp.EP_BULK_IN].put(data)

    def _on_get(self, req):
        data = self.store.get(req.name)
        if data is None:
            return tp.STATUS_NO_FILE
        if data:
            self._send_data(data)
        return tp.STATUS_OK

    def _on_put(self, req):
        status = self.store.room_for(req.name, req.size)
        if status != tp.STATUS_OK:
            return status
        if req.size == 0:
            self.store.put(req.name, b"")
        else:
            self.put = PendingPut(req.name, req.size)
        return tp.STATUS_OK

    def _on_size(self, req):
        data = self.store.get(req.name)
        if data is None:
            return tp.STATUS_NO_FILE
        self._send_data(tp.U32.pack(len(data)))
        return tp.STATUS_OK

    def _on_list(self, _req):
        names = self.store.names() if self.opts.names is None else self.opts.names
        header, entries = tp.list_reply(names, huge=self.opts.huge_list)
        self._send_data(header)
        if entries:
            self._send_data(entries)
        return tp.STATUS_OK

    def _on_block_size(self, req):
        if not 0 < req.value <= MAX_DEVICE_BLOCK:
            return tp.STATUS_NO_MEMORY
        self.block_size = req.value
        return tp.STATUS_OK

    def _on_delete(self, req):
        return tp.STATUS_OK if self.store.delete(req.name) else tp.STATUS_NO_FILE

    def _on_stream(self, req):
        self.set_stream(req.value == tp.STREAM_ON)
        return tp.STATUS_OK

    HANDLERS = {
        tp.KIND_GET: _on_get,
        tp.KIND_PUT: _on_put,
        tp.KIND_SIZE: _on_size,
        tp.KIND_LIST: _on_list,
        tp.KIND_BLOCK_SIZE: _on_block_size,
        tp.KIND_DELETE: _on_delete,
        tp.KIND_STREAM: _on_stream,
    }

    def set_stream(self, on):
        if on != self.stream:
            self.trace("stream mode %s" % ("on" if on else "off"))
            self.stream = on
            self.text.set_running(on)

    def read_error(self, address):
        if address == tp.EP_BULK_IN and self.stream and self.read_errors:
            self.read_errors -= 1
            return ul.ERR_TRANSFER
        return ul.RESULT_OK

    def next_due(self):
        return self.text.next_due()

    def tick(self, now):
        self.text.tick(now)

    # --- bulk OUT
    def write(self, address, data):
        if self.put is not None:
            return self._put_data(data)
        if not self.stream:
            self.trace("text packet ignored while stream mode is off: %s" % _shown(data))
            return ul.RESULT_OK
        self.text_packet(data)
        return ul.RESULT_OK

    def _put_data(self, data):
        put = self.put
        room = put.size - len(put.data)
        if len(data) > room:
            self.trace("put of %s: %d bytes beyond its size dropped" % (put.name, len(data) - room))
        put.data += data[:room]
        if len(put.data) == put.size:
            self.store.put(put.name, put.data)
            self.trace("put of %s: %d bytes stored" % (put.name, put.size))
            self.put = None
        return ul.RESULT_OK

    def text_packet(self, data):
        self.trace("rx %s" % _shown(data))
        if self.text.command(tp.parse_command(data)) == TextChannel.STOP_STREAM:
            self.set_stream(False)

    def _send_line(self, packet):
        """Queues one text packet on bulk IN; False when it was dropped."""
        queue = self.queues[tp.EP_BULK_IN]
        if len(queue) >= MAX_QUEUED_TEXT:
            return False
        queue.put(packet)
        return True


# --- text channel ----------------------------------------------------------------------

# Lines waiting for a host that does not read; a real device's buffer is small.
MAX_QUEUED_TEXT = 64

STREAM_PERIOD_S = 0.1
# A numbered pair carries its number n as depth n mod 200 and ventilation
# units n div 200 mod 200, as the framed manikin's do.
NUMBER_BASE = 200
PAIRS_PER_LINE = 5
SAMPLE_MS = 20              # one pair every 20 ms: the host steps its clock by that
CATCH_UP_S = 1.0            # a stalled loop skips the lines it missed beyond this

DEFAULT_STATUS_WORDS = (1, 2, 120, 80, 0, 45, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50)
DEFAULT_SYSTEM_BYTES = (2, 10, 0, 0, 1, 0, 0, 0, 0, 1, 0, 85, 0)
DEFAULT_COMPRESSION_LIMITS = (255, 30, 50, 60)      # as "SETC,flm,attempt,correct,too much"
DEFAULT_VENTILATION_LIMITS = (100, 40, 50, 70)      # as "SETV,..."
LIMIT_FIELDS = 4
BUTTON_NAMES = ("Help called", "Breathing", "Pulse", "Airway", "AED on",
                "Pads on", "Shock", "CPR start", "CPR stop", "Note")
RHYTHM_MAX = 0xFF


def _numbers(text, count, high):
    """count comma-separated decimals 0 to high, or None."""
    parts = text.split(tp.FIELD_SEPARATOR)
    if len(parts) != count or not all(p.isdigit() for p in parts):
        return None
    values = [int(p) for p in parts]
    return values if all(v <= high for v in values) else None


def _word_setter(index, high):
    """A command handler that stores one number in a status word."""
    def handler(channel, text):
        values = _numbers(text, 1, high)
        if values is not None:
            channel.words[index] = values[0]
    return handler


def _limits_setter(attr):
    """A command handler that stores the four numbers of a limits command."""
    def handler(channel, text):
        values = _numbers(text, LIMIT_FIELDS, tp.LIMIT_MAX)
        if values is None:
            channel.trace("limits %r refused" % text)
        else:
            setattr(channel, attr, values)
    return handler


def long_packets(seconds):
    """Hostile inbound packets of 64 bytes without an LF, for --long-lines:
    a CPR run, a status block of over-long numbers, a button name and a
    marker that fill the packet."""
    stamp = ("%d," % seconds).encode(tp.TEXT_ENCODING)
    room = tp.PACKET_SIZE - len(stamp)

    def fill(head, filler):
        body = head + filler * room
        return stamp + body[:room]

    pairs = bytes([tp.cpr_value(40), tp.cpr_value(300, tp.CPR_VENT_STEP_ML)])
    return [
        fill(b"CPR," + bytes([tp.CPR_TAG_MARK, tp.CPR_TAG_SAMPLES]), pairs),
        fill(b"*,", b"99999999999,"),
        fill(b"BN,3,", b"N"),
        fill(b"MAN,##qx_mark_", b"x"),
    ]


class TextChannel:
    """The manikin's side of the text channel: answers to commands, and while
    running (stream mode on) the CPR stream and the AED-trainer cycle."""

    STOP_STREAM = "stop"

    def __init__(self, opts, send, clock, trace):
        self.opts = opts
        self._send = send
        self.clock = clock
        self.trace = trace
        self.t0 = clock()
        self.running = False
        self.words = list(DEFAULT_STATUS_WORDS)
        self.system = list(DEFAULT_SYSTEM_BYTES)
        self.compression_limits = list(DEFAULT_COMPRESSION_LIMITS)
        self.ventilation_limits = list(DEFAULT_VENTILATION_LIMITS)
        self.aed = AedTrainer(clock())
        self.aed_step = 0
        self.sample = 0             # pairs sent so far, over every run
        self.last_compression = None
        self.long_next = 0
        self.stream_due = None
        self.aed_due = None

    def seconds(self):
        return int(self.clock() - self.t0)

    def send(self, body):
        """Returns how the line went out (one of numbering's words)."""
        if self.opts.silent:
            return numbering.HELD
        packet = tp.line(self.seconds(), body)
        if not self._send(packet):
            self.trace("tx dropped, nobody reads: %r" % packet)
            return numbering.DROPPED
        self.trace("tx %r" % packet)
        return numbering.SENT

    # --- timed output
    def set_running(self, on):
        self.running = on
        now = self.clock()
        self.stream_due = now + STREAM_PERIOD_S if on else None
        self.aed_due = now if on and self.opts.aed_cycle else None

    def next_due(self):
        due = [t for t in (self.stream_due, self.aed_due) if t is not None]
        return min(due) if due else None

    def tick(self, now):
        if self.stream_due is not None and now >= self.stream_due:
            if now - self.stream_due > CATCH_UP_S:
                self.stream_due = now
            while self.stream_due is not None and now >= self.stream_due:
                self.stream_due += STREAM_PERIOD_S
                self._cpr_line()
        if self.aed_due is not None and now >= self.aed_due:
            self.aed_due = max(self.aed_due + self.opts.aed_step_ms / MS, now)
            self._aed_cycle_step()

    def _cpr_line(self):
        items, numbers, log = [], [], getattr(self.opts, "numbers", None)
        for _ in range(PAIRS_PER_LINE):
            t_ms = self.sample * SAMPLE_MS
            self.sample += 1
            compression = compression_number(t_ms)
            if compression is not None and compression != self.last_compression:
                items.append(("hand", hand_position(compression)))
            self.last_compression = compression
            if log is None:
                depth, volume = cpr_point(t_ms)
            else:
                n = log.take()
                numbers.append(n)
                depth, volume = n % NUMBER_BASE, n // NUMBER_BASE % NUMBER_BASE * tp.CPR_VENT_STEP_ML
            items.append(("pair", depth, volume))
        how = self.send(tp.cpr_body(items))
        for n in numbers:
            log.sent(n, how)
        if self.opts.long_lines and not self.opts.silent:
            packets = long_packets(self.seconds())
            self._send(packets[self.long_next % len(packets)])
            self.long_next += 1
            self._send(b"")

    def _aed_cycle_step(self):
        _, code = AED_CYCLE[self.aed_step % len(AED_CYCLE)]
        self.aed_step += 1
        self.aed.set_state(code, self.clock())
        self._send_aed_state()
        if code == vp.AED_ON:
            self._send_on_time()

    def _send_aed_state(self):
        self.send(tp.AED_PREFIX + tp.AED_STATE + tp.AED_STATE_WORDS[self.aed.state])

    def _send_on_time(self):
        self.send(tp.AED_PREFIX + tp.AED_ON_TIME + "%d" % self.aed.on_time_steps(self.clock()))

    # --- commands
    def command(self, text):
        """Carries out one command; STOP_STREAM when the stream is to end."""
        handler = self.EXACT.get(text)
        if handler is not None:
            return handler(self)
        for prefix, handler in self.PREFIXED:
            if text.startswith(prefix):
                return handler(self, text[len(prefix):])
        self.trace("no answer to that")
        return None

    def _ping(self):
        self.send(tp.TAG_PING)

    def _status_block(self):
        self.send(tp.fields(tp.TAG_STATUS, self.words))

    def _system_status(self):
        self.send(tp.fields(tp.TAG_SYSTEM_STATUS, self.system))

    def _limits(self):
        self.send(tp.fields(tp.TAG_LIMITS, self.compression_limits + self.ventilation_limits))

    def _button_names(self):
        for index, name in enumerate(BUTTON_NAMES):
            self.send("%s,%d,%s" % (tp.TAG_BUTTON, index, name))

    def _erase_or_save(self):
        if self.opts.no_erase_answer:
            self.trace("erase/save left unanswered (--no-erase-answer)")
            return
        self.send(tp.FIELD_SEPARATOR.join((tp.TAG_ERASE, tp.ERASE_DONE)))

    def _aed_status(self):
        self._send_aed_state()
        for index, value in self.aed.pstatus_items():
            self.send(tp.AED_PREFIX + tp.AED_PSTATUS + tp.AED_PSTATUS_KEYWORDS[index] + "%d" % value)

    def _aed_power_on(self):
        self._send_on_time()

    def _close_pipe(self):
        if self.opts.no_close_echo or self.opts.silent:
            self.trace("close echo left out")
        elif not self._send(tp.CLOSE_PIPE_ECHO + tp.LF):
            self.trace("close echo dropped, nobody reads")
        return self.STOP_STREAM

    def _power_off(self):
        return self.STOP_STREAM

    def _log_event(self, text):
        if not text.startswith(tp.MARKER_PREFIX):
            return
        head = tp.TAG_MARKER + tp.FIELD_SEPARATOR
        self.send(head + text[:tp.body_room(self.seconds()) - len(head)])

    def _aed_remote(self, text):
        if not text.isdigit():
            return
        code = int(text)
        if self.aed.apply_remote(code, self.clock()):
            self.send(tp.AED_PREFIX + tp.AED_REM_CONTROL + "%d" % code)

    def _bp(self, text):
        values = _numbers(text, 2, tp.WORD_MAX)
        if values is not None:
            self.words[tp.WORD_SYSTOLIC], self.words[tp.WORD_DIASTOLIC] = values

    EXACT = {
        tp.CMD_PING: _ping,
        tp.CMD_POLL: _status_block,
        tp.CMD_SYSTEM_STATUS: _system_status,
        tp.CMD_LIMITS: _limits,
        tp.CMD_BUTTON_NAMES: _button_names,
        tp.CMD_ERASE: _erase_or_save,
        tp.CMD_SAVE: _erase_or_save,
        tp.CMD_AED_STATUS: _aed_status,
        tp.CMD_AED_POWER_ON: _aed_power_on,
        tp.CMD_CLOSE_PIPE: _close_pipe,
        tp.CMD_POWER_OFF: _power_off,
    }
    PREFIXED = (
        (tp.CMD_LOG_EVENT, _log_event),
        (tp.CMD_AED_REMOTE, _aed_remote),
        (tp.CMD_BP, _bp),
        (tp.CMD_SET_COMPRESSION, _limits_setter("compression_limits")),
        (tp.CMD_SET_VENTILATION, _limits_setter("ventilation_limits")),
        (tp.CMD_RUNNING_RHYTHM, _word_setter(tp.WORD_RUNNING_RHYTHM, RHYTHM_MAX)),
        (tp.CMD_WAITING_RHYTHM, _word_setter(tp.WORD_WAITING_RHYTHM, RHYTHM_MAX)),
    )


# --- built-in files -------------------------------------------------------------------

SYSINFO = (b"Product=TOLVA Controller\r\n"
           b"Firmware=2.10\r\n"
           b"Hardware=C\r\n"
           b"Serial=TLV-000417\r\n")

SCENARIOS = (
    ("Adult CPR.scn", b"[Scenario]\r\nName=Adult CPR\r\nRhythm=VF\r\nAED=1\r\n"),
    ("Child CPR.scn", b"[Scenario]\r\nName=Child CPR\r\nRhythm=Asystole\r\nAED=0\r\n"),
)
LOG_NAME = "SESSION1.KTL"
SYSINFO_NAME = "SYSINFO.DAT"


LOG_PAIRS_PER_LINE = 20
LOG_RHYTHM = 4
LOG_PAUSE_S = 6


def _log_run(start_s, duration_ms):
    """CPR lines of a sample run from second start_s: the host's log clock
    steps 20 ms per pair, and jumps to a line's stamp only when it is ahead."""
    lines, items, last = [], [], None
    line_start = 0
    for t_ms in range(0, duration_ms, SAMPLE_MS):
        compression = compression_number(t_ms)
        if compression is not None and compression != last:
            items.append(("hand", hand_position(compression)))
        last = compression
        items.append(("pair",) + cpr_point(t_ms))
        if sum(1 for i in items if i[0] == "pair") == LOG_PAIRS_PER_LINE:
            lines.append(tp.log_line(start_s + line_start // 1000, tp.cpr_body(items)))
            items, line_start = [], t_ms + SAMPLE_MS
    if items:
        lines.append(tp.log_line(start_s + line_start // 1000, tp.cpr_body(items)))
    return lines


def session_log():
    """A recorded session: checks and a rhythm, a whole 30:2 cycle, oxygen and
    the defibrillator, a pause, half a cycle more, a pulse check, the end."""
    first_run_s = 4
    first_end_s = first_run_s + CYCLE_MS // 1000 + 1
    second_run_s = first_end_s + 3 + LOG_PAUSE_S
    second_end_s = second_run_s + COMPRESSION_PHASE_MS // 2000 + 1
    lines = [
        tp.log_line(0, tp.TAG_MARKER + "," + tp.MARKER_CALLED_HELP),
        tp.log_line(2, tp.TAG_MARKER + "," + tp.MARKER_BREATH_CHECKED),
        tp.log_line(3, tp.fields(tp.TAG_RHYTHM, [LOG_RHYTHM])),
    ]
    lines += _log_run(first_run_s, CYCLE_MS)
    lines += [
        tp.log_line(first_end_s, tp.fields(tp.TAG_O2, [1])),
        tp.log_line(first_end_s + 1, tp.TAG_MARKER + "," + tp.MARKER_DEFIB_ARRIVAL),
        tp.log_line(first_end_s + 3, tp.LOG_PAUSED),
    ]
    lines += _log_run(second_run_s, COMPRESSION_PHASE_MS // 2)
    lines += [
        tp.log_line(second_end_s, tp.TAG_MARKER + "," + tp.MARKER_PULSE),
        tp.log_line(second_end_s + 1, tp.fields(tp.TAG_O2, [0])),
        tp.log_line(second_end_s + 2, tp.LOG_STOP),
    ]
    return b"".join(lines)


def builtin_files():
    files = list(SCENARIOS)
    files.append((LOG_NAME, session_log()))
    files.append((SYSINFO_NAME, SYSINFO))
    return files


# --- command line ------------------------------------------------------------------

# A string descriptor's length is one byte: two header bytes, then UTF-16.
MAX_PRODUCT_CHARS = (0xFF - ul.STRING_DESC_HEADER_LEN) // 2

def _int_in(low, high, what):
    def parse(text):
        try:
            value = int(text, 0)
        except ValueError:
            raise argparse.ArgumentTypeError("%s: not a number: %r" % (what, text)) from None
        if not low <= value <= high:
            raise argparse.ArgumentTypeError("%s must be %d to %d" % (what, low, high))
        return value
    return parse


def _name_value(parse_value, what):
    def parse(text):
        name, sep, value = text.partition("=")
        if not sep or not name:
            raise argparse.ArgumentTypeError("expected NAME=%s" % what)
        if len(name.encode(tp.NAME_ENCODING, errors="replace")) > tp.MAX_NAME:
            raise argparse.ArgumentTypeError("name over %d bytes" % tp.MAX_NAME)
        return name, parse_value(value)
    return parse


def _names(text):
    return text.split(",")


def parse_args(argv):
    p = argparse.ArgumentParser(prog=PROG, description="Simulated Tolva USB manikin on the loopback link.")
    p.add_argument("--port-file", metavar="PATH",
                   help="write the listening port here once listening (else print it on stdout)")
    p.add_argument("--port", type=_int_in(0, 0xFFFF, "port"), default=0,
                   help="port on 127.0.0.1 (default 0: a free one)")
    p.add_argument("--file", action="append", default=[], metavar="NAME=PATH",
                   type=_name_value(str, "PATH"),
                   help="store the bytes of PATH under NAME (repeatable)")
    p.add_argument("--empty-store", action="store_true",
                   help="start without the built-in files")
    p.add_argument("--status", action="append", default=[], metavar="NAME=CODE",
                   type=_name_value(_int_in(0, tp.STATUS_MAX, "status"), "CODE"),
                   help="answer every request naming NAME with this status word (repeatable)")
    p.add_argument("--fail-first", type=_int_in(1, ul.U32_MASK, "code"), metavar="CODE",
                   help="answer the first class/vendor request with this result (e.g. 0xE01F0007)")
    p.add_argument("--short-reads", action="store_true",
                   help="every read returns at most half the bytes asked")
    p.add_argument("--huge-list", action="store_true",
                   help="the list header claims 0x7FFFFFF0 bytes and 0x10000000 entries")
    p.add_argument("--names", action="extend", type=_names, metavar="A,B,...",
                   help="the list answers these names instead of the store's (repeatable)")
    p.add_argument("--hang-up-after", type=_int_in(1, ul.U32_MASK, "count"), metavar="N",
                   help="after N requests (hellos not counted) drop every connection; again after N more")
    p.add_argument("--product", default=tp.PRODUCT, metavar="TEXT",
                   help="product string (default %r)" % tp.PRODUCT)
    p.add_argument("--string-length", type=_int_in(0, 0xFF, "length"), metavar="N",
                   help="length byte the product string descriptor claims")
    p.add_argument("--no-close-echo", action="store_true",
                   help='do not answer "ClosePipe" with "_ClosePipe_"')
    p.add_argument("--silent", action="store_true",
                   help="send nothing on the text channel (no lines, answers or echo)")
    p.add_argument("--read-errors", type=_int_in(0, ul.U32_MASK, "count"), default=0, metavar="N",
                   help="fail the first N reads of the text channel")
    p.add_argument("--long-lines", action="store_true",
                   help="after every CPR line a 64-byte packet without LF and an empty packet")
    p.add_argument("--no-erase-answer", action="store_true",
                   help='leave "erasef" and "savefl" unanswered')
    p.add_argument("--aed-cycle", action="store_true",
                   help="while the text channel runs, step the AED trainer through a cycle of states")
    p.add_argument("--aed-step-ms", type=_int_in(1, 3600 * 1000, "step"), default=1500, metavar="MS",
                   help="time between AED cycle steps (default 1500)")
    p.add_argument("--number-log", metavar="PATH",
                   help="number the CPR pairs (depth = n mod %d, ventilation units = n div %d mod %d) "
                   "and log each one's number, time and fate to PATH" % ((NUMBER_BASE,) * 3))
    p.add_argument("--verbose", action="store_true",
                   help="one line on stderr per request, transfer and command")
    opts = p.parse_args(argv)
    opts.numbers = numbering.open_log(opts.number_log)
    if len(opts.product) > MAX_PRODUCT_CHARS:
        p.error("--product: at most %d characters" % MAX_PRODUCT_CHARS)
    return opts


def load_store(opts):
    store = FileStore()
    if not opts.empty_store:
        for name, data in builtin_files():
            store.put(name, data)
    for name, path in opts.file:
        with open(path, "rb") as f:
            store.put(name, f.read())
    return store


def make_server(opts, store, out=sys.stderr):
    device = TolvaDevice(opts, store, out=out)
    server = ul.LinkServer(device, opts.port, trace=device.trace,
                           short_reads=opts.short_reads, hang_up_after=opts.hang_up_after)
    return device, server


def run(opts):
    try:
        store = load_store(opts)
    except OSError as e:
        print("%s: cannot read %s: %s" % (PROG, e.filename, e.strerror), file=sys.stderr)
        return 2
    try:
        device, server = make_server(opts, store)
    except OSError as e:
        print("%s: cannot listen on port %d: %s" % (PROG, opts.port, e.strerror), file=sys.stderr)
        return 2

    def ready():
        device.trace("listening on 127.0.0.1:%d, %d files" % (server.port, len(store.names())))
        if opts.port_file:
            ul.write_port_file(opts.port_file, server.port)
        else:
            print(server.port, flush=True)

    ul.run_until_signal(server, ready, device.trace)
    return 0


def main(argv=None):
    return run(parse_args(sys.argv[1:] if argv is None else argv))


if __name__ == "__main__":
    sys.exit(main())
