#include "models/mimlet/Mimlet.h"

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

using namespace mimlet;

namespace {
constexpr uint32_t kDtrDropMs = 20;
constexpr uint32_t kHandshakeMs = 3000;  // every attempt together
constexpr uint32_t kDrainMs = 500;       // stale input is drained only this early
constexpr uint8_t kNonZero = 1;          // what the last byte counts as before any read

// One byte from the port, 0 when the read timed out; false when it failed.
bool ReadOrZero(SerialIO* sio, uint8_t* b) {
  int32_t ok = 0, got = 0;
  const uint8_t byte = sio->ReadByte(&ok, &got);
  *b = got ? byte : 0;
  return ok != 0;
}
}  // namespace

template <class Decoding, uint8_t nibble>
HandshakeLink<Decoding, nibble>::~HandshakeLink() {
  Manikin::Terminate();
}

template <class Decoding, uint8_t nibble>
bool HandshakeLink<Decoding, nibble>::Send(const uint8_t* buf, uint32_t len) {
  Params* params = this->_parameters;
  if (!params || !buf || len == 0 || len > kMaxSend || !params->_sio || !params->_sio->IsOpen()) return false;
  // What the write reports later is not the caller's concern.
  params->_sio->WriteNoWait(buf, len);
  return true;
}

template <class Decoding, uint8_t nibble>
bool HandshakeLink<Decoding, nibble>::RequestVersion() {
  return SendByte(IDENTIFY);
}

template <class Decoding, uint8_t nibble>
void HandshakeLink<Decoding, nibble>::SendStartupBurst() {
  for (const BurstByte& b : kStartupBurst) {
    SendByte(b.byte);
    if (b.pauseAfterMs) SleepMs(b.pauseAfterMs);
  }
}

template <class Decoding, uint8_t nibble>
bool HandshakeLink<Decoding, nibble>::InitManikinComm(bool) {
  Params* params = this->_parameters;
  if (!params || !params->_sio || !params->_sio->IsOpen()) return false;
  SerialIO* sio = params->_sio;
  // A pulse on DTR resets the device (a pty refuses it; nothing waits for it).
  sio->SetDTR(false);
  SleepMs(kDtrDropMs);
  sio->SetDTR(true);

  const uint32_t start = TickCount();
  uint8_t last = kNonZero;
  while (TicksSince(start) < kHandshakeMs) {
    SendByte(IDENTIFY);
    if (!gDetectContinue) return false;
    // Whatever the device said before this request is drained first.
    while (last != 0 && TicksSince(start) < kDrainMs) {
      if (!gDetectContinue) return false;
      if (!ReadOrZero(sio, &last)) {
        uint32_t errors = 0;
        sio->ClearError(&errors);
        if (!ReadOrZero(sio, &last)) {
          params->_continue = false;
          return false;
        }
      }
    }
    if (!ReadOrZero(sio, &last)) {
      params->_continue = false;
      return false;
    }
    if (last != ANSWER) continue;
    ReadOrZero(sio, &last);  // a failure here shows as a wrong model
    if ((last & kModelNibbleMask) == nibble) {
      SendStartupBurst();
      this->StartClock();
      return true;
    }
  }
  return false;
}

template <class Decoding, uint8_t nibble>
bool HandshakeLink<Decoding, nibble>::Initialize(Params* params, int32_t id, bool checkVersion) {
  this->_parameters = params;
  this->StartClock();
  if (!params || !params->Initialize()) return false;
  if (!InitManikinComm(checkVersion)) return false;
  this->_id = id;
  return true;
}

template class HandshakeLink<MimletProtocol, kMimletNibble>;
template class HandshakeLink<GarvelProtocol, kGarvelNibble>;
