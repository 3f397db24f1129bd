"""What the simulators' tests share: the simulators on the import path, a
socat pty pair, and a simulator program run on its end with the test as
the PC."""

import os
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SIM_DIR = os.path.dirname(HERE)
if SIM_DIR not in sys.path:
    sys.path.insert(0, SIM_DIR)

POLL_S = 0.02
STOP_S = 5.0
SOCAT_S = 10.0

needs_socat = unittest.skipIf(shutil.which("socat") is None, "socat is not installed")


def sim_path(name):
    return os.path.join(SIM_DIR, name)


def stop_process(proc):
    """SIGTERM, and SIGKILL if it is still there after STOP_S."""
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(STOP_S)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def wait_until(cond, timeout):
    """True once cond() holds, False after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            return False
        time.sleep(POLL_S)
    return True


class PtyPair:
    """A null-modem pair of ptys from socat in a folder of its own: the
    simulator opens sim_end, the test open_pc()."""

    def __init__(self, prefix="sim", timeout=SOCAT_S):
        self.dir = tempfile.mkdtemp(prefix=prefix)
        self.sim_end = os.path.join(self.dir, "sim")
        self.pc_end = os.path.join(self.dir, "pc")
        self.fd = None
        self.socat = subprocess.Popen(
            ["socat", "pty,raw,echo=0,link=" + self.sim_end, "pty,raw,echo=0,link=" + self.pc_end],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_until(lambda: os.path.exists(self.sim_end) and os.path.exists(self.pc_end), timeout):
            self.close()
            raise RuntimeError("socat did not start")

    def open_pc(self):
        """The PC's end, non-blocking and raw; closed by close()."""
        self.fd = os.open(self.pc_end, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        attrs = termios.tcgetattr(self.fd)
        attrs[3] &= ~(termios.ECHO | termios.ICANON | termios.ISIG | termios.IEXTEN)
        attrs[1] &= ~termios.OPOST
        attrs[0] &= ~(termios.ICRNL | termios.IXON | termios.INLCR)
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        return self.fd

    def close(self):
        """May be called again."""
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None
        stop_process(self.socat)
        shutil.rmtree(self.dir, ignore_errors=True)


class PtySimCase(unittest.TestCase):
    """SIM run with --verbose on one end of a pty pair, its stderr in a file;
    start() returns once it says it is listening, with the PC's end in
    self.fd."""

    SIM = None
    STARTUP_S = 5.0

    def start(self, *args):
        pty = PtyPair(prefix=os.path.splitext(os.path.basename(self.SIM))[0], timeout=self.STARTUP_S)
        self.addCleanup(pty.close)
        self.dir, self.socat = pty.dir, pty.socat
        self.err_path = os.path.join(self.dir, "sim.err")
        self.err = open(self.err_path, "w")
        self.addCleanup(self.err.close)
        self.sim = subprocess.Popen([sys.executable, self.SIM, pty.sim_end, "--verbose"] + list(args),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                    stderr=self.err)
        self.addCleanup(stop_process, self.sim)
        self._wait(lambda: "listening" in self.stderr(), "simulator start")
        self.fd = pty.open_pc()

    def _wait(self, cond, what, timeout=None):
        if not wait_until(cond, self.STARTUP_S if timeout is None else timeout):
            self.fail("timed out waiting for " + what + "\n" + self.stderr())

    def stderr(self):
        try:
            with open(self.err_path) as f:
                return f.read()
        except (AttributeError, OSError):
            return ""
