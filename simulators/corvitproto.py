"""Line protocol and session of the simulated CORVIT simulator.

The bridge library on the PC connects over TCP and the two sides exchange
ASCII lines ending in LF:

  library -> simulator: HELLO 1, PING, VERSION, POLL, BYE
  simulator -> library: TYPE <text>, EV <code> <value>

Event codes (the library hands them on to the driver unchanged):
1027 breath volume (ml), 1032 poll answer, 1036 type text valid, 1037 ping
answer, 1122 chest position (600 at rest, smaller when pressed), 1127 new
model type, 1145 connected. The library itself makes 1058 (connection lost)
and 1150 (unreadable line).
"""

import math

LINE_END = b"\n"
MAX_LINE_BYTES = 255         # longer lines are unreadable for the library
MAX_TYPE_CHARS = 63

HELLO = "HELLO 1"
PING = "PING"
VERSION = "VERSION"
POLL = "POLL"
BYE = "BYE"
REQUESTS = (HELLO, PING, VERSION, POLL, BYE)

EV_VENT = 1027
EV_POLL_ANSWER = 1032
EV_VERSION = 1036
EV_PING_ANSWER = 1037
EV_POSITION = 1122
EV_NEW_TYPE = 1127
EV_CONNECTED = 1145

# Answers to the library's requests, in order.
ANSWERS = {
    PING: ((EV_PING_ANSWER, 0),),
    VERSION: ((EV_VERSION, 0),),
    POLL: ((EV_POLL_ANSWER, 0),),
}

DEFAULT_TYPE = "CORVIT"
GARBAGE_LINE = b"EV 1122 not-a-number\n"
OVERSIZE_LINE = b"X" * 300 + LINE_END

# --- CPR session ---------------------------------------------------------------

REST_POSITION = 600
STROKE_POSITION = 270        # the deepest point of every stroke: 59 mm
COMPRESSIONS_PER_CYCLE = 30
BREATHS_PER_CYCLE = 2
COMPRESSION_PERIOD_MS = 550  # about 110 per minute
COMPRESSION_STROKE_MS = 300  # push and recoil; then rest
BREATH_MS = 2000
BREATH_VOLUMES_ML = (500, 560, 430, 610)
COMPRESSION_PHASE_MS = COMPRESSIONS_PER_CYCLE * COMPRESSION_PERIOD_MS
CYCLE_MS = COMPRESSION_PHASE_MS + BREATHS_PER_CYCLE * BREATH_MS


def event_line(code, value):
    return ("EV %d %d\n" % (code, value)).encode("ascii")


def type_line(text):
    if not 1 <= len(text) <= MAX_TYPE_CHARS or not all(" " <= c <= "~" for c in text):
        raise ValueError("a type text is 1 to 63 printable ASCII characters")
    return ("TYPE %s\n" % text).encode("ascii")


def greeting(type_text):
    """What HELLO gets: the type, connected, type valid."""
    return [type_line(type_text), event_line(EV_CONNECTED, 0), event_line(EV_VERSION, 0)]


def answer(request):
    """The lines one request line gets; None for an unknown line."""
    if request not in ANSWERS:
        return None
    return [event_line(code, value) for code, value in ANSWERS[request]]


def position_at(t_ms):
    """Chest position at t_ms of the 30:2 session."""
    t = t_ms % CYCLE_MS
    if t >= COMPRESSION_PHASE_MS:
        return REST_POSITION
    into = t % COMPRESSION_PERIOD_MS
    if into >= COMPRESSION_STROKE_MS:
        return REST_POSITION
    travel = REST_POSITION - STROKE_POSITION
    return REST_POSITION - int(round(travel * math.sin(math.pi * into / COMPRESSION_STROKE_MS)))


def breath_at(t_ms):
    """(breath number, volume ml) for a time within a breath, else None."""
    cycle, t = divmod(t_ms, CYCLE_MS)
    if t < COMPRESSION_PHASE_MS:
        return None
    k = (t - COMPRESSION_PHASE_MS) // BREATH_MS
    n = cycle * BREATHS_PER_CYCLE + k
    return n, BREATH_VOLUMES_ML[n % len(BREATH_VOLUMES_ML)]


class Session:
    """The sample stream of one connection: one position per sample, and one
    volume at the first sample of each breath."""

    def __init__(self, sample_ms):
        self.sample_ms = sample_ms
        self.samples = 0
        self._last_breath = None

    def next_sample(self):
        t = self.samples * self.sample_ms
        self.samples += 1
        lines = []
        breath = breath_at(t)
        if breath is not None and breath[0] != self._last_breath:
            self._last_breath = breath[0]
            lines.append(event_line(EV_VENT, breath[1]))
        lines.append(event_line(EV_POSITION, position_at(t)))
        return lines


class LineSplitter:
    """Request lines from received bytes; an over-long line is dropped."""

    def __init__(self):
        self._buffer = b""
        self._dropping = False

    def feed(self, data):
        lines = []
        self._buffer += data
        while True:
            end = self._buffer.find(LINE_END)
            if end < 0:
                break
            line, self._buffer = self._buffer[:end], self._buffer[end + 1:]
            if self._dropping:
                self._dropping = False
                continue
            lines.append(line.decode("ascii", "replace"))
        if len(self._buffer) > MAX_LINE_BYTES:
            self._buffer = b""
            self._dropping = True
        return lines
