"""The simulated Tolva's USB device and file transfer, over the loopback link."""

import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from tolva_fixture import SIM, WAIT_S, SimTest, tp, ul, tolva_sim


class RequestRecordTest(unittest.TestCase):
    """The request records as the host sends them."""

    def test_records(self):
        cases = [
            (tp.list_request(), "04"),
            (tp.size_request("B.KTL"), "03 05 42 2E 4B 54 4C"),
            (tp.get_request("B.KTL"), "01 05 42 2E 4B 54 4C"),
            (tp.block_size_request(0x20000), "05 00 00 02 00"),
            (tp.delete_request("A.scn"), "06 05 41 2E 73 63 6E"),
            (tp.stream_request(True), "08 01"),
            (tp.stream_request(False), "08 00"),
            (tp.put_request(3, "Scene.scn"), "02 03 00 00 00 09" + b"Scene.scn".hex()),
        ]
        for got, want in cases:
            with self.subTest(want):
                self.assertEqual(got, bytes.fromhex(want))
                self.assertEqual(tp.parse_request(got).kind, got[0])
        self.assertEqual(tp.REQUEST_RECORD, bytes.fromhex("01 00 01 00 00 00 00"))

    def test_malformed_records(self):
        for body in ["", "07", "09", "01", "01 05 41", "03 01 41 42", "04 00", "05 00 00 02",
                     "08 02", "08", "02 03 00 00", "06 00 41"]:
            with self.subTest(body):
                with self.assertRaises(tp.UftpError):
                    tp.parse_request(bytes.fromhex(body))


class DescriptorsTest(SimTest):
    def test_device_configuration_and_strings(self):
        self.start()
        self.dev = self.connect()
        result, dev = self.descriptor(ul.DESC_DEVICE, limit=18)
        self.assertEqual((result, len(dev), dev[0], dev[1]), (0, 18, 18, ul.DESC_DEVICE))
        product_index = dev[15]
        result, text = self.descriptor(ul.DESC_STRING, product_index, ul.LANGUAGE_EN_US, 255)
        self.assertEqual((result, len(text), text[0], text[1]), (0, 34, 34, ul.DESC_STRING))
        self.assertEqual(text[2:].decode("utf-16-le"), "TOLVA Controller")
        self.assertEqual(self.descriptor(ul.DESC_STRING, 0, 0, 255), (0, bytes.fromhex("04 03 09 04")))

        result, head = self.descriptor(ul.DESC_CONFIGURATION, limit=9)
        total = struct.unpack_from("<H", head, 2)[0]
        self.assertEqual((result, len(head), head[4], head[5]), (0, 9, 1, tp.CONFIGURATION_VALUE))
        result, full = self.descriptor(ul.DESC_CONFIGURATION, limit=total)
        self.assertEqual((total, full[:9]), (39, head))
        self.assertEqual(full[9:18], bytes.fromhex("09 04 00 00 03 08 FF 00 00"))
        endpoints = [full[18 + 7 * i:25 + 7 * i] for i in range(3)]
        self.assertEqual([(e[2], e[3]) for e in endpoints],
                         [(0x81, ul.XFER_BULK), (0x02, ul.XFER_BULK), (0x83, ul.XFER_INTERRUPT)])

    def test_a_descriptor_is_cut_to_the_asked_length(self):
        self.start()
        self.dev = self.connect()
        self.assertEqual(self.descriptor(ul.DESC_DEVICE, limit=8)[1][:2], bytes([18, 1]))
        self.assertEqual(len(self.descriptor(ul.DESC_DEVICE, limit=8)[1]), 8)

    def test_product_faults(self):
        self.start("--product", "Tolva Controller", "--string-length", "1")
        self.dev = self.connect()
        _, text = self.descriptor(ul.DESC_STRING, tp.STRING_PRODUCT, ul.LANGUAGE_EN_US, 255)
        self.assertEqual(text[0], 1)
        self.assertEqual(text[2:].decode("utf-16-le"), "Tolva Controller")

    def test_configuration_lasts_until_set_again(self):
        self.start()
        dev = self.connect()
        self.assertEqual(dev.call(ul.OP_GET_CONFIGURATION), (0, b"\x00"))
        with self.assertRaises(ul.LinkError):
            self.connect(tp.EP_BULK_IN)        # no pipes before configuration
        self.assertEqual(dev.call(ul.OP_SET_CONFIGURATION, bytes([1, 0, 0, 0, 0, 0x10, 0])), (0, b""))
        self.assertEqual(dev.call(ul.OP_RESET), (0, b""))
        dev.close()
        self.assertEqual(self.connect().call(ul.OP_GET_CONFIGURATION), (0, b"\x01"))
        self.connect(tp.EP_BULK_IN)


class LinkRefusalTest(SimTest):
    def test_refused_requests(self):
        self.start()
        self.open_device()
        dev, bin_, bout = self.dev, self.bulk_in, self.bulk_out
        cases = [
            ("unknown descriptor type", dev, ul.OP_DESCRIPTOR, ul.DESCRIPTOR_REQUEST.pack(4, 0, 0, 9), {}),
            ("unknown string", dev, ul.OP_DESCRIPTOR, ul.DESCRIPTOR_REQUEST.pack(3, 9, 0x409, 255), {}),
            ("second configuration", dev, ul.OP_DESCRIPTOR, ul.DESCRIPTOR_REQUEST.pack(2, 1, 0, 9), {}),
            ("short descriptor request", dev, ul.OP_DESCRIPTOR, b"\x01\x00", {}),
            ("configuration 2", dev, ul.OP_SET_CONFIGURATION, bytes([2, 0, 0, 0, 0, 0x10, 0]), {}),
            ("reserved field", dev, ul.OP_RESET, b"", {"reserved": 1}),
            ("endpoint field on the device", dev, ul.OP_RESET, b"", {"endpoint": 0x81}),
            ("read on the device", dev, ul.OP_READ, ul.READ_REQUEST.pack(8), {}),
            ("unknown op", dev, 9, b"", {}),
            ("reset on a pipe", bin_, ul.OP_RESET, b"", {}),
            ("write on IN", bin_, ul.OP_WRITE, b"x", {}),
            ("read on OUT", bout, ul.OP_READ, ul.READ_REQUEST.pack(8), {}),
            ("other endpoint on a pipe", bin_, ul.OP_READ, ul.READ_REQUEST.pack(8), {"endpoint": 0x83}),
            ("second hello", bin_, ul.OP_HELLO, ul.MAGIC, {}),
        ]
        for name, conn, op, data, kw in cases:
            with self.subTest(name):
                self.assertEqual(conn.call(op, data, **kw), (ul.ERR_REFUSED, b""))
        # the connections still work afterwards
        self.assertEqual(self.list_names()[-1], "SYSINFO.DAT")

    def test_hellos(self):
        self.start()
        self.open_device()
        cases = [
            ("pipe on a missing endpoint", 0x84, ul.OP_HELLO, ul.MAGIC),
            ("wrong magic", 0, ul.OP_HELLO, b"KUSb"),
            ("request before hello", 0, ul.OP_GET_CONFIGURATION, b""),
        ]
        for name, ep, op, data in cases:
            with self.subTest(name):
                c = self.connect(ep, hello=False)
                self.assertEqual(c.call(op, data), (ul.ERR_REFUSED, b""))

    def test_a_huge_length_closes_the_connection(self):
        self.start()
        self.open_device()
        self.bulk_out.sock.sendall(ul.REQUEST_HEADER.pack(ul.OP_WRITE, 2, 0, ul.MAX_REQUEST_DATA + 1))
        with self.assertRaises(ConnectionError):
            self.bulk_out.receive()
        self.assertEqual(self.list_names()[0], "Adult CPR.scn")

    def test_malformed_or_foreign_requests_queue_no_status(self):
        self.start()
        self.open_device()
        cases = [("foreign record", tp.list_request(), bytes(7)),
                 ("unknown kind", b"\x07", tp.REQUEST_RECORD),
                 ("name length beyond the data", bytes.fromhex("03 09 41"), tp.REQUEST_RECORD),
                 ("record only", b"", tp.REQUEST_RECORD)]
        for name, body, record in cases:
            with self.subTest(name):
                self.assertEqual(self.request(body, record), (ul.ERR_REFUSED, None))
                self.assertEqual(self.queued(tp.EP_INTERRUPT), 0)


class FileTransferTest(SimTest):
    ARGS = ("--empty-store",)

    def make_files(self, tmp, files):
        args = []
        for name, data in files:
            path = os.path.join(tmp, name.replace(".", "_"))
            with open(path, "wb") as f:
                f.write(data)
            args += ["--file", "%s=%s" % (name, path)]
        return args

    def start_with(self, files, *args):
        with tempfile.TemporaryDirectory() as tmp:
            self.start(*(self.make_files(tmp, files) + list(args)))
        self.open_device()

    def test_list_reply_bytes(self):
        self.start_with([("A.scn", b"a"), ("B.KTL", b"bb"), ("C.scn", b"")])
        self.assertEqual(self.request(tp.list_request()), (0, 0))
        self.assertEqual(self.read_in(8), bytes.fromhex("12 00 00 00 03 00 00 00"))
        self.assertEqual(self.read_in(0x7FFFFFF),
                         b"\x05A.scn\x05B.KTL\x05C.scn")

    def test_empty_list_has_a_header_only(self):
        self.start_with([])
        self.assertEqual(self.request(tp.list_request()), (0, 0))
        self.assertEqual(self.read_in(8), bytes(8))
        self.assertEqual(self.queued(tp.EP_BULK_IN), 0)

    def test_get_moves_a_large_file_in_blocks(self):
        data = bytes(range(256)) * (0x30000 // 256)
        self.start_with([("B.KTL", data)])
        self.assertEqual(self.request(tp.size_request("B.KTL")), (0, 0))
        self.assertEqual(self.read_in(4), struct.pack("<I", 0x30000))
        self.assertEqual(self.request(tp.block_size_request(0x20000)), (0, 0))
        self.assertEqual(self.request(tp.get_request("B.KTL")), (0, 0))
        first, second = self.read_in(0x20000), self.read_in(0x20000)
        self.assertEqual((len(first), len(second)), (0x20000, 0x10000))
        self.assertEqual(first + second, data)

    def test_put_list_get_delete_round_trip(self):
        self.start_with([])
        payload = os.urandom(0x28000)
        self.assertEqual(self.put("Scene.scn", payload, block=0x10000), 0)
        self.assertEqual(self.put("Empty.scn", b""), 0)
        self.assertEqual(self.list_names(), ["Scene.scn", "Empty.scn"])
        self.assertEqual(self.get("scene.SCN"), (0, payload))     # names fold case
        self.assertEqual(self.get("Empty.scn"), (0, b""))
        self.assertEqual(self.request(tp.delete_request("Scene.scn")), (0, 0))
        self.assertEqual(self.request(tp.delete_request("Scene.scn")), (0, tp.STATUS_NO_FILE))
        self.assertEqual(self.list_names(), ["Empty.scn"])

    def test_missing_files_and_forced_status(self):
        self.start_with([("A.scn", b"a")], "--status", "a.SCN=0x1100", "--status", "X.KTL=0x4100")
        for body in (tp.size_request("A.scn"), tp.get_request("A.scn"), tp.delete_request("A.scn")):
            with self.subTest(body.hex()):
                self.assertEqual(self.request(body), (0, tp.STATUS_NO_FILE))
        self.assertEqual(self.request(tp.put_request(1, "X.KTL")), (0, tp.STATUS_NO_SPACE))
        self.assertEqual(self.request(tp.size_request("Other")), (0, tp.STATUS_NO_FILE))
        self.assertEqual(self.queued(tp.EP_BULK_IN), 0)
        self.assertEqual(self.list_names(), ["A.scn"])     # nothing was deleted

    def test_an_unfinished_put_stores_nothing(self):
        self.start_with([])
        for name, interrupt in [("new request", lambda: self.request(tp.list_request())),
                                ("reset", lambda: self.dev.call(ul.OP_RESET))]:
            with self.subTest(name):
                self.assertEqual(self.request(tp.put_request(4, "Half.scn")), (0, 0))
                self.assertEqual(self.bulk_out.write(b"ab"), (0, b""))
                interrupt()
                self.dev.call(ul.OP_RESET)
                self.assertEqual(self.request(tp.size_request("Half.scn")), (0, tp.STATUS_NO_FILE))

    def test_store_bounds(self):
        self.start_with([])
        self.assertEqual(self.request(tp.put_request(tolva_sim.MAX_STORE_BYTES + 1, "Big.scn")),
                         (0, tp.STATUS_NO_SPACE))
        for i in range(tolva_sim.MAX_FILES):
            self.assertEqual(self.put("F%d.scn" % i, b""), 0)
        self.assertEqual(self.put("One more.scn", b""), tp.STATUS_FILE_COUNT)
        self.assertEqual(self.put("F0.scn", b"x"), 0)          # a replacement still fits
        self.assertEqual(self.request(tp.block_size_request(0)), (0, tp.STATUS_NO_MEMORY))

    def test_reset_drops_queued_in_data(self):
        self.start_with([("A.scn", b"abc")])
        self.assertEqual(self.dev.call(ul.OP_CLASS_OR_VENDOR, tp.REQUEST_RECORD + tp.size_request("A.scn")),
                         (0, b""))
        self.assertEqual((self.queued(tp.EP_INTERRUPT), self.queued(tp.EP_BULK_IN)), (1, 1))
        self.assertEqual(self.dev.call(ul.OP_RESET), (0, b""))
        self.assertEqual((self.queued(tp.EP_INTERRUPT), self.queued(tp.EP_BULK_IN)), (0, 0))
        self.assertEqual(self.get("A.scn"), (0, b"abc"))

    def test_a_pending_read_waits_and_a_closed_one_takes_nothing(self):
        self.start_with([("A.scn", b"abc")])
        early = self.connect(tp.EP_INTERRUPT)
        early.send(ul.OP_READ, ul.READ_REQUEST.pack(2))
        early.sock.settimeout(0.2)
        with self.assertRaises(socket.timeout):
            early.receive()                  # nothing queued yet: no reply
        early.close()
        self.clients.remove(early)
        waiting = self.connect(tp.EP_INTERRUPT)
        waiting.send(ul.OP_READ, ul.READ_REQUEST.pack(2))
        time.sleep(0.1)
        self.dev.call(ul.OP_CLASS_OR_VENDOR, tp.REQUEST_RECORD + tp.size_request("Missing"))
        self.assertEqual(waiting.receive(), (0, tp.status_word(tp.STATUS_NO_FILE)))

    def test_read_of_zero_bytes_answers_at_once(self):
        self.start_with([])
        self.assertEqual(self.bulk_in.read(0), (0, b""))


class FaultTest(SimTest):
    def test_fail_first(self):
        self.start("--fail-first", "0xE01F0007")
        self.open_device()
        self.assertEqual(self.request(tp.list_request()), (0xE01F0007, None))
        self.assertEqual(self.queued(tp.EP_INTERRUPT), 0)
        self.assertEqual(self.dev.call(ul.OP_RESET), (0, b""))
        self.assertEqual(self.list_names()[0], "Adult CPR.scn")
        self.assertEqual(self.request(tp.list_request())[0], 0)

    def test_short_reads(self):
        self.start("--short-reads")
        self.open_device()
        self.dev.call(ul.OP_CLASS_OR_VENDOR, tp.REQUEST_RECORD + tp.size_request("SYSINFO.DAT"))
        self.assertEqual(self.interrupt.read(2), (0, b"\x00"))
        self.assertEqual(self.interrupt.read(2), (0, b"\x00"))
        self.assertEqual(len(self.read_in(4)), 2)
        self.assertEqual(len(self.read_in(3)), 2)

    def test_huge_list(self):
        self.start("--huge-list", "--empty-store", "--names", "A.scn")
        self.open_device()
        self.assertEqual(self.request(tp.list_request()), (0, 0))
        self.assertEqual(self.read_in(8), bytes.fromhex("F0FFFF7F 00000010"))
        self.assertEqual(self.read_in(100), b"\x05A.scn")

    def test_names_replace_the_listing_only(self):
        self.start("--names", "COM1.KTL,a.b.KTL", "--names", ",..\\x.KTL")
        self.open_device()
        self.assertEqual(self.list_names(), ["COM1.KTL", "a.b.KTL", "", "..\\x.KTL"])
        self.assertEqual(self.get("COM1.KTL"), (tp.STATUS_NO_FILE, None))
        self.assertEqual(self.get("SYSINFO.DAT")[0], 0)

    def test_hang_up_after(self):
        self.start("--hang-up-after", "3")
        self.open_device()                    # one counted request: set configuration
        self.assertEqual(self.request(tp.list_request()), (0, 0))   # two more
        for c in (self.dev, self.interrupt, self.bulk_in):
            with self.subTest(c.endpoint):
                with self.assertRaises(ConnectionError):
                    c.call(ul.OP_GET_CONFIGURATION if c is self.dev else ul.OP_READ,
                           b"" if c is self.dev else ul.READ_REQUEST.pack(8))
        self.open_device(configure=False)     # new connections are served
        self.assertEqual(self.dev.call(ul.OP_GET_CONFIGURATION), (0, b"\x01"))


class CommandLineTest(unittest.TestCase):
    def run_sim(self, *args):
        tmp = tempfile.mkdtemp()
        self.addCleanup(lambda: __import__("shutil").rmtree(tmp))
        port_file = os.path.join(tmp, "port")
        proc = subprocess.Popen([sys.executable, SIM, "--port-file", port_file] + list(args),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        deadline = time.monotonic() + WAIT_S
        while not os.path.exists(port_file):
            if proc.poll() is not None or time.monotonic() > deadline:
                out, err = proc.communicate()
                self.fail("no port file; exit %s: %s" % (proc.returncode, err.decode()))
            time.sleep(0.02)
        with open(port_file) as f:
            return proc, int(f.read())

    def test_serves_on_the_written_port_and_stops_cleanly(self):
        proc, port = self.run_sim("--verbose")
        with ul.LinkClient(port) as c:
            self.assertEqual(c.call(ul.OP_GET_CONFIGURATION), (0, b"\x00"))
        proc.send_signal(signal.SIGTERM)
        out, err = proc.communicate(timeout=WAIT_S)
        self.assertEqual(proc.returncode, 0, err.decode())
        self.assertNotIn(b"Traceback", err)
        self.assertIn(b"hello: device", err)

    def test_startup_errors(self):
        cases = [(["--file", "A=/nonexistent/file"], 2),
                 (["--status", "A=0x10000"], 2),
                 (["--product", "x" * 200], 2)]
        for args, code in cases:
            with self.subTest(args):
                r = subprocess.run([sys.executable, SIM] + args, capture_output=True, timeout=WAIT_S)
                self.assertEqual(r.returncode, code)
                self.assertNotIn(b"Traceback", r.stderr)


if __name__ == "__main__":
    unittest.main()
