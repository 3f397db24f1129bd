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
import tolvaproto as tp  # noqa: E402
import usblink as ul  # noqa: E402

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
        self._descriptors = self._make_descriptors()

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

    # --- bulk OUT
    def write(self, address, data):
        if self.put is not None:
            return self._put_data(data)
        if not self.stream:
            self.trace("text packet ignored while stream mode is off: %r" % tp.parse_command(data))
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
        self.trace("text %r" % tp.parse_command(data))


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


def session_log():
    """Placeholder until the log is generated with the text channel."""
    return b"0,<STOP>\n"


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
    p.add_argument("--verbose", action="store_true",
                   help="one line on stderr per request, transfer and command")
    opts = p.parse_args(argv)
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
