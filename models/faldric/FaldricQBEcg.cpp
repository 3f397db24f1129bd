// The heart-sound trainer's ECG: synthesized datagrams, the templates and
// the waveform table, the state records, and the external ECG queue.
#include <algorithm>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricQB.h"
#include "models/faldric/FaldricQBWire.h"

using namespace ecg_wire;

namespace {
constexpr uint32_t kPauseMs = 50;      // after each 'J', per pulse marker
constexpr uint32_t kPlayMsPerIndex = 10;
constexpr int32_t kProbStep = 10;      // probabilities are set in steps of 10 percent
constexpr uint32_t kModeShift = 24;    // the mode bit's place in 1061 and 1062
constexpr uint8_t kModeBit = 0x01;
constexpr uint8_t kSampleMask = 0xFF;
constexpr uint32_t kHighByteShift = 8;
constexpr float kUnscaled = 1.0f;
constexpr uint16_t kExternalLengthBelowLast = 2;

using EcgHold = std::lock_guard<std::recursive_mutex>;

bool SinusBased(uint8_t r) { return r >= kFirstSinusBasedRhythm && r <= kLastSinusBasedRhythm; }
}  // namespace

void FaldricQB::SetEcgSource(EcgSampleSource& source) {
  EcgHold hold(_ecgLock);
  _ecgSource = &source;
}

bool FaldricQB::SendDatagram(const Bytes& bytes) {
  return Send(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

bool FaldricQB::ECGRunning(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) {
  EcgHold hold(_ecgLock);
  if (_useExternalECG) {
    _runningRhythm = 0;
    _runningQrsType = 0;
    _runningExtrasysProb = 0;
    return SendExternalECG();
  }
  return GenerateECG(rythm, qrstype, extrasysprob);
}

bool FaldricQB::GenerateECG(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) {
  // A rhythm the library does not have would go on playing the last one.
  if (rythm >= kEcgRhythmCount) return false;
  _ecgWriteIndex = 0;
  if (rythm != _runningRhythm || qrstype != _runningQrsType || extrasysprob != _runningExtrasysProb) {
    gDebugDlg.TraceF("rythm=%i, qrstype=%i, extrasysprob=%i\n\r", static_cast<int>(rythm),
                     static_cast<int>(qrstype), static_cast<int>(extrasysprob));
    // Select, set the shape and probability on the selected record, then
    // restart it so both apply at once. The first datagram goes out at the
    // next re-send (the write index is 0).
    _ecgSource->SelectRhythm(rythm);
    if (qrstype >= 0 && qrstype < int32_t(kEcgQrsTypes)) _ecgSource->SetQrsType(static_cast<uint16_t>(qrstype));
    if (extrasysprob > 0 && extrasysprob % kProbStep == 0) {
      _ecgSource->SetExtrasysProb(static_cast<uint32_t>(extrasysprob));
    }
    _ecgSource->SelectRhythm(rythm);
    _runningRhythm = rythm;
    _runningQrsType = qrstype;
    _runningExtrasysProb = extrasysprob;
    _qrsTemplatesSent = false;
    return true;
  }
  // Stopped: nothing to play.
  if (rythm == 0) return true;

  const Bytes datagram =
      BuildSynthesizedEcg(*_ecgSource, rythm, _systolic, _lastWasSample, [this] { Clock().Sleep(kPauseMs); });
  _ecgWriteIndex = static_cast<uint16_t>(datagram.size() - 1);
  if (SinusBased(rythm)) gDebugDlg.Trace("********Normal sinus or sinus with PVC**********\n");
  if (!_qrsTemplatesSent) {
    SendQRSTemplates(kUnscaled);
    _qrsTemplatesSent = true;
  }
  PostECGState();
  return SendDatagram(datagram);
}

void FaldricQB::ResendEcgWhenPlayed() {
  EcgHold hold(_ecgLock);
  // The last datagram has had time to play: the next one is built. The
  // period counts from here, so the pauses of the sending are within it.
  const uint32_t now = Clock().Ticks();
  if (_runningRhythm == 0 || !_ecgResendTick.MoreThan(now, uint32_t(_ecgWriteIndex) * kPlayMsPerIndex)) return;
  ECGRunning(_runningRhythm, _runningQrsType, _runningExtrasysProb);
  _ecgResendTick.Set(now);
}

void FaldricQB::OnShock() {
  Post(QX_DEFIB_SHOCK, B(1) + (B(2) << kHighByteShift));
  EcgHold hold(_ecgLock);
  if (_ecgMode != kModeBit) {
    if (_useExternalECG) {
      Post(QX_EXTERNAL_ECG_SHOCK, _externalShockPos);
    } else {
      ECGRunning(_waitingRhythm, _waitingQrsType, _waitingExtrasysProb);
    }
  }
  ClearExternalQueue();
}

bool FaldricQB::ECGWaiting(uint8_t rythm, int32_t qrstype, int32_t extrasysprob) {
  EcgHold hold(_ecgLock);
  _waitingRhythm = rythm;
  _waitingQrsType = qrstype;
  _waitingExtrasysProb = extrasysprob;
  PostECGState();
  SendWaveformTable();
  return true;
}

bool FaldricQB::ECGModeChange(uint8_t ecgmode) {
  EcgHold hold(_ecgLock);
  _ecgMode = ecgmode & kModeBit;
  PostECGState();
  return true;
}

void FaldricQB::PostECGState() {
  const int32_t mode = _ecgMode ? int32_t(1u << kModeShift) : 0;
  Post(QX_ECG_RUNNING, _runningRhythm | mode);
  Post(QX_ECG_WAITING, _waitingRhythm | mode);
  SendWaveformTable();
}

void FaldricQB::SendWaveformTable() {
  SendDatagram(WaveformTable());
  Clock().Sleep(kPauseMs);
}

void FaldricQB::SendQRSTemplates(float scale) { SendDatagram(QrsTemplates(scale)); }

bool FaldricQB::SendFastRateQRSTemplate() { return SendDatagram(FastRateQrsTemplates()); }

// ---- External ECG ----

bool FaldricQB::UseExternalECG(bool use, int32_t, int32_t) {
  EcgHold hold(_ecgLock);
  _useExternalECG = use;
  _firstExternalSample = true;
  SendQRSTemplates(kUnscaled);
  return true;
}

void FaldricQB::ClearExternalQueue() {
  std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
  _externalECG.clear();
  _externalCount = 0;
  ++_externalEpoch;
}

bool FaldricQB::clearExternalECGData() {
  ClearExternalQueue();
  return true;
}

void FaldricQB::setExternalECGData(int32_t ts, int32_t data, bool dataIsTag) {
  _lastExternalTs = ts;
  const ExternalValue v = ClassifyExternal(data, dataIsTag);
  switch (v.kind) {
    case ExternalKind::None:
    case ExternalKind::Dropped:
      return;
    case ExternalKind::Unknown:
      gDebugDlg.TestResult(false, "ECG sent a type that was not handled! \n");
      return;
    case ExternalKind::Sample:
    case ExternalKind::Tag:
      break;
  }
  const bool sample = v.kind == ExternalKind::Sample;
  const bool first = _firstExternalSample;
  if (first) gDebugDlg.Trace("First ecgsample. Setting data to 1......\n");
  {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    if (first) {
      _externalECG.clear();
      _externalCount = 0;
      ++_externalEpoch;
    }
    if (_externalECG.size() >= kExternalQueueCap) {
      if (!_externalECG.front().dataIsTag) --_externalCount;
      _externalECG.erase(_externalECG.begin());
      ++_externalEpoch;
    }
    _externalECG.push_back({v.value, ts, !sample});
    if (sample) ++_externalCount;
  }
  _firstExternalSample = false;
  // Outside the queue's lock: the flush takes the ECG lock first.
  FlushExternalECG();
}

void FaldricQB::FlushExternalECG() {
  EcgHold hold(_ecgLock);
  if (!_useExternalECG) return;
  {
    std::lock_guard<std::recursive_mutex> queue(_externalECGLock);
    if (_externalCount < kExternalSamples) return;
  }
  ECGRunning(0, 0, 0);
}

bool FaldricQB::SendExternalECG() { return SendExternalDatagram(faldric_qb::CMD_ECG, {}); }

bool FaldricQB::SendExternalDatagram(uint8_t group, const std::function<void(const ExternalECG&)>& onTag) {
  EcgHold hold(_ecgLock);
  DatagramWriter w(group);
  w.Marker(kTagStart);
  std::vector<ExternalECG> taken;
  uint32_t samples = 0, epoch = 0;
  const std::size_t room = kMaxDatagramSize - 2 * ExternalEntrySize(true);  // the trailer's two markers
  {
    std::lock_guard<std::recursive_mutex> queue(_externalECGLock);
    epoch = _externalEpoch;
    if (!_externalECG.empty()) _externalShockPos = _externalECG.front().ts;
    for (const ExternalECG& e : _externalECG) {
      if (samples == kExternalSamples || w.Out().size() + ExternalEntrySize(e.dataIsTag) > room) break;
      if (e.dataIsTag) {
        w.Marker(static_cast<uint8_t>(e.data));
      } else {
        w.Byte(static_cast<uint8_t>(e.data & kSampleMask));
        ++samples;
      }
      taken.push_back(e);
    }
  }
  w.Close();
  _ecgWriteIndex = w.LastIndex();
  const uint16_t field = static_cast<uint16_t>(w.LastIndex() - kExternalLengthBelowLast);
  w.SetLength(field);
  // Fewer than five value bytes wait in the queue for more.
  if (field <= kMinExternalLengthField) return false;
  if (!SendDatagram(w.Out())) return false;
  {
    std::lock_guard<std::recursive_mutex> queue(_externalECGLock);
    if (_externalEpoch == epoch) {
      _externalECG.erase(_externalECG.begin(), _externalECG.begin() + static_cast<std::ptrdiff_t>(taken.size()));
      _externalCount -= std::min(_externalCount, samples);
    }
  }
  if (onTag) {
    for (const ExternalECG& e : taken) {
      if (e.dataIsTag) onTag(e);
    }
  }
  return true;
}
