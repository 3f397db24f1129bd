/*
 * Turns the byte stream of the two manikins into records. HandleData feeds each byte to the
 * assembler and, once a message or tick is complete, takes _valuesLock and passes it to the
 * model's OnMessage or OnTick, which convert and post. That lock is not recursive, so nothing
 * reached from those handlers may take it again. Ticks advance the manikin clock, which stamps the
 * records posted without a timestamp of their own. MarkEvent and SetMetricConversion change the
 * conversion under the same lock, so no value is converted half by the old rule and half by the
 * new.
 */
#include "models/mimlet/MimletProtocol.h"

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"

using namespace mimlet;

namespace {
constexpr const char* kMimletType = "MIMLET";
constexpr const char* kGarvelType = "GARVEL";
constexpr int32_t kLungShare = 2;  // each lung record gets half the volume
constexpr int32_t kZeroTimestamp = 0;

// One calibration law of the infant manikin: gain * raw + offset for raw
// values from minRaw on (else 0), and 0 again for a result below minResult.
struct LinearLaw {
  // Set 0 for depth: raw 12 gives 2.9956, below 3.0, hence 0; raw 13 gives 3.1979, hence 3. Set 1
  // for depth: raw 15 is under minRaw, hence 0; raw 16 gives 9.851, hence 9.
  double gain, offset;
  int32_t minRaw;
  double minResult;
  uint32_t Apply(uint8_t raw) const {
    if (raw < minRaw) return 0;
    const double v = raw * gain + offset;
    // No minResult in the tables is negative, so a negative result ends as 0 and never reaches the
    // unsigned cast. The fraction is cut off, not rounded.
    return v < minResult ? 0 : static_cast<uint32_t>(v);
  }
};
// Indexed by the calibration set.
constexpr LinearLaw kDepthLaws[] = {{0.2023, 0.568, 0, 3.0}, {0.263, 5.643, 16, 0.0}};
constexpr LinearLaw kVolumeLaws[] = {{0.3078, 13.91, 0, 20.0}, {0.4655, -7.5136, 69, 0.0}};
constexpr uint8_t kCalibrationSets = 2;
static_assert(sizeof(kDepthLaws) / sizeof(kDepthLaws[0]) == kCalibrationSets, "a depth law per set");
static_assert(sizeof(kVolumeLaws) / sizeof(kVolumeLaws[0]) == kCalibrationSets, "a volume law per set");
constexpr uint8_t kVolumeStep = 4;  // other volume values are not volumes

// The airway head's lung law: raw * 8.75 - 655 above 76, else 0.
constexpr double kLungGain = 8.75, kLungOffset = -655.0;
// Raw 77 gives 18.75, posted as 18; raw 76 would still compute to 10 but counts as 0.
constexpr uint8_t kLungMinRaw = 77;

// Status bits posted as "1 when clear", in posting order.
struct StatusBit {
  uint8_t mask;
  int32_t msgid;
};
constexpr StatusBit kMimletStatusFirst[] = {
    {0x01, QX_MSG_1142}, {0x02, QX_MSG_1141}, {0x04, QX_HAND_POSITION}, {0x10, QX_PULSE_CHECK}};
constexpr uint8_t kMimletShakeBit = 0x40;
constexpr StatusBit kMimletStatusLast[] = {{0x80, QX_AIRWAY}};

constexpr StatusBit kGarvelStatusFirst[] = {{0x01, QX_AIRWAY}, {0x04, QX_MSG_1026}};
constexpr uint8_t kGarvelAirBit = 0x08;  // set: 1029 = -1
// Lies outside the 0 to 255 that MSG_AIR posts on the same record, so the two stay distinct.
constexpr int32_t kGarvelAirFlag = -1;
constexpr StatusBit kGarvelStatusLast[] = {{0x10, QX_MSG_1042}, {0x20, QX_MSG_1041}};

int32_t ClearBit(uint8_t raw, uint8_t mask) { return (raw & mask) ? 0 : 1; }
}  // namespace

// ---- MessageAssembler ----

MessageAssembler::Result MessageAssembler::Feed(uint8_t b) {
  Result r;
  if (_msgId == MSG_NONE) {
    _msgId = b;
  } else if (_msgId != MSG_TICK) {
    _msgValue = b;
    r.kind = Kind::Message;
    r.id = _msgId;
    r.value = _msgValue;
    Reset();
  } else {
    // The pending tick is reported now and b becomes the next id: 0x88 0x11 0x40 gives Nothing,
    // Tick, then Message 0x11 with value 0x40. A 0x88 right after another id is that id's value,
    // not a tick.
    r.kind = Kind::Tick;
    r.id = MSG_TICK;
    _msgId = b;
  }
  return r;
}

// ---- TwoByteModel ----

TwoByteModel::TwoByteModel(const char* type) { SetTypeName(type); }

bool TwoByteModel::HandleData(uint8_t byte, int32_t) {
  const MessageAssembler::Result r = _assembler.Feed(byte);
  if (r.kind == MessageAssembler::Kind::Nothing) return true;
  std::lock_guard<std::mutex> hold(_valuesLock);
  if (r.kind == MessageAssembler::Kind::Tick) {
    OnTick();
  } else {
    OnMessage(r.id, r.value);
  }
  return true;
}

bool TwoByteModel::GetMetric() {
  std::lock_guard<std::mutex> hold(_valuesLock);
  return _metric;
}

// Moves only the reference point and leaves _timestamp alone, so the time before this call is not
// added at the next tick.
void TwoByteModel::StartClock() {
  std::lock_guard<std::mutex> hold(_valuesLock);
  _lastTick = TickCount();
  _assembler.Reset();
}

void TwoByteModel::AdvanceClock() {
  const uint32_t now = TickCount();
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32.
  _timestamp += static_cast<int32_t>(now - _lastTick);
  _lastTick = now;
}

int32_t TwoByteModel::SinceLastTick() const { return static_cast<int32_t>(TickCount() - _lastTick); }

void TwoByteModel::Post(int32_t msgid, int32_t data, int32_t timestamp) {
  AddData(msgid, data, timestamp, false, false);
}

// ---- Mimlet ----

MimletProtocol::MimletProtocol() : TwoByteModel(kMimletType) {}

void MimletProtocol::OnMessage(uint8_t id, uint8_t value) {
  switch (id) {
    case MSG_DEPTH: OnDepth(value); break;
    case MSG_VOLUME: OnVolume(value); break;
    case MSG_STATUS: OnStatus(value); break;
    case MSG_VERSION: Post(QX_VERSION, value); break;
    default: break;  // ids it does not use
  }
}

void MimletProtocol::OnDepth(uint8_t raw) {
  gDebugDlg.TraceF("Raw: %d", raw);
  // The converted value is kept, not the raw one, so it cannot be converted again after a change
  // of set or unit; ResetValues drops it instead.
  _depth = _metric ? kDepthLaws[_calibrationSet].Apply(raw) : raw;
  _depthSeen = true;
  PostDepth();
}

void MimletProtocol::OnVolume(uint8_t raw) {
  // 64 passes and 66 is dropped; the volume before it stays and is still repeated by the ticks.
  if (raw % kVolumeStep != 0) return;
  _volume = _metric ? kVolumeLaws[_calibrationSet].Apply(raw) : raw;
  _volumeSeen = true;
  PostVolume();
}

void MimletProtocol::PostVolume() {
  // Integer halves: a volume of 33 posts 16 to each lung and 33 as the whole.
  const int32_t half = static_cast<int32_t>(_volume) / kLungShare;
  Post(QX_VENT_LUNG1, half);
  Post(QX_VENT_LUNG2, half);
  Post(QX_VENT, static_cast<int32_t>(_volume));
}

void MimletProtocol::PostDepth() { Post(QX_DEPTH, static_cast<int32_t>(_depth)); }

void MimletProtocol::OnStatus(uint8_t raw) {
  for (const StatusBit& s : kMimletStatusFirst) Post(s.msgid, ClearBit(raw, s.mask));
  // Posted on a change only. _prevStatus starts at 0xFF, so a first status with this bit set posts
  // no shake record, and one with it clear posts 1.
  if ((raw ^ _prevStatus) & kMimletShakeBit) Post(QX_SHAKE, ClearBit(raw, kMimletShakeBit));
  for (const StatusBit& s : kMimletStatusLast) Post(s.msgid, ClearBit(raw, s.mask));
  _prevStatus = raw;
}

void MimletProtocol::OnTick() {
  // Comes first so that the ping and the repeated values carry the new time.
  AdvanceClock();
  Post(QX_PING, 0);
  // The application gets the last values once per tick.
  if (_volumeSeen) PostVolume();
  if (_depthSeen) PostDepth();
}

void MimletProtocol::ResetValues() {
  _volume = _depth = 0;
  // With the flags cleared, ticks repeat nothing until a new depth or volume arrives.
  _volumeSeen = _depthSeen = false;
  Post(QX_VENT_LUNG1, 0);
  Post(QX_VENT_LUNG2, 0);
  Post(QX_VENT, 0, kZeroTimestamp);
  Post(QX_DEPTH, 0, kZeroTimestamp);
}

bool MimletProtocol::MarkEvent(int32_t eventtype) {
  uint8_t set;
  if (eventtype == MARK_CAL_SET_0) {
    set = 0;
  } else if (eventtype == MARK_CAL_SET_1) {
    set = 1;
  } else {
    return false;
  }
  std::lock_guard<std::mutex> hold(_valuesLock);
  // Choosing the set already in use keeps the values and still returns true.
  if (set != _calibrationSet) {
    ResetValues();
    _calibrationSet = set;
  }
  return true;
}

void MimletProtocol::SetMetricConversion(bool metric) {
  std::lock_guard<std::mutex> hold(_valuesLock);
  // Values held in the old unit must not be repeated by the next tick.
  ResetValues();
  _metric = metric;
}

// ---- Garvel ----

GarvelProtocol::GarvelProtocol() : TwoByteModel(kGarvelType) {}

// Reads _metric, so the caller must hold _valuesLock.
int32_t GarvelProtocol::Lung(uint8_t raw) const {
  if (!_metric) return raw;
  return raw < kLungMinRaw ? 0 : static_cast<int32_t>(raw * kLungGain + kLungOffset);
}

void GarvelProtocol::OnMessage(uint8_t id, uint8_t value) {
  switch (id) {
    case MSG_LUNG1:
    case MSG_LUNG2:
      // Each message posts both channels, the other one as last posted.
      (id == MSG_LUNG1 ? _lastLung1 : _lastLung2) = Lung(value);
      Post(QX_VENT_LUNG1, _lastLung1);
      Post(QX_VENT_LUNG2, _lastLung2);
      break;
    case MSG_AIR: Post(QX_MSG_1029, value); break;
    case MSG_STATUS: OnStatus(value); break;
    // Stamped like a status, with the time since the last tick, whereas lung and air records carry
    // the manikin clock.
    case MSG_VERSION: Post(QX_VERSION, value, SinceLastTick()); break;
    default: break;
  }
}

void GarvelProtocol::OnStatus(uint8_t raw) {
  // Stamped with the time since the last tick, not the manikin clock.
  const int32_t at = SinceLastTick();
  for (const StatusBit& s : kGarvelStatusFirst) Post(s.msgid, ClearBit(raw, s.mask), at);
  // Nothing is posted for this bit while it is clear.
  if (raw & kGarvelAirBit) Post(QX_MSG_1029, kGarvelAirFlag, at);
  for (const StatusBit& s : kGarvelStatusLast) Post(s.msgid, ClearBit(raw, s.mask), at);
}

// Lung values are not repeated here, unlike the depth and volume of MimletProtocol.
void GarvelProtocol::OnTick() {
  AdvanceClock();
  Post(QX_PING, 0);
}

void GarvelProtocol::SetMetricConversion(bool metric) {
  std::lock_guard<std::mutex> hold(_valuesLock);
  Post(QX_VENT_LUNG1, 0, kZeroTimestamp);
  Post(QX_VENT_LUNG2, 0, kZeroTimestamp);
  _metric = metric;
}
