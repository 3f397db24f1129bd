import os
import select
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402
import mimletproto as mp  # noqa: E402

MIMLET_SIM = simfixture.sim_path("mimlet_sim.py")
USB_SIM = simfixture.sim_path("mimletusb_sim.py")
STARTUP_S = 10.0


class HandshakeVectors(unittest.TestCase):
    def test_vectors(self):
        for tick, c, a, r in ((0x12, 0x12, 0x35, 0x56), (0x80, 0x80, 0xA1, 0x7F), (0x11, 0x5B, 0x7F, 0xC2)):
            with self.subTest(tick=tick):
                self.assertEqual(mp.challenge_of(tick), c)
                self.assertEqual(mp.answer_of(c), a)
                self.assertEqual(mp.response_of(a), r)

    def test_reserved_bytes_are_never_challenges(self):
        for b in mp.RESERVED:
            self.assertEqual(mp.challenge_of(0x1200 | b), mp.CHALLENGE_SUBSTITUTE)


class Codec(unittest.TestCase):
    def test_frame_unpacks(self):
        body = bytes.fromhex("03 FE 00 10 02 00 00 40 08 00")
        self.assertEqual(mp.unpack_frame(body), ([0x1FF, 8, 0x100, 0x20], 0x08, 0x00))

    def test_frame_round_trip_and_no_sync_inside(self):
        for values in ([0, 0, 0, 0], [1023, 512, 1, 700], [473, 560, 573, 650]):
            f = mp.frame(values, 0x08, 0x10)
            self.assertEqual(len(f), 11)
            self.assertEqual(f[0], mp.SYNC)
            self.assertNotIn(mp.SYNC, f[1:])
            self.assertEqual(mp.unpack_frame(f[1:]), (values, 0x08, 0x10))

    def test_info_block_high_byte_first(self):
        self.assertEqual(mp.info_block((0x0100, 600)), bytes.fromhex("FF 01 00 02 58"))

    def test_answer_names_the_model(self):
        self.assertEqual(mp.answer(mp.MIMLET_NIBBLE, 3), b"\x77\x30")
        self.assertEqual(mp.answer(mp.GARVEL_NIBBLE, 3), b"\x77\x3F")


class InverseLaws(unittest.TestCase):
    """The raw values the simulator picks, read back with the laws as the
    manikin's documentation states them."""

    def test_mimlet_raw_values(self):
        for mm in (10, 38, 43):
            raw = mp.mimlet_depth_raw(mm)
            self.assertAlmostEqual(raw * 0.2023 + 0.568, mm, delta=0.2)
        for ml in (25, 42):
            raw = mp.mimlet_volume_raw(ml)
            self.assertEqual(raw % 4, 0)
            self.assertAlmostEqual(raw * 0.3078 + 13.91, ml, delta=1.3)
        self.assertEqual(mp.mimlet_depth_raw(0), 0)

    def test_garvel_raw_values(self):
        for ml in (350, 700):
            self.assertAlmostEqual(mp.garvel_lung_raw(ml) * 8.75 - 655, ml, delta=4.5)
        self.assertLessEqual(mp.garvel_lung_raw(0), 76)

    def test_usb_sensor_values(self):
        w = mp.DEFAULT_INFO
        self.assertEqual(mp.sensor_values(mp.VERSION_100, w, 0, 0), [473, 473, 573, 573])
        a0, a1, a2, a3 = mp.sensor_values(mp.VERSION_100, w, 40, 30)
        b = 77.12 / (w[0] - w[4]) ** (1 / 3)
        x = (w[1] - a1) / 10.1 if w[0] - a0 < 50 else w[0] - a0
        self.assertAlmostEqual(77.12 / x ** (1 / 3) - b, 40, delta=1.5)
        d = 77.12 / (w[2] - w[6]) ** (1 / 3)
        y = (w[3] - a3) / 10.1 if w[2] - a2 < 50 else w[2] - a2
        self.assertAlmostEqual(77.12 / y ** (1 / 3) - d, 30, delta=2)


class PtyPair(simfixture.PtyPair):
    def __init__(self):
        super().__init__(prefix="mimlet-sim-")
        self.open_pc()

    def write(self, data):
        os.write(self.fd, data)

    def read(self, seconds, until=None):
        out = bytearray()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            r, _, _ = select.select([self.fd], [], [], max(0, deadline - time.monotonic()))
            if r:
                try:
                    out += os.read(self.fd, 4096)
                except BlockingIOError:
                    pass
                if until is not None and until(out):
                    break
        return bytes(out)


@simfixture.needs_socat
class SimCase(unittest.TestCase):
    SIM = None

    def start(self, *args):
        self.pty = PtyPair()
        self.addCleanup(self.pty.close)
        self.proc = subprocess.Popen([sys.executable, self.SIM, self.pty.sim_end] + list(args),
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(self._stop)
        # Started once it holds its end open.
        target = os.path.realpath(self.pty.sim_end)
        fds = "/proc/%d/fd" % self.proc.pid

        def holds_its_end():
            try:
                return any(os.path.realpath(os.path.join(fds, f)) == target for f in os.listdir(fds))
            except OSError:
                return False

        if not simfixture.wait_until(holds_its_end, STARTUP_S):
            self.fail("simulator did not open its port")

    def _stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(5)
        self.proc.stderr.close()


class MimletSim(SimCase):
    SIM = MIMLET_SIM

    def identify(self):
        time.sleep(0.01)
        self.pty.write(b"I")
        return self.pty.read(1.0, until=lambda b: len(b) >= 2)

    def test_answers_a_lone_identify_with_its_nibble(self):
        self.start()
        self.assertEqual(self.identify(), b"\x77\x30")

    def test_garvel_and_wrong_nibble(self):
        self.start("--model", "garvel")
        self.assertEqual(self.identify(), b"\x77\x3F")
        self.proc.terminate()
        self.proc.wait(5)
        self.proc.stderr.close()
        self.pty.close()
        self.start("--model", "mimlet", "--wrong-nibble", "--version", "2")
        self.assertEqual(self.identify(), b"\x77\x2F")

    def test_an_identify_among_other_bytes_draws_nothing(self):
        self.start()
        self.pty.write(b"\x02ABIJ\x03")
        self.assertEqual(self.pty.read(0.3), b"")
        self.pty.write(b"\x00\x00" * 50 + b"I")
        self.assertEqual(self.pty.read(0.3), b"")

    def test_silent(self):
        self.start("--silent")
        self.assertEqual(self.identify(), b"")

    def test_streams_after_the_burst_paced(self):
        self.start("--tick-ms", "100")
        self.identify()
        self.pty.write(mp.STARTUP_BURST)
        t0 = time.monotonic()
        data = self.pty.read(1.0)
        elapsed = time.monotonic() - t0
        self.assertGreater(len(data), 50)
        self.assertLessEqual(len(data), 960 * elapsed + 16)
        ids = set()
        i = 0
        while i < len(data):
            ids.add(data[i])
            i += 1 if data[i] == mp.MSG_TICK else 2
        self.assertIn(mp.MSG_TICK, ids)
        self.assertIn(mp.MSG_DEPTH, ids)
        self.assertIn(mp.MSG_STATUS, ids)
        self.assertLessEqual(ids, {mp.MSG_TICK, mp.MSG_DEPTH, mp.MSG_VOLUME, mp.MSG_STATUS})

    def test_quiet_after_and_zero_gaps(self):
        self.start("--quiet-after", "3", "--zero-gaps")
        self.identify()
        self.pty.write(mp.STARTUP_BURST)
        data = self.pty.read(0.6)
        self.assertEqual(data.count(0) >= 3, True)
        self.assertLessEqual(len(data), 3 * 3)

    def test_exits_cleanly_when_the_device_goes_away(self):
        self.start()
        self.pty.socat.terminate()
        self.pty.socat.wait(5)
        self.assertEqual(self.proc.wait(5), 0)
        self.assertNotIn(b"Traceback", self.proc.stderr.read())


class UsbSim(SimCase):
    SIM = USB_SIM

    def handshake(self, challenge=0x12):
        self.pty.write(bytes([mp.CMD_LOCK]))
        time.sleep(0.05)
        self.pty.write(bytes([challenge]))
        a = self.pty.read(1.0, until=lambda b: len(b) >= 1)
        if not a:
            return a, b""
        self.pty.write(bytes([mp.response_of(a[0])]))
        return a, self.pty.read(1.0, until=lambda b: len(b) >= 19)

    def test_ignores_everything_before_the_lock(self):
        self.start()
        self.pty.write(b"\x12I\x10\x02")
        self.assertEqual(self.pty.read(0.3), b"")

    def test_handshake_gives_the_information(self):
        self.start("--version", "0x0103", "--info", "1,2,3,4,5,6,7,8")
        a, info = self.handshake(0x80)
        self.assertEqual(a, b"\xA1")
        self.assertEqual(info, mp.info_block((0x0103, 1, 2, 3, 4, 5, 6, 7, 8)))

    def test_a_response_of_11_is_a_response(self):
        self.start()
        self.assertEqual(mp.response_of(mp.answer_of(0x66)), mp.CMD_LOCK)
        _, info = self.handshake(0x66)
        self.assertEqual(info, mp.info_block((mp.VERSION_100,) + mp.DEFAULT_INFO))

    def test_streams_frames_and_stops_on_lock(self):
        self.start()
        self.handshake()
        self.pty.write(bytes([mp.CMD_STREAM]))
        data = self.pty.read(0.5)
        frames = [f for f in data.split(bytes([mp.SYNC])) if f]
        self.assertGreaterEqual(len(frames), 15)
        self.assertTrue(all(len(f) == 10 for f in frames[:-1]))
        self.pty.write(bytes([mp.CMD_LOCK]))
        self.pty.read(0.1)
        self.assertEqual(self.pty.read(0.2), b"")

    def test_faults(self):
        cases = [
            (["--bad-answer"], lambda a, info: a != b"\x35" and info == b""),
            (["--bad-info-sync"], lambda a, info: info[:1] == b"\xFE"),
            (["--short-info", "5"], lambda a, info: len(info) == 6),
            (["--silent"], lambda a, info: a == b""),
        ]
        for args, check in cases:
            with self.subTest(args=args):
                self.start(*args)
                a, info = self.handshake()
                self.assertTrue(check(a, info), (a, info))
                self._stop()
                self.pty.close()

    def test_no_eval_and_sync_in_frame(self):
        self.start("--no-eval-every", "2", "--sync-in-frame-every", "3")
        self.handshake()
        self.pty.write(bytes([mp.CMD_STREAM]))
        data = self.pty.read(0.5)
        parts = [f for f in data.split(bytes([mp.SYNC])) if f][:-1]
        self.assertTrue(any(len(p) == 4 for p in parts))
        whole = [p for p in parts if len(p) == 10]
        self.assertTrue(any(p[9] & mp.S9_NO_EVALUATION for p in whole))
        self.assertTrue(any(not p[9] & mp.S9_NO_EVALUATION for p in whole))


if __name__ == "__main__":
    unittest.main()
