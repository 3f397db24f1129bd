#!/usr/bin/env python3
"""The runner test's device: echoes what it reads on its cable end. Each
start appends "pid parent" to the file given by --starts, so the test can
tell a restarted device from the first; --fail ends it before it opens
the port. It outlives its cable's end: only the runner stops it, and with
--ignore-term only by killing it outright."""

import argparse
import os
import select
import signal
import sys

READ_CHUNK = 4096


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--starts", required=True)
    ap.add_argument("--fail", action="store_true")
    ap.add_argument("--ignore-term", action="store_true")
    ap.add_argument("port")
    opts = ap.parse_args()
    with open(opts.starts, "a") as f:
        f.write("%d %d\n" % (os.getpid(), os.getppid()))
    if opts.fail:
        return 1
    signal.signal(signal.SIGTERM, signal.SIG_IGN if opts.ignore_term else lambda *_: sys.exit(0))
    fd = os.open(opts.port, os.O_RDWR | os.O_NOCTTY)
    while True:
        select.select([fd], [], [])
        try:
            data = os.read(fd, READ_CHUNK)
        except OSError:
            data = b""
        if not data:
            signal.pause()
        os.write(fd, data)


if __name__ == "__main__":
    sys.exit(main())
