#include "models/pulstrom/Pulstrom1Manikin.h"

#include <cmath>
#include <cstring>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/pulstrom/PulstromEvents.h"
#include "platform/Time.h"

namespace ev = Pulstrom1ComDefs;

namespace {
constexpr const char kIniFileName[] = "psb_Corvit.ini";
constexpr int32_t kLibraryStarted = 1;
constexpr uint32_t kStartWaitMs = 1000;
constexpr uint32_t kStartPollMs = 100;
// After an empty queue, and before telling the loop there is no bridge: the
// loop calls the pump again at once.
constexpr uint32_t kPumpIdleMs = 10;
// Events one pump call drains at most, so that a flood still lets the loop
// see its stop flag.
constexpr int kMaxEventsPerPoll = 1000;
constexpr uint32_t kSamplingOffSettleMs = 200;
constexpr int32_t kSampleStepMs = 50;
// Records of one version event at most (one per byte of the type text).
constexpr std::size_t kMaxVersionBytes = 64;

// The compression position's scale: 600 at rest, smaller when pressed.
constexpr int32_t kRestPosition = 600;
constexpr int32_t kLinearBelow = -6;  // smaller offsets are stretched
constexpr double kStretch = 1.05;
constexpr double kMmPerStep = 0.155;
constexpr double kDepthScale = 1.1135857461024499;

constexpr int32_t kBatteryFine = 1;
constexpr int32_t kHighestFineSupply = 2;

struct KnownModel {
  const char* type;
  int32_t state;
};
constexpr KnownModel kModels[] = {
    {"DOVREL", Pulstrom1Manikin::kDovrel}, {"PIKKAN", Pulstrom1Manikin::kPikkan},
    {"LIRROW", Pulstrom1Manikin::kLirrow}, {"OSPRIT", Pulstrom1Manikin::kOsprit},
    {"NERITH", Pulstrom1Manikin::kNerith}, {"CORVIT", Pulstrom1Manikin::kCorvit},
};
}  // namespace

Pulstrom1Manikin::Pulstrom1Manikin(std::shared_ptr<PulstromLibrary> library) : _library(std::move(library)) {}

Pulstrom1Manikin::~Pulstrom1Manikin() = default;

int32_t Pulstrom1Manikin::StateOf(const std::string& text, int32_t fallback) {
  for (const KnownModel& m : kModels) {
    if (text == m.type) return m.state;
  }
  return fallback;
}

int32_t Pulstrom1Manikin::DepthOf(int32_t position) {
  // In 64 bits and doubles: the library passes any 32-bit value on.
  int64_t v = static_cast<int64_t>(position) - kRestPosition;
  if (v < kLinearBelow) v = static_cast<int64_t>(std::floor(static_cast<double>(v) * kStretch + 0.5));
  // |depth| stays below 2^29 for every 32-bit position.
  return static_cast<int32_t>(-(static_cast<double>(v) * kMmPerStep * kDepthScale));
}

bool Pulstrom1Manikin::Initialize(Params* params, int32_t id, bool checkVersion) {
  _parameters = params;  // no port: nothing is opened
  // Numbered first: the start-up's version records stay queued for the
  // client when detection keeps the manikin open.
  const int32_t previous = _id;
  _id = id;
  if (InitManikinComm(checkVersion)) return true;
  _id = previous;
  return false;
}

bool Pulstrom1Manikin::InitManikinComm(bool checkVersion) {
  if (!checkVersion && _modelState == kCorvit) return true;
  std::string path;
  if (!_library->FullPath(kIniFileName, &path)) return _modelState == kCorvit;
  // The current directory is the process's, which other drivers may move.
  gDebugDlg.TraceF("Pulstrom1Manikin: starting the bridge library with %s\n", path.c_str());
  {
    // Cleared before the library stops, so nothing uses a stopped library.
    std::lock_guard<std::mutex> hold(_lock);
    _bridge = nullptr;
  }
  _library->Exit();
  if (_library->Init(path.c_str()) == kLibraryStarted) {
    PulstromBridge* bridge = _library->Get();
    std::lock_guard<std::mutex> hold(_lock);
    _bridge = bridge;
  }
  const uint32_t start = TickCount();
  while (_modelState != kCorvit && TicksSince(start) < kStartWaitMs) {
    PollLink();
    SleepMs(kStartPollMs);
  }
  return _modelState == kCorvit;
}

bool Pulstrom1Manikin::HasBridge() {
  std::lock_guard<std::mutex> hold(_lock);
  return _bridge != nullptr;
}

bool Pulstrom1Manikin::PollLink() {
  if (!HasBridge()) {
    SleepMs(kPumpIdleMs);
    return false;
  }
  for (int n = 0; n < kMaxEventsPerPoll; ++n) {
    int32_t value = 0;
    const int32_t code = _library->GetEvent(&value);
    if (code == ev::QX_NO_EVENT) break;
    std::lock_guard<std::mutex> hold(_lock);
    if (_bridge == nullptr) break;  // a Terminate ran meanwhile
    HandleEvent(code, value);
    if (n + 1 == kMaxEventsPerPoll) return true;  // more may wait: no pause
  }
  // The loop calls again at once.
  SleepMs(kPumpIdleMs);
  return true;
}

std::string Pulstrom1Manikin::QueryTypeLocked() {
  std::string text = _bridge->TypeText();
  SetTypeName(text.c_str());
  return text;
}

void Pulstrom1Manikin::HandleEvent(int32_t code, int32_t value) {
  switch (code) {
    case ev::QX_VENT:
      gDebugDlg.TraceF("Pulstrom1ComDefs::QX_VENT %d\n", static_cast<int>(value));
      _lastVent = value;
      break;
    case ev::QX_BATTERY:
      AddData(::QX_BATTERY, kBatteryFine, _timestamp, false, false);
      break;
    case ev::QX_VERSION: {
      const std::string text = QueryTypeLocked();
      const std::size_t n = text.size() < kMaxVersionBytes ? text.size() : kMaxVersionBytes;
      for (std::size_t i = 0; i < n; ++i) {
        AddData(::QX_VERSION, static_cast<unsigned char>(text[i]), _timestamp, false, false);
      }
      _modelState = StateOf(text, kNoModel);
      break;
    }
    case ev::QX_PING:
      gDebugDlg.Trace("Pulstrom1ComDefs::QX_PING\n");
      AddData(::QX_PING, 0, _timestamp, false, true);
      break;
    case ev::QX_DISCONNECTED:
      if (_modelState != kNoModel) {
        _modelState = kNoModel;
        gDebugDlg.Trace("Pulstrom1ComDefs::QX_DISCONNECTED\n");
      }
      break;
    case ev::QX_COMPRESSION_DEPTH:
      gDebugDlg.TraceF("Pulstrom1ComDefs::QX_COMPRESSION_DEPTH %d\n", static_cast<int>(value));
      break;
    case ev::QX_BATTERY_STATE:
      if (value >= 0 && value <= kHighestFineSupply) AddData(::QX_BATTERY, kBatteryFine, _timestamp, false, false);
      break;
    case ev::QX_COMPRESSION_UP_DEPTH:
      gDebugDlg.TraceF("Pulstrom1ComDefs::QX_COMPRESSION_UP_DEPTH %d\n", static_cast<int>(value));
      break;
    case ev::QX_COMPRESSION_POSITION:
      if (_compSampling) {
        AddData(::QX_DEPTH, DepthOf(value), _timestamp, false, false);
        AddData(::QX_VENT, _lastVent, _timestamp, false, false);
        _timestamp += kSampleStepMs;
      }
      break;
    case ev::QX_NEWMANIKINTYPE:
      gDebugDlg.Trace("Pulstrom1ComDefs::QX_NEWMANIKINTYPE\n");
      _modelState = StateOf(QueryTypeLocked(), _modelState);
      break;
    case ev::QX_LINK_HW_VERSION:
      gDebugDlg.Trace("Pulstrom1ComDefs::QX_LINK_HW_VERSION\n");
      break;
    case ev::QX_CONNECTED:
      gDebugDlg.Trace("Pulstrom1ComDefs::QX_CONNECTED\n");
      break;
    case ev::QX_PULSTROMCOM_PARSE_ERROR:
      gDebugDlg.Trace("Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR\n");
      break;
    default:
      break;  // other codes, in the range or not, mean nothing here
  }
}

const char* Pulstrom1Manikin::getType() {
  // The loop thread may rewrite _typeName as soon as the lock is released:
  // the caller gets a copy of its own thread's, taken under the lock.
  thread_local char copy[kTypeNameSize];
  std::lock_guard<std::mutex> hold(_lock);
  if (_bridge != nullptr) QueryTypeLocked();
  std::memcpy(copy, _typeName, kTypeNameSize);
  return copy;
}

bool Pulstrom1Manikin::Forward(bool (PulstromBridge::*request)()) {
  // Under the lock, so that Terminate cannot stop the library meanwhile.
  std::lock_guard<std::mutex> hold(_lock);
  return _bridge != nullptr && (_bridge->*request)();
}

bool Pulstrom1Manikin::Ping() { return Forward(&PulstromBridge::Ping); }
bool Pulstrom1Manikin::RequestVersion() { return Forward(&PulstromBridge::RequestVersion); }
bool Pulstrom1Manikin::PollRequest() { return Forward(&PulstromBridge::PollRequest); }

bool Pulstrom1Manikin::CompSamplingOn() {
  std::lock_guard<std::mutex> hold(_lock);
  _library->Flush();
  _lastVent = 0;
  _compSampling = true;
  return true;
}

bool Pulstrom1Manikin::CompSamplingOff() {
  {
    std::lock_guard<std::mutex> hold(_lock);
    _compSampling = false;
    _lastVent = 0;
  }
  SleepMs(kSamplingOffSettleMs);
  return true;
}

bool Pulstrom1Manikin::Terminate() {
  {
    // Waits for an event being handled: the library stops only after the
    // last use of its bridge object.
    std::lock_guard<std::mutex> hold(_lock);
    _compSampling = false;
    _bridge = nullptr;
  }
  _library->Flush();
  _library->Exit();
  {
    std::lock_guard<std::mutex> hold(_lock);
    _lastVent = 0;
  }
  _modelState = kNoModel;
  return Manikin::Terminate();
}
