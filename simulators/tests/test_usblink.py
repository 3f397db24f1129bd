import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402,F401

import usblink as ul  # noqa: E402


class CodecTest(unittest.TestCase):
    def test_request_and_reply_layout(self):
        cases = [
            (ul.encode_request(ul.OP_HELLO, 0, ul.MAGIC), "01 00 0000 04000000 4B555342"),
            (ul.encode_request(ul.OP_READ, 0x81, bytes.fromhex("40000000")),
             "07 81 0000 04000000 40000000"),
            (ul.encode_request(ul.OP_RESET), "06 00 0000 00000000"),
            (ul.encode_reply(0xE01F0007), "07001FE0 00000000"),
            (ul.encode_reply(0, b"\x01"), "00000000 01000000 01"),
        ]
        for got, want in cases:
            with self.subTest(want):
                self.assertEqual(got, bytes.fromhex(want))

    def test_reader_waits_for_whole_messages(self):
        stream = ul.encode_request(ul.OP_WRITE, 2, b"abc") + ul.encode_request(ul.OP_RESET)
        reader = ul.request_reader()
        got = []
        for b in stream:                      # one byte at a time
            reader.feed(bytes([b]))
            req = reader.next()
            if req is not None:
                got.append(req)
        self.assertEqual(got, [ul.Request(ul.OP_WRITE, 2, 0, b"abc"),
                               ul.Request(ul.OP_RESET, 0, 0, b"")])
        self.assertIsNone(reader.next())

    def test_reader_refuses_a_length_above_the_bound(self):
        reader = ul.request_reader()
        reader.feed(ul.REQUEST_HEADER.pack(ul.OP_WRITE, 2, 0, ul.MAX_REQUEST_DATA + 1))
        with self.assertRaises(ul.LinkError):
            reader.next()


class DescriptorTest(unittest.TestCase):
    def test_device_descriptor(self):
        d = ul.device_descriptor(0x1234, 0x5678, 0x0102, 1, 2, 0)
        self.assertEqual(d, bytes.fromhex("12 01 0002 00 00 00 40 3412 7856 0201 01 02 00 01"))

    def test_string_descriptor_and_claimed_length(self):
        d = ul.string_descriptor("AB")
        self.assertEqual(d, bytes.fromhex("06 03 4100 4200"))
        self.assertEqual(ul.string_descriptor("AB", length_byte=1), bytes.fromhex("01 03 4100 4200"))
        self.assertEqual(len(ul.string_descriptor("TOLVA Controller")), 34)
        with self.assertRaises(ValueError):
            ul.string_descriptor("x" * 127)

    def test_configuration_descriptor_holds_interfaces_and_endpoints(self):
        itf = ul.Interface(0, 8, 0xFF, 0, [ul.Endpoint(0x81, 2, 64, 0), ul.Endpoint(0x83, 3, 8, 10)])
        d = ul.configuration_descriptor(1, [itf])
        self.assertEqual(d, bytes.fromhex(
            "09 02 2000 01 01 00 80 32"
            "09 04 00 00 02 08 FF 00 00"
            "07 05 81 02 4000 00"
            "07 05 83 03 0800 0A"))


class TransferQueueTest(unittest.TestCase):
    def test_reads_take_the_oldest_transfer_and_never_merge(self):
        q = ul.TransferQueue()
        q.put(b"abcdef")
        q.put(b"")
        q.put(b"gh")
        self.assertEqual(q.take(4), b"abcd")     # the rest stays at the head
        self.assertEqual(q.take(64), b"ef")      # not merged with the next
        self.assertEqual(q.take(64), b"")        # an empty transfer is one too
        self.assertEqual(q.take(1), b"g")
        self.assertEqual(q.take(1), b"h")
        self.assertIsNone(q.take(64))


if __name__ == "__main__":
    unittest.main()
