/*
 * Brings a manikin on a serial port to life, checks that it answers, and writes framed payloads to
 * it. Initialize opens the port through Params, lets InitManikinComm send the wake-up burst and
 * run the version check, then starts the ping exchange, polls and sends the default limits. During
 * the check this code reads the port itself and hands the reply bytes to HandleData. Writes share
 * _sendLock, which also guards the pacer. Clearing gDetectContinue ends the waiting loops early,
 * while a port error there clears _continue in the parameters.
 */
#include "models/vorm/Vorm.h"

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/SerialFrameEncoder.h"
#include "core/TestClassDlg.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

using namespace vorm;

namespace {
constexpr uint32_t kWakeUpSettleMs = 300;   // after the wake-up burst
constexpr uint32_t kLowPortWakeMs = 3000;   // COM1/COM2: wait this long for the wake bytes
constexpr uint32_t kWakeByteCount = 6;
constexpr uint32_t kHighestLowPort = 2;
constexpr uint32_t kBeforeVersionMs = 350;
constexpr uint32_t kReadPauseMs = 50;       // after a read that brought nothing
// Tested only between attempts, so an attempt begun at 3.9 s still gets its own window and the
// check can last about 5 s.
constexpr uint32_t kVersionCheckMs = 4000;  // all attempts
constexpr uint32_t kAttemptWindowMs = 1000; // one attempt's reply
constexpr uint32_t kAttemptPauseMs = 50;
constexpr int32_t kStxSearchBytes = 100;
constexpr uint32_t kAfterStartMs = 100;     // before the first ping
constexpr uint32_t kPowerOffSettleMs = 200;

// Version reply: byte 5 tells that the manikin is ready; bytes 1 and 2 are
// the firmware version.
constexpr uint32_t kVersionReadyPos = 5;
constexpr uint8_t kVersionReady = 0x20;
constexpr uint8_t kSlowFirmwareMajor = 1, kSlowFirmwareMinor = 3;

enum class ReadResult { Byte, Nothing, Error };

// A failed read and a silent one are kept apart: ok of 0 gives Error, ok with got of 0 gives
// Nothing, and b holds a received byte only when the result is Byte.
ReadResult ReadOne(SerialIO* sio, uint8_t* b) {
  int32_t ok = 0, got = 0;
  *b = sio->ReadByte(&ok, &got);
  if (!ok) return ReadResult::Error;
  return got ? ReadResult::Byte : ReadResult::Nothing;
}

// One byte of a version reply within the attempt's window: a silent read is
// followed by a short pause and read again while the window lasts.
enum class WindowRead { Byte, WindowEnded, Cancelled, PortError };

// The window runs from windowStart, not from this call, so all bytes of one attempt share the same
// 1000 ms. If the STX took 700 ms, the rest of the reply has 300 ms left.
WindowRead ReadInWindow(SerialIO* sio, uint32_t windowStart, uint8_t* b) {
  while (TicksSince(windowStart) < kAttemptWindowMs) {
    if (!gDetectContinue) return WindowRead::Cancelled;
    ReadResult r = ReadOne(sio, b);
    if (r == ReadResult::Error) return WindowRead::PortError;
    if (r == ReadResult::Byte) return WindowRead::Byte;
    SleepMs(kReadPauseMs);
  }
  return WindowRead::WindowEnded;
}
}  // namespace

Vorm::Vorm() : _pacer(TickCount()) {}

// In a destructor the virtual call resolves to this class's Terminate, so the power-off command
// still goes through Vorm::Send.
Vorm::~Vorm() { Terminate(); }

bool Vorm::LinkOpen() const { return _parameters && _parameters->_sio && _parameters->_sio->IsOpen(); }

bool Vorm::SlowSend() const {
  std::lock_guard<std::mutex> hold(_sendLock);
  return _pacer.Slow();
}

bool Vorm::Send(const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0 || len > kMaxPayload || !LinkOpen()) return false;
  std::lock_guard<std::mutex> hold(_sendLock);
  int32_t n = EncodeSerialFrame(_txFrame, buf, static_cast<int32_t>(len));
  // The port copies the frame, so _txFrame is free again once this returns.
  if (!_parameters->_sio->WriteNoWait(_txFrame, static_cast<uint32_t>(n))) return false;
  // The pacing pause is slept with the lock held; released earlier, another thread could write its
  // frame inside the pause.
  uint32_t holdMs = _pacer.AfterWrite(TickCount(), buf, len);
  if (holdMs) SleepMs(holdMs);
  return true;
}

// The burst is raw zero bytes written past Send, so it is neither framed nor paced. A failed write
// is tried once more after the port's error state is cleared; a second failure clears _continue.
bool Vorm::PowerOn() {
  if (!_parameters) return false;
  if (!LinkOpen()) {
    _parameters->_continue = false;
    return false;
  }
  static const uint8_t kWakeUp[kWakeUpBytes] = {};
  SerialIO* sio = _parameters->_sio;
  bool written;
  {
    std::lock_guard<std::mutex> hold(_sendLock);
    written = sio->WriteNoWait(kWakeUp, kWakeUpBytes);
    if (!written) {
      uint32_t errors = 0;
      sio->ClearError(&errors);
      written = sio->WriteNoWait(kWakeUp, kWakeUpBytes);
    }
  }
  if (!written) {
    _parameters->_continue = false;
    return false;
  }
  // Slept after the lock is released, since only the write itself has to be kept whole.
  SleepMs(kWakeUpSettleMs);
  return true;
}

bool Vorm::PowerOff() { return SendTwice({CMD_POWER_OFF}); }

// Counts bytes without looking at their values. TimedOut means fewer than six came within 3 s,
// which the caller answers with another burst; Failed means cancelled or a port error that
// outlived one ClearError and retry.
Vorm::WakeWait Vorm::WaitForWakeBytes() {
  SerialIO* sio = _parameters->_sio;
  const uint32_t start = TickCount();
  uint32_t count = 0;
  while (TicksSince(start) < kLowPortWakeMs) {
    if (!gDetectContinue) return WakeWait::Failed;
    uint8_t b;
    ReadResult r = ReadOne(sio, &b);
    if (r == ReadResult::Error) {
      uint32_t errors = 0;
      sio->ClearError(&errors);
      r = ReadOne(sio, &b);
      if (r == ReadResult::Error) {
        _parameters->_continue = false;
        gDebugDlg.TraceF("VORM on COM%d: setting continue to false during detection\n",
                         static_cast<int>(_parameters->_port));
        return WakeWait::Failed;
      }
    }
    // Only a silent read is followed by a pause, so bytes already waiting in the port are taken
    // without delay.
    if (r == ReadResult::Byte) {
      if (++count >= kWakeByteCount) return WakeWait::Done;
    } else {
      SleepMs(kReadPauseMs);
    }
  }
  return WakeWait::TimedOut;
}

bool Vorm::InitManikinComm(bool checkVersion) {
  if (!LinkOpen()) return false;
  const int port = static_cast<int>(_parameters->_port);
  if (!PowerOn()) {
    gDebugDlg.TraceF("VORM on COM%d:  Poweron returned false during detection\n", port);
    return false;
  }
  bool settle = true;
  if (_parameters->_port <= kHighestLowPort) {
    WakeWait wait = WaitForWakeBytes();
    if (wait == WakeWait::Failed) return false;
    if (wait == WakeWait::TimedOut) PowerOn();
    // Once the six bytes have arrived the manikin is known to be awake and the extra 350 ms are
    // left out. After a timeout, or on COM3 and above, they are still waited.
    settle = wait == WakeWait::TimedOut;
  }
  if (settle) SleepMs(kBeforeVersionMs);
  gDebugDlg.TraceF("VORM on COM%d: About to check version from InitManikinCom\n", port);
  return checkVersion ? CheckVersion() : true;
}

// Repeats whole attempts until a valid reply comes or the time is up. Each attempt looks for an
// STX, then the version type byte, then feeds the frame to the decoder. Running out of time
// returns false but leaves _continue alone, unlike a port error.
bool Vorm::CheckVersion() {
  if (!LinkOpen()) return false;
  SerialIO* sio = _parameters->_sio;
  const int port = static_cast<int>(_parameters->_port);
  auto portFailed = [this, port](const char* format) {
    _parameters->_continue = false;
    gDebugDlg.TraceF(format, port);
    return false;
  };
  const uint32_t t0 = TickCount();
  do {
    if (!gDetectContinue) return false;
    // Must be cleared per attempt: with the flag still set, HandleData would dispatch the reply as
    // an ordinary frame, and the test below could not tell a new good frame from an earlier one.
    ClearFirstFrameDone();
    SleepMs(kAttemptPauseMs);
    RequestVersion();
    RequestVersion();
    // Taken after both requests are out, so time spent sending does not shorten the reply window.
    const uint32_t t1 = TickCount();
    uint8_t b = 0, ch = 0;
    int32_t count = 0;

    WindowRead r = WindowRead::WindowEnded;
    while (count < kStxSearchBytes && (r = ReadInWindow(sio, t1, &b)) == WindowRead::Byte) {
      ch = b;
      ++count;
      if (b == STX) break;
    }
    if (r == WindowRead::Cancelled) return false;
    if (r == WindowRead::PortError) {
      return portFailed("VORM on COM%d: Checkversion sets continue to false (STX), and returns false.\n");
    }
    if (ch != STX) {
      gDebugDlg.TraceF("VORM::CheckVersion (COM%d) Did not get STX. Retries.  ch:%x  chcount:%i  Time:%i\n",
                       port, ch, count, static_cast<int>(TicksSince(t1)));
      // In a do-while loop this jumps to the condition at the bottom, so the total time is still
      // checked before another attempt.
      continue;
    }

    r = ReadInWindow(sio, t1, &b);
    if (r == WindowRead::Cancelled) return false;
    if (r == WindowRead::PortError) {
      return portFailed(
          "VORM on COM%d: Checkversion sets continue to false (S_R_VERSION_SR), and returns false.\n");
    }
    if (r == WindowRead::Byte) {
      ch = b;
      ++count;
    }
    if (r != WindowRead::Byte || b != S_R_VERSION_SR) {
      gDebugDlg.TraceF(
          "VORM::CheckVersion (COM%d) Did not get S_R_VERSION_SR. Retries.  ch:%x  chcount:%i  Time:%i\n", port,
          ch, count, static_cast<int>(TicksSince(t1)));
      continue;
    }

    // The decoder assembles the reply; its CR with a good check marks the
    // first frame as seen, which keeps the reply from being dispatched.
    HandleData(STX, 0);
    // These two bytes were already taken from the port by the search above, so they are replayed
    // to the decoder before the rest.
    HandleData(S_R_VERSION_SR, 0);
    while ((r = ReadInWindow(sio, t1, &b)) == WindowRead::Byte) {
      HandleData(b, 0);
      if (b == CR) break;
    }
    if (r == WindowRead::Cancelled) return false;
    if (r == WindowRead::PortError) return portFailed("VORM on COM%d: Problem with comstatus(2). Returns false.\n");
    const VormDecoder& reply = Decoder();
    // The flag is set only by a frame whose check matched, and the length test asks for at least
    // six payload bytes, so the ready byte was really received.
    if (FirstFrameDone() && reply.At(0) == S_R_VERSION_SR && reply.Length() > kVersionReadyPos &&
        reply.At(kVersionReadyPos) == kVersionReady) {
      gDebugDlg.TraceF("VORM on COM%d: CheckVersion Returns TRUE..\n", port);
      if (reply.At(1) == kSlowFirmwareMajor && reply.At(2) == kSlowFirmwareMinor) {
        gDebugDlg.Trace("Vorm::CheckVersion sets '_slowSend' (i.e. VORM Ver. 1.3 detected)\n");
        std::lock_guard<std::mutex> hold(_sendLock);
        _pacer.SetSlow(true);
      }
      return true;
    }
  } while (TicksSince(t0) < kVersionCheckMs);
  gDebugDlg.TraceF("VORM on COM%d: CheckVersion Returns FALSE(last statement)\n", port);
  return false;
}

// _parameters is set first because LinkOpen, and with it every send, depends on it. The ping count
// is reset before the first Ping, so pings left over from an earlier session cannot hold up the
// exchange.
bool Vorm::Initialize(Params* params, int32_t id, bool checkVersion) {
  _parameters = params;
  if (!params || !params->Initialize()) return false;
  gDebugDlg.Trace("VORM::Initialize : _parameters->Initialize() is done, and successful\n");
  if (!InitManikinComm(checkVersion)) {
    Terminate();
    return false;
  }
  gDebugDlg.Trace("VORM::Initialize : InitManikinComm is true..\n");
  _id = id;
  SleepMs(kAfterStartMs);
  ResetPingExchange();
  Ping();
  PollRequest();
  SendDefaultLimits();
  return true;
}

// The power-off command needs the open link, so it goes out before the base class's Terminate,
// with 200 ms in between.
bool Vorm::Terminate() {
  PowerOff();
  SleepMs(kPowerOffSettleMs);
  return Manikin::Terminate();
}
