import io
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402

import nordakproto as np  # noqa: E402
import nordak_sim  # noqa: E402

SIM = simfixture.sim_path("nordak_sim.py")
ANSWER_S = 3.0          # bound for anything the simulator must send
QUIET_S = 0.3           # how long "nothing comes" is watched
STARTUP_S = 10.0

SAMPLES = "-3050:0,-5420:0,-3000:250,1000:-5"
SAMPLE_PAIRS = [(-3050, 0), (-5420, 0), (-3000, 250), (1000, -5)]
FRAME, BAD = np.FrameReceiver.FRAME, np.FrameReceiver.BAD


def rid(payload):
    return np.message_id(payload)


def is_values(payload):
    return np.message_id(payload) is None


class Pc:
    """The PC's end of a link: frames out, receiver events in."""

    def __init__(self, test, read, write):
        self.test = test
        self._read = read
        self._write = write
        self.receiver = np.FrameReceiver()
        self.raw = bytearray()

    def send(self, payload):
        self._write(np.encode_frame(payload))

    def send_raw(self, data):
        self._write(data)

    def _poll(self):
        try:
            data = self._read()
        except (BlockingIOError, socket.timeout):
            time.sleep(0.005)
            return []
        self.raw += data
        return self.receiver.feed(data)

    def events_until(self, done, timeout=ANSWER_S):
        events = []
        deadline = time.monotonic() + timeout
        while not done(events):
            if time.monotonic() > deadline:
                self.test.fail("timed out; got %r" % events[-10:])
            events += self._poll()
        return events

    def frames_until(self, done, timeout=ANSWER_S):
        frames = lambda events: [v for k, v in events if k == FRAME]
        return frames(self.events_until(lambda events: done(frames(events)), timeout))

    def frames(self, count):
        return self.frames_until(lambda frames: len(frames) >= count)

    def replies(self, count):
        """The next count replies, value messages skipped."""
        replies = lambda frames: [f for f in frames if not is_values(f)]
        return replies(self.frames_until(lambda frames: len(replies(frames)) >= count))

    def values(self, count):
        """The next count value messages (one read may bring more: a stream
        has no end, so the rest is left unchecked)."""
        values = lambda frames: [f for f in frames if is_values(f)]
        return values(self.frames_until(lambda frames: len(values(frames)) >= count))[:count]

    def quiet(self, seconds=QUIET_S):
        """Events that arrive within seconds (expected: none)."""
        events = []
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            events += self._poll()
        return events

    def drain(self):
        """Reads until nothing has come for a while."""
        while self.quiet(0.1):
            pass


class SimRunner:
    """Runs a Simulator in a thread of the test process."""

    def __init__(self, test, args, **kwargs):
        self.trace = io.StringIO()
        opts = nordak_sim.parse_args(list(args) + ["--verbose"])
        self.sim = nordak_sim.Simulator(opts, out=self.trace, **kwargs)
        self.sim.open()
        self.error = None
        self.thread = threading.Thread(target=self._loop, daemon=True)
        self.thread.start()
        test.addCleanup(self.close)

    def _loop(self):
        try:
            while not self.sim.stopped:
                self.sim.step()
        except Exception as e:      # seen by the test through close()
            self.error = e

    def close(self):
        if not self.thread.is_alive() and self.sim.stopped:
            return
        self.sim.stop()
        self.thread.join(5)
        self.sim.close()
        if self.error is not None:
            raise self.error


class SerialCase(unittest.TestCase):
    def start(self, *args):
        master, slave = os.openpty()
        tty.setraw(slave)
        self.addCleanup(os.close, slave)
        self.addCleanup(os.close, master)
        os.set_blocking(master, False)
        self.runner = SimRunner(self, list(args) + [os.ttyname(slave)])
        return Pc(self, lambda: os.read(master, 65536), lambda data: os.write(master, data))


class RepliesTest(SerialCase):
    def test_defaults(self):
        pc = self.start()
        pc.send(np.command(np.CMD_VERSION))
        pc.send(np.command(np.CMD_PING))
        pc.send(np.command(np.CMD_DEVICE_NAME, bytes([np.RM_READ])))
        self.assertEqual(pc.replies(3), [
            np.version_reply(np.DEVICE_ADULT, (2, 1, 3), 258, 40),
            np.header(np.RPL_PING) + bytes([0, 3]),
            np.header(np.RPL_DEVICE_NAME) + b"Nordak Sim"])

    def test_options_shape_the_replies(self):
        pc = self.start("--device-type", "17", "--version", "1.2.9", "--build", "70000",
                        "--variant", "41", "--battery", "1", "--name", "N" * 60)
        for _ in range(3):
            pc.send(np.command(np.CMD_VERSION))
        pc.send(np.command(np.CMD_PING))
        pc.send(np.command(np.CMD_DEVICE_NAME, bytes([np.RM_READ])))
        replies = pc.replies(5)
        version = replies[0][np.HEADER_LEN:]
        # Body positions as the PC counts them (from 1): 1 type, 6 minor,
        # 7 major, 10 variant, 12 patch, 13 to 16 the build.
        self.assertEqual((version[0], version[5], version[6], version[9], version[11]),
                         (17, 2, 1, 41, 9))
        self.assertEqual(struct.unpack_from("<I", version, 12)[0], 70000)
        self.assertEqual(replies[1:3], replies[:1] * 2, "every version request is answered")
        self.assertEqual(replies[3][np.HEADER_LEN + 1], 1)
        self.assertEqual(replies[4][np.HEADER_LEN:], b"N" * 60)

    def test_bad_input_dropped_and_malformed_commands_answered(self):
        pc = self.start()
        pc.send_raw(np.encode_frame(np.command(np.CMD_PING), corrupt_crc=True))
        # what another protocol's probe sends first: zeros, then STX frames
        pc.send_raw(bytes(576) + bytes.fromhex("02 B2 03 B2 0D 02 2A 10 40 FF 03 D5 0D"))
        pc.send(bytes.fromhex("88 00 00 00 0D 00"))     # 8 must be 5 bytes
        pc.send(bytes.fromhex("8E 00 00 00 33 00"))     # 14 too, but gets no reply
        pc.send(bytes.fromhex("81 00 00 00"))           # no such id
        pc.send(bytes.fromhex("05 00 00 00 01 00 30 E8 03"))   # short value message
        pc.send(np.command(np.CMD_PING))
        self.assertEqual(pc.replies(4), [
            np.error_reply(2, bytes.fromhex("88 00 00 00 0D 00")),
            np.error_reply(0, bytes.fromhex("81 00 00 00")),
            np.error_reply(2, bytes.fromhex("05 00 00 00 01 00 30 E8 03")),
            np.ping_reply(3)])
        self.assertEqual(pc.quiet(), [])

    def test_shared_delimiters_from_the_pc(self):
        pc = self.start()
        body = np.encode_frame(np.command(np.CMD_PING))[1:-1]
        pc.send_raw(b"\0" + b"\0".join([body] * 3) + b"\0")
        self.assertEqual(pc.replies(3), [np.ping_reply(3)] * 3)


def stream_fields(frames):
    return [np.parse_value_message(f) for f in frames]


class StreamTest(SerialCase):
    def test_fields_of_the_last_mask(self):
        pc = self.start("--sample-ms", "5", "--samples=" + SAMPLES)
        pc.send(np.stream_mask_command(0x3000))
        first = stream_fields(pc.values(8))
        self.assertEqual([v["counter"] for v in first], list(range(8)))
        self.assertEqual([(v["depth"], v["ventilation"]) for v in first], SAMPLE_PAIRS * 2)
        self.assertTrue(all(v["flags"] == 0x3000 and "relative_depth" not in v for v in first))
        pc.send(np.stream_mask_command(0x3200))
        later = [v for v in stream_fields(pc.values(20)) if v["flags"] == 0x3200][:4]
        self.assertEqual([v["counter"] for v in later], [0, 1, 2, 3], "a new mask starts afresh")
        self.assertEqual([v["relative_depth"] for v in later], [d for d, _ in SAMPLE_PAIRS])
        pc.send(np.stream_mask_command(0))
        pc.drain()
        self.assertEqual(pc.quiet(), [])

    def test_mask_read_does_not_change_the_stream(self):
        pc = self.start("--sample-ms", "5")
        pc.send(np.command(np.CMD_STREAM_MASK, bytes([1])))
        pc.send(np.command(np.CMD_PING))
        self.assertEqual(pc.frames(1), [np.ping_reply(3)])
        self.assertEqual(pc.quiet(), [])

    def test_waveform_is_a_plausible_cpr_session(self):
        pairs = [nordak_sim.waveform(t) for t in range(0, 2 * nordak_sim.SESSION_MS, 20)]
        depths = [-d / 100 for d, _ in pairs]
        vents = [v for _, v in pairs]
        self.assertTrue(all(0 <= d <= 70 for d in depths))
        self.assertTrue(all(0 <= v <= 700 for v in vents))
        peaks = {round(max(depths[i:i + 27])) for i in range(0, 27 * 30, 27)}
        self.assertGreater(len(peaks), 3)
        self.assertGreater(max(vents), 300)

    def test_flood_loses_nothing_and_still_answers(self):
        pc = self.start("--flood")
        pc.send(np.stream_mask_command(0x3000))
        values = pc.values(2000)
        pc.send(np.command(np.CMD_PING))
        self.assertIn(np.ping_reply(3), pc.replies(1))
        counters = [v["counter"] for v in stream_fields(values)]
        self.assertEqual(counters, list(range(len(counters))))


def cpr_score(body):
    """The 20 elements the PC fills from reply 108 (body bytes from 1)."""
    b = lambda k: body[k - 1]
    return [b(19), b(6), b(13), 1 if b(20) == 1 else 0, b(14), b(18), b(17), b(1), b(2),
            b(16), b(15), b(3), b(4), b(5)] + [b(k) for k in range(7, 13)]


def independent_stats(body):
    le = lambda k, fmt: struct.unpack_from(fmt, body, k - 1)[0]
    return [le(5, "<h"), le(13, "<H"), le(15, "<H"), le(21, "<H"), int(le(23, "<h") / 100),
            int(le(27, "<h") / 100), body[30], le(39, "<b"), le(47, "<h"), le(45, "<h"),
            le(17, "<H"), le(19, "<H"), le(33, "<h"), body[36]]


class LimitsAndScoresTest(SerialCase):
    READ = np.command(np.CMD_GUIDELINES, bytes([np.RM_GUIDELINE_READ, np.GN_NONE]))

    def write(self, vent, comp, gid):
        block = np.guideline_block(vent, comp)
        return np.command(np.CMD_GUIDELINES, bytes([np.RM_MODIFY, np.GN_NONE]) + block + gid)

    def test_guideline_read_answered_with_the_limits(self):
        pc = self.start("--limits", "90,380,650,12,48,61")
        pc.send(self.READ)
        pc.send(self.write((50, 300, 600), (5, 40, 55), b"ERC-2021"))
        pc.send(self.READ)
        first, second = pc.replies(2)
        self.assertEqual(rid(first), np.RPL_LIMITS)
        self.assertGreaterEqual(len(first) - np.HEADER_LEN, 76)
        block_of = lambda reply: reply[np.HEADER_LEN + 1:np.HEADER_LEN + 1 + np.GUIDELINE_BLOCK_LEN]
        self.assertEqual(np.block_limits(block_of(first)), ((90, 380, 650), (12, 48, 61)))
        self.assertEqual(np.block_limits(block_of(second)), ((50, 300, 600), (5, 40, 55)))
        self.assertEqual(second[-np.GUIDELINE_ID_LEN:].rstrip(b"\0"), b"ERC-2021")

    def test_log_stop_sequence_answered_with_scores(self):
        pc = self.start("--scores")
        pc.send(np.log_control_command(255, True))
        for value in (5, 0, 3):
            pc.send(np.command(np.CMD_39, bytes([value])))
        scores, independent, dependent = pc.replies(3)
        self.assertEqual([rid(r) for r in (scores, independent, dependent)],
                         [np.RPL_CPR_SCORES, np.RPL_INDEPENDENT_STATS, np.RPL_DEPENDENT_STATS])
        # The values simulators/README.md documents.
        self.assertEqual(cpr_score(scores[np.HEADER_LEN:]),
                         [87, 91, 78, 1, 83, 17, 33, 11, 12, 32, 31, 13, 14, 15,
                          21, 22, 23, 24, 25, 26])
        self.assertEqual(independent_stats(independent[np.HEADER_LEN:]),
                         [125, 300, 10, 3, 52, 1, 112, 95, 14, 4, 20, 10, 520, 6])
        self.assertEqual(list(struct.unpack("13b", dependent[np.HEADER_LEN:])),
                         [90, 85, 80, 10, 75, 15, 70, 20, 65, 25, 60, 30, 55])

    def test_without_the_options_no_limits_or_scores(self):
        pc = self.start()
        pc.send(self.READ)
        pc.send(np.command(np.CMD_39, bytes([3])))
        pc.send(np.command(np.CMD_PING))
        self.assertEqual(pc.frames(1), [np.ping_reply(3)])
        self.assertEqual(pc.quiet(), [])


class FaultTest(SerialCase):
    def pings(self, pc, count):
        for _ in range(count):
            pc.send(np.command(np.CMD_PING))

    def test_silent_after(self):
        pc = self.start("--silent-after", "2")
        self.pings(pc, 4)
        self.assertEqual(len(pc.frames(2)), 2)
        self.assertEqual(pc.quiet(), [])

    def test_bad_crc_every(self):
        pc = self.start("--bad-crc-every", "2")
        self.pings(pc, 4)
        events = pc.events_until(lambda events: len(events) >= 4)
        self.assertEqual([k for k, _ in events], [FRAME, BAD] * 2)
        self.assertEqual(events[1][1], "bad CRC")

    def test_truncate_every(self):
        pc = self.start("--truncate-every", "3", "--sample-ms", "5", "--samples=" + SAMPLES)
        pc.send(np.stream_mask_command(0x3000))
        lengths = [len(f) for f in pc.values(6)]
        self.assertEqual(lengths, [11, 11, 9] * 2)

    def test_oversize_run_before_every_frame(self):
        pc = self.start("--oversize")
        self.pings(pc, 2)
        events = pc.events_until(lambda events: len(events) >= 4)
        self.assertEqual([k for k, _ in events], [BAD, FRAME] * 2)
        run = bytes(pc.raw).split(b"\0")[1]
        self.assertEqual(len(run), nordak_sim.OVERSIZE_RUN_LEN)

    def test_shared_delimiter(self):
        pc = self.start("--shared-delimiter")
        self.pings(pc, 3)
        self.assertEqual(pc.frames(3), [np.ping_reply(3)] * 3)
        raw = bytes(pc.raw)
        self.assertEqual(raw.count(0), 4, raw.hex(" "))
        self.assertNotIn(b"\0\0", raw)


# --- TCP and announcements --------------------------------------------------------------

SIM_ADDR = "127.0.0.77"


def free_port(addr=SIM_ADDR):
    with socket.socket() as s:
        s.bind((addr, 0))
        return s.getsockname()[1]


class TcpCase(unittest.TestCase):
    def start(self, *args, **kwargs):
        self.port = free_port()
        self.runner = SimRunner(self, ["--tcp", "%s:%d" % (SIM_ADDR, self.port)] + list(args),
                                **kwargs)

    def connect(self, timeout=ANSWER_S):
        sock = socket.create_connection((SIM_ADDR, self.port), timeout)
        sock.settimeout(0.01)
        self.addCleanup(sock.close)
        return sock, Pc(self, lambda: self._recv(sock), sock.sendall)

    @staticmethod
    def _recv(sock):
        data = sock.recv(65536)
        if not data:
            raise ConnectionResetError("closed by the simulator")
        return data

    def wait_closed(self, sock, timeout=ANSWER_S):
        """True once the simulator has closed the connection."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                if not sock.recv(65536):
                    return True
            except socket.timeout:
                pass
            except ConnectionResetError:
                return True
        return False


class TcpTest(TcpCase):
    def test_one_connection_at_a_time(self):
        self.start()
        first, pc1 = self.connect()
        pc1.send(np.command(np.CMD_VERSION))
        self.assertEqual(rid(pc1.replies(1)[0]), np.RPL_VERSION)
        second, pc2 = self.connect()            # waits in the listen queue
        pc2.send(np.command(np.CMD_PING))
        self.assertEqual(pc2.quiet(), [])
        first.close()
        self.assertEqual(pc2.replies(1), [np.ping_reply(3)])
        second.close()
        _, pc3 = self.connect()
        pc3.send(np.command(np.CMD_PING))
        self.assertEqual(pc3.replies(1), [np.ping_reply(3)])

    def test_stream_ends_with_its_connection(self):
        self.start("--sample-ms", "5")
        first, pc1 = self.connect()
        pc1.send(np.stream_mask_command(0x3000))
        pc1.values(3)
        first.close()
        _, pc2 = self.connect()
        self.assertEqual(pc2.quiet(), [])

    def test_drop_after_and_accept_again(self):
        self.start("--drop-after-ms", "300")
        for _ in range(2):
            sock, pc = self.connect()
            pc.send(np.command(np.CMD_PING))
            self.assertEqual(pc.replies(1), [np.ping_reply(3)])
            self.assertTrue(self.wait_closed(sock))

    def test_relisten_after_a_drop(self):
        self.start("--drop-after-ms", "50", "--relisten-ms", "1000")
        sock, _ = self.connect()
        self.assertTrue(self.wait_closed(sock))
        with self.assertRaises(ConnectionRefusedError):
            socket.create_connection((SIM_ADDR, self.port), ANSWER_S).close()
        deadline = time.monotonic() + ANSWER_S
        while True:
            try:
                _, pc = self.connect()
                break
            except ConnectionRefusedError:
                self.assertLess(time.monotonic(), deadline, "never listened again")
                time.sleep(0.02)
        pc.send(np.command(np.CMD_PING))
        self.assertEqual(pc.replies(1), [np.ping_reply(3)])

    def test_never_accept(self):
        self.start("--never-accept")
        with self.assertRaises(socket.timeout):
            self.connect(timeout=0.5)


class AnnouncementTest(TcpCase):
    def listen(self, addr="127.0.0.1"):
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.bind((addr, 0))
        sock.settimeout(ANSWER_S)
        self.addCleanup(sock.close)
        return sock

    def test_announcements_from_the_listen_address(self):
        receiver = self.listen()
        self.start("--announce", "50", "--id", "Adult 7", "--has-connection",
                   announce_targets=[receiver.getsockname()])
        heard = [receiver.recvfrom(512) for _ in range(2)]
        for datagram, sender in heard:
            self.assertEqual(sender[0], SIM_ADDR)
            self.assertEqual(len(datagram), np.ANNOUNCE_LEN)
            self.assertEqual(np.parse_announcement(datagram),
                             (self.port, True, b"Adult 7" + bytes(25)))

    def test_lo_broadcast_arrives(self):
        receiver = self.listen("0.0.0.0")
        self.start("--announce", "50", announce_targets=[
            (nordak_sim.LO_BROADCAST, receiver.getsockname()[1])])
        datagram, sender = receiver.recvfrom(512)
        self.assertEqual(sender[0], SIM_ADDR)
        self.assertEqual(np.parse_announcement(datagram)[:2], (self.port, False))

    def test_faulty_datagram_lengths(self):
        for option, length in (("--short-datagram", nordak_sim.SHORT_DATAGRAM_LEN),
                               ("--oversize-datagram", nordak_sim.OVERSIZE_DATAGRAM_LEN)):
            with self.subTest(option):
                receiver = self.listen()
                self.start("--announce", "50", option, announce_targets=[receiver.getsockname()])
                self.assertEqual(len(receiver.recvfrom(512)[0]), length)
                self.runner.close()


# --- the program -------------------------------------------------------------------------

class ProgramTest(unittest.TestCase):
    def spawn(self, *args):
        err = tempfile.TemporaryFile("w+")
        self.addCleanup(err.close)
        proc = subprocess.Popen([sys.executable, SIM, "--verbose"] + list(args),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
        self.addCleanup(self._stop, proc)
        return proc, err

    @staticmethod
    def _stop(proc):
        if proc.poll() is None:
            proc.kill()
        proc.wait()

    @staticmethod
    def text(err):
        err.seek(0)
        return err.read()

    def wait_for(self, err, what):
        deadline = time.monotonic() + STARTUP_S
        while what not in self.text(err):
            self.assertLess(time.monotonic(), deadline, "no %r in %r" % (what, self.text(err)))
            time.sleep(0.02)

    def pty(self):
        master, slave = os.openpty()
        tty.setraw(slave)
        self.addCleanup(os.close, slave)
        return master, os.ttyname(slave)

    def test_clean_exit_on_signal(self):
        for signum in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=signum):
                master, path = self.pty()
                self.addCleanup(os.close, master)
                proc, err = self.spawn("--sample-ms", "5", path)
                self.wait_for(err, "listening")
                os.write(master, np.encode_frame(np.stream_mask_command(0x3000)))
                self.wait_for(err, "tx Values")
                proc.send_signal(signum)
                self.assertEqual(proc.wait(STARTUP_S), 0)
                self.assertIn("stopped by signal %d" % signum, self.text(err))
                self.assertNotIn("Traceback", self.text(err))

    def test_clean_exit_when_the_device_goes_away(self):
        master, path = self.pty()
        proc, err = self.spawn(path)
        self.wait_for(err, "listening")
        os.close(master)
        self.assertEqual(proc.wait(STARTUP_S), 0)
        self.assertIn("device went away", self.text(err))
        self.assertNotIn("Traceback", self.text(err))

    def test_tcp_listens_and_stops(self):
        port = free_port()
        # No --announce in a program test: it would reach the real port 55555,
        # where the server's search tests of any worktree listen.
        proc, err = self.spawn("--tcp", "%s:%d" % (SIM_ADDR, port))
        self.wait_for(err, "listening on %s:%d" % (SIM_ADDR, port))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(STARTUP_S), 0)
        self.assertNotIn("Traceback", self.text(err))

    def test_host_and_port_as_the_runner_gives_them(self):
        port = free_port()
        proc, err = self.spawn("--host", SIM_ADDR, "--port", str(port))
        self.wait_for(err, "listening on %s:%d" % (SIM_ADDR, port))
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(STARTUP_S), 0)

    def test_port_alone_listens_on_127_0_0_1(self):
        opts = nordak_sim.parse_args(["--port", "2001"])
        self.assertEqual(opts.tcp, ("127.0.0.1", 2001))

    def test_refusals(self):
        cases = [("missing device", ["/nonexistent/tty"], 2),
                 ("device and --tcp", ["/dev/null", "--tcp", "127.0.0.1:2000"], 2),
                 ("neither", [], 2),
                 ("network option on a device", ["/dev/null", "--announce", "100"], 2),
                 ("bad limits", ["/dev/null", "--limits", "1,2,3"], 2),
                 ("bad version", ["/dev/null", "--version", "2.1"], 2),
                 ("--tcp and --port", ["--tcp", "127.0.0.1:2000", "--port", "2001"], 2),
                 ("--host without --port", ["--host", "127.0.0.9"], 2),
                 ("bad --host", ["--host", "nowhere", "--port", "2001"], 2)]
        for name, args, status in cases:
            with self.subTest(name):
                proc, err = self.spawn(*args)
                self.assertEqual(proc.wait(STARTUP_S), status)
                self.assertNotIn("Traceback", self.text(err))


if __name__ == "__main__":
    unittest.main()
