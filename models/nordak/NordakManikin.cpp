#include "models/nordak/NordakManikin.h"

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

using namespace nordak;

namespace {
constexpr uint32_t kAfterStartMs = 100;       // before the first ping
constexpr uint32_t kVersionWaitMs = 500;      // for a version reply
constexpr uint32_t kVersionWaitBusyMs = 1000; // once any byte has come
constexpr uint32_t kReadPauseMs = 10;
constexpr uint32_t kMaxSerialSend = 1024;
}  // namespace

NordakManikin::NordakManikin(int32_t expectedDeviceType) : NordakProtocol(expectedDeviceType) {}

NordakManikin::~NordakManikin() = default;

bool NordakManikin::SerialOpen() const { return _parameters && _parameters->_sio && _parameters->_sio->IsOpen(); }

bool NordakManikin::Initialize(Params* params, int32_t id, bool checkVersion) {
  _parameters = params;
  if (!params) return false;
  // A network record has no port to open.
  if (params->_port != 0 && !params->Initialize()) return false;
  ResetReceiver();
  gDebugDlg.Trace("NordakManikin::Initialize : _parameters->Initialize() is done, and successful");
  // Numbered first: the version check's records stay queued for the client
  // when detection keeps the manikin open.
  const int32_t previous = _id;
  _id = id;
  if (!InitManikinComm(checkVersion)) {
    _id = previous;
    Terminate();
    return false;
  }
  gDebugDlg.Trace("NordakManikin::Initialize : InitManikinComm is true..");
  SleepMs(kAfterStartMs);
  Ping();
  PollRequest();
  Api().ReadGuidelines();
  return true;
}

bool NordakManikin::InitManikinComm(bool checkVersion) {
  if (!_parameters) return false;
  if (_parameters->_sio) {
    gDebugDlg.TraceF("NordakManikin on COM%d: About to check version from InitManikinCom",
                     static_cast<int>(_parameters->_port));
    return checkVersion ? CheckVersion() : true;
  }
  return false;
}

bool NordakManikin::CheckVersion() {
  if (!SerialOpen()) return false;
  SerialIO* sio = _parameters->_sio;
  int32_t purged = 0;
  sio->Purge(&purged);
  Api().SendCommand4();
  Api().RequestDeviceName();
  ClearVersion();
  if (RequestVersion()) {
    const uint32_t start = TickCount();
    uint32_t limit = kVersionWaitMs;
    while (TicksSince(start) < limit && DeviceType() == 0) {
      if (!gDetectContinue) return false;
      int32_t ok = 0, got = 0;
      const uint8_t b = sio->ReadByte(&ok, &got);
      if (!ok) {
        gDebugDlg.TraceF("Nordak on COM%d: Checkversion sets continue to false, and returns false.",
                         static_cast<int>(_parameters->_port));
        _parameters->_continue = false;
        return false;
      }
      if (got) {
        HandleData(b, 0);
        limit = kVersionWaitBusyMs;
      } else {
        SleepMs(kReadPauseMs);
      }
    }
  }
  return DeviceType() == ExpectedDeviceType();
}

bool NordakManikin::Terminate() {
  if (_parameters) _parameters->_continue = false;
  ClearSamplingState();
  return Manikin::Terminate();
}

bool NordakManikin::Send(const uint8_t* buf, uint32_t len) {
  if (!_parameters) return false;
  if (_parameters->_sio) {
    if (!buf || len == 0 || len > kMaxSerialSend) return false;
    return _parameters->_sio->WriteNoWait(buf, len);
  }
  return false;
}
