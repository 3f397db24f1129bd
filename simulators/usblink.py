"""Device end of the loopback link that our USB access library speaks.

The library reaches a simulated USB device over TCP on 127.0.0.1: one
connection per open device and one per open pipe. Every message is
little-endian:

    request: op u8, endpoint u8, reserved u16 (0), length u32, data
    reply:   result u32 (0, or the code the library call returns), length u32, data

A connection starts with a hello that names what it is: endpoint 0 for the
device (descriptors, configuration, class/vendor requests, reset), or an
endpoint address for a pipe (reads and writes). The device keeps a queue of
transfers per IN endpoint; a read takes at most `max` bytes of the oldest and
leaves the rest of that transfer at the head. A read that finds nothing stays
pending until the device queues a transfer or the connection closes.

This module holds the codec, descriptor builders, the transfer queues and the
server loop; the device itself (what a request does) plugs in as an object,
see `Device`.
"""

import collections
import os
import select
import socket
import struct
import time

import simlink

# --- wire --------------------------------------------------------------------

MAGIC = b"KUSB"

OP_HELLO = 1
OP_DESCRIPTOR = 2
OP_GET_CONFIGURATION = 3
OP_SET_CONFIGURATION = 4
OP_CLASS_OR_VENDOR = 5
OP_RESET = 6
OP_READ = 7
OP_WRITE = 8

OP_NAMES = {
    OP_HELLO: "hello",
    OP_DESCRIPTOR: "descriptor",
    OP_GET_CONFIGURATION: "get-configuration",
    OP_SET_CONFIGURATION: "set-configuration",
    OP_CLASS_OR_VENDOR: "class-or-vendor",
    OP_RESET: "reset",
    OP_READ: "read",
    OP_WRITE: "write",
}

DEVICE_OPS = (OP_DESCRIPTOR, OP_GET_CONFIGURATION, OP_SET_CONFIGURATION,
              OP_CLASS_OR_VENDOR, OP_RESET)
PIPE_OPS = (OP_READ, OP_WRITE)

REQUEST_HEADER = struct.Struct("<BBHI")
REPLY_HEADER = struct.Struct("<II")
DESCRIPTOR_REQUEST = struct.Struct("<BBHH")    # type, index, language, max
READ_REQUEST = struct.Struct("<I")             # max
SET_CONFIGURATION_LEN = 7                      # value, then a 6-byte record

DEVICE_ENDPOINT = 0
ENDPOINT_DIR_IN = 0x80

# No real device takes a larger transfer; beyond this a peer is broken and
# its connection is dropped rather than buffered.
MAX_REQUEST_DATA = 64 * 1024 * 1024

# Results other than 0 (texts in the library's header).
RESULT_OK = 0
ERR_REFUSED = 0xE0000101        # the device refused the request
ERR_TRANSFER = 0xE0000102       # a transfer failed on the device
U32_MASK = 0xFFFFFFFF

# --- descriptors -------------------------------------------------------------

DESC_DEVICE = 1
DESC_CONFIGURATION = 2
DESC_STRING = 3
DESC_INTERFACE = 4
DESC_ENDPOINT = 5

DEVICE_DESC_LEN = 18
CONFIG_DESC_LEN = 9
INTERFACE_DESC_LEN = 9
ENDPOINT_DESC_LEN = 7
STRING_DESC_HEADER_LEN = 2

XFER_BULK = 2
XFER_INTERRUPT = 3

LANGUAGE_EN_US = 0x0409
USB_2_0 = 0x0200
CONFIG_ATTR_BUS_POWERED = 0x80
MAX_PACKET_EP0 = 64


def device_descriptor(vendor, product, release, manufacturer_index,
                      product_index, serial_index, configurations=1):
    return struct.pack("<BBHBBBBHHHBBBB", DEVICE_DESC_LEN, DESC_DEVICE, USB_2_0,
                       0, 0, 0, MAX_PACKET_EP0, vendor, product, release,
                       manufacturer_index, product_index, serial_index,
                       configurations)


def string_descriptor(text, length_byte=None):
    """A string descriptor of UTF-16LE text. length_byte replaces the length
    the descriptor claims (the bytes stay those of the text)."""
    body = text.encode("utf-16-le")
    length = STRING_DESC_HEADER_LEN + len(body)
    if length > 0xFF:
        raise ValueError("string descriptor over 255 bytes")
    claimed = length if length_byte is None else length_byte
    return bytes([claimed, DESC_STRING]) + body


def language_descriptor(languages=(LANGUAGE_EN_US,)):
    body = b"".join(struct.pack("<H", lang) for lang in languages)
    return bytes([STRING_DESC_HEADER_LEN + len(body), DESC_STRING]) + body


Endpoint = collections.namedtuple("Endpoint", "address attributes max_packet interval")
Interface = collections.namedtuple("Interface", "number cls subclass protocol endpoints")


def configuration_descriptor(value, interfaces, max_power_2ma=50):
    """Configuration descriptor followed by each interface and its endpoints,
    the way a device returns it when asked with its total length."""
    body = bytearray()
    for itf in interfaces:
        body += struct.pack("<BBBBBBBBB", INTERFACE_DESC_LEN, DESC_INTERFACE, itf.number,
                            0, len(itf.endpoints), itf.cls, itf.subclass, itf.protocol, 0)
        for ep in itf.endpoints:
            body += struct.pack("<BBBBHB", ENDPOINT_DESC_LEN, DESC_ENDPOINT, ep.address,
                                ep.attributes, ep.max_packet, ep.interval)
    header = struct.pack("<BBHBBBBB", CONFIG_DESC_LEN, DESC_CONFIGURATION,
                         CONFIG_DESC_LEN + len(body), len(interfaces), value, 0,
                         CONFIG_ATTR_BUS_POWERED, max_power_2ma)
    return header + bytes(body)


# --- codec -------------------------------------------------------------------

class LinkError(ValueError):
    pass


def encode_request(op, endpoint=DEVICE_ENDPOINT, data=b"", reserved=0):
    return REQUEST_HEADER.pack(op, endpoint, reserved, len(data)) + bytes(data)


def encode_reply(result, data=b""):
    return REPLY_HEADER.pack(result & U32_MASK, len(data)) + bytes(data)


Request = collections.namedtuple("Request", "op endpoint reserved data")


class MessageReader:
    """Splits a byte stream into messages of a header with a length field.
    feed() buffers; next() returns one message or None until it is whole."""

    def __init__(self, header, make, max_data=MAX_REQUEST_DATA):
        self._header = header
        self._make = make
        self._max = max_data
        self._buf = bytearray()

    def feed(self, data):
        self._buf += data

    def next(self):
        size = self._header.size
        if len(self._buf) < size:
            return None
        fields = self._header.unpack_from(self._buf)
        length = fields[-1]
        if length > self._max:
            raise LinkError("message of %d bytes" % length)
        if len(self._buf) < size + length:
            return None
        data = bytes(self._buf[size:size + length])
        del self._buf[:size + length]
        return self._make(fields[:-1], data)


def request_reader():
    return MessageReader(REQUEST_HEADER, lambda f, d: Request(f[0], f[1], f[2], d))


def reply_reader(max_data=MAX_REQUEST_DATA):
    return MessageReader(REPLY_HEADER, lambda f, d: (f[0], d), max_data)


# --- transfer queues ---------------------------------------------------------

class TransferQueue:
    """The transfers one IN endpoint holds for the host, oldest first."""

    def __init__(self):
        self._items = collections.deque()

    def __len__(self):
        return len(self._items)

    def put(self, data):
        self._items.append(bytes(data))

    def take(self, limit):
        """At most limit bytes of the oldest transfer; the rest of it stays
        at the head. None when the queue is empty."""
        if not self._items:
            return None
        head = self._items[0]
        if len(head) <= limit:
            self._items.popleft()
            return head
        self._items[0] = head[limit:]
        return head[:limit]

    def clear(self):
        self._items.clear()


class Device:
    """What the server needs of a device. Results are RESULT_OK or a code."""

    def has_endpoint(self, address):
        raise NotImplementedError

    def configured(self):
        raise NotImplementedError

    def in_queue(self, address):
        """The TransferQueue of an IN endpoint."""
        raise NotImplementedError

    def descriptor(self, dtype, index, language):
        """Descriptor bytes, or None when the device has no such descriptor."""
        raise NotImplementedError

    def get_configuration(self):
        raise NotImplementedError

    def set_configuration(self, value, record):
        raise NotImplementedError

    def class_or_vendor(self, data):
        raise NotImplementedError

    def reset(self):
        raise NotImplementedError

    def write(self, address, data):
        raise NotImplementedError

    def read_error(self, address):
        """A code when the next read of this endpoint is to fail, else 0."""
        return RESULT_OK

    def next_due(self):
        """Monotonic time of the device's next timed step, or None."""
        return None

    def tick(self, now):
        """Runs the timed steps that are due."""


# --- client (tests and tools) -----------------------------------------------

class LinkClient:
    """Blocking host end of one connection."""

    def __init__(self, port, endpoint=DEVICE_ENDPOINT, timeout=5.0, hello=True):
        self.endpoint = endpoint
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._reader = reply_reader()
        if hello:
            result, data = self.call(OP_HELLO, MAGIC)
            if result != RESULT_OK or data != MAGIC:
                self.close()
                raise LinkError("hello refused: 0x%08X" % result)

    def send(self, op, data=b"", endpoint=None, reserved=0):
        ep = self.endpoint if endpoint is None else endpoint
        self.sock.sendall(encode_request(op, ep, data, reserved))

    def receive(self):
        while True:
            reply = self._reader.next()
            if reply is not None:
                return reply
            chunk = self.sock.recv(1 << 16)
            if not chunk:
                raise ConnectionError("device closed the connection")
            self._reader.feed(chunk)

    def call(self, op, data=b"", **kw):
        self.send(op, data, **kw)
        return self.receive()

    def read(self, limit):
        return self.call(OP_READ, READ_REQUEST.pack(limit))

    def write(self, data):
        return self.call(OP_WRITE, data)

    def close(self):
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


# --- server ------------------------------------------------------------------

class _Connection:
    def __init__(self, sock, number):
        self.sock = sock
        self.number = number
        self.reader = request_reader()
        self.out = bytearray()
        self.endpoint = None          # None until its hello
        self.pending = None           # a read waiting for data: its max
        self.closed = False


class LinkServer:
    """Serves one device on a loopback port. Single-threaded: a poll loop
    over the listener, every connection and the device's timers."""

    READ_CHUNK = 1 << 16

    def __init__(self, device, port=0, trace=None, short_reads=False, hang_up_after=None):
        self.device = device
        self.trace = trace or (lambda text: None)
        self.short_reads = short_reads
        self.hang_up_after = hang_up_after
        self.requests_counted = 0
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.connections = {}
        self._numbers = 0

    # --- connections
    def _accept(self):
        try:
            sock, _ = self.listener.accept()
        except (BlockingIOError, InterruptedError):
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._numbers += 1
        conn = _Connection(sock, self._numbers)
        self.connections[sock.fileno()] = conn
        self.trace("c%d connected" % conn.number)

    def _close(self, conn, why):
        if conn.closed:
            return
        conn.closed = True
        self.connections.pop(conn.sock.fileno(), None)
        conn.sock.close()
        dropped = " (its pending read dropped)" if conn.pending is not None else ""
        self.trace("c%d closed: %s%s" % (conn.number, why, dropped))

    def hang_up(self):
        for conn in list(self.connections.values()):
            self._close(conn, "hang-up")

    def _reply(self, conn, result, data=b""):
        conn.out += encode_reply(result, data)
        self._flush(conn)

    def _flush(self, conn):
        while conn.out and not conn.closed:
            try:
                n = conn.sock.send(conn.out)
            except (BlockingIOError, InterruptedError):
                return
            except OSError as e:
                self._close(conn, e.strerror or "send failed")
                return
            del conn.out[:n]

    def _receive(self, conn):
        try:
            data = conn.sock.recv(self.READ_CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError as e:
            self._close(conn, e.strerror or "receive failed")
            return
        if not data:
            self._close(conn, "closed by host")
            return
        conn.reader.feed(data)

    # --- requests
    def _process(self, conn):
        """Handles buffered requests in order; stops at a read that waits."""
        while not conn.closed:
            if conn.pending is not None:
                if not self._serve_read(conn, conn.pending):
                    return
                conn.pending = None
                continue
            try:
                req = conn.reader.next()
            except LinkError as e:
                self._close(conn, str(e))
                return
            if req is None:
                return
            if req.op != OP_HELLO and self.hang_up_after is not None:
                if self.requests_counted >= self.hang_up_after:
                    self.trace("c%d %s: hanging up after %d requests"
                               % (conn.number, OP_NAMES.get(req.op, "op %d" % req.op),
                                  self.requests_counted))
                    self.requests_counted = 0
                    self.hang_up()
                    return
                self.requests_counted += 1
            self._request(conn, req)

    def _refuse(self, conn, why):
        self.trace("c%d refused: %s" % (conn.number, why))
        self._reply(conn, ERR_REFUSED)

    def _request(self, conn, req):
        name = OP_NAMES.get(req.op, "op %d" % req.op)
        if req.reserved != 0:
            return self._refuse(conn, "%s with reserved field 0x%04X" % (name, req.reserved))
        if req.op == OP_HELLO:
            return self._hello(conn, req)
        if conn.endpoint is None:
            return self._refuse(conn, "%s before hello" % name)
        if req.endpoint != conn.endpoint:
            return self._refuse(conn, "%s for endpoint 0x%02X on a connection of 0x%02X"
                                % (name, req.endpoint, conn.endpoint))
        ops = DEVICE_OPS if conn.endpoint == DEVICE_ENDPOINT else PIPE_OPS
        if req.op not in ops:
            return self._refuse(conn, "%s on this connection" % name)
        self.HANDLERS[req.op](self, conn, req)

    def _hello(self, conn, req):
        if req.data != MAGIC:
            return self._refuse(conn, "hello with %r" % req.data)
        if conn.endpoint is not None:
            return self._refuse(conn, "second hello")
        ep = req.endpoint
        if ep != DEVICE_ENDPOINT:
            if not self.device.has_endpoint(ep):
                return self._refuse(conn, "pipe on endpoint 0x%02X, which the device lacks" % ep)
            if not self.device.configured():
                return self._refuse(conn, "pipe on 0x%02X while unconfigured" % ep)
        conn.endpoint = ep
        self.trace("c%d hello: %s" % (conn.number, "device" if ep == DEVICE_ENDPOINT
                                      else "pipe 0x%02X" % ep))
        self._reply(conn, RESULT_OK, MAGIC)

    def _descriptor(self, conn, req):
        if len(req.data) != DESCRIPTOR_REQUEST.size:
            return self._refuse(conn, "descriptor request of %d bytes" % len(req.data))
        dtype, index, language, limit = DESCRIPTOR_REQUEST.unpack(req.data)
        desc = self.device.descriptor(dtype, index, language)
        if desc is None:
            return self._refuse(conn, "no descriptor type %d index %d" % (dtype, index))
        self.trace("c%d descriptor type %d index %d: %d of %d bytes"
                   % (conn.number, dtype, index, min(limit, len(desc)), len(desc)))
        self._reply(conn, RESULT_OK, desc[:limit])

    def _get_configuration(self, conn, req):
        if req.data:
            return self._refuse(conn, "get configuration with data")
        self._reply(conn, RESULT_OK, bytes([self.device.get_configuration()]))

    def _set_configuration(self, conn, req):
        if len(req.data) != SET_CONFIGURATION_LEN:
            return self._refuse(conn, "set configuration of %d bytes" % len(req.data))
        result = self.device.set_configuration(req.data[0], req.data[1:])
        if result != RESULT_OK:
            return self._refuse(conn, "configuration %d" % req.data[0])
        self._reply(conn, RESULT_OK)

    def _class_or_vendor(self, conn, req):
        self._reply(conn, self.device.class_or_vendor(req.data))

    def _reset(self, conn, req):
        if req.data:
            return self._refuse(conn, "reset with data")
        self.device.reset()
        self._reply(conn, RESULT_OK)

    def _read(self, conn, req):
        if not conn.endpoint & ENDPOINT_DIR_IN:
            return self._refuse(conn, "read on OUT endpoint 0x%02X" % conn.endpoint)
        if len(req.data) != READ_REQUEST.size:
            return self._refuse(conn, "read request of %d bytes" % len(req.data))
        (limit,) = READ_REQUEST.unpack(req.data)
        code = self.device.read_error(conn.endpoint)
        if code != RESULT_OK:
            self.trace("c%d read 0x%02X fails with 0x%08X" % (conn.number, conn.endpoint, code))
            return self._reply(conn, code)
        if limit == 0:
            return self._reply(conn, RESULT_OK)
        if not self._serve_read(conn, limit):
            conn.pending = limit

    def _serve_read(self, conn, limit):
        """Answers a read from the endpoint's queue; False when it is empty."""
        if self.short_reads:
            limit = (limit + 1) // 2
        data = self.device.in_queue(conn.endpoint).take(limit)
        if data is None:
            return False
        self.trace("c%d read 0x%02X: %d bytes" % (conn.number, conn.endpoint, len(data)))
        self._reply(conn, RESULT_OK, data)
        return True

    def _write(self, conn, req):
        if conn.endpoint & ENDPOINT_DIR_IN:
            return self._refuse(conn, "write on IN endpoint 0x%02X" % conn.endpoint)
        self._reply(conn, self.device.write(conn.endpoint, req.data))

    HANDLERS = {
        OP_DESCRIPTOR: _descriptor,
        OP_GET_CONFIGURATION: _get_configuration,
        OP_SET_CONFIGURATION: _set_configuration,
        OP_CLASS_OR_VENDOR: _class_or_vendor,
        OP_RESET: _reset,
        OP_READ: _read,
        OP_WRITE: _write,
    }

    # --- loop
    def serve(self, stop, wakeup_fd=None):
        """Runs until stop() is true. wakeup_fd (a signal wake-up pipe) ends
        a wait early."""
        try:
            while not stop():
                self._step(wakeup_fd)
        finally:
            self.close()

    def _step(self, wakeup_fd):
        poller = select.poll()
        poller.register(self.listener.fileno(), select.POLLIN)
        if wakeup_fd is not None:
            poller.register(wakeup_fd, select.POLLIN)
        conns = dict(self.connections)
        for fd, conn in conns.items():
            poller.register(fd, select.POLLIN | (select.POLLOUT if conn.out else 0))
        timeout = simlink.wait_ms(self.device.next_due(), time.monotonic())
        for fd, ev in poller.poll(timeout):
            if fd == wakeup_fd:
                os.read(wakeup_fd, simlink.READ_CHUNK)
            elif fd == self.listener.fileno():
                self._accept()
            else:
                conn = conns.get(fd)
                if conn is None or conn.closed:
                    continue
                if ev & select.POLLOUT:
                    self._flush(conn)
                if ev & (select.POLLIN | select.POLLHUP | select.POLLERR):
                    self._receive(conn)
        self.device.tick(time.monotonic())
        # A request on one connection (a command written to 0x02) can queue
        # the transfer a read pending on another one waits for: the second
        # pass serves it now rather than at the next wake-up.
        for _ in range(2):
            for conn in list(self.connections.values()):
                self._process(conn)

    def close(self):
        self.hang_up()
        self.listener.close()


def run_until_signal(server, ready=None, trace=None):
    """Serves until SIGTERM or SIGINT and returns the signal number. ready()
    runs once the handlers are in place, so a signal right after it (a
    harness that has seen the port) still ends the loop cleanly."""
    with simlink.StopSignals() as stop:
        if ready is not None:
            ready()
        server.serve(lambda: stop.stopped, stop.wake.r)
    if trace is not None:
        trace("stopped by signal %d" % stop.signum)
    return stop.signum


def write_port_file(path, port):
    """Writes the port so that a reader never sees a half-written file."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, path)
