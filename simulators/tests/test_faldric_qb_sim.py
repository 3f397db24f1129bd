"""The heart-sound model of the skill-trainer simulator: its ECG checks
(written from the datagram layouts, apart from the driver) and its
behaviour on a pty."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402,F401
import faldricproto as fp  # noqa: E402
import test_faldric_sim as base  # noqa: E402

h = base.h

TEMPLATES = h("49 46 00 00 21 00 00 4B 4B 64 64 64 64 5A 50 46 3C 2D 1E 14 0A 00 00 00 24 00 22"
              " 00 00 4B 96 C8 C8 C8 C8 B4 A0 8C 78 5A 3C 28 14 00 00 00 24 00 23"
              " 00 00 70 E1 FF FF FF FF FF F0 D2 B4 87 5A 3C 1E 00 00 00 24 00 24")
WAVEFORM = h("4A 31 00 00 26 00 2A 97 8D A1 BC DE F7 FC F8 DE BF A7 9B 92 8E 8E 90 90 90 92 94 94"
             " 97 9B 9C 9F A2 A3 A6 A8 A9 AA 00 25 A9 A5 A3 9F 9B 97 95 94 93 00 24")


def synthesized(body):
    d = bytearray(h("49 00 00 00 20 00 2D 00 26 00 25")) + body + fp.ECG_TRAILER
    d[1], d[2] = (len(d) - 3) & 0xFF, (len(d) - 3) >> 8
    return bytes(d)


def external(body):
    d = bytearray(h("49 00 00 00 20")) + body + fp.ECG_TRAILER
    d[1], d[2] = (len(d) - 3) & 0xFF, (len(d) - 3) >> 8
    return bytes(d)


class EcgCodecTest(unittest.TestCase):
    def test_templates_and_waveform_table(self):
        self.assertEqual(len(TEMPLATES), 71)
        self.assertEqual(fp.parse_ecg(TEMPLATES).kind, "templates")
        fp.check_waveform_table(WAVEFORM)

    def test_synthesized_beat(self):
        e = fp.parse_ecg(synthesized(h("80 83 00 25 00 2A FF 00 26 81 00 2E 80 80")))
        self.assertEqual(e.kind, "synthesized")
        self.assertEqual(e.samples, h("80 83 FF 81 80 80"))
        self.assertEqual(e.marks, [0x25, 0x2A, 0x26, 0x2E])

    def test_external_with_the_zero_tag(self):
        e = fp.parse_ecg(external(h("01 02 00 00 03 00 26 04 05")))
        self.assertEqual(e.kind, "external")
        self.assertEqual(e.samples, h("01 02 03 04 05"))
        self.assertEqual(e.marks, [0x00, 0x26])

    def test_faults(self):
        good = synthesized(h("80 81 82"))
        cases = {
            "length": good[:1] + bytes([good[1] + 1]) + good[2:],
            "trailer": good[:-1] + h("25"),
            "marker": synthesized(h("80 00 41 82")),
            "zero tag outside external": synthesized(h("80 00 00")),
            "header": h("49 05 00 00 2D 00 24 00 24"),
            "template length": TEMPLATES[:-5] + fp.ECG_TRAILER,
        }
        for name, d in cases.items():
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    fp.parse_ecg(d)
        with self.assertRaises(ValueError):
            fp.check_waveform_table(WAVEFORM[:1] + h("30") + WAVEFORM[2:])


class QbSimTest(base.PtyTest):
    def start_qb(self, *args):
        self.log_dir = tempfile.mkdtemp(prefix="faldricqb")
        self.addCleanup(shutil.rmtree, self.log_dir, True)
        self.log_path = os.path.join(self.log_dir, "sim.log")
        self.start("--model", "qb", "--log", self.log_path, *args)

    def log(self):
        try:
            with open(self.log_path) as f:
                return f.read()
        except OSError:
            return ""

    def test_answers_the_version_request_only(self):
        self.start_qb()
        for probe in ("B2 FF", "78 FF", "B2"):
            self.send(probe)
        self.send("46 00")
        self.send("46")
        self.until(lambda: len(self.groups(0x47)) == 2)
        self.assertEqual(self.groups(0x47), [h("47 20 02 20")] * 2)
        self.read_for(0.3)
        self.assertEqual(self.groups(0xB3), [])

    def test_version_option(self):
        self.start_qb("--version", "5")
        self.send("46 00")
        self.until(lambda: self.groups(0x47))
        self.assertEqual(self.groups(0x47)[0], h("47 20 05 20"))

    def test_depth_and_ventilation_blocks_while_sampling(self):
        self.start_qb()
        self.send("52 21")
        self.send("53 21")
        self.until(lambda: len(self.groups(0x5A)) >= 6, timeout=10)
        for y in self.groups(0x59):
            self.assertEqual(len(y), 23)
            self.assertEqual(y[:3], h("59 20 20"))
            self.assertEqual(y[4::2], bytes([0x20]) * 10)
        self.assertTrue(any(max(y[3::2]) > 30 for y in self.groups(0x59)))
        for z in self.groups(0x5A):
            self.assertEqual(len(z), 43)
            self.assertEqual(z[:3], h("5A 20 20"))
        times = [t for t, d in self.reader.frames if d[0] == 0x5A]
        period = (times[-1] - times[0]) / (len(times) - 1)
        self.assertGreater(period, 0.2)
        self.assertLess(period, 0.5)
        self.send("52 20")
        self.send("53 20")
        self.read_for(0.5)
        before = len(self.reader.frames)
        self.read_for(0.5)
        self.assertEqual([d for _, d in self.reader.frames[before:] if d[0] in (0x59, 0x5A)], [])

    def test_checks_and_logs_what_it_is_streamed(self):
        self.start_qb()
        self.send(TEMPLATES.hex())
        self.send(WAVEFORM.hex())
        self.send(synthesized(h("80 83 00 25 00 2A FF 00 26 81 00 2E 80 80")).hex())
        self.send(external(h("01 02 03 04 05")).hex())
        self.send("54 50 00 E8 03")
        bad = bytearray(synthesized(h("80 81 82")))
        bad[1] += 1
        self.send(bytes(bad).hex())
        self._wait(lambda: "ecg BAD" in self.log(), "the log")
        log = self.log()
        self.assertIn("ecg templates (71 bytes)", log)
        self.assertIn("waveform table 1", log)
        self.assertIn("ecg synthesized: 6 samples, 1 QRS", log)
        self.assertIn("ecg external: 5 samples, 0 QRS, ", log)
        self.assertIn("pacing capture levels 80 1000", log)
        self.assertIn("ecg BAD: length field", log)

    def test_shock_after_the_given_time(self):
        self.start_qb("--shock-after-ms", "300")
        self.until(lambda: self.groups(0x56))
        self.assertEqual(self.groups(0x56), [h("56 96 00")])

    def test_bad_qb_option_values(self):
        for args in (["--version", "256"], ["--shock-after-ms", "-1"]):
            with self.subTest(args=args):
                r = base.subprocess.run([sys.executable, base.SIM, "/nonexistent", "--model", "qb"] + args,
                                        stdin=base.subprocess.DEVNULL, capture_output=True)
                self.assertEqual(r.returncode, 2)


def load_tests(loader, tests, pattern):
    # Only the tests of this module: QbSimTest inherits the course model's.
    suite = unittest.TestSuite(loader.loadTestsFromTestCase(EcgCodecTest))
    for name in sorted(n for n in vars(QbSimTest) if n.startswith("test_")):
        suite.addTest(QbSimTest(name))
    return suite


if __name__ == "__main__":
    unittest.main()
