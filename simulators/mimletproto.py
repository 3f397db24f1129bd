"""Wire format of the infant manikins and the airway head.

Serial infant manikin (Mimlet) and airway head (Garvel), 9600 baud: the PC
sends single bytes; 'I' asks the device who it is and the device answers
'w' and a byte whose low nibble names the model (0 infant manikin, F airway
head). After the start-up burst "htPPPAATT" the device streams two-byte
messages (id, value) and a one-byte clock tick.

USB infant manikin (MimletUsb), a virtual COM port: single-byte commands
(0x11 lock, 0x10 stream), a challenge/answer/response handshake that ends
with the device information (0xFF and nine 16-bit words, high byte first),
then 11-byte frames: 0xFF and four 10-bit sensor values, two bytes each,
and two status bytes.

Also the sensor laws the PC applies, run backwards, so a simulated manikin
can produce the raw values of a depth or volume it wants to show.
"""

import math

BYTE_MASK = 0xFF

# --- serial infant manikin and airway head ---------------------------------------

BAUD = 9600
IDENTIFY = ord("I")
ANSWER = ord("w")
MIMLET_NIBBLE = 0x0
GARVEL_NIBBLE = 0xF
NIBBLE_MASK = 0x0F
STARTUP_BURST = b"htPPPAATT"

MSG_DEPTH = 0x11
MSG_VOLUME = 0x22
MSG_LUNG1 = 0x11      # the airway head's names of the same ids
MSG_LUNG2 = 0x22
MSG_AIR = 0x33        # airway head only
MSG_STATUS = 0x55
MSG_VERSION = 0x77    # the same byte as ANSWER: an answer is a version message
MSG_TICK = 0x88       # one byte long
UNKNOWN_IDS = (0x44, 0x66, 0x99)

# Status bits of the infant manikin ("clear" means the event is on).
MIMLET_ST_HAND_OK = 0x04
MIMLET_ST_PULSE = 0x10
MIMLET_ST_SHAKE = 0x40
MIMLET_ST_AIRWAY = 0x80
# Status bits of the airway head.
GARVEL_ST_AIRWAY = 0x01
GARVEL_ST_1026 = 0x04
GARVEL_ST_AIR_FLAG = 0x08


def answer(nibble, version_high):
    """The answer to 'I': 'w' and the model's byte."""
    return bytes([ANSWER, ((version_high & NIBBLE_MASK) << 4) | (nibble & NIBBLE_MASK)])


def message(msg_id, value):
    return bytes([msg_id, value & BYTE_MASK])


TICK = bytes([MSG_TICK])

# The PC's laws (calibration set 0 of the infant manikin), run backwards.
MIMLET_DEPTH_GAIN, MIMLET_DEPTH_OFFSET = 0.2023, 0.568
MIMLET_VOLUME_GAIN, MIMLET_VOLUME_OFFSET = 0.3078, 13.91
MIMLET_VOLUME_STEP = 4   # only multiples of 4 are volumes
GARVEL_LUNG_GAIN, GARVEL_LUNG_OFFSET = 8.75, -655.0


def _clamp_byte(v):
    return max(0, min(BYTE_MASK, int(round(v))))


def mimlet_depth_raw(mm):
    if mm <= 0:
        return 0
    return _clamp_byte((mm - MIMLET_DEPTH_OFFSET) / MIMLET_DEPTH_GAIN)


def mimlet_volume_raw(ml):
    if ml <= 0:
        return 0
    raw = _clamp_byte((ml - MIMLET_VOLUME_OFFSET) / MIMLET_VOLUME_GAIN)
    return min(raw - raw % MIMLET_VOLUME_STEP, BYTE_MASK - BYTE_MASK % MIMLET_VOLUME_STEP)


def garvel_lung_raw(ml):
    return _clamp_byte((ml - GARVEL_LUNG_OFFSET) / GARVEL_LUNG_GAIN)


# The same laws as the PC applies them (what a record shows for a raw byte).
MIMLET_DEPTH_MIN_SHOWN, MIMLET_VOLUME_MIN_SHOWN = 3.0, 20.0
GARVEL_LUNG_MIN_RAW = 77


def mimlet_depth_shown(raw):
    v = raw * MIMLET_DEPTH_GAIN + MIMLET_DEPTH_OFFSET
    return 0 if v < MIMLET_DEPTH_MIN_SHOWN else int(v)


def mimlet_volume_shown(raw):
    v = raw * MIMLET_VOLUME_GAIN + MIMLET_VOLUME_OFFSET
    return 0 if v < MIMLET_VOLUME_MIN_SHOWN else int(v)


def garvel_lung_shown(raw):
    return 0 if raw < GARVEL_LUNG_MIN_RAW else int(raw * GARVEL_LUNG_GAIN + GARVEL_LUNG_OFFSET)


def _distinct_raws(shown, raws):
    """The first raw byte of each distinct non-zero value shown."""
    out, seen = [], set()
    for raw in raws:
        v = shown(raw)
        if v and v not in seen:
            seen.add(v)
            out.append(raw)
    return out


# A numbered sample (--number-log) carries n as two raw bytes whose shown
# values stand for n mod B and n div B mod B: the infant manikin's depth and
# volume, the airway head's two lungs.
NUMBER_BASE = {False: 50, True: 170}
NUMBERED_RAWS = {
    False: (_distinct_raws(mimlet_depth_shown, range(BYTE_MASK + 1))[:NUMBER_BASE[False]],
            _distinct_raws(mimlet_volume_shown, range(0, BYTE_MASK + 1, MIMLET_VOLUME_STEP))[:NUMBER_BASE[False]]),
    True: (_distinct_raws(garvel_lung_shown, range(BYTE_MASK + 1))[:NUMBER_BASE[True]],) * 2,
}
NUMBERED_SHOWN = {
    False: (mimlet_depth_shown, mimlet_volume_shown),
    True: (garvel_lung_shown, garvel_lung_shown),
}


def numbered_raws(n, garvel):
    base = NUMBER_BASE[garvel]
    low, high = NUMBERED_RAWS[garvel]
    return low[n % base], high[n // base % base]


def numbered_symbols(garvel):
    """Shown value -> digit, for the low and the high record."""
    return tuple({shown(raw): k for k, raw in enumerate(raws)}
                 for shown, raws in zip(NUMBERED_SHOWN[garvel], NUMBERED_RAWS[garvel]))


# --- USB infant manikin ---------------------------------------------------------------

CMD_LOCK = 0x11
CMD_STREAM = 0x10
DEVICE_COMMANDS = (0x20, 0x21, 0x22, 0x23)
SYNC = 0xFF
RESERVED = (0x00, 0x10, 0x11, 0x20, 0x21, 0x22, 0x23, 0xFF)   # never a challenge
CHALLENGE_SUBSTITUTE = 0x5B
INFO_WORDS = 9
VALUE_MAX = 0x3FF            # sensor values have 10 bits
S8_HAND = 0x08               # clear: hands in the right place
S9_NO_EVALUATION = 0x10

VERSION_100 = 0x0100
VERSION_103 = 0x0103
DEFAULT_INFO = (600, 600, 700, 700, 473, 473, 573, 0)   # w1..w8


def rotl(v, n):
    v &= BYTE_MASK
    return ((v << n) | (v >> (8 - n))) & BYTE_MASK


def challenge_of(tick):
    c = tick & BYTE_MASK
    return CHALLENGE_SUBSTITUTE if c in RESERVED else c


def answer_of(challenge):
    """What the device says to a challenge."""
    return rotl(challenge, 3) ^ 0xA5


def response_of(answer_byte):
    """What the PC sends back for the device's answer."""
    return rotl(answer_byte, 1) ^ 0x3C


def info_block(words, sync=SYNC):
    out = bytearray([sync])
    for w in words:
        out += bytes([(w >> 8) & BYTE_MASK, w & BYTE_MASK])
    return bytes(out)


def pack_value(v):
    v = max(0, min(VALUE_MAX, int(v)))
    return bytes([(v >> 7) & 0x07, (v & 0x7F) << 1])


def frame(values, s8=S8_HAND, s9=0):
    """FF, a0..a3 (10 bits each, two bytes), s8, s9. No byte after the sync
    can be FF: high bytes stay below 8, low bytes are even."""
    out = bytearray([SYNC])
    for v in values:
        out += pack_value(v)
    out += bytes([s8 & 0x7F, s9 & 0x7F])
    return bytes(out)


def unpack_frame(body):
    """The ten bytes after the sync: ([a0..a3], s8, s9)."""
    values = [((body[2 * i] & 0x07) << 7) | (body[2 * i + 1] >> 1) for i in range(4)]
    return values, body[8], body[9]


# The USB manikin's laws (versions 0x0100 and 0x0103), run backwards: the
# sensor readings that make the PC show a depth and a volume.
THRESHOLD = 50.0
LAWS = {
    # version: (K, A, C, S, O, invert)
    VERSION_100: (10.1, 77.12, 77.12, 1.0, 0.0, False),
    VERSION_103: (10.0, 115.7, 115.0, 3.98, 25.0, True),
}
FIRST_SENSOR_BELOW = THRESHOLD - 10   # a difference that makes the second sensor count


def _channel(ref1, ref2, rest, gain, divisor, invert, target):
    """Sensor readings (first, second) of one channel for the wanted value
    (before scale and bias) on a law gain / cbrt(x) - gain / cbrt(x at rest)."""
    x_rest = (rest - ref1) if invert else (ref1 - rest)
    if x_rest <= 0:
        return rest, rest
    offset = gain / x_rest ** (1.0 / 3)
    x = (gain / (max(0.0, target) + offset)) ** 3
    sign = 1 if invert else -1
    if x >= THRESHOLD:
        first = ref1 + sign * x
        return first, first
    first = ref1 + sign * FIRST_SENSOR_BELOW
    return first, ref2 + sign * x * divisor


def sensor_values(version, words, depth_mm, volume_ml):
    """a0..a3 for a depth and a volume; other versions take the 0x0100 law."""
    k, a, c, s, o, invert = LAWS.get(version, LAWS[VERSION_100])
    w1, w2, w3, w4, w5, _w6, w7, _w8 = words
    a0, a1 = _channel(w1, w2, w5, a, k, invert, depth_mm)
    a2, a3 = _channel(w3, w4, w7, c, k, invert, (volume_ml - o) / s)
    return [int(round(v)) for v in (a0, a1, a2, a3)]


# --- a 30:2 session of an infant (the sample clock steps 20 ms a value) --------------------------------------------------------

COMPRESSIONS = 30
BREATHS = 2
COMPRESSION_PERIOD_MS = 500     # 120 a minute
COMPRESSION_STROKE_MS = 280
BREATH_MS = 1500
INFANT_DEPTHS_MM = (38, 41, 36, 40, 43, 39, 37, 42)
INFANT_BREATHS_ML = (30, 42, 25, 38)
ADULT_BREATHS_ML = (480, 620, 350, 700, 540)
WRONG_HANDS_EVERY = 9           # every 9th compression the hands are off
BREATH_PHASE_MS = BREATHS * BREATH_MS
CYCLE_MS = BREATH_PHASE_MS + COMPRESSIONS * COMPRESSION_PERIOD_MS


def _half_sine(peak, into, length):
    if into >= length:
        return 0.0
    return peak * math.sin(math.pi * into / length)


def session_point(t_ms, breaths_ml=INFANT_BREATHS_ML):
    """(depth mm, volume ml, hands right) at t_ms of the session. An infant
    is given its two breaths first, then 30 compressions, and so on."""
    cycle, t = divmod(int(t_ms), CYCLE_MS)
    if t < BREATH_PHASE_MS:
        k, into = divmod(t, BREATH_MS)
        n = cycle * BREATHS + k
        return 0.0, _half_sine(breaths_ml[n % len(breaths_ml)], into, BREATH_MS), True
    k, into = divmod(t - BREATH_PHASE_MS, COMPRESSION_PERIOD_MS)
    n = cycle * COMPRESSIONS + k
    peak = INFANT_DEPTHS_MM[n % len(INFANT_DEPTHS_MM)]
    return _half_sine(peak, into, COMPRESSION_STROKE_MS), 0.0, n % WRONG_HANDS_EVERY != 0
