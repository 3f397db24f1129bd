#!/usr/bin/env python3
"""The test runner's pluggable cable: a test pulls its far end and puts it
back through <coma>.plug, the runner stops and restarts the cable's socat
and simulator and counts the changes in <coma>.state; nothing it started
outlives it, even when it is killed.

Runs the real scripts/lib/run-test.sh with an echoing device
(tests/runner/simulators/echo_sim.py) and, as the test program, this file
in its --probe mode, which does the pulling and checks what it sees."""

import os
import select
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
RUNNER = os.path.join(HERE, "..", "..", "scripts", "lib", "run-test.sh")
PLUG, FAR = "com80", "com81"        # the pluggable cable's ends
FIXED, FIXED_FAR = "com82", "com83"  # a plain cable beside it
CYCLES = 3
STATE_WAIT_S = 10.0
ECHO_WAIT_S = 5.0
GONE_WAIT_S = 5.0
RUN_TIMEOUT_S = 90
POLL_S = 0.02
# A request repeated or unreadable must change nothing within this time.
NO_CHANGE_S = 0.3
PING = b"ping"


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def wait_until(pred, seconds):
    end = time.monotonic() + seconds
    while not pred():
        if time.monotonic() >= end:
            return pred()
        time.sleep(POLL_S)
    return True


def starts(path):
    """(pid, parent pid) of every start of the echoing device, in order."""
    try:
        with open(path) as f:
            return [tuple(int(x) for x in line.split()) for line in f if line.strip()]
    except FileNotFoundError:
        return []


# ---- the probe: runs as the runner's test program ----

class ProbeFailure(Exception):
    pass


def check(cond, what):
    if not cond:
        raise ProbeFailure(what)


def echoes(path):
    fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
    try:
        os.write(fd, PING)
        got = b""
        end = time.monotonic() + ECHO_WAIT_S
        while len(got) < len(PING) and time.monotonic() < end:
            if select.select([fd], [], [], POLL_S)[0]:
                got += os.read(fd, len(PING) - len(got))
        return got == PING
    finally:
        os.close(fd)


def state(serial):
    try:
        with open(os.path.join(serial, PLUG + ".state")) as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def request(serial, text):
    with open(os.path.join(serial, PLUG + ".plug"), "w") as f:
        f.write(text)


def probe(starts_file):
    serial = os.environ["ORL_SERIAL_DIR"]
    plug, far, fixed = (os.path.join(serial, n) for n in (PLUG, FAR, FIXED))
    check(state(serial) == "0", "state before any change: %r" % state(serial))
    check(echoes(plug), "no echo before the first pull")
    changes = 0
    for cycle in range(CYCLES):
        device = starts(starts_file)[-1][0]
        held = os.open(plug, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        request(serial, "unplug")
        changes += 1
        check(wait_until(lambda: state(serial) == str(changes), STATE_WAIT_S),
              "cycle %d: state %r after unplug" % (cycle, state(serial)))
        check(not os.path.lexists(plug) and not os.path.lexists(far),
              "cycle %d: a pulled cable's link is still there" % cycle)
        check(not alive(device), "cycle %d: the device outlived its pull" % cycle)
        # The end held open sees its device go, as a port whose adapter went.
        try:
            gone = os.read(held, len(PING)) == b""
        except BlockingIOError:
            gone = False
        except OSError:
            gone = True
        os.close(held)
        check(gone, "cycle %d: the held end still reads as connected" % cycle)
        check(echoes(fixed), "cycle %d: the plain cable stopped with the pull" % cycle)

        request(serial, "unplug\n")
        time.sleep(NO_CHANGE_S)
        check(state(serial) == str(changes), "cycle %d: a second unplug counted" % cycle)

        request(serial, "plug\r\n" if cycle % 2 else "plug")
        changes += 1
        check(wait_until(lambda: state(serial) == str(changes), STATE_WAIT_S),
              "cycle %d: state %r after plug" % (cycle, state(serial)))
        check(len(starts(starts_file)) == cycle + 2, "cycle %d: the device was not started again" % cycle)
        check(echoes(plug), "cycle %d: no echo after plug" % cycle)

        request(serial, "pl")
        time.sleep(NO_CHANGE_S)
        check(state(serial) == str(changes) and echoes(plug),
              "cycle %d: a part-written request changed the cable" % cycle)
    return 0


# ---- the tests ----

class PluggableCable(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="orl-plug-test.")
        self.serial = os.path.join(self.tmp.name, "serial")
        self.prefix = os.path.join(self.tmp.name, "prefix")
        self.starts = os.path.join(self.tmp.name, "starts")
        self.fixed_starts = os.path.join(self.tmp.name, "fixed-starts")
        self.env = dict(os.environ, ORL_SERIAL_DIR=self.serial, ORL_SOURCE_DIR=HERE,
                        WINEPREFIX=self.prefix)
        self.leftovers = []

    def tearDown(self):
        for pid in self.leftovers:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.tmp.cleanup()

    def runner_args(self, sim_options="", plain_cable=True):
        args = ["bash", RUNNER, "--plug", "COM80:COM81",
                "--sim", "echo:COM81 --starts %s %s" % (self.starts, sim_options)]
        if plain_cable:
            args += ["--cable", "COM82:COM83", "--sim", "echo:COM83 --starts %s" % self.fixed_starts]
        return args + ["--"]

    def run_runner(self, program, sim_options=""):
        return subprocess.run(self.runner_args(sim_options) + program, env=self.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=RUN_TIMEOUT_S)

    def assert_all_gone(self):
        pids = [p for start in starts(self.starts) + starts(self.fixed_starts) for p in start]
        self.assertTrue(wait_until(lambda: not any(alive(p) for p in pids), GONE_WAIT_S),
                        "left running: %s" % [p for p in pids if alive(p)])
        self.assertEqual(sorted(os.listdir(self.serial)), [])

    def test_pull_and_put_back(self):
        # A device that ignores SIGTERM is killed outright, in bounded time.
        for sim_options in ("", "--ignore-term"):
            with self.subTest(device=sim_options or "plain"):
                for f in (self.starts, self.fixed_starts):
                    if os.path.exists(f):
                        os.remove(f)
                run = self.run_runner([sys.executable, __file__, "--probe", self.starts], sim_options)
                self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
                self.assertEqual(len(starts(self.starts)), CYCLES + 1)
                self.assertEqual(len(starts(self.fixed_starts)), 1)
                # The Wine ports stay mapped to the cable's links throughout.
                for name in (PLUG, FAR, FIXED, FIXED_FAR):
                    self.assertEqual(os.readlink(os.path.join(self.prefix, "dosdevices", name)),
                                     os.path.join(self.serial, name))
                self.assert_all_gone()

    def test_program_status_is_the_runner_status(self):
        for status in (0, 3):
            with self.subTest(status=status):
                run = self.run_runner([sys.executable, "-c", "import sys; sys.exit(%d)" % status])
                self.assertEqual(run.returncode, status, run.stderr)
                self.assert_all_gone()

    def test_device_that_does_not_start(self):
        marker = os.path.join(self.tmp.name, "ran")
        run = self.run_runner(["touch", marker], sim_options="--fail")
        self.assertEqual(run.returncode, 1)
        self.assertIn("did not open its port", run.stderr)
        self.assertFalse(os.path.exists(marker))
        self.assert_all_gone()

    def test_killed_runner_leaves_nothing(self):
        program_pid = os.path.join(self.tmp.name, "program-pid")
        program = [sys.executable, "-c",
                   "import os, sys, time\n"
                   "open(sys.argv[1], 'w').write(str(os.getpid()))\n"
                   "time.sleep(%d)" % RUN_TIMEOUT_S, program_pid]
        runner = subprocess.Popen(self.runner_args(plain_cable=False) + program, env=self.env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(wait_until(lambda: os.path.exists(program_pid) and
                                       os.path.getsize(program_pid) > 0, RUN_TIMEOUT_S))
        finally:
            runner.kill()
            runner.wait()
        with open(program_pid) as f:
            self.leftovers.append(int(f.read()))
        # The simulator's parent is the watcher: both go, and socat's links.
        device, watcher = starts(self.starts)[-1]
        self.assertTrue(wait_until(lambda: not alive(watcher) and not alive(device), GONE_WAIT_S))
        self.assertTrue(wait_until(lambda: not os.path.lexists(os.path.join(self.serial, PLUG)),
                                   GONE_WAIT_S))


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--probe":
        try:
            sys.exit(probe(sys.argv[2]))
        except ProbeFailure as e:
            print("probe: %s" % e, file=sys.stderr)
            sys.exit(1)
    unittest.main()
