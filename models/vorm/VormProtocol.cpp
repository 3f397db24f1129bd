/*
 * Translates between the manikin's framed payloads and the program's records and commands. Bytes
 * enter at HandleData, and once the decoder reports a frame with a matching check, DispatchFrame
 * finds its handler in a table and the handler posts records through AddData. Live records are
 * stamped with _timestamp, which the sample stream advances, while downloaded log records run on
 * their own _logTime. Log parsing keeps its state between blocks, and each block that does not end
 * the log triggers the request for the next. Commands are built as short payloads and leave
 * through the virtual Send; the ping count and the limits have a lock each.
 */
#include "models/vorm/VormProtocol.h"

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/aed/AedCodes.h"
#include "platform/Time.h"

using namespace vorm;

namespace {
constexpr const char* kTypeName = "VORM";
constexpr const char* kChecksumError = "VORM: Error in checksum!\n";

constexpr int32_t kLiveSampleStepMs = 20;  // the live stream: one depth sample per 20 ms
constexpr uint32_t kLogSampleStepMs = 40;  // a downloaded log: one per 40 ms
constexpr int32_t kVolumeUnitMl = 10;      // volume bytes count 10 ml steps
constexpr int32_t kLungShare = 2;          // each lung channel gets half the volume

constexpr uint16_t kNoValue16 = 0xFFFF;  // a 16-bit value of 0xFFFF stands for 0
// The top bit is dropped before the seconds are used: 0x800A counts as 10 s.
constexpr uint16_t kPauseSecondsMask = 0x7FFF;
constexpr uint32_t kMsPerSecond = 1000;
// A manikin answers a ping within a few frames; one unanswered this long
// was lost, and the next ping starts the exchange again.
constexpr uint32_t kPingAnswerMs = 1000;

constexpr uint8_t kRawStartMarker = 255;  // raw byte records open with this
constexpr uint8_t kRawEndMarker = 240;    // and close with this
constexpr int32_t kRawLogTimestamp = 1;   // raw log copies carry this time
constexpr int32_t kRawDumpTimestamp = 0;

constexpr uint8_t kAirwayOpen = 0x20, kAirwayClosed = 0x21;
constexpr uint8_t kShake = 0x20, kShake1035 = 0x21;
constexpr uint8_t kHandPositionMask = 0x20;  // XORed off the hand position byte
constexpr uint8_t kStatusBlank = 0x20;       // status byte of frame 0xAF meaning "blank"
constexpr uint8_t kBit0 = 0x01, kBit1 = 0x02, kBit2 = 0x04;
constexpr uint8_t kEcgModeMask = 0x7F;

// AED frames: byte 1 says which report it is.
constexpr uint8_t kAedStateReport = 1, kAedOnTimeReport = 2;
constexpr uint8_t kRemoteControl = 0, kRemoteControlAll = 1;

// Log blocks: b3 = 0 starts a new item whose type is b4 and data b5 on.
constexpr uint32_t kLogItemPos = 3;
constexpr uint32_t kLogNewItemData = 5;
// Four bytes, type byte included, so that b3, which tells a new item from a continued one, is
// present.
constexpr uint32_t kLogContinuedMinLength = kLogItemPos + 1;
constexpr uint32_t kLogNewItemMinLength = kLogNewItemData + 1;

// ITEM_NONE has two uses: as b3 it announces a new item, and in _logItem it means that no item is
// open.
enum LogItem : uint8_t {
  ITEM_NONE = 0x00,
  ITEM_CPR = 0x20,
  ITEM_HAND_POSITION = 0x21,
  ITEM_EVENT = 0x22,
  ITEM_SHOCK = 0x23,
  ITEM_PAUSE = 0x24,
  ITEM_MARKER = 0x25,
  ITEM_RHYTHM = 0x26,
  ITEM_ECG_MODE = 0x27,
  ITEM_AED_ON_TIME = 0x28,
  ITEM_F0 = 0xF0,
  ITEM_END = 0xFF,
};
constexpr uint8_t kLogHandMask = 0x0F;
constexpr uint8_t kLogEventShake = 0x21, kLogEventAirway = 0x22, kLogEventPulse = 0x23;
constexpr uint8_t kLogEcgMode2 = 0x20, kLogEcgMode1 = 0x30;

// Records of live events (frame 0xAA) and log markers (item 0x25).
struct EventCode {
  uint8_t code;
  int32_t msgid;  // 0: trace only
  int32_t data;
  const char* trace;
};
constexpr EventCode kLiveEvents[] = {
    {0x20, QX_CALLED_HELP, 0, nullptr},
    {0x21, QX_BREATH_CHECKED, 0, nullptr},
    {0x22, QX_DEFIB_ARRIVAL, 0, "Got defib arrival...\n"},
    {0x27, QX_ABDOMINAL_THRUST, 0, nullptr},
};
constexpr const char* kUnhandledEvent = "Got an unhandled event..\n";
constexpr EventCode kLogMarkers[] = {
    {0x20, QX_CALLED_HELP, 0, nullptr},       {0x21, QX_BREATH_CHECKED, 0, nullptr},
    {0x22, QX_DEFIB_ARRIVAL, 0, nullptr},     {0x23, QX_AEDT_ON, 0, nullptr},
    {0x24, QX_AEDT_ELECTRODES, 0, nullptr},   {0x25, QX_AEDT_ANALYZING, 0, nullptr},
    {0x26, QX_AEDT_DEFIB_NO_SHOCK, 0, nullptr}, {0x27, QX_ABDOMINAL_THRUST, 0, nullptr},
    {0x29, QX_AEDT_BATTERY_LOW, 0, nullptr},  {0x2A, 0, 0, "VormLog: Defib HW Error.\n"},
    {0x2B, QX_AEDT_PAUSED, 0, nullptr},       {0x2C, QX_AEDT_ELECTRODES, 1, nullptr},
};
constexpr const char* kUnhandledLogEvent = "VormLog: Got an unhandled event..\n";

template <std::size_t N>
const EventCode* FindEvent(const EventCode (&table)[N], uint8_t code) {
  for (const EventCode& e : table) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

int32_t Offset(uint8_t b) { return static_cast<int32_t>(b) - kValueOffset; }

// Low byte first: 0x2C, 0x01 gives 300, and 0xFF, 0xFF gives 0.
int32_t Value16(uint8_t low, uint8_t high) {
  uint16_t v = static_cast<uint16_t>(low | (high << 8));
  return v == kNoValue16 ? 0 : v;
}

// Packed ECG record: rhythm id, 0, QRS byte, ECG-mode byte (low to high).
int32_t PackEcg(uint8_t rhythm, uint8_t qrs, uint8_t mode) {
  // The shifts are done unsigned because a mode byte of 0x80 or more would reach the sign bit.
  // Rhythm 3, QRS 1 and mode 2 pack to 0x02010003.
  return static_cast<int32_t>(static_cast<uint32_t>(rhythm) | static_cast<uint32_t>(qrs) << 16 |
                              static_cast<uint32_t>(mode) << 24);
}
}  // namespace

// Each entry holds the frame type, the least payload length with the type byte counted, and the
// handler. OnLimitsReport reads up to B(9) and so asks for 10. A handler that comes to depend on a
// further byte needs its length raised here too.
const VormProtocol::FrameHandler VormProtocol::kFrameHandlers[] = {
    {FRAME_PING_ECHO, 1, &VormProtocol::OnPingEcho},
    {FRAME_PULSE, 3, &VormProtocol::OnPulse},
    {FRAME_AIRWAY, 2, &VormProtocol::OnAirway},
    {FRAME_SHOCK, 3, &VormProtocol::OnShock},
    {FRAME_AED_STATE, 3, &VormProtocol::OnAedState},
    {FRAME_AED_REMOTE, 3, &VormProtocol::OnAedRemote},
    {FRAME_AED_PSTATUS, 3, &VormProtocol::OnAedPStatus},
    {FRAME_SHAKE, 2, &VormProtocol::OnShake},
    {FRAME_HAND_POSITION, 2, &VormProtocol::OnHandPosition},
    {FRAME_BATTERY, 2, &VormProtocol::OnBattery},
    {FRAME_1038, 2, &VormProtocol::On1038},
    {FRAME_LIMITS, 10, &VormProtocol::OnLimitsReport},
    {FRAME_LOG_BLOCK, kLogContinuedMinLength, &VormProtocol::OnLogBlock},
    {FRAME_INFO, 2, &VormProtocol::OnInfo},
    {FRAME_ECG_STATE, 6, &VormProtocol::OnEcgState},
    {FRAME_CPR_SAMPLES, 2, &VormProtocol::OnCprSamples},
    {FRAME_RAW_DUMP, 1, &VormProtocol::OnRawDump},
    {FRAME_1093, 1, &VormProtocol::On1093},
    {FRAME_EVENT, 2, &VormProtocol::OnEvent},
    {FRAME_STATUS_AB, 5, &VormProtocol::OnStatusAB},
    {FRAME_STATUS_AF, 4, &VormProtocol::OnStatusAF},
    {S_R_VERSION_SR, 1, &VormProtocol::OnVersion},
};

// These two values go out with each limits command, so they need defaults until a limits report
// replaces them.
VormProtocol::VormProtocol() {
  SetTypeName(kTypeName);
  _ctflm = kDefaultCtflm;
  _vtflm = kDefaultVtflm;
}

// Always returns true, also for bytes inside a frame and for frames that are dropped.
bool VormProtocol::HandleData(uint8_t byte, int32_t) {
  if (!_decoder.Feed(byte)) return true;
  bool ok = _decoder.ChecksumOk();
  // Bad frames are each reported, but a good one only when it follows a bad one, so steady traffic
  // does not fill the debug output.
  if (!ok || !_lastChecksumReportedOk) gDebugDlg.TestResult(ok, kChecksumError);
  _lastChecksumReportedOk = ok;
  if (!ok) return true;
  // The first good frame after the flag is cleared is only noted, not dispatched; its payload
  // stays in the decoder for the version check to read.
  if (_firstFrameDone) {
    DispatchFrame();
  } else {
    _firstFrameDone = true;
  }
  return true;
}

// Unknown types and frames shorter than their entry's minimum are dropped without a trace. The
// search stops at the first entry with the type, so a second entry for it would not be reached.
void VormProtocol::DispatchFrame() {
  uint8_t type = B(0);
  for (const FrameHandler& h : kFrameHandlers) {
    if (h.type != type) continue;
    if (_decoder.Length() >= h.minLength) (this->*h.handle)();
    return;
  }
}

// ---- Posting ----

void VormProtocol::Post(int32_t msgid, int32_t data) { AddData(msgid, data, _timestamp, false, false); }

// The last argument keeps the record even while recording is paused.
void VormProtocol::PostForced(int32_t msgid, int32_t data) { AddData(msgid, data, _timestamp, false, true); }

void VormProtocol::PostAed(const AedRecords& records) {
  for (std::size_t i = 0; i < records.count; ++i) {
    AddData(records.items[i].msgid, records.items[i].data, _timestamp, false, records.items[i].keepWhenPaused);
  }
}

void VormProtocol::PostLog(int32_t msgid, int32_t data) { PostLogAt(msgid, data, _logTime); }

// Passing true as the fourth argument marks the record as coming from the log, in contrast to the
// live posts.
void VormProtocol::PostLogAt(int32_t msgid, int32_t data, uint32_t time) {
  AddData(msgid, data, static_cast<int32_t>(time), true, false);
}

void VormProtocol::PostLogRaw(uint8_t byte) { AddData(QX_LOG_RAW, byte, kRawLogTimestamp, false, false); }

// Byte i of a sample run: odd bytes are depths, each followed by a step of
// the clock; even bytes the volume at the clock after that step.
void VormProtocol::PostCprSample(uint32_t i, int32_t at, bool fromLog) {
  int32_t value = Offset(B(i));
  if (i % 2 == 1) {
    AddData(QX_DEPTH, value, at, fromLog, false);
    return;
  }
  // The division comes first and drops the remainder: a value of 51 gives 250 ml for each lung and
  // 510 ml for the whole.
  int32_t lung = value / kLungShare * kVolumeUnitMl;
  AddData(QX_VENT_LUNG1, lung, at, fromLog, false);
  AddData(QX_VENT_LUNG2, lung, at, fromLog, false);
  AddData(QX_VENT, value * kVolumeUnitMl, at, fromLog, false);
}

// ---- Received frames ----

void VormProtocol::OnPingEcho() {
  bool next = false;
  {
    // The count is changed and judged under the lock, but Ping is called after it is released,
    // because Ping takes the same non-recursive mutex. With two pings out, the first echo leaves
    // one and sends nothing; the second leaves none and sends the next. An echo with no ping
    // counted also starts one.
    std::lock_guard<std::mutex> hold(_pingLock);
    if (_pingsOut > 0) --_pingsOut;
    _pingMovedTick = TickCount();
    next = _pingsOut == 0;
  }
  if (next) Ping();
  PostForced(QX_PING, 0);
}

void VormProtocol::OnPulse() {
  // Each byte's lowest bit becomes a pulse check record, then the first two bytes are posted again
  // under their own ids. Bytes 1 and 0 give checks 1 and 0, then 1A as 1 and 1B as 0.
  for (uint32_t i = 1; i < _decoder.Length(); ++i) Post(QX_PULSE_CHECK, B(i) & kBit0);
  Post(QX_PULSE_1A, B(1) & kBit0);
  Post(QX_PULSE_1B, B(2) & kBit0);
}

void VormProtocol::OnAirway() {
  if (B(1) == kAirwayOpen) Post(QX_AIRWAY, 1);
  if (B(1) == kAirwayClosed) Post(QX_AIRWAY, 0);
}

void VormProtocol::OnShock() { Post(QX_DEFIB_SHOCK, Value16(B(1), B(2))); }

void VormProtocol::OnAedState() {
  AedRecords records;
  if (B(1) == kAedStateReport) {
    records = AedStateRecords(B(2));
  } else if (B(1) == kAedOnTimeReport) {
    records = AedOnTimeRecords(_timestamp, B(2));
  }
  PostAed(records);
  if (B(1) == kAedOnTimeReport) {
    gDebugDlg.TraceF("%s%i%s%i%s", "Aedt: ON Time=", B(2), "   ", B(3), "\n");
  }
}

void VormProtocol::OnAedRemote() {
  AedRecords records;
  if (B(1) == kRemoteControl) records = AedRemoteReportRecords(AedRemoteReport::Control, B(2));
  if (B(1) == kRemoteControlAll) records = AedRemoteReportRecords(AedRemoteReport::ControlAll, B(2));
  PostAed(records);
  // Depends on B(2) alone, so it is posted whatever kind of report B(1) names.
  if (B(2) == AED_REMOTE_CHEST_LEDS) Post(QX_REM_CHEST_LEDS, 0);
}

void VormProtocol::OnAedPStatus() {
  PostAed(AedPStatusRecords(B(1), B(2)));
}

void VormProtocol::OnShake() {
  if (B(1) == kShake) Post(QX_SHAKE, 0);
  if (B(1) == kShake1035) Post(QX_MSG_1035, 0);
}

// 0x23 becomes position 3. XOR flips the bit rather than clearing it, so a byte that came without
// it would gain it.
void VormProtocol::OnHandPosition() { Post(QX_HAND_POSITION, B(1) ^ kHandPositionMask); }

void VormProtocol::OnBattery() { Post(QX_BATTERY, B(1)); }

void VormProtocol::On1038() { Post(QX_MSG_1038, B(1)); }

void VormProtocol::OnLimitsReport() {
  {
    // One lock covers all eight values, so that a reader in another thread does not get a mix of
    // two reports.
    std::lock_guard<std::mutex> hold(_limitsLock);
    _ctflm = B(2);
    _cattempt = B(3);
    _ccorrect = B(4);
    _ctoomuch = B(5);
    _vtflm = B(6);
    _vattempt = B(7);
    _vcorrect = B(8);
    _vtoomuch = B(9);
  }
  gDebugDlg.TraceF("%s%i%s%i%s%i%s%i%s%i%s%i%s%i%s%i%s", "_ctflm=", B(2), " _cattempt=", B(3),
                   " _ctoomuch=", B(5), " _ccorrect=", B(4), " _vtflm=", B(6), " _vattempt=", B(7),
                   " _vtoomuch=", B(9), " _vcorrect=", B(8), "\n");
}

void VormProtocol::OnInfo() {
  // The bits are independent: a value of 5 posts both the block end and 1089.
  if (B(1) & kBit0) Post(QX_INFO_BLOCK_END, 0);
  if (B(1) & kBit1) Post(QX_MSG_1090, 0);
  if (B(1) & kBit2) Post(QX_MSG_1089, 0);
}

void VormProtocol::OnEcgState() {
  uint8_t mode = B(5) & kEcgModeMask;
  // Bytes 1 and 3 describe the running rhythm, 2 and 4 the waiting one; both records carry the
  // same mode.
  Post(QX_ECG_RUNNING, PackEcg(RhythmOfCode(B(1)), static_cast<uint8_t>(B(3) - kValueOffset), mode));
  Post(QX_ECG_WAITING, PackEcg(RhythmOfCode(B(2)), static_cast<uint8_t>(B(4) - kValueOffset), mode));
}

void VormProtocol::OnCprSamples() {
  // The clock moves after each depth byte. Starting at 1000, byte 1 is a depth at 1000, byte 2 a
  // volume at 1020 and byte 3 a depth at 1020. _timestamp keeps its value after the frame, so
  // later frames of other types are stamped with the stream's current time.
  for (uint32_t i = 1; i < _decoder.Length(); ++i) {
    PostCprSample(i, _timestamp, false);
    if (i % 2 == 1) _timestamp += kLiveSampleStepMs;
  }
}

void VormProtocol::OnRawDump() {
  AddData(QX_RAW_DUMP, kRawStartMarker, kRawDumpTimestamp, false, false);
  for (uint32_t i = 1; i < _decoder.Length(); ++i) AddData(QX_RAW_DUMP, B(i), kRawDumpTimestamp, false, false);
  AddData(QX_RAW_DUMP, kRawEndMarker, kRawDumpTimestamp, false, false);
}

void VormProtocol::On1093() { Post(QX_MSG_1093, 0); }

void VormProtocol::OnEvent() {
  const EventCode* e = FindEvent(kLiveEvents, B(1));
  if (!e) {
    gDebugDlg.Trace(kUnhandledEvent);
    return;
  }
  if (e->trace) gDebugDlg.Trace(e->trace);
  // Posted without testing for id 0, so an entry in kLiveEvents needs a real id; trace-only
  // entries work in the log marker table alone.
  Post(e->msgid, e->data);
}

void VormProtocol::OnStatusAB() {
  Post(QX_MSG_1055, B(2));
  Post(QX_MSG_1056, B(3));
  Post(QX_MSG_1057, B(4));
}

void VormProtocol::OnStatusAF() {
  // A blank byte is reported as its own record instead of as a value of 1053.
  if (B(2) == kStatusBlank) {
    Post(QX_MSG_1115, 1);
  } else {
    Post(QX_MSG_1053, B(2));
  }
  Post(QX_MSG_1054, B(3));
}

void VormProtocol::OnVersion() {
  for (uint32_t i = 1; i < _decoder.Length(); ++i) Post(QX_VERSION, B(i));
}

// ---- Log download ----

void VormProtocol::OnLogBlock() {
  uint32_t length = _decoder.Length();
  // A new item has its type in b4 and data from b5; otherwise the data goes on at b3 for the item
  // left open by the block before.
  bool newItem = B(kLogItemPos) == ITEM_NONE;
  // A block that starts an item without its first data byte is malformed.
  if (newItem && length < kLogNewItemMinLength) return;
  // Read and cleared in one atomic step, so a restart asked for while blocks are arriving is acted
  // on once and not lost.
  if (_logRestart.exchange(false)) {
    // A new download starts afresh even when the last one never ended.
    _logActive = false;
    _logItem = ITEM_NONE;
    _logRhythm = 0;
  }
  if (!_logActive) {
    AddData(QX_LOG_RAW, kRawStartMarker, _timestamp, false, false);
    _logTime = 0;
    _logActive = true;
  }
  for (uint32_t i = 1; i < length; ++i) {
    PostLogRaw(B(i));
    // Bytes 1 and 2 go into the raw copy only; interpretation starts at b3.
    if (i < kLogItemPos) continue;
    if (i == kLogItemPos && newItem) {
      _logItem = B(kLogItemPos + 1);
      PostLogRaw(B(kLogItemPos + 1));
      PostLogRaw(B(kLogNewItemData));
      // Type and first data byte are copied raw here, so the index moves on to b5, the first byte
      // to interpret.
      i = kLogNewItemData;
    }
    i = InterpretLogByte(i);
  }
  // The manikin is asked for one block at a time, and only after this one is fully handled. The
  // end item clears _logActive, which stops the requests and closes the raw copy.
  if (_logActive) {
    LogDownloadNext();
  } else {
    AddData(QX_LOG_RAW, kRawEndMarker, 0, false, false);
  }
}

// Handles the data byte at i for the open item and returns the index of the last byte used, from
// which the caller's loop goes on. Items that leave the switch with break are finished after one
// value, while a sample run stays open, even into the next block.
uint32_t VormProtocol::InterpretLogByte(uint32_t i) {
  uint8_t b = B(i);
  // Items of two bytes take b(i+1) too; one cut off by the block's end
  // yields nothing rather than a byte the block does not hold.
  bool hasSecond = i + 1 < _decoder.Length();
  uint8_t next = B(i + 1);
  switch (_logItem) {
    case ITEM_CPR:
      // Data starts at b5 in a new item and at b3 in a continued one. Both are odd, so each
      // block's run begins with a depth. From time 0, b5 is a depth at 0 and b6 a volume at 40.
      PostCprSample(i, static_cast<int32_t>(_logTime), true);
      if (i % 2 == 1) _logTime += kLogSampleStepMs;
      return i;
    case ITEM_HAND_POSITION:
      PostLog(QX_LOG_HAND_POSITION, b & kLogHandMask);
      break;
    case ITEM_EVENT:
      if (b == kLogEventShake) PostLog(QX_SHAKE, 0);
      if (b == kLogEventAirway) PostLog(QX_AIRWAY, 1);
      if (b == kLogEventPulse) PostLog(QX_PULSE_CHECK, 1);
      break;
    case ITEM_SHOCK:
      // The second byte is not consumed: it is met again as a byte of no item.
      if (hasSecond) PostLog(QX_DEFIB_SHOCK, Value16(b, next));
      break;
    case ITEM_PAUSE:
      if (hasSecond) {
        uint32_t pause = (static_cast<uint32_t>(Value16(b, next)) & kPauseSecondsMask) * kMsPerSecond;
        // The pause is recorded at the time it began, before the log clock jumps over it.
        PostLog(QX_LOG_PAUSED, static_cast<int32_t>(pause));
        _logTime += pause;
        // Depth and volumes are set to zero one sample step before the log goes on. A 10 s pause
        // at 2000 moves the clock to 12000 and puts the zeros at 11960.
        uint32_t before = _logTime - kLogSampleStepMs;
        PostLogAt(QX_DEPTH, 0, before);
        PostLogAt(QX_VENT_LUNG1, 0, before);
        PostLogAt(QX_VENT_LUNG2, 0, before);
        PostLogAt(QX_VENT, 0, before);
        ++i;
      }
      break;
    case ITEM_MARKER:
      OnLogMarker(b);
      break;
    case ITEM_RHYTHM:
      if (hasSecond) {
        uint8_t rhythm = RhythmOfCode(b);
        // Remembered because a later ECG mode item carries no rhythm, yet its record needs one.
        _logRhythm = rhythm;
        PostLog(QX_ECG_RUNNING, PackEcg(rhythm, static_cast<uint8_t>(next - kValueOffset), 0));
        ++i;
      }
      break;
    case ITEM_ECG_MODE: {
      uint8_t mode = b == kLogEcgMode2 ? 2 : b == kLogEcgMode1 ? 1 : 0;
      PostLog(QX_ECG_RUNNING, PackEcg(static_cast<uint8_t>(_logRhythm), 0, mode));
      break;
    }
    case ITEM_AED_ON_TIME:
      if (hasSecond) {
        // The value is in the second byte; the first is passed over.
        PostLog(QX_AEDT_ON_TIME, next);
        ++i;
      }
      break;
    case ITEM_F0:
      break;
    case ITEM_END:
      // One end record per download, however many bytes the block goes on with.
      if (_logActive) {
        _logActive = false;
        PostLog(QX_LOG_END, 0);
      }
      return i;
    default:
      return i;  // skipped; the item stays as it is
  }
  // With no item open, further bytes fall to the default case until a block starts a new item.
  _logItem = ITEM_NONE;
  return i;
}

// Unknown markers and entries with id 0 are only traced, so an id 0 entry must have a trace text.
void VormProtocol::OnLogMarker(uint8_t marker) {
  const EventCode* e = FindEvent(kLogMarkers, marker);
  if (!e) {
    gDebugDlg.Trace(kUnhandledLogEvent);
  } else if (e->msgid == 0) {
    gDebugDlg.Trace(e->trace);
  } else {
    PostLog(e->msgid, e->data);
  }
}

// ---- Commands ----

bool VormProtocol::SendPayload(std::initializer_list<uint8_t> bytes) {
  // The bytes live only until this call returns, so a Send implementation must copy or encode them
  // before then.
  return Send(bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

// The second send is made even when the first failed, but the result is true only if both went
// out.
bool VormProtocol::SendTwice(std::initializer_list<uint8_t> bytes) {
  bool first = SendPayload(bytes);
  bool second = SendPayload(bytes);
  return first && second;
}

bool VormProtocol::Ping() {
  {
    std::lock_guard<std::mutex> hold(_pingLock);
    // Gives up on lost echoes; otherwise the count would never return to 0 and OnPingEcho would
    // send no further ping.
    if (_pingsOut > 0 && TicksSince(_pingMovedTick) >= kPingAnswerMs) _pingsOut = 0;
    // Counted before sending, so that an echo handled before the send returns already finds its
    // ping in the count.
    ++_pingsOut;
    _pingMovedTick = TickCount();
  }
  if (SendPayload({CMD_PING, PING_ARG1, PING_ARG2})) return true;
  std::lock_guard<std::mutex> hold(_pingLock);
  // Takes back the ping that did not go out. The test is needed because an echo or a reset may
  // have brought the count to 0 since the lock was released.
  if (_pingsOut > 0) --_pingsOut;
  return false;
}

void VormProtocol::ResetPingExchange() {
  std::lock_guard<std::mutex> hold(_pingLock);
  _pingsOut = 0;
}

bool VormProtocol::RequestVersion() { return SendPayload({CMD_VERSION_REQUEST}); }

bool VormProtocol::PollRequest() { return SendPayload({CMD_POLL}); }

bool VormProtocol::LogStart() { return SendPayload({CMD_LOG, LOG_START}); }

bool VormProtocol::LogStop() { return SendPayload({CMD_LOG, LOG_STOP}); }

bool VormProtocol::LogPause() { return SendPayload({CMD_LOG, LOG_PAUSE}); }

bool VormProtocol::LogDownloadStart() {
  // Set before the request goes out, so the first block of the answer already finds it.
  _logRestart = true;
  return SendPayload({CMD_LOG_DOWNLOAD, LOG_DOWNLOAD_START});
}

bool VormProtocol::LogDownloadNext() { return SendPayload({CMD_LOG_DOWNLOAD, LOG_DOWNLOAD_NEXT}); }

bool VormProtocol::LogDownloadCPRResults() {
  return SendPayload({CMD_LOG_DOWNLOAD, LOG_DOWNLOAD_CPR_RESULTS});
}

bool VormProtocol::CompSamplingOn() {
  bool sent = SendTwice({CMD_SAMPLING, SAMPLING_ON, SAMPLING_ON_ARG});
  // Set even when sending failed; the return value alone tells whether the command went out.
  _compSampling = true;
  return sent;
}

bool VormProtocol::CompSamplingOff() {
  bool sent = SendTwice({CMD_SAMPLING, SAMPLING_OFF, SAMPLING_OFF_ARG});
  _compSampling = false;
  return sent;
}

bool VormProtocol::StartMetronom(int32_t rate) {
  if (rate == kMetronomeRate80) return SendPayload({CMD_METRONOME, METRONOME_80});
  if (rate == kMetronomeRate100) return SendPayload({CMD_METRONOME, METRONOME_100});
  // Other rates are refused without sending anything.
  return false;
}

bool VormProtocol::StopMetronom() { return SendPayload({CMD_METRONOME, METRONOME_STOP}); }

bool VormProtocol::ECGRunning(uint8_t rythm, int32_t, int32_t) {
  uint8_t code;
  // A rhythm without a code on this manikin is refused. The QRS type and extrasystole arguments
  // are not sent.
  if (!RhythmCode(rythm, &code)) return false;
  return SendPayload({CMD_ECG, ECG_RUNNING, static_cast<uint8_t>(code + kValueOffset), ECG_TRAILER});
}

bool VormProtocol::ECGWaiting(uint8_t rythm, int32_t, int32_t) {
  uint8_t code;
  if (!RhythmCode(rythm, &code)) return false;
  return SendPayload({CMD_ECG, ECG_WAITING, code, ECG_TRAILER});
}

bool VormProtocol::ECGModeChange(uint8_t ecgmode) {
  if (ecgmode >= kEcgModeCount) return false;
  return SendPayload({CMD_ECG, ECG_MODE, ecgmode, ECG_TRAILER});
}

// Asks two things in turn and sleeps between them, so the caller is held up for that gap. If the
// first request fails, the second is not sent.
bool VormProtocol::AEDStatus() {
  if (!SendPayload({CMD_AED_STATUS})) return false;
  SleepMs(kAedStatusRequestGapMs);
  return SendPayload({CMD_AED_POWER_STATUS});
}

bool VormProtocol::SendRemote(uint8_t code) { return SendPayload({CMD_AED_REMOTE, code}); }

bool VormProtocol::AEDRemoteScenario(int32_t s) {
  // Checked before the cast, which would turn a number such as 257 into 1.
  if (!IsAedScenario(s)) return false;
  return SendRemote(static_cast<uint8_t>(s));
}

bool VormProtocol::AEDRemotePlayScenario() { return SendRemote(AED_REMOTE_PLAY_SCENARIO); }
bool VormProtocol::AEDRemotePauseScenario() { return SendRemote(AED_REMOTE_PAUSE_SCENARIO); }
bool VormProtocol::AEDRemoteMove() { return SendRemote(AED_REMOTE_MOVE); }
bool VormProtocol::AEDRemotePadsLoose() { return SendRemote(AED_REMOTE_PADS_LOOSE); }
bool VormProtocol::AEDRemotePadsOK() { return SendRemote(AED_REMOTE_PADS_OK); }
bool VormProtocol::AEDRemoteShockable() { return SendRemote(AED_REMOTE_SHOCKABLE); }
bool VormProtocol::AEDRemoteNonShockable() { return SendRemote(AED_REMOTE_NON_SHOCKABLE); }
bool VormProtocol::AEDRemoteChestLeds() { return SendRemote(AED_REMOTE_CHEST_LEDS); }
bool VormProtocol::AEDRemoteBatteryLow() { return SendRemote(AED_REMOTE_BATTERY_LOW); }
bool VormProtocol::AEDRemoteNeedsMaintenance() { return SendRemote(AED_REMOTE_NEEDS_MAINTENANCE); }
bool VormProtocol::AEDRemoteShowScenario() { return SendRemote(AED_REMOTE_SHOW_SCENARIO); }
bool VormProtocol::AEDRemoteVolumeDown() { return SendRemote(AED_REMOTE_VOLUME_DOWN); }
bool VormProtocol::AEDRemoteVolumeUp() { return SendRemote(AED_REMOTE_VOLUME_UP); }

bool VormProtocol::CalledHelp() { return SendPayload({CMD_CHECKLIST, CHECK_CALLED_HELP}); }
bool VormProtocol::BreathChecked() { return SendPayload({CMD_CHECKLIST, CHECK_BREATH}); }
bool VormProtocol::DefibArrival() { return SendPayload({CMD_CHECKLIST, CHECK_DEFIB_ARRIVAL}); }
bool VormProtocol::PerformedAbdominalThrust() { return SendPayload({CMD_CHECKLIST, CHECK_ABDOMINAL_THRUST}); }

// Sends nothing to the manikin: the event is only recorded at the current live time.
bool VormProtocol::CirculationChecked() {
  Post(QX_CIRCULATION_CHECKED, 0);
  return true;
}

bool VormProtocol::O2Enriched(bool act) {
  Post(QX_O2_ENRICHED, act ? 1 : 0);
  return true;
}

bool VormProtocol::GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                             int32_t* ccorrect, int32_t* ctoomuch) {
  // Gives the limits the manikin last reported. SetLimits does not change them, so new limits show
  // up here once a report has come back. All six pointers must be valid.
  std::lock_guard<std::mutex> hold(_limitsLock);
  *vattempt = _vattempt;
  *vcorrect = _vcorrect;
  *vtoomuch = _vtoomuch;
  *cattempt = _cattempt;
  *ccorrect = _ccorrect;
  *ctoomuch = _ctoomuch;
  return true;
}

bool VormProtocol::SendLimits(uint8_t kind, int32_t vattempt, int32_t vcorrect, int32_t vtoomuch,
                              int32_t cattempt, int32_t ccorrect, int32_t ctoomuch) {
  uint8_t ctflm, vtflm;
  {
    // The two values are copied and the lock released before sending, because Send may sleep to
    // pace its frames and would hold up OnLimitsReport.
    std::lock_guard<std::mutex> hold(_limitsLock);
    ctflm = static_cast<uint8_t>(_ctflm);
    vtflm = static_cast<uint8_t>(_vtflm);
  }
  // Only the low 8 bits go out, so limits have to fit in a byte: 300 would be sent as 44.
  auto low = [](int32_t v) { return static_cast<uint8_t>(v); };
  return SendPayload({CMD_LIMITS, kind, ctflm, low(cattempt), low(ccorrect), low(ctoomuch), vtflm,
                      low(vattempt), low(vcorrect), low(vtoomuch)});
}

bool VormProtocol::SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt,
                             int32_t ccorrect, int32_t ctoomuch) {
  // Each group must rise strictly from at least 1: 20, 40, 60 is accepted, 40, 40, 60 is refused
  // and nothing is sent.
  bool ordered = 1 <= vattempt && vattempt < vcorrect && vcorrect < vtoomuch && 1 <= cattempt &&
                 cattempt < ccorrect && ccorrect < ctoomuch;
  if (!ordered) return false;
  return SendLimits(LIMITS_SET, vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch);
}

bool VormProtocol::SendDefaultLimits() {
  return SendLimits(LIMITS_DEFAULT, kDefaultVAttempt, kDefaultVCorrect, kDefaultVTooMuch, kDefaultCAttempt,
                    kDefaultCCorrect, kDefaultCTooMuch);
}
