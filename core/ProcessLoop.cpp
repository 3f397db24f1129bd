// The per-manikin process loop and the Manikin operations that start,
// restart and reconnect it.
#include "core/Manikin.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/SerialIO.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {
constexpr uint32_t kNoDataAfterMs = 4000;
// A port that fails at once would otherwise report silence on every pass.
constexpr uint32_t kNoDataIntervalMs = 1000;
constexpr uint32_t kIdleSleepMs = 10;
constexpr uint32_t kRestartWaitMs = 3000;
// One read takes what the port holds, up to its driver queue.
constexpr uint32_t kReadChunk = 4096;
constexpr uint32_t kExitNoManikin = 1;

// Silence on the link: OnNoData once 4000 ms have passed without a byte,
// then about once a second until a byte arrives.
class SilenceWatch {
 public:
  SilenceWatch() : _lastByte(TickCount()) {}
  void ByteArrived() {
    _lastByte = TickCount();
    _reported = false;
  }
  bool Due() {
    if (TicksSince(_lastByte) <= kNoDataAfterMs) return false;
    if (_reported && TicksSince(_lastReport) < kNoDataIntervalMs) return false;
    _reported = true;
    _lastReport = TickCount();
    return true;
  }

 private:
  uint32_t _lastByte;
  uint32_t _lastReport = 0;
  bool _reported = false;
};

void TraceWhenStopping(const Params* params, const char* text) {
  if (!params->_continue) gDebugDlg.Trace(text);
}

// One pass over a serial port; false when the loop is to end.
bool SerialPass(Params* params, Manikin* manikin, SerialIO* port, SilenceWatch& silence) {
  uint8_t bytes[kReadChunk];
  TraceWhenStopping(params, "mainkin_process_loop: About to read\n");
  int32_t ok = 0;
  const uint32_t got = port->ReadAvailable(bytes, kReadChunk, &ok);
  TraceWhenStopping(params, "mainkin_process_loop: getContinue is false... (1)\n");
  if (ok && got > 0) {
    silence.ByteArrived();
    TraceWhenStopping(params, "mainkin_process_loop: About to HandleData\n");
    // Every byte read is handed over, also when a stop came meanwhile: the
    // next loop on this port starts with the byte after.
    for (uint32_t i = 0; i < got; ++i) manikin->HandleData(bytes[i], 0);
  } else {
    SleepMs(kIdleSleepMs);
  }
  if (silence.Due()) manikin->OnNoData();
  if (!params->_continue) {
    gDebugDlg.Trace("mainkin_process_loop: About to flush\n");
    return false;
  }
  return true;
}
}  // namespace

uint32_t manikin_process_loop(Params* params) {
  SilenceWatch silence;
  Manikin* manikin = params->_manikin;
  if (!manikin) {
    gDebugDlg.TestResult(false, "manikin_process_loop: Error with parent in thread.");
    params->_threadActive = false;  // marked by the starter
    return kExitNoManikin;
  }
  SerialIO* port = params->_sio;
  params->_threadActive = true;
  while (params->_continue) {
    if (port) {
      if (!SerialPass(params, manikin, port, silence)) break;
    } else {
      manikin->PollLink();
      if (!params->_continue) break;
    }
  }
  const char* type = manikin->getType();
  gDebugDlg.TraceF("%s%s%s%i%s", "Thread for ", type ? type : "", " #", static_cast<int>(manikin->getId()),
                   " is exiting.\n");
  params->_threadActive = false;  // the record may be deleted from here on
  return 0;
}

bool Manikin::StartComm(bool keepTimestamp) {
  if (!keepTimestamp) _timestamp = 0;
  if (!_parameters) return false;
  if (_processThread) {
    _parameters->_continue = false;
    if (!_processThread->Wait(kRestartWaitMs)) {
      // Threads are never terminated, and two loops never read one port:
      // close the port so that the old loop's read ends and the loop
      // leaves, and start none.
      gDebugDlg.Trace("StartComm: the previous loop did not end; its port is closed\n");
      if (_parameters->_sio) _parameters->_sio->Close();
      return false;
    }
    _parameters->_continue = true;
  }
  // Marked before the thread runs, so a Terminate right after this call
  // waits for the loop.
  _parameters->_threadActive = true;
  Params* params = _parameters;
  _processThread = Thread::Start([params] { return manikin_process_loop(params); }, Thread::Priority::AboveNormal);
  if (!_processThread) {
    _parameters->_threadActive = false;
    return false;
  }
  return true;
}

bool Manikin::Reconnect() {
  if (!Initialize(_parameters, getId(), false)) return false;
  // Terminate cleared it; a loop started without it would leave at once.
  _parameters->setContinue();
  if (!StartComm(true)) return false;
  if (_compSampling) {
    CompSamplingOff();
    VentSamplesOff();
    CompSamplingOn();
    VentSamplesOn();
  }
  return true;
}
