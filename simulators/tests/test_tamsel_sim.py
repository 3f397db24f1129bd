import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402
import faldricproto as fp  # noqa: E402
from test_faldric_sim import PtyHarness, h  # noqa: E402

TAMSEL = simfixture.sim_path("tamsel_sim.py")


@simfixture.needs_socat
class TamselPtyTest(PtyHarness):
    SIM = TAMSEL

    def test_version_replies_and_no_answer_to_other_probes(self):
        self.start("--model", "adult")
        for probe in ("46", "46 00", "78", "B2", "B2 FF"):
            self.send(probe)
        self.send("78")
        self.send("3A")
        self.until(lambda: len(self.groups(0x47)) == 2)
        self.assertEqual(self.groups(0x47), [h("47 01 20 44 20")] * 2)
        self.read_for(0.5)
        self.assertEqual(self.groups(0xB3), [])
        self.assertEqual(self.groups(0x35), [])  # ':' without --monitor
        self.send("78")
        self.send("8D 20")
        self.until(lambda: self.groups(0x8E))
        self.assertEqual(self.groups(0x8E), [h("8E 20 20")])

    def test_the_version_reply_travels_as_the_pc_checks_it(self):
        self.start("--version", "5")
        self.send("46 00")
        self.until(lambda: self.groups(0x47))
        raw = [f for f in self.reader.raw_frames if f[1:2] == b"G"][0]
        self.assertEqual(raw[:7], h("02 47 10 41 20 45 20"))

    def test_x_and_the_monitor(self):
        self.start("--monitor")
        self.send("78")
        self.send("3A")
        self.until(lambda: self.groups(0x79) and self.groups(0x35))
        self.assertEqual(self.groups(0x79), [h("79 34 2E 30")])
        self.assertEqual(self.groups(0x35), [h("35")])

    def test_alone_it_names_no_model_and_sends_keepalives_every_250_ms(self):
        self.start()
        self.send("8D 20")
        self.until(lambda: len(self.groups(0x4B)) >= 6)
        self.assertEqual(self.groups(0x8E), [])
        times = [t for t, d in self.reader.frames if d == h("4B")]
        for a, b in zip(times, times[1:]):
            self.assertGreater(b - a, 0.15)
            self.assertLess(b - a, 0.6)

    def test_model_attaches_after_the_breath_rate_zero(self):
        self.start("--model", "baby", "--attach-after-ms", "500")
        self.send("8D 20")
        self.read_for(0.3)
        self.assertEqual(self.groups(0x8E), [])
        self.send("6A 00")
        self.read_for(0.8)
        self.send("8D 20")
        self.until(lambda: self.groups(0x8E))
        self.assertEqual(self.groups(0x8E), [h("8E 20 21")])

    def test_model_byte_and_versions(self):
        self.start("--model-byte", "0x22", "--version", "3")
        self.send("8D 20")
        self.send("46")
        self.until(lambda: self.groups(0x8E) and self.groups(0x47))
        self.assertEqual(self.groups(0x8E), [h("8E 20 22")])
        self.assertEqual(self.groups(0x47), [h("47 01 20 43 20")])

    def test_a_model_breathes_pulses_and_pumps_the_cuff(self):
        self.start("--model", "adult")
        self.until(lambda: self.groups(0x77) and len(self.groups(0x64)) >= 10, timeout=8)
        pairs = self.groups(0x5A)
        self.assertTrue(pairs)
        self.assertEqual(len(pairs[0]), 43)
        w = self.groups(0x77)[0]
        self.assertEqual(len(w), 5)
        self.assertGreater(w[1] + 256 * w[2], 0)
        self.assertTrue(self.groups(0x4D))
        pressures = [d[1] + 256 * d[2] for d in self.groups(0x64)]
        self.assertEqual(pressures[:3], [10, 20, 30])

    def test_echo_probe_and_battery(self):
        self.start()
        self.until(lambda: self.groups(0x76) and self.groups(0x7C), timeout=8)
        self.assertEqual(self.groups(0x7C)[0], h("7C 01 2C"))
        echo = self.groups(0x76)[0]
        os.write(self.fd, fp.encode_frame(echo))
        self._wait(lambda: "echo 1 came back" in self.stderr(), "echo count")

    def test_pacing_spikes(self):
        self.start("--pacing-ms", "300")
        self.until(lambda: len(self.groups(0x8B)) >= 2)
        self.assertEqual(self.groups(0x8B)[0], h("8B 20 64 00 20 20 21"))

    def test_faults(self):
        self.start("--garbage-version", "--short-groups", "--model", "adult")
        self.send("46")
        self.until(lambda: self.groups(0x47) and self.groups(0x77), timeout=8)
        self.assertEqual(self.groups(0x47)[0][1], 0x51)
        self.assertEqual(len(self.groups(0x77)[0]), 3)

    def test_no_version_reply(self):
        self.start("--no-version-reply")
        self.send("46")
        self.read_for(0.5)
        self.assertEqual(self.groups(0x47), [])

    def test_paced_at_the_line_rate_unless_flooding(self):
        self.start("--model", "adult", "--flood")
        t0 = time.monotonic()
        self.read_for(1.0)
        flood = sum(len(f) for f in self.reader.raw_frames)
        self.assertGreater(flood / (time.monotonic() - t0), 5000)

    def test_paced(self):
        self.start("--model", "adult", "--pacing-ms", "1")
        t0 = time.monotonic()
        self.read_for(1.5)
        paced = sum(len(f) for f in self.reader.raw_frames)
        self.assertLess(paced / (time.monotonic() - t0), 2300)
        self.assertGreater(paced / (time.monotonic() - t0), 1200)


del PtyHarness

if __name__ == "__main__":
    unittest.main()
