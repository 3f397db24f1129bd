"""Wire format of the Tolva USB manikin: its descriptors, the file-transfer
requests (UFTP) and the text channel.

File transfer: the host sends a request record as a class/vendor request,
then reads a 16-bit status word from the interrupt endpoint; some requests
then move data on the bulk endpoints. Text channel: the host writes each
command as ASCII in a zero-padded 64-byte packet on the bulk OUT endpoint;
the manikin sends one line per packet on bulk IN, "seconds,TAG,fields" and
an LF, unpadded. Everything multi-byte is little-endian.
"""

import collections
import struct

import vormproto as vp  # the AED-trainer codes, which both models share

# --- descriptors ---------------------------------------------------------------

VENDOR_ID = 0xF055          # unassigned test id
PRODUCT_ID = 0x7010
DEVICE_RELEASE = 0x0210

STRING_MANUFACTURER = 1
STRING_PRODUCT = 2
NO_STRING = 0

MANUFACTURER = "Vantrel Medical"
PRODUCT = "TOLVA Controller"

CONFIGURATION_VALUE = 1
UNCONFIGURED = 0

INTERFACE_CLASS = 8
INTERFACE_SUBCLASS = 0xFF
INTERFACE_PROTOCOL = 0

EP_BULK_IN = 0x81
EP_BULK_OUT = 0x02
EP_INTERRUPT = 0x83
BULK_MAX_PACKET = 64
INTERRUPT_MAX_PACKET = 8
INTERRUPT_INTERVAL_MS = 10

# --- file transfer -----------------------------------------------------------------

# The 7-byte record that carries every request.
REQUEST_RECORD = bytes([0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00])

KIND_GET = 1
KIND_PUT = 2
KIND_SIZE = 3
KIND_LIST = 4
KIND_BLOCK_SIZE = 5
KIND_DELETE = 6
KIND_STREAM = 8

KIND_NAMES = {
    KIND_GET: "get",
    KIND_PUT: "put",
    KIND_SIZE: "size",
    KIND_LIST: "list",
    KIND_BLOCK_SIZE: "block-size",
    KIND_DELETE: "delete",
    KIND_STREAM: "stream",
}

STREAM_OFF = 0
STREAM_ON = 1

STATUS_OK = 0x0000
STATUS_NO_FILE = 0x1100
STATUS_NO_MEMORY = 0x2100
STATUS_FILE_COUNT = 0x3100
STATUS_NO_SPACE = 0x4100
STATUS_MAX = 0xFFFF

STATUS = struct.Struct("<H")
U32 = struct.Struct("<I")
LIST_HEADER = struct.Struct("<II")     # byte count, entry count
MAX_NAME = 0xFF                        # the name length travels in one byte

# What --huge-list claims in the list header.
HUGE_LIST_BYTES = 0x7FFFFFF0
HUGE_LIST_ENTRIES = 0x10000000

NAME_ENCODING = "latin-1"              # names are bytes; keep every byte


class UftpError(ValueError):
    pass


Request = collections.namedtuple("Request", "kind name size value")


def _named(kind, name, size=None):
    raw = name.encode(NAME_ENCODING) if isinstance(name, str) else bytes(name)
    if len(raw) > MAX_NAME:
        raise UftpError("name over %d bytes" % MAX_NAME)
    head = bytes([kind]) + (U32.pack(size) if size is not None else b"")
    return head + bytes([len(raw)]) + raw


def get_request(name):
    return _named(KIND_GET, name)


def put_request(size, name):
    return _named(KIND_PUT, name, size)


def size_request(name):
    return _named(KIND_SIZE, name)


def list_request():
    return bytes([KIND_LIST])


def block_size_request(size):
    return bytes([KIND_BLOCK_SIZE]) + U32.pack(size)


def delete_request(name):
    return _named(KIND_DELETE, name)


def stream_request(on):
    return bytes([KIND_STREAM, STREAM_ON if on else STREAM_OFF])


def _name_at(data, offset):
    if len(data) <= offset:
        raise UftpError("no name length")
    n = data[offset]
    if len(data) != offset + 1 + n:
        raise UftpError("name length %d but %d bytes follow" % (n, len(data) - offset - 1))
    return data[offset + 1:].decode(NAME_ENCODING)


def parse_request(data):
    """The request record sent after REQUEST_RECORD; raises UftpError when it
    is malformed."""
    if not data:
        raise UftpError("empty request")
    kind = data[0]
    if kind in (KIND_GET, KIND_SIZE, KIND_DELETE):
        return Request(kind, _name_at(data, 1), None, None)
    if kind == KIND_PUT:
        if len(data) < 1 + U32.size:
            raise UftpError("put without a size")
        (size,) = U32.unpack_from(data, 1)
        return Request(kind, _name_at(data, 1 + U32.size), size, None)
    if kind == KIND_LIST:
        if len(data) != 1:
            raise UftpError("list with data")
        return Request(kind, None, None, None)
    if kind == KIND_BLOCK_SIZE:
        if len(data) != 1 + U32.size:
            raise UftpError("block size of %d bytes" % (len(data) - 1))
        return Request(kind, None, None, U32.unpack_from(data, 1)[0])
    if kind == KIND_STREAM:
        if len(data) != 2 or data[1] not in (STREAM_OFF, STREAM_ON):
            raise UftpError("bad stream request")
        return Request(kind, None, None, data[1])
    raise UftpError("unknown kind %d" % kind)


def status_word(status):
    return STATUS.pack(status)


def list_entries(names):
    out = bytearray()
    for name in names:
        raw = name.encode(NAME_ENCODING)
        out.append(len(raw))
        out += raw
    return bytes(out)


def list_reply(names, huge=False):
    """(header, entries): the two transfers that answer a list request."""
    entries = list_entries(names)
    if huge:
        header = LIST_HEADER.pack(HUGE_LIST_BYTES, HUGE_LIST_ENTRIES)
    else:
        header = LIST_HEADER.pack(len(entries), len(names))
    return header, entries


def parse_list(header, entries):
    """Host side, for tests: the names of a list reply."""
    count_bytes, count = LIST_HEADER.unpack(header)
    names, pos = [], 0
    while pos < len(entries):
        n = entries[pos]
        names.append(entries[pos + 1:pos + 1 + n].decode(NAME_ENCODING))
        pos += 1 + n
    if pos != count_bytes or len(names) != count:
        raise UftpError("list header does not match its entries")
    return names


# --- text channel --------------------------------------------------------------------

PACKET_SIZE = 64            # outbound packets (host to manikin) are zero-padded to this
MAX_LINE = PACKET_SIZE      # an inbound line with its LF fits one packet
LF = b"\n"
TEXT_ENCODING = "ascii"
FIELD_SEPARATOR = ","

# commands from the host
CMD_PING = "?"
CMD_POLL = "*?"
CMD_SYSTEM_STATUS = "SST?"
CMD_LIMITS = "CPRG?"
CMD_BUTTON_NAMES = "BN?"
CMD_ERASE = "erasef"
CMD_SAVE = "savefl"
CMD_LOG_EVENT = "LE,"
CMD_AED_STATUS = "AEDT,REQSTAT"
CMD_AED_POWER_ON = "AEDT,REQPWRON"
CMD_AED_REMOTE = "AEDT,REMOTE,"
CMD_BP = "B,"
CMD_SET_COMPRESSION = "SETC,"
CMD_SET_VENTILATION = "SETV,"
CMD_RUNNING_RHYTHM = "R,"
CMD_WAITING_RHYTHM = "W,"
CMD_CLOSE_PIPE = "ClosePipe"
CMD_DUMMY = "dummypacket"
CMD_POWER_OFF = "PowerOff"

# tags of the lines to the host
TAG_PING = "!"
TAG_STATUS = "*"
TAG_SYSTEM_STATUS = "SST"
TAG_LIMITS = "CPRG"
TAG_BUTTON = "BN"
TAG_ERASE = "ERA"
TAG_MARKER = "MAN"
TAG_CPR = "CPR"
TAG_AED = "AEDT"
TAG_RHYTHM = "R"
TAG_O2 = "O2"
LOG_PAUSED = "<PAUSED>"
LOG_STOP = "<STOP>"
CLOSE_PIPE_ECHO = b"_ClosePipe_"
ERASE_DONE = "0"

MARKER_PREFIX = "##"
MARKER_CALLED_HELP = "##qx_mark_cld_hlp"
MARKER_BREATH_CHECKED = "##qx_mark_br_chk"
MARKER_DEFIB_ARRIVAL = "##qx_mark_def_arr"
MARKER_ABDOMINAL_THRUST = "##qx_mark_abd_thr"
MARKER_PULSE = "##qx_mark_pulse"

STATUS_WORDS = 20
SYSTEM_STATUS_BYTES = 13
BUTTONS = 10

# status word indexes the host reads
WORD_RUNNING_RHYTHM = 0
WORD_WAITING_RHYTHM = 1
WORD_SYSTOLIC = 2
WORD_DIASTOLIC = 3
WORD_UP_DEPTH = 5
WORD_COMPRESSION_DEPTH = 19
WORD_MAX = 0xFFFF
SYSTEM_BYTE_MAX = 0xFF
LIMIT_MAX = 0xFF            # a stored limit fits a byte

# CPR stream: 0x01 announces a tag byte. Tag ' ' carries (depth, ventilation)
# pairs, each value + 0x20; tag '!' is followed by the hand position (low 4 bits).
CPR_TAG_MARK = 0x01
CPR_TAG_SAMPLES = ord(" ")
CPR_TAG_HAND = ord("!")
CPR_VALUE_OFFSET = 0x20
CPR_VENT_STEP_ML = 10
CPR_HAND_BASE = ord("0")
CPR_MAX_VALUE = 0xFF - CPR_VALUE_OFFSET

# AED trainer texts: state words by code, PSTATUS keywords by item index.
AED_PREFIX = "AEDT,"
AED_STATE = "STATUS,STATE,"
AED_ON_TIME = "STATUS,ON_TIME,"
AED_PSTATUS = "PSTATUS,"
AED_REM_CONTROL = "REM_CONTROL,"
AED_STATE_WORDS = {
    vp.AED_ON: "ON",
    vp.AED_OFF: "OFF",
    vp.AED_PAUSED: "PAUSED",
    vp.AED_STARTED: "STARTED",
    vp.AED_ANALYZING: "ANALYZING",
    vp.AED_SHOCK_ADVISED: "SHOCK_ADVISED",
    vp.AED_READY_TO_SHOCK: "READY_TO_SHOCK",
    vp.AED_DEFIB_NO_SHOCK: "DEFIB_NO_SHOCK",
    vp.AED_START_CHARGING: "START_CHARGING",
    vp.AED_SHOCK_DELIVERED: "SHOCK_DELIVERED",
    vp.AED_ANALYZING_INTERRUPTED: "ANALYZING_INTERRUPTED",
    vp.AED_BATTERY_LOW: "AEDT_BATTERY_LOW",
}
# by PSTATUS item index (vp.PSTATUS_*)
AED_PSTATUS_KEYWORDS = ("SCENARIO,", "FRAME,", "MOTION,", "ECGSTAT,", "BATT,", "FAIL,",
                        "ELECTRODES,")


class LineTooLong(ValueError):
    pass


def parse_command(packet):
    """The command text of an outbound packet: its bytes up to the first NUL."""
    end = packet.find(b"\0")
    raw = packet if end < 0 else packet[:end]
    return raw.decode(TEXT_ENCODING, errors="replace")


def command_packet(text):
    """Host side, for tests: a command as the host sends it."""
    raw = text.encode(TEXT_ENCODING)
    if len(raw) >= PACKET_SIZE:
        raise LineTooLong(text)
    return raw + bytes(PACKET_SIZE - len(raw))


def line(seconds, body):
    """One inbound packet: seconds, a comma, the body, an LF."""
    if isinstance(body, str):
        body = body.encode(TEXT_ENCODING)
    data = str(seconds).encode(TEXT_ENCODING) + b"," + body + LF
    if len(data) > MAX_LINE:
        raise LineTooLong(data)
    return data


# The host replays a log line by line and gives up on a line this long
# without its LF.
MAX_LOG_LINE = 86


def log_line(seconds, body):
    """One line of a .KTL log: as a live line, with room up to the log bound."""
    if isinstance(body, str):
        body = body.encode(TEXT_ENCODING)
    data = str(seconds).encode(TEXT_ENCODING) + b"," + body + LF
    if len(data) >= MAX_LOG_LINE:
        raise LineTooLong(data)
    return data


def body_room(seconds):
    """Bytes a body may have in a line stamped seconds."""
    return MAX_LINE - len(str(seconds)) - len(b",") - len(LF)


def fields(tag, values):
    return FIELD_SEPARATOR.join([tag] + ["%d" % v for v in values])


def cpr_value(amount, step=1):
    """A depth (mm) or ventilation (ml with step 10) as a stream byte."""
    return CPR_VALUE_OFFSET + min(CPR_MAX_VALUE, max(0, amount // step))


def cpr_body(items):
    """The body of a CPR line. items: ("hand", position) or ("pair", depth mm,
    ventilation ml). Every run of pairs is announced by the sample tag, so a
    line starts with a depth whatever the line before left."""
    out = bytearray(TAG_CPR.encode(TEXT_ENCODING) + b",")
    in_samples = False
    for item in items:
        if item[0] == "hand":
            out += bytes([CPR_TAG_MARK, CPR_TAG_HAND, CPR_HAND_BASE + (item[1] & 0x0F)])
            in_samples = False
            continue
        if not in_samples:
            out += bytes([CPR_TAG_MARK, CPR_TAG_SAMPLES])
            in_samples = True
        _, depth, vent = item
        out += bytes([cpr_value(depth), cpr_value(vent, CPR_VENT_STEP_ML)])
    return bytes(out)


def parse_line(data):
    """Host side, for tests: (seconds, body bytes) of an inbound packet."""
    if not data.endswith(LF):
        raise ValueError("no LF")
    head, _, body = data[:-1].partition(b",")
    return int(head), body
