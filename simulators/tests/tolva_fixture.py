"""A simulated Tolva served in-process on a free loopback port, with the host
side of the link as our USB access library drives it."""

import io
import os
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402
import simlink  # noqa: E402
import tolvaproto as tp  # noqa: E402
import tolva_sim  # noqa: E402
import usblink as ul  # noqa: E402

SIM = simfixture.sim_path("tolva_sim.py")
SET_CONFIGURATION_1 = bytes([tp.CONFIGURATION_VALUE]) + bytes([0, 0, 0, 0, 0x10, 0])
WAIT_S = 5.0


class SimTest(unittest.TestCase):
    """Starts the simulator with ARGS (extra args per test through start())."""

    ARGS = ()

    def setUp(self):
        self.clients = []
        self.server = None

    def start(self, *args):
        opts = tolva_sim.parse_args(list(self.ARGS) + list(args))
        self.log = io.StringIO()
        self.device, self.server = tolva_sim.make_server(opts, tolva_sim.load_store(opts),
                                                         out=self.log)
        self.port = self.server.port
        self._stop = threading.Event()
        self._wake = simlink.WakePipe()
        self._thread = threading.Thread(
            target=self.server.serve, args=(self._stop.is_set, self._wake.r), daemon=True)
        self._thread.start()
        self.addCleanup(self._shut_down)
        return self.device

    def _shut_down(self):
        for c in self.clients:
            c.close()
        self._stop.set()
        self._wake.wake()
        self._thread.join(WAIT_S)
        self._wake.close()
        self.assertFalse(self._thread.is_alive(), "server loop did not stop")

    def connect(self, endpoint=ul.DEVICE_ENDPOINT, hello=True):
        c = ul.LinkClient(self.port, endpoint, timeout=WAIT_S, hello=hello)
        self.clients.append(c)
        return c

    def open_device(self, configure=True):
        """The device connection and its three pipes, as the file-transfer
        layer opens them."""
        self.dev = self.connect()
        if configure:
            self.assertEqual(self.dev.call(ul.OP_SET_CONFIGURATION, SET_CONFIGURATION_1), (0, b""))
        self.bulk_in = self.connect(tp.EP_BULK_IN)
        self.bulk_out = self.connect(tp.EP_BULK_OUT)
        self.interrupt = self.connect(tp.EP_INTERRUPT)
        return self.dev

    def descriptor(self, dtype, index=0, language=0, limit=0xFFFF):
        return self.dev.call(ul.OP_DESCRIPTOR, ul.DESCRIPTOR_REQUEST.pack(dtype, index, language, limit))

    def request(self, body, record=tp.REQUEST_RECORD):
        """One request: its link result and, when accepted, its status word."""
        result, _ = self.dev.call(ul.OP_CLASS_OR_VENDOR, record + body)
        if result != ul.RESULT_OK:
            return result, None
        code, data = self.interrupt.read(tp.STATUS.size)
        self.assertEqual((code, len(data)), (0, tp.STATUS.size))
        return result, tp.STATUS.unpack(data)[0]

    def read_in(self, limit):
        result, data = self.bulk_in.read(limit)
        self.assertEqual(result, ul.RESULT_OK)
        return data

    def list_names(self):
        self.assertEqual(self.request(tp.list_request()), (0, tp.STATUS_OK))
        header = self.read_in(tp.LIST_HEADER.size)
        count = tp.LIST_HEADER.unpack(header)[0]
        return tp.parse_list(header, self.read_in(count) if count else b"")

    def get(self, name):
        result, status = self.request(tp.size_request(name))
        if status != tp.STATUS_OK:
            return status, None
        (size,) = struct.unpack("<I", self.read_in(4))
        self.assertEqual(self.request(tp.get_request(name)), (0, tp.STATUS_OK))
        data = b""
        while len(data) < size:
            data += self.read_in(size - len(data))
        return tp.STATUS_OK, data

    def put(self, name, data, block=0x20000):
        result, status = self.request(tp.put_request(len(data), name))
        if status == tp.STATUS_OK:
            for i in range(0, len(data), block):
                self.assertEqual(self.bulk_out.write(data[i:i + block]), (0, b""))
        return status

    def queued(self, endpoint):
        return len(self.device.in_queue(endpoint))
