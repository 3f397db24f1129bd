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
import mimlet_sim  # noqa: E402
import mimletlink  # noqa: E402
import mimletproto as mp  # noqa: E402
import mimletusb_sim  # noqa: E402
import nordak_sim  # noqa: E402
import nordakproto as np  # noqa: E402
import numbering  # noqa: E402
import tamsel_sim  # noqa: E402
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

    def test_infant_and_airway_head_pairs_show_the_number_through_the_pcs_laws(self):
        # Past a turn of the low digit and, for the airway head, across its
        # third channel's slot; each message read back as the PC shows it.
        for garvel in (False, True):
            with self.subTest(garvel=garvel):
                args = ["/dev/null", "--number-log", self.log] + (["--model", "garvel"] if garvel else [])
                line = CapturingLine()
                manikin = mimlet_sim.SerialManikin(mimlet_sim.parse_args(args), line, mimletlink.Timers(),
                                                   lambda: 0.0)
                base = mp.NUMBER_BASE[garvel]
                manikin.numbers.next = first = base * base - 3
                for _ in range(mimlet_sim.AIR_EVERY + 2):
                    manikin._value()
                manikin.numbers.close()
                messages = [tuple(line.written[i:i + 2]) for i in range(0, len(line.written), 2)]
                low_id, high_id = (mp.MSG_LUNG1, mp.MSG_LUNG2) if garvel else (mp.MSG_DEPTH, mp.MSG_VOLUME)
                shown_low, shown_high = mp.NUMBERED_SHOWN[garvel]
                digits_low, digits_high = mp.numbered_symbols(garvel)
                got = [digits_low[shown_low(a[1])] + base * digits_high[shown_high(b[1])]
                       for a, b in zip(messages, messages[1:]) if a[0] == low_id and b[0] == high_id]
                count = mimlet_sim.AIR_EVERY + 1 if garvel else mimlet_sim.AIR_EVERY + 2
                self.assertEqual(got, [n % (base * base) for n in range(first, first + count)])
                self.assertEqual([(int(n), how) for n, _, how in self.lines()],
                                 [(n, numbering.SENT) for n in range(first, first + count)])
                if garvel:
                    self.assertIn((mp.MSG_AIR, 0), messages)
                os.remove(self.log)

    def test_the_numbered_digits_are_distinct_values_the_pc_shows(self):
        for garvel in (False, True):
            for raws, shown, digits in zip(mp.NUMBERED_RAWS[garvel], mp.NUMBERED_SHOWN[garvel],
                                           mp.numbered_symbols(garvel)):
                self.assertEqual(len(raws), mp.NUMBER_BASE[garvel])
                self.assertEqual(sorted(digits.values()), list(range(mp.NUMBER_BASE[garvel])))
                self.assertNotIn(0, digits)             # a driver's zero is never a digit
                self.assertTrue(all(0 <= r <= mp.BYTE_MASK for r in raws))
                if not garvel and raws is mp.NUMBERED_RAWS[False][1]:
                    self.assertTrue(all(r % mp.MIMLET_VOLUME_STEP == 0 for r in raws))

    def test_usb_infant_frames_clear_the_hand_bit_on_every_anchor(self):
        args = ["/dev/null", "--number-log", self.log, "--sync-in-frame-every", "4", "--drop-byte-every", "60"]
        line = CapturingLine()
        manikin = mimletusb_sim.UsbManikin(mimletusb_sim.parse_args(args), line, mimletlink.Timers(), lambda: 0.0)
        manikin.state = mimletusb_sim.STREAMING
        manikin.numbers.next = first = mimletusb_sim.ANCHOR_EVERY - 2
        count = 8
        for _ in range(count):
            manikin._emit_frame()
        manikin.numbers.close()
        # Whole frames as the PC cuts them: a sync starts one, ten bytes end it.
        frames, at = [], None
        for b in bytes(line.written):
            if b == mp.SYNC:
                at = bytearray()
            elif at is not None:
                at.append(b)
                if len(at) == 10:
                    frames.append(mp.unpack_frame(bytes(at)))
                    at = None
        lines = self.lines()
        sent = [int(n) for n, _, how in lines if how == numbering.SENT]
        self.assertEqual([int(n) for n, _, _ in lines], list(range(first, first + count)))
        self.assertIn(numbering.SPOILED, [how for _, _, how in lines])
        self.assertEqual(len(frames), len(sent))
        hands = [s8 & mp.S8_HAND for _, s8, _ in frames]
        self.assertEqual(hands, [0 if n % mimletusb_sim.ANCHOR_EVERY == 0 else mp.S8_HAND for n in sent])

    def test_link_box_pairs_carry_the_number_in_both_words(self):
        opts = tamsel_sim.parse_args(["/dev/null", "--model", "baby", "--number-log", self.log,
                                      "--bad-checksum-every", "2"])
        link = faldric_sim.Link(opts, CapturingPort())
        sent = []

        class Session:
            def send(self, datagram):
                sent.append(datagram)
                return link.send(datagram)

        box = tamsel_sim.LinkBox(opts)
        box.session = Session()
        box.numbers.next = first = tamsel_sim.NUMBER_MODULUS - 4
        box._numbered_group()
        box._numbered_group()
        box.numbers.close()
        words = []
        for z in sent:
            self.assertEqual(z[0], tamsel_sim.GRP_VENT_PAIRS)
            for k in range(tamsel_sim.PAIRS):
                a = tamsel_sim.PAIRS_FIRST + 2 * k
                b = tamsel_sim.PAIRS_SECOND + 2 * k
                self.assertEqual(z[a:a + 2], z[b:b + 2])
                words.append(z[a] | z[a + 1] << 8)
        numbers = range(first, first + 2 * tamsel_sim.PAIRS)
        self.assertEqual(words, [n % tamsel_sim.NUMBER_MODULUS for n in numbers])
        self.assertEqual([int(n) for n, _, _ in self.lines()], list(numbers))
        self.assertEqual({how for _, _, how in self.lines()[:tamsel_sim.PAIRS]}, {numbering.SENT})
        self.assertEqual({how for _, _, how in self.lines()[tamsel_sim.PAIRS:]}, {numbering.SPOILED})


class CapturingLine:
    def __init__(self):
        self.written = bytearray()

    def send(self, data):
        self.written += data


if __name__ == "__main__":
    unittest.main()
