import os
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402

import corvitproto as cp  # noqa: E402

SIM = simfixture.sim_path("corvit_sim.py")
HOST = "127.0.0.1"
WAIT_S = 10.0


class LinesTest(unittest.TestCase):
    def test_event_and_type_lines(self):
        self.assertEqual(cp.event_line(1122, -17), b"EV 1122 -17\n")
        self.assertEqual(cp.type_line("CORVIT"), b"TYPE CORVIT\n")

    def test_type_text_bounds(self):
        cp.type_line("X" * 63)
        for bad in ("", "X" * 64, "CORV\tIT", "CORVIT\u00e9"):
            with self.subTest(text=bad):
                with self.assertRaises(ValueError):
                    cp.type_line(bad)

    def test_greeting_and_answers(self):
        self.assertEqual(cp.greeting("CORVIT"), [b"TYPE CORVIT\n", b"EV 1145 0\n", b"EV 1036 0\n"])
        self.assertEqual(cp.answer("PING"), [b"EV 1037 0\n"])
        self.assertEqual(cp.answer("VERSION"), [b"EV 1036 0\n"])
        self.assertEqual(cp.answer("POLL"), [b"EV 1032 0\n"])
        self.assertIsNone(cp.answer("HELLO 2"))

    def test_splitter_keeps_partial_lines_and_drops_overlong_ones(self):
        s = cp.LineSplitter()
        self.assertEqual(s.feed(b"HEL"), [])
        self.assertEqual(s.feed(b"LO 1\nPI"), ["HELLO 1"])
        self.assertEqual(s.feed(b"NG\n"), ["PING"])
        self.assertEqual(s.feed(b"X" * 300), [])
        self.assertEqual(s.feed(b"XX\nPOLL\n"), ["POLL"])


class SessionTest(unittest.TestCase):
    def test_rest_and_stroke_positions(self):
        self.assertEqual(cp.position_at(0), cp.REST_POSITION)
        # The middle of every stroke reaches the stroke position.
        for k in (0, 1, 29):
            t = k * cp.COMPRESSION_PERIOD_MS + cp.COMPRESSION_STROKE_MS // 2
            self.assertEqual(cp.position_at(t), cp.STROKE_POSITION)
        self.assertEqual(cp.position_at(cp.COMPRESSION_STROKE_MS + 10), cp.REST_POSITION)
        self.assertEqual(cp.position_at(cp.COMPRESSION_PHASE_MS + 500), cp.REST_POSITION)

    def test_thirty_compressions_then_two_breaths_per_cycle(self):
        session = cp.Session(50)
        lines = []
        while session.samples * 50 < cp.CYCLE_MS:
            lines += session.next_sample()
        positions = [int(l.split()[2]) for l in lines if l.startswith(b"EV 1122 ")]
        strokes = sum(1 for a, b in zip(positions, positions[1:]) if a == cp.REST_POSITION and b < a)
        self.assertEqual(strokes, 30)
        volumes = [int(l.split()[2]) for l in lines if l.startswith(b"EV 1027 ")]
        self.assertEqual(volumes, list(cp.BREATH_VOLUMES_ML[:2]))
        self.assertEqual(len(positions), cp.CYCLE_MS // 50)


def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


class Simulator:
    def __init__(self, *args):
        self.port = free_port()
        self.proc = subprocess.Popen([sys.executable, SIM, "--port", str(self.port)] + list(args),
                                     stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + WAIT_S
        while True:
            try:
                socket.create_connection((HOST, self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise RuntimeError("simulator did not listen")
                time.sleep(0.05)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        try:
            rc = self.proc.wait(WAIT_S)
        except subprocess.TimeoutExpired:
            # Never leave it running: the test fails on the code, not on a
            # simulator outliving the suite.
            self.proc.kill()
            self.proc.wait()
            rc = "not stopped by SIGTERM"
        finally:
            self.proc.stderr.close()
        return rc


class Client:
    def __init__(self, port):
        self.sock = socket.create_connection((HOST, port), timeout=WAIT_S)
        self.buffer = b""

    def send(self, line):
        self.sock.sendall(line.encode("ascii") + b"\n")

    def line(self, timeout=WAIT_S):
        self.sock.settimeout(timeout)
        while b"\n" not in self.buffer:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError
            self.buffer += data
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("ascii")

    def until(self, wanted, limit=200):
        """Lines read up to and including the wanted one."""
        seen = []
        while wanted not in seen:
            seen.append(self.line())
            if len(seen) > limit:
                raise AssertionError("%r not among %r" % (wanted, seen[-10:]))
        return seen

    def closed(self):
        try:
            while True:
                self.line()
        except EOFError:
            return True
        except socket.timeout:
            return False

    def close(self):
        self.sock.close()


class SimulatorTest(unittest.TestCase):
    def start(self, *args):
        sim = Simulator(*args)
        self.addCleanup(lambda: self.assertEqual(sim.stop(), 0))
        return sim

    def connect(self, sim):
        client = Client(sim.port)
        self.addCleanup(client.close)
        return client

    def test_hello_then_greeting_and_samples_every_sample_ms(self):
        sim = self.start("--sample-ms", "20")
        c = self.connect(sim)
        c.send("HELLO 1")
        self.assertEqual([c.line(), c.line(), c.line()], ["TYPE CORVIT", "EV 1145 0", "EV 1036 0"])
        start = time.monotonic()
        samples = [c.line() for _ in range(10)]
        self.assertTrue(all(s.startswith("EV 1122 ") for s in samples), samples)
        self.assertEqual(samples[0], "EV 1122 600")
        self.assertGreaterEqual(time.monotonic() - start, 0.15)

    def test_requests_get_their_events(self):
        c = self.connect(self.start())
        c.send("HELLO 1")
        c.until("EV 1036 0")
        for request, event in (("PING", "EV 1037 0"), ("VERSION", "EV 1036 0"), ("POLL", "EV 1032 0")):
            with self.subTest(request=request):
                c.send(request)
                c.until(event)

    def test_type_option_and_new_type_after(self):
        c = self.connect(self.start("--type", "PIKKAN", "--new-type-after", "3", "--sample-ms", "10"))
        c.send("HELLO 1")
        self.assertEqual(c.line(), "TYPE PIKKAN")
        seen = c.until("EV 1127 0")
        self.assertEqual(seen[-2], "TYPE CORVIT")
        self.assertEqual(sum(1 for s in seen if s.startswith("EV 1122 ")), 3)

    def test_newest_connection_wins(self):
        sim = self.start()
        first = self.connect(sim)
        first.send("HELLO 1")
        first.until("EV 1036 0")
        second = self.connect(sim)
        second.send("HELLO 1")
        self.assertEqual(second.line(), "TYPE CORVIT")
        self.assertTrue(first.closed())

    def test_bye_closes_the_connection(self):
        c = self.connect(self.start())
        c.send("HELLO 1")
        c.until("EV 1036 0")
        c.send("BYE")
        self.assertTrue(c.closed())

    def test_silent_never_answers(self):
        c = self.connect(self.start("--silent"))
        c.send("HELLO 1")
        c.send("PING")
        with self.assertRaises(socket.timeout):
            c.line(timeout=0.5)

    def test_drop_after_closes_after_that_many_lines(self):
        c = self.connect(self.start("--drop-after", "5", "--sample-ms", "10"))
        c.send("HELLO 1")
        lines = []
        with self.assertRaises(EOFError):
            while True:
                lines.append(c.line())
        self.assertEqual(len(lines), 5)

    def test_garbage_every_and_oversize(self):
        c = self.connect(self.start("--garbage-every", "2", "--oversize", "--sample-ms", "10"))
        c.send("HELLO 1")
        lines = [c.line() for _ in range(9)]  # six lines, three of them followed by garbage
        self.assertEqual(lines[:3], ["TYPE CORVIT", "EV 1145 0", cp.GARBAGE_LINE.decode().strip()])
        self.assertIn("X" * 300, lines)
        self.assertEqual(sum(1 for l in lines if l == cp.GARBAGE_LINE.decode().strip()), 3)

    def test_flood_sends_as_fast_as_read(self):
        c = self.connect(self.start("--flood"))
        c.send("HELLO 1")
        c.until("EV 1036 0")
        start = time.monotonic()
        n = 0
        while n < 20000:
            c.line()
            n += 1
        # Far more than one sample per 50 ms.
        self.assertLess(time.monotonic() - start, 5.0)

    def test_port_in_use_exits_with_2(self):
        with socket.socket() as s:
            s.bind((HOST, 0))
            s.listen(1)
            port = s.getsockname()[1]
            proc = subprocess.run([sys.executable, SIM, "--port", str(port)], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=WAIT_S)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"cannot listen", proc.stderr)


if __name__ == "__main__":
    unittest.main()
