#include "core/Params.h"

#include <windows.h>

#include "core/Manikin.h"
#include "core/TestClassDlg.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

namespace {
constexpr const char* kOpenMode = "rw";
constexpr uint32_t kBusyRetryDelayMs = 100;
constexpr uint32_t kLoopPollMs = 20;
}  // namespace

Params::Params(const NetworkedManikinInfo& info, Manikin* manikin) : _endpoint(info), _manikin(manikin) {}

Params::~Params() {
  _continue = false;
  // A loop still running would feed the manikin deleted next.
  if (_threadActive) Terminate();
  delete _manikin;
  _manikin = nullptr;
  if (_sio) Terminate();
}

bool Params::Initialize() {
  _lost = false;
  if (_port == 0 && _speed == 0) {
    gDebugDlg.Trace("Params::Initialize getport/getspeed was > 0 \n");
    return false;
  }
  const int com = static_cast<int>(_port);
  if (_sio) {
    // The record still holds its port, and a loop may be reading it: it is
    // neither opened twice nor dropped while open.
    _lastError = ERROR_ACCESS_DENIED;
    gDebugDlg.TraceF("Params::Initialize SIO has an open-error (b) on COM%d..\n", com);
    return false;
  }
  _lastError = ERROR_SUCCESS;
  _sio = new SerialIO(_port, kOpenMode, _speed, kRtsControlEnable, _keepSettings);
  if (!_sio->_error) {
    gDebugDlg.Trace("(5) Return true from params init \n");
    return true;
  }
  const uint32_t code = _sio->ErrorCode();
  _sio->LogError(code);
  if (code != ERROR_ACCESS_DENIED) {
    _sio->LogError(code);
    delete _sio;
    _sio = nullptr;
    _lastError = code;
    gDebugDlg.TraceF("Params::Initialize SIO has an open-error (a) on COM%d..\n", com);
    return false;
  }
  delete _sio;
  SleepMs(kBusyRetryDelayMs);
  _sio = new SerialIO(_port, kOpenMode, _speed, kRtsControlEnable, _keepSettings);
  if (!_sio->_error) {
    gDebugDlg.Trace("(4) Return true from params init \n");
    return true;
  }
  _lastError = _sio->ErrorCode();
  _sio->LogError(ERROR_ACCESS_DENIED);
  delete _sio;
  _sio = nullptr;
  gDebugDlg.TraceF("Params::Initialize SIO has an open-error (b) on COM%d..\n", com);
  return false;
}

void Params::Terminate() {
  _continue = false;
  gDebugDlg.Trace("Params::Terminate(): About to close _sio \n");
  if (_sio) _sio->Close();
  if (_manikin && _threadActive) _manikin->StopLink();
  gDebugDlg.Trace("Params::Terminate(): _sio closed\n");
  // A pass of the loop ends within about a second once its port is closed.
  while (_threadActive) SleepMs(kLoopPollMs);
  gDebugDlg.Trace("Params::Terminate(): Thread is no longer active \n");
  delete _sio;
  _sio = nullptr;
}
