import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402
import faldricproto as fp  # noqa: E402

SIM = simfixture.sim_path("faldric_sim.py")
STARTUP_S = 20.0
ANSWER_S = 5.0


def h(text):
    return bytes.fromhex(text)


class CodecTest(unittest.TestCase):
    VECTORS = [
        (h("4B"), "02 4B 03 4B 0D"),
        (h("85 20 45"), "02 85 20 45 03 E0 0D"),
        (h("86 20 2C 21 F4 20"), "02 86 20 2C 21 F4 20 03 7F 0D"),
        (h("B3 20 20 20 20 23"), "02 B3 20 20 20 20 23 03 90 0D"),
        (h("B2"), "02 B2 03 B2 0D"),
        (h("4B 0D"), "02 4B 10 4D 03 46 0D"),
    ]

    def test_vectors(self):
        for datagram, wire in self.VECTORS:
            with self.subTest(datagram=datagram.hex()):
                self.assertEqual(fp.encode_frame(datagram), h(wire))

    def test_round_trip(self):
        for datagram, wire in self.VECTORS:
            with self.subTest(datagram=datagram.hex()):
                self.assertEqual(fp.Decoder().feed(h(wire)), [(fp.Decoder.FRAME, datagram)])

    def test_faulty_frames(self):
        self.assertEqual(fp.encode_frame(h("4B"), drop_etx=True), h("02 4B 4B 0D"))
        self.assertEqual(fp.encode_frame(h("4B"), corrupt_check=True), h("02 4B 03 B4 0D"))
        for wire in ("02 4B 4B 0D", "02 4B 03 B4 0D", "02 0D", "02 03 10 40 0D", "02 4B 03 30 4B 0D"):
            with self.subTest(wire=wire):
                events = fp.Decoder().feed(h(wire))
                self.assertEqual([k for k, _ in events], [fp.Decoder.BAD])

    def test_longest_datagram_and_one_more(self):
        self.assertEqual(len(fp.encode_frame(bytes([1]) * 1024)), 2053)
        events = fp.Decoder().feed(fp.encode_frame(bytes([0x41]) * 1025))
        self.assertEqual(events[0], (fp.Decoder.BAD, "datagram too long"))

    def test_multidrop(self):
        self.assertEqual(fp.encode_multidrop(h("4B")), h("05 05 75 6D 61 2B 24 0D"))
        self.assertEqual(fp.encode_multidrop(h("21")), h("05 05 75 6D 61 21 22 0D"))
        with self.assertRaises(ValueError):
            fp.encode_multidrop(h("40"))

    def test_probe_and_reboot_outside_frames(self):
        probe = h("05 05 75 6D 61") + b"iiiii" + b"x" * 24 + h("0D")
        self.assertEqual(fp.UMA_PROBE, probe)
        reboot = h("00") + h("A5 5A C3 3C") + bytes(28)
        events = fp.Decoder().feed(h("4B 4B") + probe + fp.encode_frame(h("60")) + reboot)
        self.assertEqual(events, [(fp.Decoder.UMA_PROBE, probe), (fp.Decoder.FRAME, h("60")),
                                  (fp.Decoder.REBOOT, h("A5 5A C3 3C"))])

    def test_a_run_of_zeros_is_no_reboot(self):
        self.assertEqual(fp.Decoder().feed(bytes(576)), [])


class PtyHarness(simfixture.PtySimCase):
    """A simulator on one end of a socat pty pair; the test is the PC."""

    SIM = SIM
    STARTUP_S = STARTUP_S

    def start(self, *args):
        super().start(*args)
        self.reader = Reader()

    def send(self, text):
        os.write(self.fd, fp.encode_frame(h(text)))

    def read_for(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                self.reader.feed(os.read(self.fd, 4096))
            except BlockingIOError:
                time.sleep(0.01)

    def until(self, cond, timeout=ANSWER_S):
        deadline = time.monotonic() + timeout
        while not cond():
            if time.monotonic() > deadline:
                self.fail("timed out; got %r\n%s" % (self.reader.frames[-20:], self.stderr()))
            self.read_for(0.02)

    def groups(self, group):
        return [d for _, d in self.reader.frames if d[0] == group]



@simfixture.needs_socat
class PtyTest(PtyHarness):
    def test_answers_the_version_probes(self):
        self.start("--model", "qa")
        for probe in ("B2", "B2 FF"):
            self.send(probe)
        self.send("46")
        self.send("32")
        self.until(lambda: len(self.groups(0x33)) == 1 and len(self.groups(0xB3)) == 2)
        self.assertEqual(self.groups(0xB3), [h("B3 20 20 20 20 23")] * 2)
        self.assertEqual(self.groups(0x33), [h("33 31 30")])
        self.read_for(0.3)
        self.assertEqual(len(self.groups(0x47)), 0)  # 'F' gets nothing

    def test_keepalive_every_half_second(self):
        self.start()
        self.until(lambda: len(self.groups(0x4B)) >= 4, timeout=10)
        times = [t for t, d in self.reader.frames if d == h("4B")]
        gaps = [b - a for a, b in zip(times, times[1:])]
        for gap in gaps:
            self.assertGreater(gap, 0.35)
            self.assertLess(gap, 0.9)

    def test_samples_stream_every_20_ms_while_on(self):
        self.start()
        self.send("84 21 21 01 14")
        self.send("84 20 21 01 14")
        self.until(lambda: len(self.groups(0x86)) >= 50)
        depths = self.groups(0x85)
        vents = self.groups(0x86)
        for d in depths:
            self.assertEqual(len(d), 3)
            self.assertEqual(d[1], 0x20)
            self.assertGreaterEqual(d[2], 0x20)
        for v in vents:
            self.assertEqual(len(v), 6)
            self.assertGreaterEqual(v[3], 0x20)
            self.assertGreaterEqual(v[5], 0x20)
        self.assertTrue(any(d[2] > 0x40 for d in depths))
        times = [t for t, d in self.reader.frames if d[0] == 0x85]
        rate = (len(times) - 1) / (times[-1] - times[0])
        self.assertGreater(rate, 30)
        self.assertLess(rate, 70)
        self.send("84 21 20 01 14")
        self.send("84 20 20 01 14")
        self.read_for(0.2)
        before = len(self.reader.frames)
        self.read_for(0.3)
        self.assertEqual([d for _, d in self.reader.frames[before:] if d[0] in (0x85, 0x86)], [])

    def test_limits_ask_and_store(self):
        self.start()
        self.send("55 20" + " 00" * 34)
        self.until(lambda: self.groups(0x5F))
        first = self.groups(0x5F)[0]
        self.assertEqual(first[:2], h("5F 20"))
        self.assertEqual(len(first), 36)
        block = bytes(range(0x30, 0x30 + 34))
        self.send("55 21 " + block.hex())
        self.until(lambda: len(self.groups(0x5F)) == 2)
        self.assertEqual(self.groups(0x5F)[1], h("5F 21") + block)
        self.send("55 20" + " 00" * 34)
        self.until(lambda: len(self.groups(0x5F)) == 3)
        self.assertEqual(self.groups(0x5F)[2], h("5F 20") + block)

    def test_logs_probes_and_reboots_and_answers_in_multidrop(self):
        self.start("--uma-reply", "4B")
        os.write(self.fd, fp.UMA_PROBE)
        os.write(self.fd, h("00 A5 5A C3 3C") + bytes(28))
        self.until(lambda: self.reader.multidrop)
        self.assertEqual(self.reader.multidrop[0], h("05 05 75 6D 61 2B 24 0D"))
        self._wait(lambda: "rx reboot pattern 1" in self.stderr(), "reboot log")
        self.assertIn("rx UMA probe 1", self.stderr())

    def test_bad_checksums(self):
        self.start("--bad-checksum-every", "1")
        self.read_for(1.2)
        self.assertEqual(self.reader.frames, [])
        self.assertGreaterEqual(self.reader.bad, 2)

    def test_frames_without_etx_and_empty_frames(self):
        self.start("--no-etx-every", "2", "--empty-frame-every", "3")
        self.until(lambda: self.reader.bad >= 3, timeout=10)
        self.assertIn(h("02 0D"), self.reader.raw_frames)
        self.assertIn(h("02 4B 4B 0D"), self.reader.raw_frames)

    def test_oversize_keepalive(self):
        self.start("--oversize")
        self.until(lambda: self.reader.bad >= 1)
        self.assertEqual(self.reader.frames, [])
        self.assertGreaterEqual(max(len(f) for f in self.reader.raw_frames), 1100)

    def test_quiet_after(self):
        self.start("--quiet-after", "1")
        self.send("B2")
        self.read_for(1.5)
        self.assertEqual(len(self.reader.frames), 1)

    def test_bad_option_values(self):
        for args in (["--uma-reply", "40"], ["--uma-reply", "zz"], ["--model", "zz"]):
            with self.subTest(args=args):
                r = subprocess.run([sys.executable, SIM, "/nonexistent"] + args,
                                   stdin=subprocess.DEVNULL, capture_output=True)
                self.assertEqual(r.returncode, 2)


class Reader:
    """The PC's side, written apart from the simulator's decoder: frames with
    their arrival time, the raw bytes of each frame, MultiDrop datagrams."""

    def __init__(self):
        self.frames = []
        self.raw_frames = []
        self.multidrop = []
        self.bad = 0
        self._buf = bytearray()

    def feed(self, data):
        now = time.monotonic()
        self._buf += data
        while True:
            cr = self._buf.find(fp.CR)
            if cr < 0:
                return
            chunk = bytes(self._buf[:cr + 1])
            del self._buf[:cr + 1]
            if chunk.startswith(fp.MULTIDROP_INTRO):
                self.multidrop.append(chunk)
                continue
            stx = chunk.rfind(fp.STX)
            if stx < 0:
                continue
            chunk = chunk[stx:]
            self.raw_frames.append(chunk)
            datagram = self._decode(chunk)
            if datagram is None:
                self.bad += 1
            else:
                self.frames.append((now, datagram))

    @staticmethod
    def _decode(chunk):
        body = chunk[1:-1]
        if fp.ETX not in body:
            return None
        data, check = body.split(bytes([fp.ETX]), 1)

        def unescape(raw):
            out, i = bytearray(), 0
            while i < len(raw):
                if raw[i] == fp.DLE and i + 1 < len(raw):
                    out.append(raw[i + 1] - fp.ESCAPE_OFFSET)
                    i += 2
                else:
                    out.append(raw[i])
                    i += 1
            return bytes(out)

        data, check = unescape(data), unescape(check)
        if not data or len(check) != 1 or len(data) > 1024:
            return None
        x = 0
        for b in data:
            x ^= b
        return data if x == check[0] else None


if __name__ == "__main__":
    unittest.main()
