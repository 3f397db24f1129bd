/*
 * Runs a link box: it reboots and queries the box, works out which model is attached, and sends it
 * commands. During detection CharCheck screens single bytes, then DecisionCode looks at a datagram
 * and has CreateModelAdapter build the adapter of the model it names. Monitor, pulse and breathing
 * commands are encoded and sent from here, while sound, airway and lung-valve calls pass through
 * Forward to the adapter. At most one adapter exists at a time, and _adapterLock guards both
 * pointers. A box without a known model is marked by _linkBoxAlone.
 */
#include "models/faldric/Tamsel.h"

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricQBWire.h"
#include "models/faldric/TamselWire.h"

using namespace faldric;
using namespace tamsel_wire;
using tamsel::Op;

namespace {
constexpr const char* kTypeStart = "FALDRICQB";
constexpr const char* kTypeAlone = "HESTREL";
constexpr const char* kTypeBaby = "PIKKAN";
constexpr const char* kTypeAdult = "DOVREL";

constexpr uint32_t kAfterBreakMs = 1000;  // not 3 ms as for the skill trainers
constexpr uint32_t kBootMs = 3000;
constexpr uint32_t kBetweenOpenRequestsMs = 100;
// SetHearthRate changes templates above and below this rate; the rate itself changes nothing.
constexpr int32_t kFastRateAbove = 150;
constexpr float kTemplateScale = 1.0f;
}  // namespace

// The type is provisional until RenameAs replaces it with the name of a model or of a box alone.
Tamsel::Tamsel() : _type(kTypeStart) {
  // The systolic value stays the heart-sound trainer's 80.
  _diastolic = 0;
}

Tamsel::~Tamsel() {
  // TerminateOnce runs while the adapters still exist. They hold a plain pointer back to this
  // object, so they are then released here, under the lock that Forward takes.
  TerminateOnce();
  std::lock_guard<std::mutex> hold(_adapterLock);
  _pikkan.reset();
  _dovrel.reset();
}

void Tamsel::RenameAs(const char* type) { _type = type; }

// ---- Start-up and handshake ----

bool Tamsel::InitManikinComm(bool checkVersion) {
  gDebugDlg.Trace("Tamsel: ** INITMANIKINCOMM***\n");
  // Without parameters or an open link nothing is sent and the break state is left alone.
  if (!_parameters || !Link().IsOpen()) return false;
  Link().SetBreak(false);
  if (RebootPort()) {
    Reboot(kAfterBreakMs);
    // The flag is tested after the reboot and again after the boot wait, so a cancelled detection
    // stops before any version request goes out.
    if (!gDetectContinue) {
      gDebugDlg.Trace("gDetectContinue stops us..\n");
      return false;
    }
    SleepUnlessCancelled(kBootMs);
    if (!gDetectContinue) return false;
    gDebugDlg.Trace("done. Tamsel Manikin is rebooted.\n");
  }
  if (checkVersion) {
    gDebugDlg.Trace("About to check version on a Tamsel\n");
    // On this path the answer decides the result. The path below only sends its two requests, 100
    // ms apart, and returns true whatever the sends gave.
    return CheckVersion();
  }
  SendBytes({CMD_VERSION, kOpenVersionArg});
  Clock().Sleep(kBetweenOpenRequestsMs);
  SendBytes({CMD_OTHER_VERSION, kOpenVersionArg});
  return true;
}

bool Tamsel::RequestVersionInfo() {
  SendBytes({CMD_MODEL_QUERY, kModelQueryArg});
  // Only this second send decides the result; that of the model query is dropped.
  return SendBytes({CMD_VERSION});
}

// Returns true for the byte of a model group, or once a box with an accepted version has gone long
// enough without one. The version bytes are taken straight from the link, so they must be consumed
// here in full.
bool Tamsel::CharCheck(uint8_t byte) {
  gDebugDlg.Trace("Tamsel::CharCheck:  Entered...\n");
  if (byte == GRP_LINK_VERSION) {
    gDebugDlg.Trace("Tamsel::CharCheck:  Got version.\n");
    // Read here and never seen by the receive state.
    uint8_t raw[kVersionRawBytes] = {};
    FaldricLink::Read last = FaldricLink::Read::Nothing;
    for (uint8_t& b : raw) last = Link().ReadByte(&b);
    // The last byte must have arrived and the first must be the escape. The buffer starts zeroed,
    // so a byte that was not stored reads as 0.
    if (last != FaldricLink::Read::Byte || raw[0] != kVersionEscape) {
      gDebugDlg.Trace("Tamsel::CharCheck:  Garbage received.\n");
      return false;
    }
    gDebugDlg.Trace("Tamsel::CharCheck:  Checking version on linkbox. \n");
    // The difference is cut to 8 bits and then read as signed: a raw byte one below the offset
    // gives 0xFF, which is version -1.
    const int32_t version = static_cast<int8_t>(static_cast<uint8_t>(raw[kVersionRawPos] - kVersionOffset));
    if (version < kLowestLinkVersion) {
      gDebugDlg.Trace("Tamsel::CharCheck:  Old Link box.\n");
      return false;
    }
    // Kept across calls, because the wait for a box alone normally ends on a later byte than the
    // one that brought the version.
    _linkBoxVersionOk = true;
    gDebugDlg.Trace("Tamsel::CharCheck:  Link box is ok!\n");
  }
  const uint32_t now = Clock().Ticks();
  // The first byte starts the wait. Its own elapsed time is 0, so it cannot complete the wait
  // itself. Time is only looked at when a byte arrives.
  if (!_charCheckWindowOpen) {
    _charCheckWindowOpen = true;
    _charCheckStartTick = now;
  }
  if (now - _charCheckStartTick > kAloneAcceptMs && _linkBoxVersionOk) {
    // The window and the version flag are cleared together, so the next detection has to earn both
    // again.
    _charCheckWindowOpen = false;
    RenameAs(kTypeAlone);
    _linkBoxAlone = true;
    _linkBoxVersionOk = false;
    return true;
  }
  return byte == GRP_MODEL;
}

bool Tamsel::DecisionCode(uint32_t) {
  // Only a model group names a model: another datagram leaves the adapters
  // as they are.
  const bool modelGroup = B(0) == GRP_MODEL && Holds(2, "Tamsel");
  // Also true when the named model already has its adapter. The length is checked first, so B(2)
  // is only used when byte 2 is there.
  const bool created = modelGroup && CreateModelAdapter(B(2));
  if (!created && !_linkBoxAlone && B(1) != kModelQueryArg) {
    gDebugDlg.Trace("Tamsel::DecisionCode  falls through, returns false.(1)\n");
    return false;
  }
  // An adapter built above stays in place when this returns false. A later datagram naming the
  // same model then finds it and can complete the decision.
  if (!_firstDatagramDone) {
    gDebugDlg.Trace("Tamsel::DecisionCode  falls through, returns false .(2)\n");
    return false;
  }
  // A box whose model group names no known model is a box alone, so that
  // detection caches it under a name its probe answers to.
  if (!created && !_linkBoxAlone) {
    _linkBoxAlone = true;
    RenameAs(kTypeAlone);
  }
  gDebugDlg.Trace("Tamsel:: Returns TRUE..\n");
  // The decision is made; the box now gets its starting state: waveforms, default capture levels
  // and a breath rate of 0. The results of these sends do not change the answer.
  SendWaveformTable();
  SetPacingCaptureLevel(faldric_qb::kDefaultCaptureLow, faldric_qb::kDefaultCaptureHigh);
  SetBreathRate(0);
  return true;
}

// Makes the adapter match modelByte and returns whether a known model is present. The lock is held
// throughout, so Forward sees either the old adapter or the finished new one.
bool Tamsel::CreateModelAdapter(uint8_t modelByte) {
  std::lock_guard<std::mutex> hold(_adapterLock);
  // The version poll draws a model group every 2 s: the same model keeps
  // its adapter and posts nothing.
  if ((modelByte == kModelBaby && _pikkan) || (modelByte == kModelAdult && _dovrel)) return true;
  // Both go before a new one is built, which keeps them exclusive. An unknown model byte therefore
  // also drops the current adapter, and forwarded calls return false from then on.
  _dovrel.reset();
  _pikkan.reset();
  const char* type = nullptr;
  if (modelByte == kModelBaby) {
    _pikkan = std::make_unique<Pikkan>();
    // The adapter refuses every command until this is set, so it is set before the lock is
    // released.
    _pikkan->_owner = this;
    type = kTypeBaby;
  } else if (modelByte == kModelAdult) {
    _dovrel = std::make_unique<Dovrel>();
    _dovrel->_owner = this;
    type = kTypeAdult;
  } else {
    return false;
  }
  _linkBoxAlone = false;
  RenameAs(type);
  // Posted after the rename, and with _adapterLock still held: nothing that Post reaches on this
  // thread may take that lock again.
  Post(QX_NEWMANIKINTYPE, 0);
  return true;
}

// ---- Polls ----

bool Tamsel::PollRequest() {
  // The request is as long as a full limits block, 36 bytes: 'U', ' ' and 34 zeros.
  uint8_t ask[kLimitsPayloadSize] = {CMD_LIMITS, kLimitsAsk};
  // The requests go out in this order and the first failed send ends the chain, so later ones are
  // not tried.
  return SendBytes({CMD_POLL}) && Send(ask, kLimitsPayloadSize) && SendBytes({CMD_VERSION}) &&
         SendBytes({CMD_MONITOR_VERSION}) && SendBytes({CMD_VERSION});
}

bool Tamsel::RequestVersion() {
  return SendBytes({CMD_MODEL_QUERY, kModelQueryArg}) && SendBytes({CMD_LINK_VERSION, kLinkVersionArg}) &&
         SendBytes({CMD_OTHER_VERSION});
}

bool Tamsel::RequestOldMonitorVersion() { return SendBytes({CMD_MONITOR_VERSION}); }

// ---- Commands ----

bool Tamsel::SendEncoded(const tamsel::Datagram& d) { return Send(d.bytes, d.size); }

// Common path of the single-datagram commands. When Encode refuses the operation or value, nothing
// is sent and the caller gets false.
bool Tamsel::SendCommand(Op op, int32_t value) {
  tamsel::Datagram d{};
  return tamsel::Encode(op, value, d) && SendEncoded(d);
}

bool Tamsel::SetBP(int32_t syst, int32_t diast) {
  // The base class is told first; its result is not used, and the return value is that of the
  // datagram sent below.
  FaldricQB::SetBP(syst, diast);
  return SendEncoded(tamsel::EncodeSetBP(syst, diast));
}

bool Tamsel::SetPulseStrength(int32_t PulseNo, int32_t Strength) {
  tamsel::Datagram d{};
  return tamsel::EncodePulseStrength(PulseNo, Strength, d) && SendEncoded(d);
}

bool Tamsel::SetBreathRate(int32_t rate) { return SendCommand(Op::SetBreathRate, rate); }

bool Tamsel::SetHearthRate(int32_t rate) {
  // Templates are sent only on a change of side and before the rate that needs them. For rates
  // 140, 151, 150, 149 the fast set goes out at 151, nothing at 150, and the normal set at 149.
  if (rate > kFastRateAbove && !_fastRateTemplates) {
    SendFastRateQRSTemplate();
    _fastRateTemplates = true;
  } else if (rate < kFastRateAbove && _fastRateTemplates) {
    SendQRSTemplates(kTemplateScale);
    _fastRateTemplates = false;
  }
  return SendCommand(Op::SetHearthRate, rate);
}

bool Tamsel::SetPulseRate(int32_t rate) { return SendCommand(Op::SetPulseRate, rate); }
// A bool argument reaches the encoder as 0 or 1, here and in the other on/off commands.
bool Tamsel::PulseAuscultationGap(bool on) { return SendCommand(Op::PulseAuscultationGap, on); }
bool Tamsel::EnableCO2Out(bool on) { return SendCommand(Op::EnableCO2Out, on); }
bool Tamsel::ChestDrainInstalled(bool available) { return SendCommand(Op::ChestDrainInstalled, available); }
// This command has no argument, so the value is just 0.
bool Tamsel::CalibrateBPCuff() { return SendCommand(Op::CalibrateBPCuff, 0); }

bool Tamsel::Breathing(int32_t direction) {
  tamsel::Datagram d[2] = {};
  // A refused direction sends neither datagram. Otherwise both go out in order, the second even if
  // the first failed, and only the second decides the result.
  if (!tamsel::EncodeBreathing(direction, d)) return false;
  SendEncoded(d[0]);
  return SendEncoded(d[1]);
}

// The monitor commands below differ only in their Op. Any limit on a level is up to the encoder,
// as none is applied here.
bool Tamsel::Monitor_SPO2Level(int32_t level) { return SendCommand(Op::Monitor_SPO2Level, level); }
bool Tamsel::Monitor_CO2Level(int32_t level) { return SendCommand(Op::Monitor_CO2Level, level); }
bool Tamsel::Monitor_TempLevel(int32_t level) { return SendCommand(Op::Monitor_TempLevel, level); }
bool Tamsel::Monitor_PeripheralTempLevel(int32_t level) { return SendCommand(Op::Monitor_PeripheralTempLevel, level); }
bool Tamsel::Monitor_TO4Level(int32_t level) { return SendCommand(Op::Monitor_TO4Level, level); }
bool Tamsel::Monitor_TO4FRLevel(int32_t level) { return SendCommand(Op::Monitor_TO4FRLevel, level); }
bool Tamsel::Monitor_FIO2Level(int32_t level) { return SendCommand(Op::Monitor_FIO2Level, level); }
bool Tamsel::Monitor_FIN2OLevel(int32_t level) { return SendCommand(Op::Monitor_FIN2OLevel, level); }
bool Tamsel::Monitor_FIAnestheticLevel(int32_t level) { return SendCommand(Op::Monitor_FIAnestheticLevel, level); }
bool Tamsel::Monitor_ETO2Level(int32_t level) { return SendCommand(Op::Monitor_ETO2Level, level); }
bool Tamsel::Monitor_ETN2OLevel(int32_t level) { return SendCommand(Op::Monitor_ETN2OLevel, level); }
bool Tamsel::Monitor_ETAnestheticLevel(int32_t level) { return SendCommand(Op::Monitor_ETAnestheticLevel, level); }
bool Tamsel::Monitor_COLevel(int32_t level) { return SendCommand(Op::Monitor_COLevel, level); }
bool Tamsel::Monitor_CVPLevel(int32_t level) { return SendCommand(Op::Monitor_CVPLevel, level); }
bool Tamsel::Monitor_SetCelcius(bool on) { return SendCommand(Op::Monitor_SetCelcius, on); }
bool Tamsel::Monitor_SetMMHg(bool on) { return SendCommand(Op::Monitor_SetMMHg, on); }
bool Tamsel::Monitor_SPO2(bool on) { return SendCommand(Op::Monitor_SPO2, on); }
bool Tamsel::Monitor_CO2(bool on) { return SendCommand(Op::Monitor_CO2, on); }
bool Tamsel::Monitor_Temp(bool on) { return SendCommand(Op::Monitor_Temp, on); }
bool Tamsel::Monitor_NIBP(bool on) { return SendCommand(Op::Monitor_NIBP, on); }
bool Tamsel::Monitor_ECG(bool on) { return SendCommand(Op::Monitor_ECG, on); }
bool Tamsel::Monitor_IBP(bool on) { return SendCommand(Op::Monitor_IBP, on); }
bool Tamsel::Monitor_BR(bool on) { return SendCommand(Op::Monitor_BR, on); }
bool Tamsel::Monitor_PTemp(bool on) { return SendCommand(Op::Monitor_PTemp, on); }
bool Tamsel::Monitor_TO4(bool on) { return SendCommand(Op::Monitor_TO4, on); }
bool Tamsel::Monitor_TO4FR(bool on) { return SendCommand(Op::Monitor_TO4FR, on); }
bool Tamsel::Monitor_HRSPO2(bool on) { return SendCommand(Op::Monitor_HRSPO2, on); }
bool Tamsel::Monitor_CVP(bool on) { return SendCommand(Op::Monitor_CVP, on); }
bool Tamsel::Monitor_FIO2(bool on) { return SendCommand(Op::Monitor_FIO2, on); }
bool Tamsel::Monitor_FIN2O(bool on) { return SendCommand(Op::Monitor_FIN2O, on); }
bool Tamsel::Monitor_FIAnesthetic(bool on) { return SendCommand(Op::Monitor_FIAnesthetic, on); }
bool Tamsel::Monitor_ETO2(bool on) { return SendCommand(Op::Monitor_ETO2, on); }
bool Tamsel::Monitor_ETN2O(bool on) { return SendCommand(Op::Monitor_ETN2O, on); }
bool Tamsel::Monitor_ETAnesthetic(bool on) { return SendCommand(Op::Monitor_ETAnesthetic, on); }
bool Tamsel::Monitor_CO(bool on) { return SendCommand(Op::Monitor_CO, on); }
bool Tamsel::Monitor_Variation(bool on) { return SendCommand(Op::Monitor_Variation, on); }
bool Tamsel::Monitor_CanDisplaySPO2(bool on) { return SendCommand(Op::Monitor_CanDisplaySPO2, on); }
bool Tamsel::Monitor_BeeperVolume(int32_t level) { return SendCommand(Op::Monitor_BeeperVolume, level); }
bool Tamsel::Monitor_Calibrate() { return SendCommand(Op::Monitor_Calibrate, 0); }
bool Tamsel::Monitor_MakeNBPMeasurement() { return SendCommand(Op::Monitor_MakeNBPMeasurement, 0); }

bool Tamsel::Monitor_SetTime(int32_t hour, int32_t minute, int32_t seconds, bool start) {
  // This encoder returns the datagram directly and has no way to refuse, so the send alone decides
  // the result.
  return SendEncoded(tamsel::EncodeSetTime(hour, minute, seconds, start));
}

bool Tamsel::SetLogTime(bool pause, int32_t seconds) { return SendEncoded(tamsel::EncodeLogTime(pause, seconds)); }

// ---- Forwarded to the model's adapter ----

template <class PikkanCall, class DovrelCall>
bool Tamsel::Forward(PikkanCall pikkan, DovrelCall dovrel) {
  // Held for the whole adapter call, so the adapter cannot be replaced while it runs. The mutex is
  // not recursive: an adapter must not come back through a forwarded method of this class. With no
  // adapter the call returns false.
  std::lock_guard<std::mutex> hold(_adapterLock);
  if (_pikkan) return pikkan(*_pikkan);
  if (_dovrel) return dovrel(*_dovrel);
  return false;
}

namespace {
// A baby-model operation the adult model does not have.
constexpr auto kNoAdult = [](Dovrel&) { return false; };
}  // namespace

bool Tamsel::SoundOn(int32_t soundid, int32_t soundchannel) {
  // Both lambdas capture by reference, which is fine because Forward runs one of them before it
  // returns.
  return Forward([&](Pikkan& p) { return p.SoundOn(soundid, soundchannel); },
                 [&](Dovrel& d) { return d.SoundOn(soundid, soundchannel); });
}

// No separate continuous mode exists here; the call is the same as SoundOn.
bool Tamsel::SoundContinous(int32_t soundid, int32_t soundchannel) { return SoundOn(soundid, soundchannel); }

// Switching off is volume 0: for channel 3 the baby model gets 'l' 0x17 0.
bool Tamsel::SoundOff(int32_t soundchannel) { return SoundVolume(0, soundchannel); }

bool Tamsel::SoundVolume(int32_t volume, int32_t soundchannel) {
  return Forward([&](Pikkan& p) { return p.SoundVolume(volume, soundchannel); },
                 [&](Dovrel& d) { return d.SoundVolume(volume, soundchannel); });
}

bool Tamsel::ChangeAirwayComplex(int32_t BlockType, int32_t level) {
  // For the baby model, block 18 may send two datagrams within this one call, both under the same
  // hold of the lock.
  return Forward([&](Pikkan& p) { return p.ChangeAirwayComplex(BlockType, level); },
                 [&](Dovrel& d) { return d.ChangeAirwayComplex(BlockType, level); });
}

// The lung-valve calls work for the baby model only; with the adult model or no adapter they
// return false and send nothing.
bool Tamsel::EnterLungValveCalibration() {
  return Forward([](Pikkan& p) { return p.EnterLungValveCalibration(); }, kNoAdult);
}
bool Tamsel::SaveLungValveCalibration() {
  return Forward([](Pikkan& p) { return p.SaveLungValveCalibration(); }, kNoAdult);
}
bool Tamsel::CancelLungValveCalibration() {
  return Forward([](Pikkan& p) { return p.CancelLungValveCalibration(); }, kNoAdult);
}
// One call sends one step, for example 0xE8 0x23 for left up.
bool Tamsel::LeftLungUpCalib() { return Forward([](Pikkan& p) { return p.LeftLungUpCalib(); }, kNoAdult); }
bool Tamsel::LeftLungDownCalib() { return Forward([](Pikkan& p) { return p.LeftLungDownCalib(); }, kNoAdult); }
bool Tamsel::RightLungUpCalib() { return Forward([](Pikkan& p) { return p.RightLungUpCalib(); }, kNoAdult); }
bool Tamsel::RightLungDownCalib() { return Forward([](Pikkan& p) { return p.RightLungDownCalib(); }, kNoAdult); }
