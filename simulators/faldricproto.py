"""Wire format of the skill-trainer family (course model, heart-sound model,
link box): framed datagrams, the MultiDrop mode and the raw bytes the PC
writes outside frames.

A datagram travels as STX, its bytes with every byte below 0x20 sent as DLE
and byte + 0x40, ETX, the XOR of the datagram's bytes escaped the same way,
CR. Byte 0 is the group. In MultiDrop the manikin sends 05 05 'u' 'm' 'a',
then each byte as two characters (low half + 0x20, then high half + 0x20),
then CR, with no check. Outside frames the PC writes the UMA probe
(05 05 'u' 'm' 'a', five 'i', 24 'x', CR) and, on COM1 to COM4, a reboot:
one 00, then 32 bytes of which the last 28 are zeros.
"""

STX = 0x02
ETX = 0x03
DLE = 0x10
CR = 0x0D
ESCAPE_BELOW = 0x20
ESCAPE_OFFSET = 0x40
BYTE_MASK = 0xFF

MAX_DATAGRAM = 1024       # the PC drops longer ones

ON = 0x21                 # '!'
OFF = 0x20                # ' '
VALUE_OFFSET = 0x20

# MultiDrop
MULTIDROP_INTRO = bytes([0x05, 0x05]) + b"uma"
NIBBLE_OFFSET = 0x20
UMA_PROBE = MULTIDROP_INTRO + b"i" * 5 + b"x" * 24 + bytes([CR])

# Reboot: 00, then four leading bytes and 28 zeros.
REBOOT_PREFIX = 0x00
REBOOT_PATTERN_LEN = 32
REBOOT_LEAD_LEN = 4
REBOOT_ZEROS = REBOOT_PATTERN_LEN - REBOOT_LEAD_LEN

# --- groups from the PC -----------------------------------------------------------

CMD_VERSION_PROBE = 0xB2   # course model answers 0xB3
CMD_VERSION = 0x46         # 'F'
CMD_VERSION_2 = 0x32       # '2'
CMD_POLL = 0x60
CMD_LIMITS = 0x55          # 'U': ' ' asks, '!' sets
CMD_SOUND = 0x5C
CMD_OBSTRUCTION = 0x51     # 'Q'
CMD_SAMPLING = 0x84        # course model: stream ('!' compression, ' ' ventilation), state

# --- groups to the PC ---------------------------------------------------------------

GRP_VERSION_3 = 0x33       # '3'
GRP_PING = 0x4B            # 'K'
GRP_LIMITS = 0x5F          # '_'
GRP_DEPTH = 0x85
GRP_VENT = 0x86
GRP_VERSION_REPLY = 0xB3

LIMITS_BLOCK_LEN = 34      # 17 little-endian words


# --- codec ------------------------------------------------------------------------

def _escape_into(out, value):
    if value < ESCAPE_BELOW:
        out.append(DLE)
        out.append(value + ESCAPE_OFFSET)
    else:
        out.append(value)


def checksum(data):
    check = 0
    for b in data:
        check ^= b
    return check


def encode_frame(datagram, corrupt_check=False, drop_etx=False):
    """One datagram as it travels; corrupt_check sends a wrong check byte,
    drop_etx leaves out the ETX (so the check reads as a data byte)."""
    out = bytearray([STX])
    for b in datagram:
        _escape_into(out, b)
    if not drop_etx:
        out.append(ETX)
    check = checksum(datagram)
    if corrupt_check:
        check ^= BYTE_MASK
    _escape_into(out, check)
    out.append(CR)
    return bytes(out)


EMPTY_FRAME = bytes([STX, CR])


def multidrop_encodable(datagram):
    """A byte whose low half is 0 would travel as ' ', which the PC skips:
    such datagrams cannot be sent in MultiDrop."""
    return len(datagram) > 0 and all(b & 0x0F for b in datagram)


def encode_multidrop(datagram):
    if not multidrop_encodable(datagram):
        raise ValueError("every byte needs a low half other than 0")
    out = bytearray(MULTIDROP_INTRO)
    for b in datagram:
        out.append((b & 0x0F) + NIBBLE_OFFSET)
        out.append((b >> 4) + NIBBLE_OFFSET)
    out.append(CR)
    return bytes(out)


class Decoder:
    """The manikin's receive side, fed what the PC writes. feed() returns
    events: (FRAME, datagram), (BAD, reason), (UMA_PROBE, bytes) and
    (REBOOT, lead bytes); other bytes outside frames are dropped."""

    FRAME = "frame"
    BAD = "bad"
    UMA_PROBE = "uma-probe"
    REBOOT = "reboot"

    _IDLE, _DATA, _CHECK = range(3)
    _RAW_KEEP = 64

    def __init__(self):
        self._state = self._IDLE
        self._data = bytearray()
        self._escape = False
        self._checks = []
        self._raw = bytearray()

    def in_frame(self):
        return self._state != self._IDLE

    def feed(self, data):
        events = []
        for b in data:
            if b == STX:
                if self._state != self._IDLE:
                    events.append((self.BAD, "frame restarted by STX"))
                self._state = self._DATA
                self._data = bytearray()
                self._escape = False
                self._checks = []
                self._raw = bytearray()
            elif self._state == self._IDLE:
                self._raw_byte(b, events)
            elif self._state == self._DATA:
                self._data_byte(b, events)
            else:
                self._check_byte(b, events)
        return events

    def _unescape(self, b):
        if self._escape:
            self._escape = False
            return (b - ESCAPE_OFFSET) & BYTE_MASK
        if b == DLE:
            self._escape = True
            return None
        return b

    def _data_byte(self, b, events):
        if b == ETX:
            self._state = self._CHECK
        elif b == CR:
            self._state = self._IDLE
            events.append((self.BAD, "CR before ETX"))
        elif b < ESCAPE_BELOW and b != DLE and not self._escape:
            self._state = self._IDLE
            events.append((self.BAD, "raw byte 0x%02X in data" % b))
        else:
            value = self._unescape(b)
            if value is None:
                return
            if len(self._data) >= MAX_DATAGRAM:
                self._state = self._IDLE
                events.append((self.BAD, "datagram too long"))
            else:
                self._data.append(value)

    def _check_byte(self, b, events):
        if b != CR:
            value = self._unescape(b)
            if value is not None:
                self._checks.append(value)
            return
        self._state = self._IDLE
        data = bytes(self._data)
        if len(self._checks) != 1 or self._escape:
            events.append((self.BAD, "not one check byte"))
        elif not data:
            events.append((self.BAD, "empty datagram"))
        elif checksum(data) != self._checks[0]:
            events.append((self.BAD, "bad checksum"))
        else:
            events.append((self.FRAME, data))

    def _raw_byte(self, b, events):
        self._raw.append(b)
        raw = self._raw
        if b == CR and raw.endswith(UMA_PROBE):
            events.append((self.UMA_PROBE, bytes(UMA_PROBE)))
            self._raw = bytearray()
            return
        n = REBOOT_PATTERN_LEN + 1
        if (len(raw) >= n and raw[-n] == REBOOT_PREFIX
                and raw[-REBOOT_ZEROS:] == bytes(REBOOT_ZEROS)
                and any(raw[-REBOOT_PATTERN_LEN:-REBOOT_ZEROS])):
            events.append((self.REBOOT, bytes(raw[-REBOOT_PATTERN_LEN:-REBOOT_ZEROS])))
            self._raw = bytearray()
            return
        if len(raw) > self._RAW_KEEP:
            del raw[:-self._RAW_KEEP]


# --- the heart-sound model (qb) ------------------------------------------------------

CMD_VERSION_INFO_78 = 0x78     # second datagram of its version request, ignored
CMD_COMP_SAMPLING = 0x52       # 'R' '!' on, ' ' off
CMD_VENT_SAMPLING = 0x53       # 'S'
CMD_PACING_CAPTURE = 0x54      # 'T' low (u16 LE), high (u16 LE)
CMD_ECG = 0x49                 # 'I': ECG samples and markers, or QRS templates
CMD_WAVEFORM_TABLE = 0x4A      # 'J'

GRP_VERSION_G = 0x47           # 'G' 20 version 20
GRP_SHOCK = 0x56               # 'V' low high
GRP_DEPTH_SAMPLES = 0x59       # 'Y' 20 20, then depth (mm) and a filler byte per sample
GRP_VENT_SAMPLES = 0x5A        # 'Z' 20 20, ten lung-1 then ten lung-2 words (LE)

# An 'I' datagram: group, length field (u16 LE), then markers (00 and a
# character) and sample bytes, ending in 00 '$' 00 '$'.
ECG_MARKER = 0x00
ECG_TRAILER = bytes([0x00, 0x24, 0x00, 0x24])
ECG_SYNTH_HEADER = bytes([0x00, 0x20, 0x00, 0x2D, 0x00, 0x26, 0x00, 0x25])
ECG_EXTERNAL_HEADER = bytes([0x00, 0x20])
ECG_TEMPLATES_HEADER = bytes([0x00, 0x21])
ECG_TEMPLATES_LENGTHS = (71, 59)   # three QRS templates; the fast-rate ones
WAVEFORM_TABLE_LEN = 51
# Marker characters an ECG datagram may carry (0 only as the external zero tag).
ECG_MARKS = {0x20: "start", 0x2D: "header", 0x26: "T", 0x25: "QRS", 0x29: "weak pulse",
             0x2A: "pulse", 0x2E: "end", 0x24: "close", 0x21: "template 1", 0x22: "template 2",
             0x23: "template 3", 0x00: "zero"}


class EcgDatagram:
    """What an 'I' datagram carries: its kind ('synthesized', 'external' or
    'templates'), its sample bytes and its markers, in order."""

    def __init__(self, kind, samples, marks):
        self.kind = kind
        self.samples = samples
        self.marks = marks


def _length_field(d):
    return d[1] | d[2] << 8


def parse_ecg(d):
    """Checks an 'I' datagram's header, trailer and length rule; raises
    ValueError naming the first fault. Synthesized and external datagrams
    give their length as the datagram's length minus 3, template datagrams
    as their length minus 1."""
    d = bytes(d)
    if len(d) < 3 + len(ECG_TRAILER) or d[0] != CMD_ECG:
        raise ValueError("not an ECG datagram")
    if not d.endswith(ECG_TRAILER):
        raise ValueError("no 00 '$' 00 '$' trailer")
    if d[3:3 + len(ECG_TEMPLATES_HEADER)] == ECG_TEMPLATES_HEADER:
        kind, body_start, rule = "templates", 3, len(d) - 1
        if len(d) not in ECG_TEMPLATES_LENGTHS:
            raise ValueError("template datagram of %d bytes" % len(d))
    elif d[3:3 + len(ECG_SYNTH_HEADER)] == ECG_SYNTH_HEADER:
        kind, body_start, rule = "synthesized", 3 + len(ECG_SYNTH_HEADER), len(d) - 3
    elif d[3:3 + len(ECG_EXTERNAL_HEADER)] == ECG_EXTERNAL_HEADER:
        kind, body_start, rule = "external", 3 + len(ECG_EXTERNAL_HEADER), len(d) - 3
    else:
        raise ValueError("unknown ECG header %s" % d[3:11].hex(" "))
    if _length_field(d) != rule:
        raise ValueError("length field %d, expected %d" % (_length_field(d), rule))
    if kind == "templates":
        return _parse_templates(d)
    samples, marks = bytearray(), []
    i, end = body_start, len(d) - len(ECG_TRAILER)
    while i < end:
        if d[i] == ECG_MARKER:
            if i + 1 >= end:
                raise ValueError("marker cut by the trailer")
            c = d[i + 1]
            if c not in ECG_MARKS or (c == 0x00 and kind != "external"):
                raise ValueError("unknown marker 0x%02X" % c)
            marks.append(c)
            i += 2
        else:
            samples.append(d[i])
            i += 1
    return EcgDatagram(kind, bytes(samples), marks)


def _parse_templates(d):
    """00 '!', template, 00 '$' 00 '"', template, 00 '$' 00 '#', template,
    00 '$' 00 '$': three templates of 18 bytes (14 in the fast-rate ones),
    which hold zeros of their own."""
    size = (len(d) - 3 - 2 - 3 * 4) // 3
    at = 3
    templates = []
    for tag in (0x21, 0x22, 0x23):
        if at != 3:
            if d[at:at + 2] != bytes([0x00, 0x24]):
                raise ValueError("template not closed at %d" % at)
            at += 2
        if d[at:at + 2] != bytes([0x00, tag]):
            raise ValueError("template marker 0x%02X missing at %d" % (tag, at))
        at += 2
        templates.append(d[at:at + size])
        at += size
    return EcgDatagram("templates", b"".join(templates), [0x21, 0x22, 0x23])


def check_waveform_table(d):
    if len(d) != WAVEFORM_TABLE_LEN or d[0] != CMD_WAVEFORM_TABLE:
        raise ValueError("waveform table of %d bytes" % len(d))
    if _length_field(d) != len(d) - 2:
        raise ValueError("length field %d, expected %d" % (_length_field(d), len(d) - 2))
