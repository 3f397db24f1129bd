#include "models/nordak/NordakProtocol.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"
#include "protocol/FrameParser.h"
#include "protocol/Ids.h"

using namespace nordak;

namespace {
constexpr uint32_t kSamplingOffWaitMs = 200;
constexpr uint32_t kClockWaitMs = 200;
constexpr int kByteBits = 8;
constexpr double kHundredthsPerMm = 100.0;

uint8_t Byte(const RMessage& r, std::size_t at) {
  bool found = false;
  return r.GetByte(at, &found);
}
uint16_t Le16(const RMessage& r, std::size_t at) {
  return static_cast<uint16_t>(Byte(r, at) | (Byte(r, at + 1) << kByteBits));
}

uint8_t Mapped(const ByteMap* table, std::size_t n, uint8_t value, uint8_t other) {
  for (std::size_t i = 0; i < n; ++i) {
    if (table[i].from == value) return table[i].to;
  }
  return other;
}

// SetLimitsEx's values into the record's fields, cut to their widths.
using S = GuidelineSettings;
struct ByteLimit {
  LimitsExValue from;
  uint8_t S::*field;
};
struct WordLimit {
  LimitsExValue from;
  uint16_t S::*field;
};
constexpr ByteLimit kByteLimits[] = {
    {kDepthLimitForIncompleteRelease, &S::depth_limit_for_incomplete_release},
    {kLowerCompDepth, &S::lower_comp_depth},
    {kUpperCompDepth, &S::upper_comp_depth},
    {kCompInactivityLevel3Timeout, &S::comp_inactivity_level3_timeout},
    {kCompInactivityLevel2Timeout, &S::comp_inactivity_level2_timeout},
    {kCompInactivityLevel1Timeout, &S::comp_inactivity_level1_timeout},
    {kCompInactivityLevel0Timeout, &S::comp_inactivity_level0_timeout},
    {kCompInactivityLevel0TimeoutWithVents, &S::comp_inactivity_level0_timeout_w_vents},
    {kMinCompRate, &S::min_comp_rate},
    {kMaxCompRate, &S::max_comp_rate},
    {kAttemptDepth, &S::attempt_depth},
    {kNumCompsInCycle, &S::num_comps_in_cycle},
    {kNumCompsInCycleTwoRescuer, &S::num_comps_in_cycle_two_rescuer},
    {kMinFlowtimeCompsOnly, &S::min_accepted_flowtime_percentage_comps_only},
    {kMinFlowtimeCpr, &S::min_accepted_flowtime_percentage_cpr},
    {kMinFlowtimeCprTwoRescuer, &S::min_accepted_flowtime_percentage_cpr_two_rescuer},
    {kVentRateLowCpr, &S::vent_rate_low_cpr},
    {kVentRateHighCpr, &S::vent_rate_high_cpr},
    {kVentRateLowCprTwoRescuer, &S::vent_rate_low_cpr_two_rescuer},
    {kVentRateHighCprTwoRescuer, &S::vent_rate_high_cpr_two_rescuer},
    {kVentRateLowVentsOnly, &S::vent_rate_low_vents_only},
    {kVentRateHighVentsOnly, &S::vent_rate_high_vents_only},
    {kVentInactivityTimeout, &S::vent_inactivity_timeout},
    {kNumVentsInCycle, &S::num_vents_in_cycle},
};
constexpr WordLimit kWordLimits[] = {
    {kForceLimitForIncompleteRelease, &S::force_limit_for_incomplete_release},
    {kVentAttemptLevel, &S::vent_attempt_level},
    {kVentAdequateLevel, &S::vent_adequate_level},
    {kVentExcessiveLevel, &S::vent_excessive_level},
    {kVentInflationTimeMin, &S::vent_inflation_time_min},
    {kVentInflationTimeMax, &S::vent_inflation_time_max},
};
constexpr uint8_t kNoUpperLimit = 255;
}  // namespace

NordakProtocol::NordakProtocol(int32_t expectedDeviceType) : _expectedDeviceType(expectedDeviceType) {
  _cprScore.element[0] = kNotReported;
  ResetScores();
  _guidelines.depth_limit_for_incomplete_release = kNoUpperLimit;
  _guidelines.upper_comp_depth = kNoUpperLimit;
  _protocolHandle.Init(this);
  _protocolContext = _protocolHandle.GetContext();
  _commandApi = _protocolHandle.GetCommandApi();
  _protocolContext->Start();
}

NordakProtocol::~NordakProtocol() = default;

void NordakProtocol::ResetScores() {
  std::lock_guard<std::mutex> hold(_stateLock);
  _cprScore.element[0] = kNotReported;
  _independentStats[0] = kNotReported;
  _dependentStats[0] = kNotReported;
  _dependentStats[kDependentNotReported2] = kNotReported;
}

void NordakProtocol::ClearVersion() {
  _deviceType = 0;
  _fwMajor = 0;
  _fwMinor = 0;
  _fwPatch = 0;
  _fwBuild = 0;
}

void NordakProtocol::ClearSamplingState() {
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _compSampling = false;
  }
  _ventSamples = false;
  _lastBatteryLevel = 0;
}

bool NordakProtocol::HandleData(uint8_t byte, int32_t /*unused*/) {
  if (_rx.Feed(byte)) ProcessFrame(_protocolContext, _rx.Payload());
  return true;
}

const char* NordakProtocol::getType() {
  if (_deviceType == kDeviceInfant) {
    SetTypeName(kTypeInfant);
  } else {
    SetTypeName(OnTcpLink() ? kTypeAdultTcp : kTypeAdult);
  }
  return _typeName;
}

bool NordakProtocol::Transmit(const std::vector<uint8_t>& frame) {
  return Send(frame.data(), static_cast<uint32_t>(frame.size()));
}

bool NordakProtocol::IsRemoteBusy() const {
  if (!OnTcpLink() || !_parameters) return false;
  return _parameters->_endpoint.hasConnection && _parameters->_endpoint.listenPort != kNeverBusyPort;
}

// ---- Commands ----

bool NordakProtocol::Ping() { return Api().Ping() == 0; }

bool NordakProtocol::RequestVersion() { return Api().RequestVersion() == 0; }

bool NordakProtocol::PollRequest() {
  _lastBatteryLevel = 0;
  return Ping();
}

bool NordakProtocol::LogStart() {
  ResetScores();
  if (IsRemoteBusy()) return true;
  Api().RequestVersion();
  if (_fwMajor == 0) {
    Api().SendCommand21();
    SendLogControl(kLogNone, false);
  } else {
    SendLogControl(kLogAll, false);
    Api().SendCommand21();
  }
  return true;
}

bool NordakProtocol::LogStop() {
  if (IsRemoteBusy()) return true;
  SendLogControl(kLogAll, true);
  for (uint8_t v : kLogStopSequence) Api().SendCommand39(v);
  gDebugDlg.Trace("NordakManikin::LogStop()");
  return true;
}

bool NordakProtocol::LogPause() {
  if (!IsRemoteBusy()) SendLogControl(kLogAll, false);
  return true;
}

bool NordakProtocol::LogContinue() {
  if (!IsRemoteBusy()) SendLogControl(kLogNone, false);
  return true;
}

bool NordakProtocol::CompSamplingOn() {
  // Already streaming for the ventilation samples on a firmware that
  // streams both: nothing to send. Only while sampling is really on, or a
  // switch-off in between would leave every sample dropped.
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    if (_ventSamples && _fwMajor >= 1 && _compSampling) return true;
  }
  if (IsRemoteBusy()) {
    gDebugDlg.Trace("Server has already connection.");
    Api().SetStreamMask(kMaskBusy);
    Api().SendWaveInfo(kWaveDepth);
    Api().SendWaveInfo(kWaveVentilation);
  } else {
    Api().SendCommand4();
    Api().SetStreamMask(kMaskDepthVentilation);
    Api().SendWaveInfo(kWaveDepth);
    Api().SendWaveInfo(kWaveVentilation);
    if (_fwMajor != 0) {
      SendLogControl(kLogAll, false);
      Api().SendCommand21();
    } else {
      Api().SendCommand21();
      SendLogControl(kLogNone, false);
    }
  }
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _compSampling = true;
  return true;
}

bool NordakProtocol::CompSamplingOff() {
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _compSampling = false;
  }
  if (!IsRemoteBusy()) SendLogControl(kLogAll, false);
  SleepMs(kSamplingOffWaitMs);
  return true;
}

bool NordakProtocol::VentSamplesOn() {
  const bool on = CompSamplingOn();
  _ventSamples = on;
  return on;
}

bool NordakProtocol::VentSamplesOff() {
  const bool off = CompSamplingOff();
  _ventSamples = !off;
  return off;
}

GuidelineSettings NordakProtocol::GuidelinesFrom(const int32_t* v, bool useRelativeDepth, bool isOfficial,
                                                 const char* guidelineID) {
  GuidelineSettings g;
  for (const ByteLimit& l : kByteLimits) g.*l.field = static_cast<uint8_t>(v[l.from]);
  for (const WordLimit& l : kWordLimits) g.*l.field = static_cast<uint16_t>(v[l.from]);
  // The middle of the rate range, on the full arguments.
  const int32_t minRate = v[kMinCompRate], maxRate = v[kMaxCompRate];
  g.target_comp_rate = static_cast<uint8_t>(static_cast<int32_t>((static_cast<int64_t>(maxRate) - minRate) / 2) + minRate);
  g.useRelativeDepth = useRelativeDepth ? 1 : 0;
  g.isOfficial = isOfficial ? 1 : 0;
  g.guidelineID = guidelineID ? guidelineID : "";
  return g;
}

bool NordakProtocol::SetLimitsEx(const int32_t* values, bool useRelativeDepth, bool isOfficial,
                                 const char* guidelineID) {
  if (!values) return false;
  const GuidelineSettings g = GuidelinesFrom(values, useRelativeDepth, isOfficial, guidelineID);
  if (IsRemoteBusy()) return true;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    _guidelines = g;
  }
  return Api().WriteGuidelines(g) == 0;
}

bool NordakProtocol::SetCprProtocolType(uint8_t protocolType) {
  if (IsRemoteBusy()) return true;
  return Api().SetCprProtocolType(Mapped(kCprProtocolTypes, std::size(kCprProtocolTypes), protocolType,
                                         kCprProtocolTypeOther)) == 0;
}

bool NordakProtocol::SetTrainingMode(uint8_t mode) {
  if (IsRemoteBusy()) return true;
  return Api().SetTrainingMode(Mapped(kTrainingModes, std::size(kTrainingModes), mode, kTrainingModeOther)) == 0;
}

void NordakProtocol::ReStartTimeStamp() {
  SleepMs(kClockWaitMs);
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    LogStart();
    _timestamp = 0;
    _timestampPaused = false;
  }
  SleepMs(kClockWaitMs);
}

void NordakProtocol::PauseTimeStamp() {
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    LogPause();
    _timestampPaused = true;
  }
  SleepMs(kClockWaitMs);
}

void NordakProtocol::ContinueTimeStamp() {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  LogContinue();
  _timestampPaused = false;
}

// ---- Value samples ----

void NordakProtocol::OnValue(int code, int value) {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  if (!_compSampling) return;
  if (code == kValueVentilation) {
    AddData(QX_VENT, value < 0 ? 0 : value, _timestamp, false, false);
  } else if (code == kValueDepth) {
    OnDepth(value);
  }
}

void NordakProtocol::OnDepth(int value) {
  // Hundredths of a millimetre, negative for a compression; a depth just
  // past a limit counts as the next whole millimetre.
  float depth = static_cast<float>(-static_cast<double>(value) / kHundredthsPerMm);
  const float l1 = _guidelines.depth_limit_for_incomplete_release;
  if (l1 < depth && depth < l1 + 1) depth = std::ceil(depth);
  const float l2 = _guidelines.upper_comp_depth;
  if (_guidelines.upper_comp_depth != kNoUpperLimit && l2 < depth && depth < l2 + 1) depth = std::ceil(depth);
  if (depth < 0) depth = 0;
  AddData(QX_DEPTH, static_cast<int32_t>(depth), _timestamp, false, false);
  _timestamp += _sampleStep;
}

// ---- Replies ----

void NordakProtocol::OnReply(const RMessage& r) {
  switch (r.id) {
    case RPL_32:
      _lastBatteryLevel = 0;
      break;
    case RPL_PING:
      OnPing(r);
      break;
    case RPL_VERSIONINFO:
      OnVersion(r);
      break;
    case RPL_DEVICE_NAME:
      OnDeviceName(r);
      break;
    case RPL_LIMITS:
      OnLimits(r);
      break;
    case RPL_79:
      OnHandPosition(r);
      break;
    case RPL_CPR_SCORES:
      OnCprScore(r);
      break;
    case RPL_INDEPENDENT_STATISTICS:
      OnIndependentStatistics(r);
      break;
    case RPL_DEPENDENT_STATISTICS:
      OnDependentStatistics(r);
      break;
    default:
      break;
  }
}

void NordakProtocol::OnPing(const RMessage& r) {
  AddData(QX_PING, 0, _timestamp, false, true);
  const int32_t level = Byte(r, kPingBattery);
  if (level != _lastBatteryLevel && level >= kBatteryLowest && level <= kBatteryHighest) {
    AddData(QX_BATTERY, level >= kBatteryGoodFrom ? 1 : 0, _timestamp, false, false);
  }
  _lastBatteryLevel = level;
}

void NordakProtocol::OnVersion(const RMessage& r) {
  _fwMajor = Byte(r, kVersionMajor);
  _fwMinor = Byte(r, kVersionMinor);
  _fwPatch = Byte(r, kVersionPatch);
  uint32_t build = 0;
  for (std::size_t i = 0; i < sizeof build; ++i) build |= static_cast<uint32_t>(Byte(r, kVersionBuild + i)) << (kByteBits * i);
  _fwBuild = build;
  const int32_t type = Byte(r, kVersionType);
  if (type == kDeviceAdult || type == kDeviceInfant) _deviceType = type;
  const uint8_t variant = Byte(r, kVersionVariant);
  for (const Variant& v : kVariants) {
    if (v.code != variant) continue;
    std::lock_guard<std::mutex> hold(_stateLock);
    _variantName = v.name;
  }
  const int32_t records[kVersionRecords] = {_fwMajor, _fwMinor, _fwPatch, static_cast<int32_t>(build), 0, 0, 0};
  for (int32_t v : records) AddData(QX_VERSION, v, _timestamp, false, false);
  gDebugDlg.TraceF("NordakManikin::rplmsg_RPL_VERSIONINFO: %u.%u.%u.%ld", static_cast<unsigned>(_fwMajor),
                   static_cast<unsigned>(_fwMinor), static_cast<unsigned>(_fwPatch), static_cast<long>(build));
}

void NordakProtocol::OnDeviceName(const RMessage& r) {
  bool found = false;
  const std::string name = r.GetString(1, &found);
  if (!found || name.empty()) return;
  std::lock_guard<std::mutex> hold(_stateLock);
  const std::size_t n = std::min(name.size(), kUserNameMax);
  std::memcpy(_userDefinedName, name.data(), n);
  _userDefinedName[n] = '\0';
}

void NordakProtocol::OnLimits(const RMessage& r) {
  if (r.Payload().size() < kLimitsMinLength) return;
  std::lock_guard<std::mutex> hold(_stateLock);
  _cattempt = Byte(r, kLimitsCAttempt);
  _ccorrect = Byte(r, kLimitsCCorrect);
  _ctoomuch = Byte(r, kLimitsCTooMuch);
  _vattempt = Le16(r, kLimitsVAttempt) / kVentLimitUnit;
  _vcorrect = Le16(r, kLimitsVCorrect) / kVentLimitUnit;
  _vtoomuch = Le16(r, kLimitsVTooMuch) / kVentLimitUnit;
  gDebugDlg.TraceF(" _cattempt=%d _ctoomuch=%d _ccorrect=%d _vattempt=%d _vtoomuch=%d _vcorrect=%d\n",
                   static_cast<int>(_cattempt), static_cast<int>(_ctoomuch), static_cast<int>(_ccorrect),
                   static_cast<int>(_vattempt), static_cast<int>(_vtoomuch), static_cast<int>(_vcorrect));
}

void NordakProtocol::OnHandPosition(const RMessage& r) {
  if (r.Payload().size() < kHandPositionMinLength) return;
  AddData(QX_HAND_POSITION, (Byte(r, kHandPositionByte) >> kHandPositionShift) & kHandPositionMask, _timestamp, false,
          false);
}

void NordakProtocol::OnCprScore(const RMessage& r) {
  CprScore s = {};
  for (std::size_t i = 0; i < kCprScoreElements; ++i) {
    if (kScoreBytes[i] != 0) s.element[i] = Byte(r, kScoreBytes[i]);
  }
  const bool full = r.Payload().size() >= kScoreFullLength;
  s.element[0] = full ? Byte(r, kScoreCpr) : kNotReported;
  s.element[3] = full && Byte(r, kScoreAedMode) == kScoreAedModeOn ? 1 : 0;
  {
    std::lock_guard<std::mutex> hold(_stateLock);
    _cprScore = s;
  }
  gDebugDlg.TraceF("NordakManikin::rplmsg_RPL_CPR_SCORES: %d", static_cast<int>(s.element[0]));
}

void NordakProtocol::OnIndependentStatistics(const RMessage& r) {
  int32_t stats[kIndependentStatistics] = {};
  for (std::size_t i = 0; i < kIndependentStatistics; ++i) {
    const StatField& f = kIndependentFields[i];
    switch (f.kind) {
      case StatKind::Signed16:
        stats[i] = static_cast<int16_t>(Le16(r, f.at));
        break;
      case StatKind::Unsigned16:
        stats[i] = Le16(r, f.at);
        break;
      case StatKind::Signed16Hundredths:
        stats[i] = static_cast<int16_t>(Le16(r, f.at)) / kHundredths;
        break;
      case StatKind::Byte:
        stats[i] = Byte(r, f.at);
        break;
      case StatKind::SignedByte:
        stats[i] = static_cast<int8_t>(Byte(r, f.at));
        break;
    }
  }
  std::lock_guard<std::mutex> hold(_stateLock);
  std::copy(std::begin(stats), std::end(stats), _independentStats);
}

void NordakProtocol::OnDependentStatistics(const RMessage& r) {
  int32_t stats[kDependentStatistics] = {};
  for (std::size_t i = 0; i < kDependentStatistics; ++i) stats[i] = static_cast<int8_t>(Byte(r, i + 1));
  if (_fwMajor == 1 && _fwMinor < kStatsFixedMinor) {
    stats[kStatVentRateHighOngoingComps] = kNotReported;
    stats[kStatVentRateHighVentsOnly] = kNotReported;
  }
  std::lock_guard<std::mutex> hold(_stateLock);
  std::copy(std::begin(stats), std::end(stats), _dependentStats);
}

// ---- Getters ----

bool NordakProtocol::GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                               int32_t* ccorrect, int32_t* ctoomuch) {
  if (!vattempt || !vcorrect || !vtoomuch || !cattempt || !ccorrect || !ctoomuch) return false;
  std::lock_guard<std::mutex> hold(_stateLock);
  *vattempt = _vattempt;
  *vcorrect = _vcorrect;
  *vtoomuch = _vtoomuch;
  *cattempt = _cattempt;
  *ccorrect = _ccorrect;
  *ctoomuch = _ctoomuch;
  return true;
}

bool NordakProtocol::GetCPRScore(CprScore* score) {
  if (!score) return false;
  std::lock_guard<std::mutex> hold(_stateLock);
  *score = _cprScore;
  return true;
}

bool NordakProtocol::GetGuidelineIndependentStatistics(int32_t* values14) {
  if (!values14) return false;
  std::lock_guard<std::mutex> hold(_stateLock);
  std::copy(std::begin(_independentStats), std::end(_independentStats), values14);
  return true;
}

bool NordakProtocol::GetGuidelineDependentStatistics(int32_t* values13) {
  if (!values13) return false;
  std::lock_guard<std::mutex> hold(_stateLock);
  std::copy(std::begin(_dependentStats), std::end(_dependentStats), values13);
  return true;
}

const char* NordakProtocol::getVariant() {
  std::lock_guard<std::mutex> hold(_stateLock);
  const std::size_t n = std::min(_variantName.size(), sizeof _variantOut - 1);
  std::memcpy(_variantOut, _variantName.data(), n);
  _variantOut[n] = '\0';
  return _variantOut;
}

const char* NordakProtocol::GetManikinUserDefinedName() {
  std::lock_guard<std::mutex> hold(_stateLock);
  std::memcpy(_userNameOut, _userDefinedName, sizeof _userNameOut);
  return _userNameOut;
}
