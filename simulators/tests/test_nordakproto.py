import os
import random
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402,F401

import nordakproto as np  # noqa: E402


def hexb(text):
    return bytes.fromhex(text)


class CrcTest(unittest.TestCase):
    def test_vectors(self):
        cases = [(b"123456789", 0x29B1), (b"", 0xFFFF),
                 (hexb("AA 00 00 00"), 0x061D), (hexb("89 00 00 00"), 0xAA8F)]
        for data, crc in cases:
            with self.subTest(data=data.hex()):
                self.assertEqual(np.crc16(data), crc)


class CobsTest(unittest.TestCase):
    def test_encode_vector(self):
        self.assertEqual(np.cobs_encode(hexb("11 22 00 33")), hexb("03 11 22 02 33"))

    def test_encode_refuses_empty_input(self):
        with self.assertRaises(ValueError):
            np.cobs_encode(b"")

    def test_decode_edges(self):
        cases = [("single byte fails", "05", None),
                 ("code past the end gives the bytes there", "05 11 22", "11 22"),
                 ("code 1 blocks are zeros", "01 01 02 33", "00 00 33")]
        for name, data, decoded in cases:
            with self.subTest(name):
                self.assertEqual(np.cobs_decode(hexb(data)),
                                 None if decoded is None else hexb(decoded))

    def test_runs_of_254_non_zero_bytes_cut_a_block(self):
        run = bytes(range(1, 255))
        self.assertEqual(np.cobs_encode(run), b"\xFF" + run + b"\x01")
        self.assertEqual(np.cobs_decode(np.cobs_encode(run)), run)

    def test_random_payloads_round_trip_without_zeros(self):
        rng = random.Random(11)
        for _ in range(300):
            data = bytes(rng.choice((0, 0, rng.randrange(256))) for _ in range(rng.randrange(1, 300)))
            encoded = np.cobs_encode(data)
            self.assertNotIn(0, encoded)
            self.assertEqual(np.cobs_decode(encoded), data)


# Frames the PC sends, as bytes on the wire.
COMMAND_FRAMES = [
    ("9", np.command(np.CMD_VERSION), "00 02 89 01 01 03 8F AA 00"),
    ("42", np.command(np.CMD_PING), "00 02 AA 01 01 03 1D 06 00"),
    ("63, RM 0", np.command(np.CMD_DEVICE_NAME, b"\0"), "00 02 BF 01 01 01 03 CB 5A 00"),
    ("22 read", np.command(np.CMD_GUIDELINES, hexb("01 FF")), "00 02 96 01 01 05 01 FF 94 60 00"),
    ("24, 0x3000", np.stream_mask_command(0x3000), "00 02 98 01 01 02 FF 04 30 D1 07 00"),
    ("8, 13", np.command(np.CMD_WAVE_INFO, b"\x0D"), "00 02 88 01 01 04 0D 5C E0 00"),
    ("117 (255, 0)", np.log_control_command(255, False), "00 02 F5 01 01 03 FF FF 03 6D 6B 00"),
    ("21", np.command(np.CMD_21), "00 02 95 01 01 03 1A FE 00"),
]

VERSION_FRAME = "00 02 C0 01 01 02 10 01 01 01 03 01 02 01 02 28 04 03 02 01 01 03 36 CD 00"


class FrameTest(unittest.TestCase):
    def test_command_frames(self):
        for name, payload, wire in COMMAND_FRAMES:
            with self.subTest(name):
                self.assertEqual(np.encode_frame(payload), hexb(wire))
                self.assertEqual(np.FrameReceiver().feed(hexb(wire)),
                                 [(np.FrameReceiver.FRAME, payload)])

    def test_version_reply_frame(self):
        reply = np.version_reply(np.DEVICE_ADULT, (2, 1, 3), 258, 40)
        self.assertEqual(np.encode_frame(reply), hexb(VERSION_FRAME))

    def test_payload_bounds(self):
        self.assertLessEqual(len(np.encode_frame(bytes([0x55]) * np.MAX_PAYLOAD)), np.MAX_FRAME)
        self.assertEqual(len(np.encode_frame(bytes([0x55]) * np.MAX_PAYLOAD)), np.MAX_FRAME)
        for size in (0, np.MAX_PAYLOAD + 1):
            with self.subTest(size=size):
                with self.assertRaises(ValueError):
                    np.encode_frame(bytes([0x55]) * size)

    def test_corrupt_crc_is_dropped(self):
        wire = np.encode_frame(np.command(np.CMD_PING), corrupt_crc=True)
        self.assertEqual(np.FrameReceiver().feed(wire), [(np.FrameReceiver.BAD, "bad CRC")])


def frames_of(events):
    return [value for kind, value in events if kind == np.FrameReceiver.FRAME]


class ReceiverTest(unittest.TestCase):
    PING = np.command(np.CMD_PING)
    PING_WIRE = np.encode_frame(PING)

    def test_changed_body_byte_is_dropped(self):
        wire = bytearray(self.PING_WIRE)
        wire[2] ^= 0x01
        self.assertEqual(frames_of(np.FrameReceiver().feed(bytes(wire))), [])

    def test_shared_delimiter_loses_nothing(self):
        body = self.PING_WIRE[1:-1]
        stream = b"\0" + body + b"\0" + body + b"\0" + body + b"\0"
        self.assertEqual(frames_of(np.FrameReceiver().feed(stream)), [self.PING] * 3)

    def test_bad_runs_are_dropped_and_the_next_frame_arrives(self):
        cases = [("3-byte frame", b"\0\x02\xAA\x01\0"),
                 ("132-byte run", b"\0" + bytes([0x11]) * (np.MAX_BODY + 1) + b"\0"),
                 ("undecodable", b"\0\x02\x11\x22\x33\0"),
                 ("entered mid-frame", self.PING_WIRE[3:]),
                 ("bytes outside frames", b"\x02\x41\x03\x41\x0D")]
        for name, junk in cases:
            with self.subTest(name):
                frames = frames_of(np.FrameReceiver().feed(junk + self.PING_WIRE * 2))
                self.assertEqual(frames, [self.PING] * 2)

    def test_131_byte_body_is_taken(self):
        wire = np.encode_frame(bytes([0x55]) * np.MAX_PAYLOAD)
        self.assertEqual(len(wire) - 2, np.MAX_BODY)
        self.assertEqual(frames_of(np.FrameReceiver().feed(wire)), [bytes([0x55]) * np.MAX_PAYLOAD])

    def test_byte_by_byte(self):
        receiver = np.FrameReceiver()
        events = []
        for b in self.PING_WIRE:
            events += receiver.feed(bytes([b]))
        self.assertEqual(frames_of(events), [self.PING])


def answer(payload):
    """The error reply a payload gets (None: no reply), and its kind."""
    kind, result, code = np.parse(payload)
    return kind, result, code, np.error_answer(code, payload) if kind is None else None


class ParseTest(unittest.TestCase):
    VALUES = hexb("05 00 00 00 01 00 30 E8 03 2C 01")

    def test_command_length_rules(self):
        cases = [
            # name, payload, error code, status of the error reply (None: none)
            ("8 with 6 bytes", hexb("88 00 00 00 0D 00"), -9, 2),
            ("14 with 6 bytes", hexb("8E 00 00 00 33 00"), -22, None),
            ("0 with 9 bytes", hexb("80 00 00 00 01 02 03 04 05"), 0, None),
            ("unknown id 1", hexb("81 00 00 00"), -2, 0),
            ("22, RM 255, 49 bytes", hexb("96 00 00 00 FF") + bytes(44), -16, 2),
            ("22, RM 255, 56 bytes", hexb("96 00 00 00 FF") + bytes(51), 0, None),
            ("22, RM 2, 30 bytes", hexb("96 00 00 00 02") + bytes(25), -16, 2),
            ("24, RM 255, 6 bytes", hexb("98 00 00 00 FF 00"), -18, 2),
            ("24, RM 1, 5 bytes", hexb("98 00 00 00 01"), 0, None),
            ("55, RM 255, 5 bytes", hexb("B7 00 00 00 FF"), -43, None),
            ("53, RM 255, empty name", hexb("B5 00 00 00 FF 01 02 03 04 05 00 41 42 43"), -42, None),
            ("53, RM 255, a name", hexb("B5 00 00 00 FF 01 02 03 04 05 41 00 42 43"), 0, None),
            ("117, RM 255, 5 bytes", hexb("F5 00 00 00 FF"), -30, 2),
            ("125 with 6 bytes", hexb("FD 00 00 00 01 02"), -27, None),
            ("113 with 6 bytes", hexb("F1 00 00 00 01 02"), 0, None),
        ]
        for name, payload, code, status in cases:
            with self.subTest(name):
                kind, _, got, reply = answer(payload)
                self.assertEqual(got, code)
                self.assertEqual(kind, np.PARSED_COMMAND if code == 0 else None)
                if status is None:
                    self.assertIsNone(reply)
                else:
                    self.assertEqual(reply, np.header(np.RPL_ERROR)
                                     + bytes([status, np.ERROR_KIND, len(payload)]) + payload)

    def test_short_payloads_get_no_reply(self):
        for payload in (b"", hexb("AA"), hexb("AA 00 00")):
            with self.subTest(payload=payload.hex()):
                self.assertEqual(answer(payload)[2:], (np.ERR_SHORT, None))

    def test_short_value_message_reply_frame(self):
        reply = answer(self.VALUES[:9])[3]
        self.assertEqual(np.encode_frame(reply), hexb(
            "00 02 A2 01 01 05 02 04 09 05 01 01 02 01 06 30 E8 03 E5 A7 00"))

    def test_echo_is_cut_to_fit_a_frame(self):
        payload = hexb("88 00 00 00") + bytes([0x33]) * 118     # 122 bytes
        reply = answer(payload)[3]
        self.assertEqual(len(reply), np.MAX_PAYLOAD)
        self.assertEqual(reply[6], np.ERROR_ECHO_MAX)
        self.assertEqual(len(np.encode_frame(reply)), np.MAX_FRAME)

    def test_replies_have_no_length_rule(self):
        self.assertEqual(answer(np.header(np.RPL_PING))[:3], (np.PARSED_REPLY, np.RPL_PING, 0))

    def test_value_messages(self):
        cases = [
            ("depth and ventilation", self.VALUES,
             {"flags": 0x3000, "counter": 0, "status": 1, "depth": 1000, "ventilation": 300}),
            ("skipped field before the depth", hexb("05 00 00 00 00 00 A0 FF FF 18 FC"),
             {"flags": 0xA000, "counter": 0, "status": 0, "depth": -1000}),
            ("hand position", hexb("05 03 02 01 00 00 04 07"),
             {"flags": 0x0400, "counter": 0x010203, "status": 0, "hand_position": 7}),
        ]
        for name, payload, fields in cases:
            with self.subTest(name):
                self.assertEqual(np.parse_value_message(payload), fields)
                self.assertIsNone(np.parse_value_message(payload[:-1]))
        self.assertEqual(answer(self.VALUES[:9])[2], np.ERR_SHORT)

    def test_value_message_builder(self):
        built = np.value_message(0x3000, {"depth": 1000, "ventilation": 300}, status=1)
        self.assertEqual(built, self.VALUES)
        full = np.value_message(np.FIELD_FLAGS, {"depth": -5420, "ventilation": -5,
                                                 "hand_position": 2, "relative_depth": -300},
                                counter=0x1234567)
        self.assertEqual(np.parse_value_message(full), {
            "flags": np.FIELD_FLAGS, "counter": 0x234567, "status": 0, "depth": -5420,
            "ventilation": -5, "hand_position": 2, "relative_depth": -300})


class ReplyTest(unittest.TestCase):
    def test_ping_reply_carries_the_battery_as_body_byte_2(self):
        self.assertEqual(np.ping_reply(3), hexb("A6 00 00 00 00 03"))

    def test_limits_reply(self):
        block = np.guideline_block((100, 400, 700), (10, 50, 60))
        reply = np.limits_reply(block, b"ERC 2021")
        body = reply[np.HEADER_LEN:]
        self.assertEqual(reply[0], np.ID_FLAG | np.RPL_LIMITS)
        self.assertGreaterEqual(len(body), 76)
        # As the PC reads them, from body byte 1: 23 = attempt, 2 = correct,
        # 3 = too much; LE16 at 24, 26, 28 divided by 10.
        self.assertEqual((body[22], body[1], body[2]), (10, 50, 60))
        self.assertEqual([body[k - 1] | body[k] << 8 for k in (24, 26, 28)], [1000, 4000, 7000])
        self.assertEqual(np.block_limits(block), ((100, 400, 700), (10, 50, 60)))
        self.assertEqual(body[51:59], b"ERC 2021")

    def test_body_reply_positions_count_from_1(self):
        reply = np.body_reply(np.RPL_INDEPENDENT_STATS, {1: 7, 3: ("<H", 300), 5: -1}, 6)
        self.assertEqual(reply, hexb("ED 00 00 00 07 00 2C 01 FF 00"))


class AnnouncementTest(unittest.TestCase):
    def test_layout(self):
        datagram = np.announcement(2001, b"0123456789", has_connection=True)
        self.assertEqual(len(datagram), np.ANNOUNCE_LEN)
        self.assertEqual(datagram[8:10], hexb("07 D1"))
        self.assertEqual(datagram[17], 0x40)
        self.assertEqual(datagram[60:92], b"0123456789" + bytes(22))
        self.assertEqual(np.parse_announcement(datagram), (2001, True, b"0123456789" + bytes(22)))
        self.assertEqual(np.announcement(2000, b"x")[17], 0)

    def test_lengths(self):
        short = np.announcement(2000, b"x", length=np.ANNOUNCE_MIN_LEN - 1)
        self.assertEqual(len(short), np.ANNOUNCE_MIN_LEN - 1)
        self.assertIsNone(np.parse_announcement(short))
        long = np.announcement(2000, b"x", length=200)
        self.assertEqual((len(long), np.parse_announcement(long)[0]), (200, 2000))


if __name__ == "__main__":
    unittest.main()
