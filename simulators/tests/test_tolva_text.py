"""The simulated Tolva's text channel: answers, the CPR stream, the AED
trainer, its log file and its faults."""

import time
import unittest

from tolva_fixture import SimTest, tp, ul, tolva_sim
import vorm_sim  # noqa: E402 (found through the fixture's path)


class FakeClock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


def decode_cpr(body):
    """(hand positions, pairs) of a CPR line body, read as the host does."""
    assert body.startswith(b"CPR,")
    hands, pairs, tag, depth = [], [], None, None
    data = body[4:]
    i = 0
    while i < len(data):
        b = data[i]
        if b == tp.CPR_TAG_MARK:
            tag = data[i + 1]
            i += 2
            if tag == tp.CPR_TAG_HAND:
                hands.append(data[i] & 0x0F)
            elif tag == tp.CPR_TAG_SAMPLES:
                depth = None
            continue
        if tag == tp.CPR_TAG_SAMPLES:
            if depth is None:
                depth = b - tp.CPR_VALUE_OFFSET
            else:
                pairs.append((depth, b - tp.CPR_VALUE_OFFSET))
                depth = None
        i += 1
    return hands, pairs


class DeviceTest(unittest.TestCase):
    """The device driven directly, on a clock of its own."""

    def make(self, *args, stream=True):
        self.clock = FakeClock()
        opts = tolva_sim.parse_args(list(args))
        self.device = tolva_sim.TolvaDevice(opts, tolva_sim.FileStore(), clock=self.clock)
        if stream:
            self.device.set_stream(True)
        return self.device

    def send(self, text):
        self.assertEqual(self.device.write(tp.EP_BULK_OUT, tp.command_packet(text)), ul.RESULT_OK)

    def packets(self):
        queue, out = self.device.in_queue(tp.EP_BULK_IN), []
        while len(queue):
            out.append(queue.take(tp.PACKET_SIZE))
        return out

    def lines(self):
        out = []
        for packet in self.packets():
            self.assertTrue(packet.endswith(tp.LF) and len(packet) <= tp.MAX_LINE, packet)
            self.assertEqual(packet.count(tp.LF), 1, packet)
            out.append(packet[:-1].decode("ascii"))
        return out

    def advance(self, seconds):
        self.clock.now += seconds
        self.device.tick(self.clock.now)

    def test_answers(self):
        self.make()
        cases = [
            ("?", ["0,!"]),
            ("*?", ["0,*,1,2,120,80,0,45,0,0,0,0,0,0,0,0,0,0,0,0,0,50"]),
            ("SST?", ["0,SST,2,10,0,0,1,0,0,0,0,1,0,85,0"]),
            ("CPRG?", ["0,CPRG,255,30,50,60,100,40,50,70"]),
            ("erasef", ["0,ERA,0"]),
            ("savefl", ["0,ERA,0"]),
            ("LE,##qx_mark_br_chk", ["0,MAN,##qx_mark_br_chk"]),
            ("LE,plain note", []),
            ("AEDT,REQPWRON", ["0,AEDT,STATUS,ON_TIME,0"]),
            ("AEDT,REMOTE,19", ["0,AEDT,REM_CONTROL,19"]),
            ("AEDT,REMOTE,14", []),               # not a code the trainer knows
            ("AEDT,REMOTE,x", []),
            ("EL", []), ("BS,2557", []), ("V,05", []),
        ]
        for command, answer in cases:
            with self.subTest(command):
                self.send(command)
                self.assertEqual(self.lines(), answer)

    def test_status_words_fields_and_counts(self):
        self.make()
        self.send("*?")
        self.send("SST?")
        status, system = self.lines()
        self.assertEqual(len(status.split(",")[2:]), tp.STATUS_WORDS)
        self.assertEqual(len(system.split(",")[2:]), tp.SYSTEM_STATUS_BYTES)

    def test_button_names(self):
        self.make()
        self.send("BN?")
        lines = self.lines()
        self.assertEqual([line.split(",")[2] for line in lines], [str(i) for i in range(10)])
        self.assertTrue(all(len(line.split(",", 3)[3]) <= 14 for line in lines))

    def test_commands_change_what_the_manikin_reports(self):
        self.make()
        for command in ("B,135,88", "R,7", "W,9", "SETC,255,1,2,3", "SETV,100,4,5,6",
                        "B,1", "B,70000,1", "SETC,255,1,2,300", "R,-1"):     # last four refused
            self.send(command)
        self.send("*?")
        self.send("CPRG?")
        status, limits = self.lines()
        self.assertEqual(status.split(",")[2:6], ["7", "9", "135", "88"])
        self.assertEqual(limits, "0,CPRG,255,1,2,3,100,4,5,6")

    def test_aed_status_and_remote_control(self):
        self.make()
        self.send("AEDT,REMOTE,19")        # play: the trainer starts
        self.send("AEDT,REMOTE,27")        # pads loose
        self.send("AEDT,REMOTE,5")         # scenario 5
        self.lines()
        self.send("AEDT,REQSTAT")
        self.assertEqual(self.lines(), [
            "0,AEDT,STATUS,STATE,STARTED",
            "0,AEDT,PSTATUS,SCENARIO,5",
            "0,AEDT,PSTATUS,FRAME,0",
            "0,AEDT,PSTATUS,MOTION,0",
            "0,AEDT,PSTATUS,ECGSTAT,0",
            "0,AEDT,PSTATUS,BATT,2",
            "0,AEDT,PSTATUS,FAIL,0",
            "0,AEDT,PSTATUS,ELECTRODES,0"])

    def test_long_marker_echo_is_cut_to_one_packet(self):
        self.make()
        self.clock.now += 12345
        self.send("LE,##" + "m" * 58)
        (echo,) = self.lines()
        self.assertTrue(echo.startswith("12345,MAN,##mmm"))
        self.assertEqual(len(echo) + 1, tp.MAX_LINE)

    def test_cpr_stream(self):
        self.make()
        self.advance(0.05)
        self.assertEqual(self.packets(), [])
        hands, pairs = [], []
        for _ in range(40):                   # 4 s: several compressions
            self.advance(tolva_sim.STREAM_PERIOD_S)
            (packet,) = self.packets()
            seconds, body = tp.parse_line(packet)
            h, p = decode_cpr(body)
            self.assertEqual(len(p), tolva_sim.PAIRS_PER_LINE)
            hands += h
            pairs += p
        expected = [tolva_sim.cpr_point(i * tolva_sim.SAMPLE_MS) for i in range(len(pairs))]
        self.assertEqual(pairs, [(d, v // tp.CPR_VENT_STEP_ML) for d, v in expected])
        self.assertEqual(len(hands), 4000 // vorm_sim.COMPRESSION_PERIOD_MS + 1)
        self.assertEqual(seconds, 4)

    def test_stream_and_answers_stop_with_stream_mode(self):
        self.make()
        self.send("ClosePipe")
        self.assertEqual(self.packets(), [tp.CLOSE_PIPE_ECHO + tp.LF])
        self.assertFalse(self.device.stream)
        self.advance(1.0)
        self.send("?")
        self.send("dummypacket")
        self.assertEqual(self.packets(), [])
        self.device.set_stream(True)
        self.send("PowerOff")
        self.advance(1.0)
        self.assertEqual(self.packets(), [])

    def test_a_stalled_loop_skips_lines_rather_than_flooding(self):
        self.make()
        self.advance(30.0)
        self.assertLessEqual(len(self.packets()), 2)

    def test_unread_lines_are_bounded(self):
        self.make()
        for _ in range(200):
            self.advance(tolva_sim.STREAM_PERIOD_S)
        self.assertEqual(len(self.device.in_queue(tp.EP_BULK_IN)), tolva_sim.MAX_QUEUED_TEXT)

    def test_aed_cycle(self):
        self.make("--aed-cycle", "--aed-step-ms", "1000")
        states = []
        for _ in range(12 * 10):
            self.advance(tolva_sim.STREAM_PERIOD_S)
            states += [line.split(",", 1)[1] for line in self.lines() if ",AEDT," in line]
        self.assertEqual(states[:3], ["AEDT,STATUS,STATE,ON", "AEDT,STATUS,ON_TIME,0",
                                      "AEDT,STATUS,STATE,STARTED"])
        words = [s.rsplit(",", 1)[1] for s in states if ",STATE," in s]
        self.assertEqual(words[:11], ["ON", "STARTED", "ANALYZING", "SHOCK_ADVISED", "START_CHARGING",
                                      "READY_TO_SHOCK", "SHOCK_DELIVERED", "ANALYZING",
                                      "DEFIB_NO_SHOCK", "PAUSED", "OFF"])
        self.assertEqual(words[11], "ON")

    def test_quiet_faults(self):
        cases = [
            (("--no-close-echo",), ["ClosePipe"], []),
            (("--silent",), ["?", "*?", "ClosePipe"], []),
            (("--no-erase-answer",), ["erasef", "savefl", "?"], ["0,!"]),
        ]
        for args, commands, answers in cases:
            with self.subTest(args):
                self.make(*args)
                for command in commands:
                    self.send(command)
                self.advance(0.5)
                self.assertEqual([a for a in self.lines() if ",CPR," not in a], answers)

    def test_silent_stream_sends_nothing(self):
        self.make("--silent", "--long-lines")
        self.advance(1.0)
        self.assertEqual(self.packets(), [])

    def test_long_lines(self):
        self.make("--long-lines")
        out = []
        for _ in range(4):
            self.advance(tolva_sim.STREAM_PERIOD_S)
            out += self.packets()
        self.assertEqual(len(out), 12)
        normal, long_, empty = out[0::3], out[1::3], out[2::3]
        self.assertTrue(all(p.endswith(tp.LF) for p in normal))
        self.assertEqual(empty, [b""] * 4)
        self.assertEqual({len(p) for p in long_}, {tp.PACKET_SIZE})
        self.assertFalse(any(tp.LF in p for p in long_))
        self.assertEqual([p.split(b",")[1] for p in long_], [b"CPR", b"*", b"BN", b"MAN"])

    def test_read_errors_count_only_text_reads(self):
        device = self.make("--read-errors", "2", stream=False)
        self.assertEqual(device.read_error(tp.EP_BULK_IN), ul.RESULT_OK)   # file data
        device.set_stream(True)
        self.assertEqual(device.read_error(tp.EP_INTERRUPT), ul.RESULT_OK)
        self.assertEqual([device.read_error(tp.EP_BULK_IN) for _ in range(3)],
                         [ul.ERR_TRANSFER, ul.ERR_TRANSFER, ul.RESULT_OK])


class SessionLogTest(unittest.TestCase):
    def test_log_lines(self):
        log = tolva_sim.session_log()
        self.assertTrue(log.endswith(b"\n"))
        lines = log[:-1].split(b"\n")
        self.assertTrue(all(0 < len(line) < tp.MAX_LOG_LINE - 1 for line in lines))
        tags = [line.split(b",", 1)[1] for line in lines]
        kinds = [t.split(b",")[0] if not t.startswith(b"<") else t for t in tags]
        self.assertEqual(kinds[:3], [b"MAN", b"MAN", b"R"])
        self.assertEqual(kinds[-1], b"<STOP>")
        self.assertEqual(kinds.count(b"<PAUSED>"), 1)
        self.assertEqual(kinds.count(b"O2"), 2)
        self.assertEqual(set(kinds), {b"MAN", b"R", b"CPR", b"O2", b"<PAUSED>", b"<STOP>"})
        seconds = [int(line.split(b",", 1)[0]) for line in lines]
        self.assertEqual(seconds, sorted(seconds))

    def test_log_samples_follow_the_session(self):
        lines = tolva_sim.session_log().split(b"\n")
        runs, current, clock = [], None, 0
        for line in lines:
            if b",CPR," in line:
                stamp_ms = int(line.split(b",", 1)[0]) * 1000
                if current is None:
                    current = []
                    runs.append(current)
                else:
                    self.assertLessEqual(stamp_ms, clock, line)    # no jump inside a run
                clock = max(clock, stamp_ms)
                pairs = decode_cpr(line.split(b",", 1)[1])[1]
                current += pairs
                clock += len(pairs) * tolva_sim.SAMPLE_MS
            else:
                current = None
        self.assertEqual([len(r) for r in runs], [tolva_sim.CYCLE_MS // tolva_sim.SAMPLE_MS,
                                                  tolva_sim.COMPRESSION_PHASE_MS // 2 // tolva_sim.SAMPLE_MS])
        for run in runs:
            expected = [tolva_sim.cpr_point(i * tolva_sim.SAMPLE_MS) for i in range(len(run))]
            self.assertEqual(run, [(d, v // tp.CPR_VENT_STEP_ML) for d, v in expected])

    def test_builtin_files_are_served(self):
        store = tolva_sim.load_store(tolva_sim.parse_args([]))
        self.assertEqual(store.names(), ["Adult CPR.scn", "Child CPR.scn", "SESSION1.KTL", "SYSINFO.DAT"])
        self.assertEqual(store.get("session1.ktl"), tolva_sim.session_log())


class TextOverLinkTest(SimTest):
    """The text channel as the driver uses it: stream mode on, the text pipes,
    commands in 64-byte packets."""

    def open_text(self, *args):
        self.start(*args)
        self.open_device()
        self.assertEqual(self.request(tp.stream_request(True)), (0, 0))

    def command(self, text):
        self.assertEqual(self.bulk_out.write(tp.command_packet(text)), (0, b""))

    def next_answer(self):
        """The next line that is not part of the CPR stream."""
        for _ in range(200):
            result, packet = self.bulk_in.read(tp.PACKET_SIZE)
            self.assertEqual(result, ul.RESULT_OK)
            if b",CPR," not in packet:
                return packet
        self.fail("no answer among 200 packets")

    def test_lines_arrive_paced_while_stream_mode_is_on(self):
        self.open_text()
        started = time.monotonic()
        for _ in range(6):
            seconds, body = tp.parse_line(self.read_in(tp.PACKET_SIZE))
            self.assertEqual(len(decode_cpr(body)[1]), tolva_sim.PAIRS_PER_LINE)
        self.assertGreaterEqual(time.monotonic() - started, 5 * tolva_sim.STREAM_PERIOD_S)
        self.command("?")
        self.assertEqual(tp.parse_line(self.next_answer())[1], b"!")

    def test_close_pipe_then_file_transfer(self):
        self.open_text()
        self.command("ClosePipe")
        self.assertEqual(self.next_answer(), b"_ClosePipe_\n")
        self.assertEqual(self.request(tp.stream_request(False)), (0, 0))
        self.command("dummypacket")
        self.assertEqual(self.queued(tp.EP_BULK_IN), 0)
        self.assertEqual(self.list_names()[2], "SESSION1.KTL")

    def test_read_errors_then_a_working_channel(self):
        self.open_text("--read-errors", "4")
        for _ in range(4):
            self.assertEqual(self.bulk_in.read(tp.PACKET_SIZE), (ul.ERR_TRANSFER, b""))
        self.assertEqual(self.bulk_in.read(tp.PACKET_SIZE)[0], ul.RESULT_OK)

    def test_a_pending_text_read_ends_with_its_connection(self):
        self.open_text("--silent")
        self.bulk_in.send(ul.OP_READ, ul.READ_REQUEST.pack(tp.PACKET_SIZE))
        self.bulk_in.close()
        self.clients.remove(self.bulk_in)
        self.bulk_in = self.connect(tp.EP_BULK_IN)
        self.assertEqual(self.request(tp.stream_request(False)), (0, 0))
        self.assertEqual(self.list_names()[0], "Adult CPR.scn")


if __name__ == "__main__":
    unittest.main()
