import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402
import vormproto as vp  # noqa: E402
import vorm_sim  # noqa: E402

SIM = simfixture.sim_path("vorm_sim.py")


class EncoderTest(unittest.TestCase):
    VECTORS = [
        (b"", "02 03 10 40 0D"),
        (b"\x41", "02 41 03 41 0D"),
        (b"\x01", "02 10 41 03 10 41 0D"),
        (b"\x02\x03\x10\x0D", "02 10 42 10 43 10 50 10 4D 03 10 5C 0D"),
        (b"\xFF\x20", "02 FF 20 03 DF 0D"),
    ]

    def test_vectors(self):
        for payload, wire in self.VECTORS:
            with self.subTest(payload=payload.hex()):
                self.assertEqual(vp.encode_frame(payload), bytes.fromhex(wire))

    def test_all_escaped_payload_has_thirteen_bytes(self):
        self.assertEqual(len(vp.encode_frame(b"\x02\x03\x10\x0D")), 13)

    def test_largest_frame_length(self):
        self.assertEqual(len(vp.encode_frame(bytes([0x01]) * vp.MAX_PAYLOAD)),
                         2 * vp.MAX_PAYLOAD + 5)

    def test_corrupt_check_differs_only_in_check(self):
        good = vp.encode_frame(b"\x2A\x00\xFF")
        bad = vp.encode_frame(b"\x2A\x00\xFF", corrupt_check=True)
        self.assertNotEqual(good, bad)
        with self.assertRaises(vp.FrameError):
            vp.decode_frame(bad)


class DecoderTest(unittest.TestCase):
    def test_round_trip_of_vectors(self):
        for payload, _ in EncoderTest.VECTORS:
            with self.subTest(payload=payload.hex()):
                self.assertEqual(vp.decode_frame(vp.encode_frame(payload)), payload)

    def test_escaped_bytes_decode(self):
        # 0x0D travels as 10 4D; a check of 0x02 as 10 42
        self.assertEqual(vp.decode_frame(bytes.fromhex("02 10 4D 4F 40 03 10 42 0D")), b"\x0D\x4F\x40")

    def test_bad_frames_raise(self):
        cases = {
            "bad checksum": "02 41 03 42 0D",
            "missing CR": "02 41 03 41",
            "CR before ETX": "02 41 0D",
            "raw control byte": "02 41 01 03 40 0D",
            "bad escape": "02 10 20 03 60 0D",
            "no STX": "41 03 41 0D",
        }
        for name, wire in cases.items():
            with self.subTest(name):
                with self.assertRaises(vp.FrameError):
                    vp.decode_frame(bytes.fromhex(wire))

    def test_stream_recovers_after_bad_frame(self):
        good = vp.encode_frame(b"\xB2")
        stream = bytes(8) + b"\x02\x41\x03\x42\x0D" + b"\x02\x41\x01" + good
        events = vp.FrameDecoder().feed(stream)
        kinds = [kind for kind, _ in events]
        self.assertEqual(kinds.count(vp.FrameDecoder.STRAY), 8)
        self.assertEqual(kinds.count(vp.FrameDecoder.BAD), 2)
        self.assertEqual(events[-1], (vp.FrameDecoder.FRAME, b"\xB2"))

    def test_stx_restarts_a_frame(self):
        events = vp.FrameDecoder().feed(b"\x02\x41\x42" + vp.encode_frame(b"\x60"))
        self.assertEqual(events, [(vp.FrameDecoder.BAD, "frame restarted by STX"),
                                  (vp.FrameDecoder.FRAME, b"\x60")])

    def test_byte_by_byte_feed(self):
        decoder = vp.FrameDecoder()
        wire = vp.encode_frame(b"\x9D\x20\xFF\x0A\x26\x33\x64\x19\x46\x64")
        events = []
        for b in wire:
            events += decoder.feed(bytes([b]))
        self.assertEqual(events, [(vp.FrameDecoder.FRAME, b"\x9D\x20\xFF\x0A\x26\x33\x64\x19\x46\x64")])

    def test_oversized_payload_dropped(self):
        wire = vp.encode_frame(b"\x41" * (vp.MAX_RX_PAYLOAD + 1))
        events = vp.FrameDecoder().feed(wire)
        self.assertEqual(events[0], (vp.FrameDecoder.BAD, "payload too long"))
        self.assertNotIn(vp.FrameDecoder.FRAME, [kind for kind, _ in events])


def walk_log(blocks):
    """Reads log blocks the way the PC does: returns (item type, data) pairs
    and the number of end items met. Continuation blocks extend a sample run."""
    items, ends = [], 0
    for block in blocks:
        body = block[vp.LOG_BLOCK_HEADER_LEN:]
        if body[0] == vp.LOG_NEW_ITEM:
            items.append((body[1], bytes(body[2:])))
            if body[1] == vp.LOG_ITEM_END:
                ends += len(body) - 2
        else:
            last_type, data = items[-1]
            assert last_type == vp.LOG_ITEM_CPR, "only sample runs continue"
            items[-1] = (last_type, data + bytes(body))
    return items, ends


class LogTest(unittest.TestCase):
    def setUp(self):
        self.blocks = vorm_sim.log_blocks()

    def test_blocks_rebuild_the_items(self):
        items, ends = walk_log(self.blocks)
        self.assertEqual(items, vorm_sim.log_items())
        self.assertEqual(ends, 1, "exactly one end record")
        self.assertEqual(self.blocks[-1][vp.LOG_BLOCK_HEADER_LEN:],
                         bytes([vp.LOG_NEW_ITEM, vp.LOG_ITEM_END, vp.LOG_END_DATA]))

    def test_sample_blocks_keep_depth_first(self):
        cpr_blocks = 0
        for block in self.blocks:
            body = block[vp.LOG_BLOCK_HEADER_LEN:]
            if body[0] == vp.LOG_NEW_ITEM:
                if body[1] != vp.LOG_ITEM_CPR:
                    continue
                body = body[2:]
            cpr_blocks += 1
            self.assertNotEqual(body[0], vp.LOG_NEW_ITEM)
            self.assertEqual(len(body) % 2, 0, "whole depth/volume pairs per block")
            self.assertLessEqual(len(block), vp.MAX_PAYLOAD)
        self.assertGreater(cpr_blocks, 2, "sample runs span several blocks")

    def test_block_numbers_count_from_one(self):
        numbers = [(b[1] << 8) | b[2] for b in self.blocks]
        self.assertEqual(numbers, list(range(1, len(self.blocks) + 1)))


class WaveformTest(unittest.TestCase):
    def test_values_plausible_and_varying(self):
        pairs = [vorm_sim.sample_pair(t) for t in range(0, 2 * vorm_sim.CYCLE_MS, 20)]
        depths = [d - vp.VALUE_OFFSET for d, _ in pairs]
        volumes = [(v - vp.VALUE_OFFSET) * vp.VENT_STEP_ML for _, v in pairs]
        self.assertTrue(all(0 <= d <= 70 for d in depths))
        self.assertTrue(all(0 <= v <= 800 for v in volumes))
        self.assertGreater(len(set(max(depths[i:i + 27]) for i in range(0, 27 * 30, 27))), 3)
        self.assertGreater(max(volumes), 300)
        self.assertEqual(pairs, [vorm_sim.sample_pair(t) for t in range(0, 2 * vorm_sim.CYCLE_MS, 20)])


# --- the simulator over a real pty pair ----------------------------------------------

STARTUP_S = 5.0
ANSWER_S = 2.0


@simfixture.needs_socat
class PtyTest(simfixture.PtySimCase):
    SIM = SIM
    STARTUP_S = STARTUP_S

    def start(self, *args):
        super().start(*args)
        self.decoder = vp.FrameDecoder()

    def send(self, *payload):
        os.write(self.fd, vp.encode_frame(bytes(payload)))

    def collect(self, seconds):
        """All decoder events that arrive within the given time."""
        events = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                events += self.decoder.feed(os.read(self.fd, 4096))
            except BlockingIOError:
                time.sleep(0.01)
        return events

    def frames(self, seconds):
        return [p for kind, p in self.collect(seconds) if kind == vp.FrameDecoder.FRAME]

    def collect_until(self, done, timeout=ANSWER_S):
        """Decoder events until done(events) holds; fails after the timeout."""
        events = []
        deadline = time.monotonic() + timeout
        while not done(events):
            if time.monotonic() > deadline:
                self.fail("timed out; got %r\n%s" % (events, self.stderr()))
            try:
                events += self.decoder.feed(os.read(self.fd, 4096))
            except BlockingIOError:
                time.sleep(0.01)
        return events

    def frames_until(self, done, timeout=ANSWER_S):
        """Frames until done(frames) holds; fails after the timeout."""
        is_frame = lambda events: [p for kind, p in events if kind == vp.FrameDecoder.FRAME]
        return is_frame(self.collect_until(lambda events: done(is_frame(events)), timeout))

    def drain_until_quiet(self, gap=0.2, timeout=STARTUP_S):
        """Reads until nothing has come for gap seconds, or the timeout."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and self.collect(gap):
            pass

    def expect(self, frame_type, timeout=ANSWER_S):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                data = os.read(self.fd, 4096)
            except BlockingIOError:
                time.sleep(0.01)
                continue
            for kind, payload in self.decoder.feed(data):
                if kind == vp.FrameDecoder.FRAME and payload[0] == frame_type:
                    return payload
        self.fail("no frame 0x%02X\n%s" % (frame_type, self.stderr()))

    # --- behaviours

    def test_version_reply_and_ping_echo(self):
        self.start()
        self.send(vp.CMD_VERSION)
        reply = self.expect(vp.S_R_VERSION_SR)
        self.assertEqual(reply[vp.VERSION_OK_INDEX], vp.VERSION_OK_MARK)
        self.assertEqual(tuple(reply[1:3]), vorm_sim.DEFAULT_VERSION)
        self.assertNotEqual(tuple(reply[1:3]), vorm_sim.SLOW_FIRMWARE)
        self.send(vp.CMD_PING, 0x00, 0xFF)
        self.assertEqual(self.expect(vp.RPL_PING), b"\x2A\x00\xFF")
        self.assertIn("rx Ping", self.stderr())
        self.assertIn("tx PingEcho", self.stderr())

    def test_version_option_and_bad_request_ignored(self):
        self.start("--version", "1.3")
        os.write(self.fd, vp.encode_frame(b"\xB2", corrupt_check=True))
        self.assertEqual(self.frames(0.3), [])
        self.send(vp.CMD_VERSION)
        self.assertEqual(tuple(self.expect(vp.S_R_VERSION_SR)[1:3]), (1, 3))

    def test_power_off_until_wake_burst(self):
        self.start()
        self.send(vp.CMD_POWER_OFF)
        self.send(vp.CMD_PING, 0x00, 0xFF)
        self.assertEqual(self.frames(0.3), [])
        os.write(self.fd, bytes(576))
        strays = lambda events: [v for k, v in events if k == vp.FrameDecoder.STRAY]
        events = self.collect_until(lambda events: len(strays(events)) >= vorm_sim.WAKE_BYTE_COUNT)
        events += self.collect(0.2)
        self.assertEqual(len(strays(events)), vorm_sim.WAKE_BYTE_COUNT)
        self.send(vp.CMD_PING, 0x00, 0xFF)
        self.expect(vp.RPL_PING)

    def test_sampling_streams_until_switched_off(self):
        self.start("--sample-ms", "10")
        for _ in range(2):
            self.send(vp.CMD_SAMPLING, vp.SAMPLING_ON, 0x03)
        of_samples = lambda frames: [f for f in frames if f[0] == vp.RPL_CPR_SAMPLES]
        frames = self.frames_until(lambda frames: len(of_samples(frames)) > 40)
        samples = of_samples(frames)
        self.assertGreater(len(samples), 40)
        self.assertTrue(all(len(f) == 3 for f in samples))
        self.assertEqual([f[1:] for f in samples[:30]],
                         [bytes(vorm_sim.sample_pair(10 * i)) for i in range(30)])
        self.assertEqual(frames[0], bytes([vp.RPL_HAND_POSITION, vp.HAND_POSITION_XOR]))
        for _ in range(2):
            self.send(vp.CMD_SAMPLING, vp.SAMPLING_OFF, 0x00)
        # What was sent before the switch-off was read still comes.
        self.drain_until_quiet()
        self.assertEqual(self.frames(0.3), [])

    def test_aed_cycle_runs_with_sampling(self):
        self.start("--aed-cycle", "--aed-step-ms", "50")
        self.send(vp.CMD_SAMPLING, vp.SAMPLING_ON, 0x03)
        of_states = lambda frames: [f[2] for f in frames
                                    if f[0] == vp.RPL_AED_STATE and f[1] == vp.AED_STATE_REPORT]
        states = of_states(self.frames_until(lambda frames: len(of_states(frames)) >= 5))
        self.assertEqual(states[:5], [code for _, code in vorm_sim.AED_CYCLE[:5]])

    def test_aed_remote_and_status(self):
        self.start()
        self.send(vp.CMD_AED_REMOTE, vp.REMOTE_CHEST_LEDS)
        self.assertEqual(self.expect(vp.RPL_AED_REMOTE),
                         bytes([vp.RPL_AED_REMOTE, vp.REMOTE_REPORT_ONE, vp.REMOTE_CHEST_LEDS]))
        self.send(vp.CMD_AED_REMOTE, 14)     # no such code: no report
        self.send(vp.CMD_AED_REMOTE, 7)      # scenario 7
        self.send(vp.CMD_AED_REMOTE, vp.REMOTE_PADS_LOOSE)
        self.send(vp.CMD_AED_STATUS)
        self.send(vp.CMD_AED_POWER_ON_TIME)
        # Answered in order: once the last request's report is in, so is
        # every earlier one; a little longer shows that nothing follows.
        last = lambda frames: any(f[0] == vp.RPL_AED_STATE and f[1] == vp.AED_ON_TIME_REPORT
                                  for f in frames)
        frames = self.frames_until(last) + self.frames(0.2)
        self.assertEqual([f[2] for f in frames if f[0] == vp.RPL_AED_REMOTE],
                         [7, vp.REMOTE_PADS_LOOSE])
        pstatus = {f[1]: f[2] for f in frames if f[0] == vp.RPL_AED_PSTATUS}
        self.assertEqual(pstatus[vp.PSTATUS_SCENARIO], 7)
        self.assertEqual(pstatus[vp.PSTATUS_ELECTRODES], 0)
        self.assertEqual(len(pstatus), 7)
        kinds = [f[1] for f in frames if f[0] == vp.RPL_AED_STATE]
        self.assertEqual(kinds, [vp.AED_STATE_REPORT, vp.AED_ON_TIME_REPORT])

    def test_limits_report_echoes_limits(self):
        self.start()
        limits = (vp.CMD_LIMITS, vp.LIMITS_SET, 0xFF, 10, 38, 51, 100, 25, 70, 100)
        self.send(*limits)
        self.assertEqual(self.expect(vp.RPL_LIMITS), bytes(limits))

    def test_log_download_to_end(self):
        self.start()
        self.send(vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_START)
        blocks = []
        while True:
            block = self.expect(vp.RPL_LOG_BLOCK)
            blocks.append(block)
            if block[vp.LOG_BLOCK_HEADER_LEN:][:2] == bytes([vp.LOG_NEW_ITEM, vp.LOG_ITEM_END]):
                break
            self.send(vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_NEXT)
        self.assertEqual(blocks, vorm_sim.log_blocks())
        self.send(vp.CMD_LOG_DOWNLOAD, vp.LOG_DOWNLOAD_NEXT)
        self.assertEqual(self.frames(0.3), [], "nothing after the end block")

    def test_quiet_after_and_bad_checksums(self):
        self.start("--quiet-after", "4", "--bad-checksum-every", "2")
        for _ in range(6):
            self.send(vp.CMD_PING, 0x00, 0xFF)
        events = self.collect_until(lambda events: len(events) >= 4) + self.collect(0.3)
        self.assertEqual([k for k, _ in events],
                         [vp.FrameDecoder.FRAME, vp.FrameDecoder.BAD] * 2)

    def test_clean_exit_on_signal(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum):
                self.start()
                self.send(vp.CMD_SAMPLING, vp.SAMPLING_ON, 0x03)   # busy with timers
                self.expect(vp.RPL_CPR_SAMPLES)
                self.sim.send_signal(signum)
                self.assertEqual(self.sim.wait(5), 0)
                self.assertIn("stopped by signal %d" % signum, self.stderr())
                self.assertNotIn("Traceback", self.stderr())

    def test_clean_exit_when_device_goes_away(self):
        self.start()
        self.socat.terminate()
        self.socat.wait(5)
        self.assertEqual(self.sim.wait(5), 0)
        self.assertIn("device went away", self.stderr())
        self.assertNotIn("Traceback", self.stderr())


if __name__ == "__main__":
    unittest.main()
