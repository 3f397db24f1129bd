"""The numbered streams of --number-log: each simulator's numbers reach the
stream values where the load harness looks for them, and the send log
holds one line per numbered frame with how it went out."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402,F401

import corvit_sim  # noqa: E402
import corvitproto as cp  # noqa: E402
import faldric_sim  # noqa: E402
import faldricproto as fp  # noqa: E402
import nordak_sim  # noqa: E402
import nordakproto as np  # noqa: E402
import numbering  # noqa: E402
import tolva_sim  # noqa: E402
import tolvaproto as tp  # noqa: E402
import vorm_sim  # noqa: E402
import vormproto as vp  # noqa: E402

FRAMES = 7


class CapturingPort:
    def __init__(self):
        self.written = bytearray()

    def write(self, data):
        self.written += data
        return True

    def pending(self):
        return False


class NumberingTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.log = os.path.join(self.dir.name, "sent.log")

    def tearDown(self):
        self.dir.cleanup()

    def lines(self):
        with open(self.log) as f:
            return [line.split() for line in f]

    def test_vorm_samples_carry_the_number_in_depth_and_volume(self):
        # Every frame counts towards the checksum fault, hand positions too,
        # so the log says which samples were spoiled.
        opts = vorm_sim.parse_args(["/dev/null", "--number-log", self.log, "--bad-checksum-every", "3"])
        port = CapturingPort()
        manikin = vorm_sim.VormManikin(opts, port, vorm_sim.Timers())
        manikin.numbers.next = 401           # past one turn of the low value
        for _ in range(FRAMES):
            manikin._emit_sample()
        manikin.numbers.close()
        samples = [p for kind, p in vp.FrameDecoder().feed(bytes(port.written))
                   if kind == vp.FrameDecoder.FRAME and p[0] == vp.RPL_CPR_SAMPLES]
        got = [p[1] - vp.VALUE_OFFSET + vorm_sim.NUMBER_BASE * (p[2] - vp.VALUE_OFFSET) for p in samples]
        lines = self.lines()
        self.assertEqual([int(n) for n, _, _ in lines], list(range(401, 401 + FRAMES)))
        self.assertIn(numbering.SPOILED, [how for _, _, how in lines])
        self.assertEqual(got, [int(n) for n, _, how in lines if how == numbering.SENT])

    def test_vorm_quiet_for_a_while_then_back(self):
        # The first sample follows a hand position: three frames.
        opts = vorm_sim.parse_args(["/dev/null", "--number-log", self.log, "--quiet-after", "3",
                                    "--quiet-for", "100"])
        now = [0.0]
        manikin = vorm_sim.VormManikin(opts, CapturingPort(), vorm_sim.Timers(), clock=lambda: now[0])
        for at in (0.0, 0.02, 0.04, 0.09, 0.15, 0.17):
            now[0] = at
            manikin._emit_sample()
        manikin.numbers.close()
        held, sent = numbering.HELD, numbering.SENT
        self.assertEqual([how for _, _, how in self.lines()], [sent, sent, held, held, sent, sent])

    def test_corvit_positions_follow_a_ventilation_event_of_their_number(self):
        opts = corvit_sim.parse_args(["--port", "1", "--number-log", self.log])
        conn = corvit_sim.Connection(None, opts)
        for _ in range(FRAMES):
            conn.send_sample()
        opts.numbers.close()
        lines = bytes(conn.out).decode().splitlines()
        vent, position = "EV %d " % cp.EV_VENT, "EV %d " % cp.EV_POSITION
        numbered = [int(lines[i].split()[2]) for i in range(len(lines) - 1)
                    if lines[i].startswith(vent) and lines[i + 1].startswith(position)]
        self.assertEqual(numbered, list(range(FRAMES)))
        self.assertEqual([int(n) for n, _, how in self.lines() if how == numbering.SENT], list(range(FRAMES)))

    def test_tolva_pairs_carry_the_number_in_depth_and_ventilation(self):
        opts = tolva_sim.parse_args(["--number-log", self.log])
        packets = []
        text = tolva_sim.TextChannel(opts, lambda p: packets.append(p) or True, lambda: 0.0, lambda t: None)
        opts.numbers.next = 398
        text._cpr_line()
        opts.numbers.close()
        numbers = list(range(398, 398 + tolva_sim.PAIRS_PER_LINE))
        self.assertEqual([(int(n), how) for n, _, how in self.lines()], [(n, numbering.SENT) for n in numbers])
        pairs = b"".join(bytes([tp.cpr_value(n % 200), tp.cpr_value(n // 200 % 200 * 10, tp.CPR_VENT_STEP_ML)])
                         for n in numbers)
        self.assertIn(pairs, b"".join(packets))

    def test_faldric_ventilation_carries_the_number_in_both_lungs(self):
        opts = faldric_sim.parse_args(["/dev/null", "--number-log", self.log, "--no-etx-every", "4"])
        sent = []
        link = faldric_sim.Link(opts, CapturingPort())
        model = faldric_sim.QaModel(opts)

        class Session:
            timers = vorm_sim.Timers()

            def now(self):
                return 0.0

            def send(self, datagram):
                sent.append(datagram)
                return link.send(datagram)

        model.attach(Session())
        model.ventilation = True
        model.numbers.next = 3999
        for _ in range(FRAMES):
            model._sample()
        model.numbers.close()
        vents = [d for d in sent if d[0] == fp.GRP_VENT]

        def lung(d, at):
            return d[at] + ((d[at + 1] - fp.VALUE_OFFSET) << 8)
        got = [lung(d, 2) + faldric_sim.NUMBER_BASE * lung(d, 4) for d in vents]
        self.assertEqual(got, list(range(3999, 3999 + FRAMES)))
        hows = [line[2] for line in self.lines()]
        self.assertEqual(hows, [numbering.SPOILED if (i + 1) % 4 == 0 else numbering.SENT for i in range(FRAMES)])

    def test_nordak_ventilation_carries_the_number(self):
        opts = nordak_sim.parse_args(["/dev/null", "--number-log", self.log, "--truncate-every", "3"])
        port = CapturingPort()
        manikin = nordak_sim.Manikin(opts, None, lambda text: None)
        manikin.link = port
        manikin.mask = np.FIELD_FLAGS
        manikin.numbers.next = nordak_sim.NUMBER_BASE - 2
        for _ in range(FRAMES):
            manikin.send_sample()
        manikin.numbers.close()
        payloads = [p for kind, p in np.FrameReceiver().feed(bytes(port.written)) if kind != np.FrameReceiver.BAD]
        values = [np.parse_value_message(p) for p in payloads]
        got = [v["ventilation"] for v in values if v is not None]
        first = nordak_sim.NUMBER_BASE - 2
        self.assertEqual(got, [n % nordak_sim.NUMBER_BASE for n in range(first, first + FRAMES)
                               if (n - first + 1) % 3])
        hows = [line[2] for line in self.lines()]
        self.assertEqual(hows, [numbering.SPOILED if (i + 1) % 3 == 0 else numbering.SENT for i in range(FRAMES)])


if __name__ == "__main__":
    unittest.main()
