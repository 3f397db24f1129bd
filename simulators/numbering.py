"""Numbered streams, for load runs that must tell a lost, duplicated or
reordered record from a late one.

A simulator started with --number-log PATH puts a lifetime counter into the
values of its stream (each family says where) and appends one line per
numbered frame to PATH: the number, when the frame was handed to the link
and how it went out. The time is CLOCK_MONOTONIC_RAW in nanoseconds, the
clock Wine's QueryPerformanceCounter reads (in 100 ns units), so a client
under Wine can measure frame-to-record delays against it.
"""

import time

# How a numbered frame went out.
SENT = "ok"          # whole, as the device would send it
SPOILED = "bad"      # a fault option spoiled it on purpose (checksum, length)
DROPPED = "dropped"  # the PC was not reading and the output buffer was full
HELD = "quiet"       # a silence fault kept it back


def now_ns():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC_RAW)


class SendLog:
    """The numbers a simulator gives its frames, and their log."""

    def __init__(self, path):
        # Line-buffered: a run's analysis reads the log after the simulator
        # was stopped by a signal.
        self.file = open(path, "a", buffering=1)
        self.next = 0

    def take(self):
        """The next number, counted over the simulator's whole life, so a
        restarted stream never repeats one."""
        n = self.next
        self.next += 1
        return n

    def sent(self, number, how):
        self.file.write("%d %d %s\n" % (number, now_ns(), how))

    def close(self):
        self.file.close()


def open_log(path):
    return SendLog(path) if path else None
