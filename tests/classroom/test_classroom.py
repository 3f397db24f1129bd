"""The harness's reading of numbered records: each family's decoder against
the records its driver posts (reposts, zeros, markers), and the choice of a
stream's first number."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import classroom as c  # noqa: E402
import mimletproto as mp  # noqa: E402

QX = c.QX
MS = 1000000


def digits_to_shown(garvel):
    """digit -> value the record shows, for the low and the high record."""
    return [{k: shown(raw) for k, raw in enumerate(raws)}
            for shown, raws in zip(mp.NUMBERED_SHOWN[garvel], mp.NUMBERED_RAWS[garvel])]


class Decoders(unittest.TestCase):
    def decoded(self, name, records, sent=None):
        numbers = c.family(name)["numbers"]
        return [n for n, _ in c.unwrap(numbers.decode(records), numbers.modulus, sent)]

    def test_infant_pairs_with_the_reposts_of_a_tick(self):
        # The driver posts a depth, a volume as lung 1, lung 2 and total, and
        # at every tick the last volume and depth again; it starts with zeros.
        low, high = digits_to_shown(False)
        base = mp.NUMBER_BASE[False]
        records = [(QX["QX_VENT"], 0, 0), (QX["QX_DEPTH"], 0, 0)]
        first = base * 3 - 2
        numbers = list(range(first, first + 7))
        for i, n in enumerate(numbers):
            depth, volume = low[n % base], high[n // base % base]
            records += [(QX["QX_DEPTH"], depth, i), (QX["QX_VENT"], volume, i)]
            if i % 3 == 1:
                records += [(QX["QX_VENT"], volume, i), (QX["QX_DEPTH"], depth, i)]
        self.assertEqual(self.decoded("mimlet", records), numbers)

    def test_airway_head_lungs_each_posted_with_the_other(self):
        low, high = digits_to_shown(True)
        base = mp.NUMBER_BASE[True]
        first = base - 2
        numbers = list(range(first, first + 6))
        records, last_high = [], 0
        for i, n in enumerate(numbers):
            a, b = low[n % base], high[n // base % base]
            records += [(QX["QX_VENT_LUNG1"], a, i), (QX["QX_VENT_LUNG2"], last_high, i),
                        (QX["QX_VENT_LUNG1"], a, i), (QX["QX_VENT_LUNG2"], b, i)]
            last_high = b
        self.assertEqual(self.decoded("garvel", records), numbers)

    def test_airway_head_a_lost_message_is_not_read_as_a_number(self):
        low, high = digits_to_shown(True)
        records = []
        for n, drop_first in ((0, False), (1, True), (2, False)):
            if not drop_first:
                records += [(QX["QX_VENT_LUNG1"], low[n], 0), (QX["QX_VENT_LUNG2"], high[0], 0)]
            records += [(QX["QX_VENT_LUNG1"], low[n if not drop_first else n - 1], 0),
                        (QX["QX_VENT_LUNG2"], high[0], 0)]
        self.assertEqual(self.decoded("garvel", records), [0, 2])

    def test_usb_infant_pings_counted_from_each_marker(self):
        ping, hand = QX["QX_PING"], QX["QX_HAND_POSITION"]
        every = c.family("mimletusb")["numbers"].modulus

        sent = {n: (n * 40 * MS, "ok") for n in range(4 * every)}

        def frames(numbers, lose=()):
            out = []
            for n in numbers:
                if n in lose:
                    continue
                drained = (n * 40 + 30) * MS
                out.append((ping, 0, drained))
                if n % every == 0:
                    out.append((hand, 1, drained))
                elif n % every == 1:
                    out.append((hand, 0, drained))
            return out
        # Before the first marker nothing is numbered.
        self.assertEqual(self.decoded("mimletusb", frames(range(every - 3, 2 * every + 4)), sent),
                         list(range(every, 2 * every + 4)))
        # A lost frame shifts the count until the next marker: there the
        # count jumps, and one number is missing, as one was lost.
        got = self.decoded("mimletusb", frames(range(every, 3 * every), lose={every + 5}), sent)
        self.assertEqual(len(got), 2 * every - 1)
        self.assertEqual(len(set(range(every, 3 * every)) - set(got)), 1)
        # A ping posted twice: a number is seen twice.
        doubled = frames(range(every, 2 * every + 3))
        doubled.insert(20, doubled[19])
        got = self.decoded("mimletusb", doubled, sent)
        self.assertNotEqual(len(set(got)), len(got))


class FirstNumber(unittest.TestCase):
    def test_records_that_waited_more_than_a_turn_get_their_own_numbers(self):
        # Numbers modulo 50 sent every 20 ms; the first ones drained 1.5 s
        # after they were sent, the rest at once.
        modulus = 50
        sent = {n: (n * 20 * MS, "ok") for n in range(400)}
        first = 200
        drained = [(n, (n * 20 + (1500 if n < 260 else 30)) * MS) for n in range(first, 400)]
        residues = [(n % modulus, ns) for n, ns in drained]
        self.assertEqual([n for n, _ in c.unwrap(residues, modulus, sent)], list(range(first, 400)))

    def test_without_a_send_log_the_first_residue_is_itself(self):
        self.assertEqual(c.unwrap([(7, 0), (9, 0), (1, 0)], 10), [(7, 0), (9, 0), (11, 0)])


class Plan(unittest.TestCase):
    def test_sixteen_manikins_every_family_each_with_a_fault(self):
        plan = c.make_plan(16, [f["name"] for f in c.FAMILIES], True, "/tmp")
        self.assertEqual(len(plan), 16)
        self.assertEqual({p["family"] for p in plan}, {f["name"] for f in c.FAMILIES})
        for name in {p["family"] for p in plan}:
            self.assertTrue(any(p["fault"] for p in plan if p["family"] == name), name)
        ports = [p["pc"] for p in plan if p["pc"]]
        self.assertEqual(len(ports), len(set(ports)))
        self.assertTrue(all(c.FIRST_PORT <= port < c.LAST_PORT for port in ports))
        network = [p["sim_arg"].split()[0] for p in plan if p["link"] == "network"]
        self.assertEqual(len(network), len(set(network)))


if __name__ == "__main__":
    unittest.main()
