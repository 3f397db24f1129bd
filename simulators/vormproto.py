"""Wire format of the Vorm manikin: serial frame codec and frame-type constants.

A frame is STX, the payload with every byte below 0x20 escaped as DLE and
byte + 0x40, ETX, the XOR of the raw payload bytes escaped the same way, CR.
Byte 0 of a payload is its type. Names below are from the manikin's point of
view: CMD_* arrive from the PC, RPL_* and S_R_* go to it.
"""

# --- framing -----------------------------------------------------------------

STX = 0x02
ETX = 0x03
DLE = 0x10
CR = 0x0D
ESCAPE_BELOW = 0x20     # bytes below this travel escaped
ESCAPE_OFFSET = 0x40    # added to an escaped byte on the wire
BYTE_MASK = 0xFF

MAX_PAYLOAD = 1024      # the PC never sends more; frames it accepts are bounded too
MAX_RX_PAYLOAD = 4096   # what the PC side buffers; we keep the same bound

POWER_ON_FILL = 0x00    # the PC's wake-up burst is a run of these, outside frames

# --- commands received from the PC -------------------------------------------

CMD_PING = 0x2A
CMD_POLL = 0x60
CMD_AED_POWER_ON_TIME = 0x72
CMD_AED_REMOTE = 0x73
CMD_AED_STATUS = 0x77
CMD_EVENT = 0x9B
CMD_METRONOME = 0x9C
CMD_LIMITS = 0x9D
CMD_LOG_DOWNLOAD = 0x9E
CMD_LOG = 0x9F
CMD_ECG = 0xA2
CMD_SAMPLING = 0xA5
CMD_POWER_OFF = 0xA9
CMD_VERSION = 0xB2

# byte 1 of CMD_SAMPLING (byte 2 follows: 0x03 on, 0x00 off)
SAMPLING_OFF = 0x20
SAMPLING_ON = 0x21

# byte 1 of CMD_LOG_DOWNLOAD
LOG_DOWNLOAD_START = 0x20
LOG_DOWNLOAD_CPR_RESULTS = 0x21
LOG_DOWNLOAD_NEXT = 0x22

# byte 1 of CMD_LOG
LOG_START = 0x20
LOG_STOP = 0x21
LOG_PAUSE = 0x22

# byte 1 of CMD_METRONOME
METRONOME_STOP = 0x20
METRONOME_80 = 0x21
METRONOME_100 = 0x22

# byte 1 of CMD_ECG
ECG_RUNNING = 0x20
ECG_WAITING = 0x21
ECG_MODE = 0x80

# byte 1 of CMD_LIMITS
LIMITS_DEFAULT = 0x20
LIMITS_SET = 0x21
LIMITS_PAYLOAD_LEN = 10   # type, kind, ctflm ca cc ct, vtflm va vc vt

# --- frames sent to the PC ---------------------------------------------------

RPL_PING = 0x2A
RPL_PULSE = 0x4D            # 'M'
RPL_AIRWAY = 0x50           # 'P'
RPL_DEFIB_SHOCK = 0x56      # 'V'
RPL_AED_STATE = 0x70        # 'p'
RPL_AED_REMOTE = 0x71       # 'q'
RPL_AED_PSTATUS = 0x74      # 't'
RPL_SHAKE = 0x96
RPL_HAND_POSITION = 0x97
RPL_BATTERY = 0x99
RPL_LIMITS = 0x9D
RPL_LOG_BLOCK = 0xA0
RPL_ECG_STATE = 0xA3
RPL_CPR_SAMPLES = 0xA6
RPL_RAW_DUMP = 0xA7
RPL_EVENT = 0xAA
S_R_VERSION_SR = 0xB3

# The PC checks byte 5 of the version reply for this value; bytes 1 and 2 are
# the firmware version (major, minor).
VERSION_REPLY_LEN = 6
VERSION_OK_MARK = 0x20
VERSION_OK_INDEX = 5

# Values that ride on an offset to stay out of the escaped range.
VALUE_OFFSET = 0x20
VENT_STEP_ML = 10           # one ventilation unit in a sample frame
HAND_POSITION_XOR = 0x20

# Events: CMD_EVENT from the PC and RPL_EVENT to it share these codes.
EVENT_CALLED_HELP = 0x20
EVENT_BREATH_CHECKED = 0x21
EVENT_DEFIB_ARRIVAL = 0x22
EVENT_ABDOMINAL_THRUST = 0x27
EVENT_CODES = (EVENT_CALLED_HELP, EVENT_BREATH_CHECKED, EVENT_DEFIB_ARRIVAL,
               EVENT_ABDOMINAL_THRUST)

# --- AED trainer ---------------------------------------------------------------

# byte 1 of RPL_AED_STATE
AED_STATE_REPORT = 1
AED_ON_TIME_REPORT = 2

# AED-trainer state codes (byte 2 of a state report)
AED_ON = 1
AED_OFF = 2
AED_PAUSED = 3
AED_STARTED = 4
AED_ANALYZING = 5
AED_SHOCK_ADVISED = 6
AED_READY_TO_SHOCK = 7
AED_DEFIB_NO_SHOCK = 8
AED_START_CHARGING = 9
AED_SHOCK_DELIVERED = 11
AED_ANALYZING_INTERRUPTED = 12
AED_BATTERY_LOW = 13

# PSTATUS item indexes (byte 1 of RPL_AED_PSTATUS; byte 2 is the value)
PSTATUS_SCENARIO = 0
PSTATUS_FRAME = 1
PSTATUS_MOTION = 2
PSTATUS_ECGSTAT = 3
PSTATUS_BATT = 4
PSTATUS_FAIL = 5
PSTATUS_ELECTRODES = 6

BATT_LOW = 1                # values below BATT_OK read as low
BATT_OK = 2

# byte 1 of RPL_AED_REMOTE
REMOTE_REPORT_ONE = 0
REMOTE_REPORT_ALL = 1

# Remote-control codes (byte 1 of CMD_AED_REMOTE)
AED_SCENARIO_FIRST = 1
AED_SCENARIO_LAST = 13
REMOTE_SHOW_SCENARIO = 15
REMOTE_PLAY = 19
REMOTE_PAUSE = 20
REMOTE_MOVE = 21
REMOTE_PADS_LOOSE = 27
REMOTE_PADS_OK = 28
REMOTE_SHOCKABLE = 29
REMOTE_NON_SHOCKABLE = 30
REMOTE_CHEST_LEDS = 36
REMOTE_BATTERY_LOW = 39
REMOTE_NEEDS_MAINTENANCE = 40
REMOTE_VOLUME_DOWN = 46
REMOTE_VOLUME_UP = 47

REMOTE_NAMES = {
    REMOTE_SHOW_SCENARIO: "ShowScenario",
    REMOTE_PLAY: "PlayScenario",
    REMOTE_PAUSE: "PauseScenario",
    REMOTE_MOVE: "Move",
    REMOTE_PADS_LOOSE: "PadsLoose",
    REMOTE_PADS_OK: "PadsOK",
    REMOTE_SHOCKABLE: "Shockable",
    REMOTE_NON_SHOCKABLE: "NonShockable",
    REMOTE_CHEST_LEDS: "ChestLeds",
    REMOTE_BATTERY_LOW: "BatteryLow",
    REMOTE_NEEDS_MAINTENANCE: "NeedsMaintenance",
    REMOTE_VOLUME_DOWN: "VolumeDown",
    REMOTE_VOLUME_UP: "VolumeUp",
}

# --- ECG rhythm codes as the manikin reports them -----------------------------

RHYTHM_SINUS = 0x24
RHYTHM_VF = 0x2A
RHYTHM_VT = 0x2B
RHYTHM_ASYSTOLE = 0x2C
RHYTHM_PEA = 0x2D
RHYTHM_BRADY = 0x2E

# --- log download --------------------------------------------------------------

# A log block is RPL_LOG_BLOCK, a 16-bit block number (high byte first), then
# either LOG_NEW_ITEM, the item type and its data, or the continuation of the
# previous block's item (only sample runs continue; their first byte is a
# depth and never 0).
LOG_NEW_ITEM = 0x00
LOG_BLOCK_HEADER_LEN = 3    # type and block number

LOG_ITEM_CPR = 0x20
LOG_ITEM_HAND_POSITION = 0x21
LOG_ITEM_EVENT = 0x22
LOG_ITEM_SHOCK = 0x23
LOG_ITEM_PAUSE = 0x24
LOG_ITEM_MARKER = 0x25
LOG_ITEM_RHYTHM = 0x26
LOG_ITEM_ECG_MODE = 0x27
LOG_ITEM_AED_ON_TIME = 0x28
LOG_ITEM_FILLER = 0xF0
LOG_ITEM_END = 0xFF
LOG_END_DATA = 0x00         # the end item carries exactly one data byte

LOG_MS_PER_DEPTH = 40       # a logged sample run is stored at half the live rate
LOG_PAUSE_FLAG = 0x8000     # set on a logged pause length (seconds)
HAND_POSITION_MASK = 0x0F

# data byte of LOG_ITEM_EVENT
LOG_EVENT_SHAKE = 0x21
LOG_EVENT_AIRWAY = 0x22
LOG_EVENT_PULSE_CHECK = 0x23

# data byte of LOG_ITEM_MARKER
MARKER_CALLED_HELP = 0x20
MARKER_BREATH_CHECKED = 0x21
MARKER_DEFIB_ARRIVAL = 0x22
MARKER_AED_ON = 0x23
MARKER_ELECTRODES_OFF = 0x24
MARKER_ANALYZING = 0x25
MARKER_DEFIB_NO_SHOCK = 0x26
MARKER_ABDOMINAL_THRUST = 0x27
MARKER_BATTERY_LOW = 0x29
MARKER_DEFIB_HW_ERROR = 0x2A
MARKER_PAUSED = 0x2B
MARKER_ELECTRODES_ON = 0x2C

# data byte of LOG_ITEM_ECG_MODE
ECG_MODE_2 = 0x20
ECG_MODE_1 = 0x30


# --- codec ---------------------------------------------------------------------

def _escape_into(out, value):
    if value < ESCAPE_BELOW:
        out.append(DLE)
        out.append(value + ESCAPE_OFFSET)
    else:
        out.append(value)


def checksum(payload):
    check = 0
    for b in payload:
        check ^= b
    return check


def encode_frame(payload, corrupt_check=False):
    """Frame a payload; corrupt_check sends a deliberately wrong check byte."""
    out = bytearray([STX])
    for b in payload:
        _escape_into(out, b)
    out.append(ETX)
    check = checksum(payload)
    if corrupt_check:
        check ^= BYTE_MASK
    _escape_into(out, check)
    out.append(CR)
    return bytes(out)


class FrameError(ValueError):
    pass


def decode_frame(data):
    """Decode one whole frame; raises FrameError when it is malformed or its
    check byte is wrong."""
    decoder = FrameDecoder()
    events = decoder.feed(data)
    frames = [e for e in events if e[0] == FrameDecoder.FRAME]
    bad = [e for e in events if e[0] == FrameDecoder.BAD]
    if bad:
        raise FrameError(bad[0][1])
    if len(frames) != 1 or decoder.in_frame():
        raise FrameError("not exactly one frame")
    return frames[0][1]


class FrameDecoder:
    """Incremental receive side. feed() returns a list of events:
    (FRAME, payload bytes), (BAD, reason) for a frame that was dropped, and
    (STRAY, byte) for each byte outside a frame."""

    FRAME = "frame"
    BAD = "bad"
    STRAY = "stray"

    _IDLE, _PAYLOAD, _CHECK, _END = range(4)

    def __init__(self):
        self._state = self._IDLE
        self._payload = bytearray()
        self._escape = False
        self._check = None

    def in_frame(self):
        return self._state != self._IDLE

    def _restart(self):
        self._state = self._PAYLOAD
        self._payload = bytearray()
        self._escape = False
        self._check = None

    def _drop(self, events, reason):
        events.append((self.BAD, reason))
        self._state = self._IDLE

    def feed(self, data):
        events = []
        for b in data:
            if b == STX:
                if self._state != self._IDLE:
                    events.append((self.BAD, "frame restarted by STX"))
                self._restart()
            elif self._state == self._IDLE:
                events.append((self.STRAY, b))
            elif self._state == self._PAYLOAD:
                self._payload_byte(b, events)
            elif self._state == self._CHECK:
                self._check_byte(b, events)
            else:
                self._end_byte(b, events)
        return events

    _PENDING = -1   # a DLE waits for its byte
    _INVALID = -2

    def _unescape(self, b):
        if self._escape:
            self._escape = False
            if ESCAPE_OFFSET <= b < ESCAPE_OFFSET + ESCAPE_BELOW:
                return b - ESCAPE_OFFSET
            return self._INVALID
        if b == DLE:
            self._escape = True
            return self._PENDING
        if b < ESCAPE_BELOW:
            return self._INVALID
        return b

    def _payload_byte(self, b, events):
        if b == ETX and not self._escape:
            self._state = self._CHECK
            return
        value = self._unescape(b)
        if value == self._PENDING:
            return
        if value == self._INVALID:
            self._drop(events, "bad byte 0x%02X in payload" % b)
        elif len(self._payload) >= MAX_RX_PAYLOAD:
            self._drop(events, "payload too long")
        else:
            self._payload.append(value)

    def _check_byte(self, b, events):
        value = self._unescape(b)
        if value == self._PENDING:
            return
        if value == self._INVALID:
            self._drop(events, "bad byte 0x%02X in check" % b)
        else:
            self._check = value
            self._state = self._END

    def _end_byte(self, b, events):
        if b != CR:
            self._drop(events, "no CR after check byte")
            return
        self._state = self._IDLE
        payload = bytes(self._payload)
        if checksum(payload) != self._check:
            events.append((self.BAD, "bad checksum"))
        else:
            events.append((self.FRAME, payload))
