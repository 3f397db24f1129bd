// What the link box's groups turn into: its polls while datagrams arrive,
// records, echoes and replies, the pacing-spike history, and the hand-off
// to the model's adapter.
#include <algorithm>
#include <iterator>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricQBWire.h"
#include "models/faldric/Tamsel.h"
#include "models/faldric/TamselWire.h"

using namespace faldric;
using namespace tamsel_wire;

namespace {
constexpr const char* kName = "Tamsel";
using EcgHold = std::lock_guard<std::recursive_mutex>;

constexpr uint32_t kVersionPollMs = 2000;
constexpr uint32_t kMonitorPollMs = 15000;

constexpr uint8_t kBit0 = 0x01;
constexpr uint32_t kByteBits = 8;
constexpr int32_t kRemoteHighFactor = 4096;
constexpr int32_t kCuffLowest = 20;       // below this a cuff counts as let down
constexpr uint8_t kEcgModeHeld = 1;        // a shock then changes no rhythm
// In samples of kMsPerSample: 80 x 10 ms.
constexpr int32_t kShockBackSamples = 80;  // 800 ms before the client's last sample
constexpr uint32_t kCaptureSlack = 80;
constexpr int32_t kMsPerSample = 10;

// _pulseState slots: sensors A and B of pulse points 1 to 4.
enum PulseSlot { P1A, P1B, P2A, P2B, P3A, P3B, P4A, P4B };
// The record of each slot.
constexpr int32_t kPulseRecords[] = {QX_PULSE_1A, QX_PULSE_1B, QX_PULSE_2A, QX_PULSE_2B,
                                     QX_PULSE_3A, QX_PULSE_3B, QX_PULSE_4A, QX_PULSE_4B};

// A 32-bit product that wraps, as the device's times do.
int32_t Times10(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) * kMsPerSample); }

// Compared as integers, not as bytes, so a tag such as 0x129 does not pass for ')' (0x29).
bool IsPaceMarker(int32_t marker) {
  return std::find(std::begin(kPaceMarkers), std::end(kPaceMarkers), marker) != std::end(kPaceMarkers);
}
}  // namespace

// Called at the top of DispatchMsg, so these polls are driven by incoming datagrams, whatever
// their group. The version poll goes on for as long as they arrive, while the old-monitor poll
// ends once either monitor group has set _monitorAnswered.
void Tamsel::RunPolls() {
  const uint32_t now = Clock().Ticks();
  _versionPollTick.Start(now);
  _monitorPollTick.Start(now);
  _ecgResendTick.Start(now);
  RunUmaProbeTimer();
  if (_versionPollTick.Due(now, kVersionPollMs)) RequestVersion();
  if (!_monitorAnswered && _monitorPollTick.Due(now, kMonitorPollMs)) RequestOldMonitorVersion();
  ResendEcgWhenPlayed();
}

// Returns the current datagram at its full received length, so it must run while that datagram is
// still in the buffer.
bool Tamsel::Echo() { return Send(_datagram, _imsgcounter); }

// Runs the polls, handles the group named by byte 0, then passes the datagram to the adapter.
// holds(n) guards the reads up to byte n; a group that fails it is skipped here but still reaches
// the adapter.
void Tamsel::DispatchMsg() {
  RunPolls();
  auto holds = [this](uint32_t lastIndex) { return Holds(lastIndex, kName); };
  // Low byte first; the shift binds tighter than the OR.
  auto word = [this](uint32_t low) { return static_cast<int32_t>(B(low) | B(low + 1) << kByteBits); };
  switch (B(0)) {
    case GRP_REM_CONTROL:
      // Byte 2 is weighted by 4096 rather than 256: bytes 5 and 1 post 4101.
      if (holds(2)) PostAt(QX_REM_CONTROL, B(1) + kRemoteHighFactor * B(2), 0);
      break;
    case GRP_MONITOR:
      PostAt(QX_MONITOR_PRESENT, 0, 0);
      _monitorAnswered = true;
      SendWaveformTable();
      SendBytes({CMD_POLL});
      break;
    case GRP_MONITOR_OLD:
      PostAt(QX_MONITOR_PRESENT, 0, 0);
      // The old group is polled back only the first time, and not at all if the newer monitor
      // group came before it; the presence record is posted regardless.
      if (!_monitorAnswered) {
        _monitorAnswered = true;
        SendBytes({CMD_POLL});
      }
      break;
    case GRP_ECHO_9:
    case GRP_ECHO_V:
    case GRP_ECHO_83:
    case GRP_ECHO_CF:
      Echo();
      break;
    case GRP_LINK_VERSION:
      if (holds(3)) Post(QX_LINK_HW_VERSION, B(3));
      break;
    case GRP_PING:
      OnPing();
      // A model attached later announces itself in answer.
      if (_linkBoxAlone) RequestVersionInfo();
      break;
    case GRP_PULSE_1:
      // Points 1 and 4 carry sensor B in byte 1 and sensor A in byte 2; points 2 and 3 carry them
      // the other way round.
      if (holds(2)) OnPulsePoint(P1B, B(1), P1A, B(2));
      break;
    case GRP_STATUS_N:
      // Subtracted as signed numbers, so a byte below the offset gives a negative value.
      if (holds(1)) Post(QX_MSG_1048, int32_t(B(1)) - int32_t(kValueOffset));
      break;
    case GRP_STATUS_O:
      if (holds(1)) Post(QX_MSG_1098, B(1) == kOn ? 1 : 0);
      break;
    case GRP_AIRWAY:
      OnAirwayGroup(kName);
      break;
    case GRP_STATUS_W:
      if (OnStatusWGroup(kName)) SendBytes({CMD_STATUS_REPLY});
      break;
    case GRP_STATUS_X:
      OnStatusXGroup(kName);
      break;
    case GRP_LIMITS:
      ApplyLimitsGroup(kName);
      break;
    case GRP_WAVEFORM_ASK:
      SendWaveformTable();
      Post(QX_WAVEFORM_TABLE_SENT, 0);
      break;
    case GRP_CUFF:
      if (holds(2)) OnCuff();
      break;
    case GRP_PULSE_2:
      if (holds(2)) OnPulsePoint(P2A, B(1), P2B, B(2));
      break;
    case GRP_PULSE_3:
      if (holds(2)) OnPulsePoint(P3A, B(1), P3B, B(2));
      break;
    case GRP_PULSE_4:
      if (holds(2)) OnPulsePoint(P4A, B(2), P4B, B(1));
      break;
    case GRP_MONITOR_T:
      if (holds(1) && B(1) == kMonitorEcho) Echo();
      break;
    case GRP_VERSION:
      PostVersionBytes();
      Post(QX_INFO_BLOCK_END, 0);
      break;
    case GRP_SPO2:
      if (!holds(2)) break;
      Echo();
      gDebugDlg.TraceF("SPO2: Equipped: %i   OnFinger: %i\n", B(1) & kBit0, B(2) & kBit0);
      Post(QX_SPO2_EQUIPPED, B(1) & kBit0);
      Post(QX_SPO2_ON_FINGER, B(2) & kBit0);
      break;
    case GRP_BATTERY:
      if (!holds(2)) break;
      // High byte first, unlike the other two-byte values here: bytes 1 and 2 give 258.
      Post(QX_BATTERY, (B(1) << kByteBits) + B(2));
      Post(QX_INFO_BLOCK_END, 0);
      break;
    case GRP_STATUS_80:
      if (holds(1)) Post(QX_MSG_1133, B(1) == kOn ? 1 : 0);
      break;
    case S_PACINGDATA:
      if (holds(6)) OnPacingSpike();
      break;
    case GRP_SHOCK:
      if (holds(2)) OnShock();
      break;
    case GRP_MODEL:
      // May replace or remove the adapter, which is why the hand-off comes after the switch.
      if (holds(2)) CreateModelAdapter(B(2));
      break;
    case GRP_PULSE_SET:
      gDebugDlg.Trace("Pulse set..\n");
      break;
    case GRP_STATUS_D0:
      if (holds(2)) Post(QX_MSG_1099, word(1));
      break;
    case GRP_PULSE_5:
      if (holds(3)) OnPulsePoint5();
      break;
    default:
      break;
  }
  // The same datagram goes to the model's adapter (a new one included).
  std::lock_guard<std::mutex> hold(_adapterLock);
  // Locked only now, so the handlers above run without this non-recursive mutex. At most one
  // adapter gets the datagram, and with neither attached nothing more happens.
  if (_pikkan) {
    _pikkan->DispatchMsg();
  } else if (_dovrel) {
    _dovrel->DispatchMsg();
  }
}

// Each sensor's record only when its bit changed; 1025 every time.
void Tamsel::OnPulsePoint(int sensorFirst, uint32_t bitFirst, int sensorSecond, uint32_t bitSecond) {
  // Only bit 0 of each byte counts. From a state of 0 and 0, bits 1 and 0 post the first sensor's
  // record and a pulse check of 1; the same datagram again posts just the check.
  const uint8_t first = bitFirst & kBit0, second = bitSecond & kBit0;
  for (const auto& [slot, bit] : {std::pair<int, uint8_t>{sensorFirst, first}, {sensorSecond, second}}) {
    if (_pulseState[slot] == bit) continue;
    _pulseState[slot] = bit;
    Post(kPulseRecords[slot], bit);
  }
  Post(QX_PULSE_CHECK, (first | second) ? 1 : 0);
}

// Byte 1 picks the sensor whose record is posted, B from byte 2 or A from byte 3, and any other
// selector posts nothing. Unlike points 1 to 4 no state is kept, so repeats are posted again. The
// pulse check still combines both bits.
void Tamsel::OnPulsePoint5() {
  const uint8_t b = B(2) & kBit0, a = B(3) & kBit0;
  if (B(1) == kOff) {
    Post(QX_PULSE_5B, b);
  } else if (B(1) == kOn) {
    Post(QX_PULSE_5A, a);
  } else {
    return;
  }
  Post(QX_PULSE_CHECK, (a | b) ? 1 : 0);
}

// One measurement: pumped above the set systolic value, then let down below
// the set diastolic value (or below 20).
void Tamsel::OnCuff() {
  const int32_t p = B(1) | B(2) << kByteBits;
  Post(QX_BP_CUFF_PRESSURE, p);
  // The flag carries the measurement across datagrams. With 120 over 80 set, readings of 130, 100
  // and 79 post QX_BP_MEASURED once, at 79; later low readings post nothing until the cuff rises
  // above 120 again.
  if (p > _systolic) _cuffAboveSystolic = true;
  if (_cuffAboveSystolic && (p < _diastolic || p < kCuffLowest)) {
    _cuffAboveSystolic = false;
    Post(QX_BP_MEASURED, 1);
  }
}

// The echo and the shock record go out in every mode; only the change of rhythm depends on
// _ecgMode. With an external ECG the queue is dropped and the pacing history restarts at the shock
// position; otherwise the waiting rhythm is started.
void Tamsel::OnShock() {
  Echo();
  Post(QX_DEFIB_SHOCK, B(1) | B(2) << kByteBits);
  EcgHold hold(_ecgLock);
  if (_ecgMode == kEcgModeHeld) return;
  if (_useExternalECG) {
    // Subtracted unsigned so that it wraps instead of overflowing. A last sample at 1000 gives
    // position 920, posted as 9200 ms.
    const int32_t pos = static_cast<int32_t>(static_cast<uint32_t>(_lastExternalTs.load()) - kShockBackSamples);
    Post(QX_EXTERNAL_ECG_SHOCK, Times10(pos));
    ClearExternalQueue();
    ResetPaceHistory(pos);
  } else {
    ECGRunning(_waitingRhythm, _waitingQrsType, _waitingExtrasysProb);
  }
}

void Tamsel::OnPacingSpike() {
  Echo();
  // An unknown subgroup is only logged; the spike is still handled.
  if (B(1) != kPacingSubgroup) gDebugDlg.TestResult(false, "Error: unknown subgroup of S_PACINGDATA\n");
  const uint16_t pos = static_cast<uint16_t>(B(2) | B(3) << kByteBits);
  gDebugDlg.TraceF("Spikepos: %i\n", static_cast<int>(pos));
  // Held from the search to the reset, so that the history and the external queue cannot change in
  // between for others using this lock.
  EcgHold hold(_ecgLock);
  const uint32_t r = FindCaptureSpike(pos);
  const int32_t last = _lastExternalTs;
  const int32_t at = Times10(static_cast<int32_t>(r));
  const int32_t diff = Times10(static_cast<int32_t>(static_cast<uint32_t>(last) - r));
  // Captured drops the queued external samples and restarts the history at the spike found; not
  // captured leaves both as they are.
  if (B(6) == kPacingCaptured) {
    Post(QX_PACING_SPIKE_CAPTURED, at);
    gDebugDlg.TraceF("PACING_SPIKE CAPTURED. pacepos:%i mstime: %i   diff:%i\n", static_cast<int>(at),
                     static_cast<int>(Times10(last)), static_cast<int>(diff));
    ClearExternalQueue();
    ResetPaceHistory(static_cast<int32_t>(r));
  } else {
    Post(QX_PACING_SPIKE_NOT_CAPTURED, at);
    gDebugDlg.TraceF("PACING_SPIKE NOT CAPTURED. pacepos:%i mstime: %i   diff:%i\n", static_cast<int>(at),
                     static_cast<int>(Times10(last)), static_cast<int>(diff));
  }
}

// ---- The pacing-spike history (under the ECG lock) ----

void Tamsel::PushPaceHistory(int32_t value) {
  // Shifts each entry one place towards the old end and drops the oldest. It has to copy backwards
  // because the ranges overlap and a forward copy would smear the first entry over all of them.
  std::copy_backward(_paceHistory, _paceHistory + kPaceHistory - 1, _paceHistory + kPaceHistory);
  _paceHistory[0] = value;
}

void Tamsel::ResetPaceHistory(int32_t value) {
  // The zero is pushed to slot 1 behind the new value and ends the search in FindCaptureSpike, so
  // older entries need no clearing. Later pushes move it along with them.
  _paceHistory[0] = 0;
  PushPaceHistory(value);
}

// Finds which pacing time the 16-bit offset pos belongs to, from newest to oldest. It steps back
// while the candidate is not yet before the last sample, or while the next spike is at most 80
// samples behind it. With history 1000, 900, 0 and pos 50, a last sample at 1100 gives 1050, but
// one at 1040 gives 950, as 1050 is still ahead.
uint32_t Tamsel::FindCaptureSpike(uint16_t pos) {
  const uint32_t cur = static_cast<uint32_t>(_lastExternalTs.load());
  auto spike = [&](std::size_t j) { return static_cast<uint32_t>(_paceHistory[j]) + pos; };
  uint32_t candidate = spike(0);
  for (std::size_t j = 0; j < kPaceHistory; ++j) {
    // Values below 1 mark the end of the history. If the newest entry is one, the result is simply
    // that entry plus pos.
    if (_paceHistory[j] < 1) break;
    gDebugDlg.TraceF("FCSP: %i %i %i %i\n", static_cast<int>(j), static_cast<int>(_paceHistory[j]),
                     static_cast<int>(pos), static_cast<int>(cur));
    if (candidate < cur && spike(j) < cur - kCaptureSlack) break;
    candidate = spike(j);
  }
  return candidate;
}

// ---- External ECG ----

void Tamsel::setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) {
  EcgHold hold(_ecgLock);
  // Tested before the base call, so the flag is read as it stood when this sample came in. The
  // first sample's time becomes the base for spikes until a pace marker is sent.
  if (_firstExternalSample) ResetPaceHistory(ts);
  FaldricQB::setExternalECGData(ts, data, dataIsTag);
}

bool Tamsel::SendExternalECG() {
  // The callback records a marker's time when its tag is sent, not when the application queued it.
  return SendExternalDatagram(kExternalEcgGroup, [this](const ExternalECG& tag) {
    if (IsPaceMarker(tag.data)) PushPaceHistory(tag.ts);
  });
}
