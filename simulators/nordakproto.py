"""Wire format of the Nordak message-protocol manikins: frames, messages and
the replies a device sends.

A frame is 0x00, the COBS encoding of the payload followed by its CRC-16
(CCITT-FALSE, low byte first), 0x00. A payload is a 4-byte header and a body.
Header byte 0 has bit 7 set for commands and replies (bits 0 to 6: the id)
and clear for value messages; bytes 1 to 3 are a 24-bit value, little-endian.
Multi-byte numbers are little-endian unless said otherwise. Names are from
the manikin's point of view: CMD_* arrive from the PC, RPL_* go to it.
"""

import struct

# --- framing ---------------------------------------------------------------------

DELIMITER = 0x00
MAX_PAYLOAD = 128
CRC_LEN = 2
MAX_BODY = 131          # COBS of 128 payload bytes and the CRC
MAX_FRAME = MAX_BODY + 2
MIN_BODY = 4            # a body of 3 bytes or fewer cannot hold a frame
COBS_MAX_CODE = 0xFF
BYTE_MASK = 0xFF

CRC_INIT = 0xFFFF
CRC_POLY = 0x1021
CRC_TOP_BIT = 0x8000
WORD_MASK = 0xFFFF


def crc16(data):
    """CRC-16/CCITT-FALSE: polynomial 0x1021, start 0xFFFF, no reflection,
    no final XOR."""
    crc = CRC_INIT
    for b in data:
        crc ^= b << 8
        for _ in range(8):
            crc = ((crc << 1) ^ CRC_POLY) if crc & CRC_TOP_BIT else (crc << 1)
            crc &= WORD_MASK
    return crc


def cobs_encode(data):
    """COBS of a non-empty input. A block is cut after 254 non-zero bytes, so
    an input that ends with such a run ends with the code 01."""
    if not data:
        raise ValueError("COBS input is empty")
    out = bytearray([0])
    code_at, code = 0, 1
    for b in data:
        if b:
            out.append(b)
            code += 1
        if not b or code == COBS_MAX_CODE:
            out[code_at] = code
            code_at, code = len(out), 1
            out.append(0)
    out[code_at] = code
    return bytes(out)


def cobs_decode(data):
    """Decoded bytes, or None for input shorter than two bytes. A code that
    runs past the end gives the bytes that are there."""
    if len(data) < 2:
        return None
    out = bytearray()
    i = 0
    while i < len(data):
        code = data[i]
        i += 1
        out.extend(data[i:i + code - 1])
        i += code - 1
        if code != COBS_MAX_CODE and i < len(data):
            out.append(0)
    return bytes(out)


def crc_bytes(payload):
    crc = crc16(payload)
    return bytes([crc & BYTE_MASK, crc >> 8])


def frame_body(payload, corrupt_crc=False):
    """The bytes between the delimiters; corrupt_crc flips the CRC's bits."""
    crc = bytearray(crc_bytes(payload))
    if corrupt_crc:
        crc[0] ^= BYTE_MASK
    return cobs_encode(bytes(payload) + bytes(crc))


def encode_frame(payload, corrupt_crc=False):
    if not 1 <= len(payload) <= MAX_PAYLOAD:
        raise ValueError("payload of %d bytes cannot be framed" % len(payload))
    return bytes([DELIMITER]) + frame_body(payload, corrupt_crc) + bytes([DELIMITER])


class FrameReceiver:
    """Cuts frames out of a byte stream. Every 0x00 ends the frame being
    collected and starts the next, so one shared delimiter between two frames
    loses neither. A run longer than any frame body is dropped whole.
    feed() returns events: (FRAME, payload) or (BAD, reason)."""

    FRAME = "frame"
    BAD = "bad"

    def __init__(self):
        self._body = bytearray()
        self._collecting = False

    def reset(self):
        self._body.clear()
        self._collecting = False

    def feed(self, data):
        events = []
        for b in data:
            if b == DELIMITER:
                if self._collecting and self._body:
                    events.append(self._close(bytes(self._body)))
                self._body.clear()
                self._collecting = True
            elif self._collecting:
                if len(self._body) < MAX_BODY:
                    self._body.append(b)
                else:
                    events.append((self.BAD, "run of more than %d bytes" % MAX_BODY))
                    self.reset()
        return events

    def _close(self, body):
        if len(body) < MIN_BODY:
            return (self.BAD, "too short (%d bytes)" % len(body))
        decoded = cobs_decode(body)
        if decoded is None or len(decoded) < CRC_LEN + 1:
            return (self.BAD, "undecodable")
        payload, crc = decoded[:-CRC_LEN], decoded[-CRC_LEN:]
        if crc16(payload) != (crc[1] << 8 | crc[0]):
            return (self.BAD, "bad CRC")
        return (self.FRAME, payload)


# --- message header ----------------------------------------------------------------

HEADER_LEN = 4
ID_FLAG = 0x80
ID_MASK = 0x7F
HEADER_VALUE_MASK = 0xFFFFFF


def header(message_id, value=0):
    """Header of a command or reply."""
    return bytes([ID_FLAG | (message_id & ID_MASK)]) + struct.pack("<I", value & HEADER_VALUE_MASK)[:3]


def header_value(payload):
    return payload[1] | payload[2] << 8 | payload[3] << 16


def message_id(payload):
    """The id of a command or reply, None for a value message."""
    return payload[0] & ID_MASK if payload[0] & ID_FLAG else None


# --- commands (PC to manikin) -------------------------------------------------------

CMD_0 = 0
CMD_4 = 4
CMD_WAVE_INFO = 8
CMD_VERSION = 9
CMD_TRAINING_MODE = 14
CMD_21 = 21
CMD_GUIDELINES = 22
CMD_STREAM_MASK = 24
CMD_39 = 39
CMD_PING = 42
CMD_DEVICE_NAME = 63
CMD_LOG_CONTROL = 117
CMD_CPR_PROTOCOL = 120

RM_READ = 0             # command 63: ask for the name
RM_GUIDELINE_READ = 1   # command 22: ask for the guidelines
RM_GUIDELINE_ID = 2     # command 22: guideline identifier
RM_MODIFY = 255         # the command carries new settings

GN_NONE = 255           # the byte after RM in a guideline command
GUIDELINE_ID_LEN = 25   # command 22 with RM 2; also the id field of reply 75

# The log-stop sequence is 117 (255, 1), then 39 with 5, 0 and 3.
CMD_39_LOG_STOP_LAST = 3

# Commands the engine parses, with their length rule and the error code that
# rule gives: (minimum or exact length, exact?, {RM value: minimum length},
# error code). A command with no error code has no failing rule.
_EXACT, _AT_LEAST = True, False
COMMAND_RULES = {
    **{cid: (HEADER_LEN, _AT_LEAST, {}, None)
       for cid in (0, 4, 5, 7, 9, 10, 17, 21, 42, 45, 58, 61)},
    8: (5, _EXACT, {}, -9),
    14: (5, _EXACT, {}, -22),
    15: (5, _EXACT, {}, -23),
    16: (6, _AT_LEAST, {}, -10),
    18: (14, _EXACT, {}, -12),
    22: (6, _AT_LEAST, {RM_GUIDELINE_ID: 31, RM_MODIFY: 50}, -16),
    24: (5, _AT_LEAST, {RM_MODIFY: 7}, -18),
    39: (5, _EXACT, {}, -35),
    40: (5, _AT_LEAST, {RM_MODIFY: 7}, -36),
    41: (5, _AT_LEAST, {}, -37),
    43: (5, _AT_LEAST, {}, -39),
    49: (6, _AT_LEAST, {}, -40),
    51: (5, _AT_LEAST, {RM_MODIFY: 7}, -41),
    53: (5, _AT_LEAST, {RM_MODIFY: 14}, -42),
    55: (5, _AT_LEAST, {RM_MODIFY: 6}, -43),
    59: (5, _AT_LEAST, {}, -44),
    63: (5, _AT_LEAST, {RM_MODIFY: 6}, -45),
    67: (5, _AT_LEAST, {}, -46),
    113: (6, _EXACT, {}, -28),
    116: (6, _EXACT, {}, -29),
    117: (5, _AT_LEAST, {RM_MODIFY: 6}, -30),
    120: (5, _AT_LEAST, {RM_MODIFY: 6}, -33),
    125: (7, _EXACT, {}, -27),
}
# Commands whose byte 4 is a read/modify selector.
RM_COMMANDS = (16, 22, 24, 40, 51, 53, 55, 63, 117, 120)

# Command 53 with RM 255: five bytes, then the network name, which must not
# be empty.
CMD_WIFI = 53
WIFI_NAME_AT = 10

# --- replies (manikin to PC) ---------------------------------------------------------

RPL_ERROR = 34
RPL_PING = 38
RPL_VERSION = 64
RPL_DEVICE_NAME = 66
RPL_LIMITS = 75
RPL_CPR_SCORES = 108
RPL_INDEPENDENT_STATS = 109
RPL_DEPENDENT_STATS = 111

REPLY_IDS = frozenset((
    32, 34, 38, 44, 46, 47, 48, 50, 52, 54, 56, 57, 60, 62, 64, 65, 66, 68, 70, 74,
    75, 76, 77, 79, 80, 81, 84, 87, 88, 89, 92, 93, 96, 97, 98, 101, 103, 104, 105,
    106, 107, 108, 109, 110, 111, 122, 123, 124, 127))

# Error codes and the status byte of the error reply they get (none: no reply).
ERR_SHORT = -1
ERR_UNKNOWN_ID = -2
STATUS_MALFORMED = 2
STATUS_UNKNOWN_ID = 0
_STATUS_2_CODES = frozenset([-36, -35, -34, -33, -30, -29, -28, -23, -18, -3, -1]
                            + list(range(-16, -5)))
ERROR_KIND = 4
# The echo is cut so that the error reply always fits in one frame.
ERROR_ECHO_MAX = MAX_PAYLOAD - HEADER_LEN - 3


def error_status(code):
    if code in _STATUS_2_CODES:
        return STATUS_MALFORMED
    if code == ERR_UNKNOWN_ID:
        return STATUS_UNKNOWN_ID
    return None


def error_answer(code, payload):
    """The error reply that a payload which failed with code gets, or None:
    payloads without a whole header and codes without a status get none."""
    status = error_status(code)
    if len(payload) < HEADER_LEN or status is None:
        return None
    return error_reply(status, payload)


def error_reply(status, offending):
    echo = bytes(offending[:ERROR_ECHO_MAX])
    return header(RPL_ERROR) + bytes([status, ERROR_KIND, len(echo)]) + echo


class Command:
    """A command that passed its length rule. rm is its read/modify byte
    (None for commands without one); body is everything after the header."""

    def __init__(self, cid, payload):
        self.id = cid
        self.payload = bytes(payload)
        self.body = self.payload[HEADER_LEN:]
        self.rm = self.body[0] if cid in RM_COMMANDS else None

    def byte(self, position):
        """Payload byte at a position counted from 0 (header included)."""
        return self.payload[position]


def check_command(cid, payload):
    """0 when the command passes its length rule, else its error code."""
    length, exact, by_rm, code = COMMAND_RULES[cid]
    if (len(payload) != length) if exact else (len(payload) < length):
        return code
    if cid in RM_COMMANDS:
        needed = by_rm.get(payload[HEADER_LEN])
        if needed is not None and len(payload) < needed:
            return code
        if (cid == CMD_WIFI and payload[HEADER_LEN] == RM_MODIFY
                and payload[WIFI_NAME_AT] == 0):
            return code
    return 0


# Parse results, as the engine classifies a payload.
PARSED_COMMAND = "command"
PARSED_REPLY = "reply"
PARSED_VALUES = "values"


def parse(payload):
    """(kind, result, error code): kind is PARSED_COMMAND with a Command,
    PARSED_REPLY with the reply id, PARSED_VALUES with a dict of the value
    message's fields, or None with the error code (result None)."""
    if len(payload) < HEADER_LEN:
        return None, None, ERR_SHORT
    cid = message_id(payload)
    if cid is None:
        values = parse_value_message(payload)
        if values is None:
            return None, None, ERR_SHORT
        return PARSED_VALUES, values, 0
    if cid in REPLY_IDS:
        return PARSED_REPLY, cid, 0
    if cid not in COMMAND_RULES:
        return None, None, ERR_UNKNOWN_ID
    code = check_command(cid, payload)
    if code:
        return None, None, code
    return PARSED_COMMAND, Command(cid, payload), 0


# --- command payloads, as the PC builds them ------------------------------------------

def command(cid, body=b""):
    return header(cid) + bytes(body)


def stream_mask_command(mask):
    return command(CMD_STREAM_MASK, bytes([RM_MODIFY]) + struct.pack("<H", mask))


def log_control_command(first, second):
    return command(CMD_LOG_CONTROL, bytes([RM_MODIFY, first, 1 if second else 0]))


# --- value messages (manikin to PC) ----------------------------------------------------

VALUE_STATUS_AT = 4
VALUE_FLAGS_AT = 5
VALUE_FIXED_LEN = 7
# Byte 0 of a value message: bit 7 clear; the other bits are not examined.
VALUE_MESSAGE_TAG = 0x05

FLAG_DEPTH = 13
FLAG_VENTILATION = 12
FLAG_HAND_POSITION = 10
FLAG_RELATIVE_DEPTH = 9

# (flag bit, field size, struct format, field name); fields follow the fixed
# part in this order, each only when its bit is set. Fields without a name
# carry nothing the PC reads.
VALUE_FIELDS = (
    (15, 2, "<H", None),
    (14, 2, "<H", None),
    (FLAG_DEPTH, 2, "<h", "depth"),
    (FLAG_VENTILATION, 2, "<h", "ventilation"),
    (11, 2, "<H", None),
    (FLAG_HAND_POSITION, 1, "<B", "hand_position"),
    (FLAG_RELATIVE_DEPTH, 2, "<h", "relative_depth"),
)
FIELD_FLAGS = sum(1 << bit for bit, _, _, _ in VALUE_FIELDS)


def value_message(flags, values, counter=0, status=0):
    """A value message carrying the fields of flags; values maps field names
    to numbers (missing ones are 0)."""
    out = bytearray([VALUE_MESSAGE_TAG])
    out += struct.pack("<I", counter & HEADER_VALUE_MASK)[:3]
    out.append(status)
    out += struct.pack("<H", flags)
    for bit, _, fmt, name in VALUE_FIELDS:
        if flags & (1 << bit):
            out += struct.pack(fmt, values.get(name, 0) if name else 0)
    return bytes(out)


def parse_value_message(payload):
    """The fields of a value message as a dict (flags, counter, status and
    the named fields), or None when it is shorter than its fields."""
    if len(payload) < VALUE_FIXED_LEN:
        return None
    flags = payload[VALUE_FLAGS_AT] | payload[VALUE_FLAGS_AT + 1] << 8
    fields = {"flags": flags, "counter": header_value(payload),
              "status": payload[VALUE_STATUS_AT]}
    at = VALUE_FIXED_LEN
    for bit, size, fmt, name in VALUE_FIELDS:
        if not flags & (1 << bit):
            continue
        if at + size > len(payload):
            return None
        if name:
            fields[name] = struct.unpack_from(fmt, payload, at)[0]
        at += size
    return fields


# --- reply payloads (manikin to PC) -----------------------------------------------------

DEVICE_ADULT = 16
DEVICE_INFANT = 17

# Reply 38: body byte 2 (counted from 1) is the battery level.
PING_REPLY_BODY_LEN = 2
PING_BATTERY_AT = 1     # index into the body

# Reply 64: positions in the body, counted from 0.
VERSION_BODY_LEN = 16
VERSION_TYPE_AT = 0
VERSION_MINOR_AT = 5
VERSION_MAJOR_AT = 6
VERSION_VARIANT_AT = 9
VERSION_PATCH_AT = 11
VERSION_BUILD_AT = 12   # 4 bytes, little-endian

VARIANT_NAMES = {
    20: "Belvano Ysme Simulator",
    23: "Belvano Ysme Advanced Trevisk",
    40: "Belvano Ysme Kvex",
    41: "Belvano Baby Kvex",
    42: "Belvano Ysme Kvex-D",
}


def ping_reply(battery):
    body = bytearray(PING_REPLY_BODY_LEN)
    body[PING_BATTERY_AT] = battery
    return header(RPL_PING) + bytes(body)


def version_reply(device_type, version, build, variant):
    major, minor, patch = version
    body = bytearray(VERSION_BODY_LEN)
    body[VERSION_TYPE_AT] = device_type
    body[VERSION_MINOR_AT] = minor
    body[VERSION_MAJOR_AT] = major
    body[VERSION_VARIANT_AT] = variant
    body[VERSION_PATCH_AT] = patch
    struct.pack_into("<I", body, VERSION_BUILD_AT, build)
    return header(RPL_VERSION) + bytes(body)


MAX_NAME_LEN = MAX_PAYLOAD - HEADER_LEN


def name_reply(name):
    """Reply 66: the name's characters, no length and no terminator."""
    return header(RPL_DEVICE_NAME) + bytes(name)


# The 50-byte guideline block of command 22 (RM 255), by wire position:
# (position, size) of the fields the simulator reads or writes.
GUIDELINE_BLOCK_LEN = 50
GUIDELINE_BLOCK_AT = 6          # in command 22's payload
GUIDELINE_TEXT_AT = GUIDELINE_BLOCK_AT + GUIDELINE_BLOCK_LEN
BLOCK_LOWER_COMP_DEPTH = 0      # 1 byte, mm
BLOCK_UPPER_COMP_DEPTH = 1      # 1 byte, mm
BLOCK_ATTEMPT_DEPTH = 21        # 1 byte, mm
BLOCK_VENT_ATTEMPT = 22         # 2 bytes
BLOCK_VENT_ADEQUATE = 24        # 2 bytes
BLOCK_VENT_EXCESSIVE = 26       # 2 bytes
# Ventilation levels travel in tenths of the unit the PC reports.
VENT_LEVEL_SCALE = 10


def guideline_block(ventilation, compression):
    """A guideline block holding the limits (vattempt, vcorrect, vtoomuch)
    and (cattempt, ccorrect, ctoomuch); every other byte 0."""
    vattempt, vcorrect, vtoomuch = ventilation
    cattempt, ccorrect, ctoomuch = compression
    block = bytearray(GUIDELINE_BLOCK_LEN)
    block[BLOCK_LOWER_COMP_DEPTH] = ccorrect
    block[BLOCK_UPPER_COMP_DEPTH] = ctoomuch
    block[BLOCK_ATTEMPT_DEPTH] = cattempt
    for at, value in ((BLOCK_VENT_ATTEMPT, vattempt), (BLOCK_VENT_ADEQUATE, vcorrect),
                      (BLOCK_VENT_EXCESSIVE, vtoomuch)):
        struct.pack_into("<H", block, at, value * VENT_LEVEL_SCALE)
    return bytes(block)


def block_limits(block):
    """((vattempt, vcorrect, vtoomuch), (cattempt, ccorrect, ctoomuch)) as
    the PC reads them from a limits reply's block."""
    vent = tuple(struct.unpack_from("<H", block, at)[0] // VENT_LEVEL_SCALE
                 for at in (BLOCK_VENT_ATTEMPT, BLOCK_VENT_ADEQUATE, BLOCK_VENT_EXCESSIVE))
    comp = (block[BLOCK_ATTEMPT_DEPTH], block[BLOCK_LOWER_COMP_DEPTH],
            block[BLOCK_UPPER_COMP_DEPTH])
    return vent, comp


def limits_reply(block, guideline_id=b""):
    """Reply 75: the read selector, the 50-byte block, the guideline id in
    25 bytes (zero-filled)."""
    text = bytes(guideline_id[:GUIDELINE_ID_LEN]).ljust(GUIDELINE_ID_LEN, b"\0")
    return header(RPL_LIMITS) + bytes([RM_GUIDELINE_READ]) + bytes(block) + text


def body_reply(reply_id, values, length):
    """A reply whose body has the given bytes (position counted from 1,
    as the PC counts them) and zeros elsewhere. values: {position: byte}
    or {position: (struct format, number)} for wider fields."""
    body = bytearray(length)
    for position, value in values.items():
        if isinstance(value, tuple):
            fmt, number = value
            struct.pack_into(fmt, body, position - 1, number)
        else:
            struct.pack_into("<b" if value < 0 else "<B", body, position - 1, value)
    return header(reply_id) + bytes(body)


# --- network announcements -----------------------------------------------------------------

ANNOUNCE_PORT = 55555
ANNOUNCE_LEN = 128              # the receiver's whole buffer
ANNOUNCE_MIN_LEN = 92           # the last field read ends here
ANNOUNCE_LISTEN_PORT_AT = 8     # 2 bytes, big-endian
ANNOUNCE_FLAGS_AT = 17
ANNOUNCE_HAS_CONNECTION = 0x40
ANNOUNCE_ID_AT = 60
ANNOUNCE_ID_LEN = 32


def announcement(listen_port, manikin_id, has_connection=False, length=ANNOUNCE_LEN):
    """The datagram a manikin sends to port 55555: its TCP port, its busy
    flag and its 32-byte id (zero-filled), cut or zero-padded to length."""
    out = bytearray(max(length, ANNOUNCE_MIN_LEN))
    struct.pack_into(">H", out, ANNOUNCE_LISTEN_PORT_AT, listen_port)
    if has_connection:
        out[ANNOUNCE_FLAGS_AT] |= ANNOUNCE_HAS_CONNECTION
    ident = bytes(manikin_id[:ANNOUNCE_ID_LEN])
    out[ANNOUNCE_ID_AT:ANNOUNCE_ID_AT + len(ident)] = ident
    return bytes(out[:length])


def parse_announcement(datagram):
    """(listen port, has connection, 32-byte id) or None when too short."""
    if len(datagram) < ANNOUNCE_MIN_LEN:
        return None
    port = struct.unpack_from(">H", datagram, ANNOUNCE_LISTEN_PORT_AT)[0]
    busy = bool(datagram[ANNOUNCE_FLAGS_AT] & ANNOUNCE_HAS_CONNECTION)
    return port, busy, bytes(datagram[ANNOUNCE_ID_AT:ANNOUNCE_ID_AT + ANNOUNCE_ID_LEN])
