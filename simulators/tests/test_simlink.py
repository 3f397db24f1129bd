"""The plumbing the simulators share: timers, the bounded output queue, the
raw pty and the stop signals."""

import errno
import os
import select
import signal
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import simfixture  # noqa: E402,F401
import simlink  # noqa: E402


class TimersTest(unittest.TestCase):
    def test_run_in_time_order_then_in_order_given_and_cancelled_never(self):
        timers, ran = simlink.Timers(), []
        timers.at(2.0, lambda: ran.append("late"))
        timers.at(1.0, lambda: ran.append("first"))
        timers.at(1.0, lambda: ran.append("second"))
        simlink.Timers.cancel(timers.at(0.5, lambda: ran.append("cancelled")))
        simlink.Timers.cancel(None)
        self.assertEqual(timers.next_time(), 1.0)
        timers.run_due(1.5)
        self.assertEqual(ran, ["first", "second"])
        timers.run_due(2.0)
        self.assertEqual(ran, ["first", "second", "late"])
        self.assertIsNone(timers.next_time())

    def test_the_wait_never_ends_before_the_deadline(self):
        cases = [(None, 5.0, None), (0.0101, 0.0, 11), (0.25, 0.0, 250), (5.0, 5.0, 0), (4.0, 5.0, 0)]
        for when, now, ms in cases:
            with self.subTest(when=when, now=now):
                self.assertEqual(simlink.wait_ms(when, now), ms)
        timers = simlink.Timers()
        timers.at(3.0, lambda: None)
        self.assertEqual(timers.timeout_ms(2.5), 500)


class FakePipe(simlink.Pipe):
    """Takes at most `room` bytes a send; then the peer is full."""

    def __init__(self, max_pending, room, recv=b"x", error=None):
        super().__init__(max_pending)
        self.room, self.sent, self.recv, self.error = room, bytearray(), recv, error

    def _send(self, data):
        if self.error is not None:
            raise self.error
        if not self.room:
            raise BlockingIOError()
        n = min(self.room, len(data))
        self.room -= n
        self.sent += data[:n]
        return n

    def _recv(self):
        if isinstance(self.recv, Exception):
            raise self.recv
        return self.recv


class PipeTest(unittest.TestCase):
    def test_a_full_backlog_drops_what_does_not_fit_whole_and_keeps_the_rest(self):
        pipe = FakePipe(max_pending=8, room=2)
        self.assertTrue(pipe.write(b"abcdef"))      # 2 go out, 4 wait
        self.assertTrue(pipe.pending())
        self.assertTrue(pipe.write(b"ghij"))        # 8 waiting: just fits
        self.assertFalse(pipe.write(b"k"))
        pipe.room = 100
        pipe.flush()
        self.assertEqual(bytes(pipe.sent), b"abcdefghij")
        self.assertFalse(pipe.pending())

    def test_errors(self):
        gone = OSError(errno.EIO, os.strerror(errno.EIO))
        with self.assertRaisesRegex(simlink.DeviceGone, os.strerror(errno.EIO)):
            FakePipe(8, 0, error=gone).write(b"a")
        cases = [(b"", "end of file"), (gone, os.strerror(errno.EIO))]
        for recv, why in cases:
            with self.subTest(why):
                with self.assertRaisesRegex(simlink.DeviceGone, why):
                    FakePipe(8, 0, recv=recv).read()
        self.assertEqual(FakePipe(8, 0, recv=BlockingIOError()).read(), b"")


class SerialPortTest(unittest.TestCase):
    def test_raw_while_open_and_put_back_at_close(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        # Not what open_raw sets, so that putting them back shows.
        attrs = termios.tcgetattr(slave)
        attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 0, 3
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        before = termios.tcgetattr(slave)
        port = simlink.SerialPort(os.ttyname(slave), termios.B19200)
        iflag, oflag, cflag, lflag, ispeed, ospeed, cc = termios.tcgetattr(port.fileno())
        self.assertFalse(lflag & (termios.ICANON | termios.ECHO | termios.ISIG))
        self.assertFalse(iflag & (termios.ICRNL | termios.IXON))
        self.assertFalse(oflag & termios.OPOST)
        self.assertEqual(cflag & termios.CSIZE, termios.CS8)
        self.assertEqual((ispeed, ospeed, cc[termios.VMIN], cc[termios.VTIME]), (termios.B19200,) * 2 + (1, 0))
        os.write(master, b"\r\n\x03\x11")
        select.select([port.fileno()], [], [], 2.0)
        self.assertEqual(port.read(), b"\r\n\x03\x11")
        port.close()
        self.assertEqual(termios.tcgetattr(slave), before)

    def test_a_file_that_is_no_tty_is_used_as_it_is(self):
        port = simlink.SerialPort(os.devnull, termios.B9600)
        self.assertTrue(port.write(b"abc"))
        self.assertFalse(port.pending())
        port.close()

    def test_a_missing_device_raises_oserror(self):
        with self.assertRaises(OSError):
            simlink.SerialPort("/nonexistent/tty", termios.B9600)


class StopSignalsTest(unittest.TestCase):
    def test_each_signal_is_noted_wakes_the_pipe_and_the_old_handlers_come_back(self):
        for signum in simlink.STOP_SIGNALS:
            with self.subTest(signal=signum):
                before = {s: signal.getsignal(s) for s in simlink.STOP_SIGNALS}
                seen = []
                with simlink.StopSignals(on_signal=seen.append) as stop:
                    self.assertFalse(stop.stopped)
                    os.kill(os.getpid(), signum)
                    readable, _, _ = select.select([stop.wake], [], [], 2.0)
                    self.assertEqual(readable, [stop.wake])
                    self.assertEqual((stop.caught, seen, stop.signum), ([signum], [signum], signum))
                self.assertEqual({s: signal.getsignal(s) for s in simlink.STOP_SIGNALS}, before)
                self.assertEqual(signal.set_wakeup_fd(-1), -1)

    def test_poll_drains_the_wake_up_pipe_and_leaves_it_out(self):
        wake = simlink.WakePipe()
        self.addCleanup(wake.close)
        r, w = os.pipe()
        self.addCleanup(os.close, r)
        self.addCleanup(os.close, w)
        os.write(w, b"data")
        with simlink.StopSignals(wake=wake) as stop:
            poller = select.poll()
            poller.register(wake.r, select.POLLIN)
            poller.register(r, select.POLLIN)
            wake.wake()
            self.assertEqual([fd for fd, _ in stop.poll(poller, 1000)], [r])
            with self.assertRaises(BlockingIOError):
                os.read(wake.r, 16)
        os.write(wake.w, b"x")      # a wake pipe passed in stays open


if __name__ == "__main__":
    unittest.main()
