/*
 * Runs the start-up dialogue with the device and gives the protocol base class its byte output.
 * InitManikinComm clears the state, locks the device, passes the handshake, reads the information
 * words and starts streaming. Failures are kept in the shared state: after SetError, writeByte and
 * readByte do nothing, so a run of them can be checked once at its end. The information must be in
 * place before streaming, because frames are converted with the laws chosen from it.
 */
#include "models/mimletusb/MimletUsb.h"

#include "core/Params.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

using namespace mimletusb;

namespace {
constexpr int kPurges = 3;  // each discards what is pending and settles 50 ms
// A purge also discards what the port has not sent yet, the lock byte
// included; a virtual port cannot tell when it has gone, so it gets time.
constexpr uint32_t kLockLeavesMs = 50;
constexpr unsigned kWordHighShift = 8;
}  // namespace

// Locks the device while this class still exists; from the base class's destructor, writeByte
// would no longer reach this override.
MimletUsb::~MimletUsb() { Terminate(); }

bool MimletUsb::PortOpen() const { return _parameters && _parameters->_sio && _parameters->_sio->IsOpen(); }

void MimletUsb::writeByte(uint8_t b) {
  if (State() == kError) return;
  if (!PortOpen()) {
    SetError(". writeByte: No connection.");
    return;
  }
  if (!_parameters->_sio->Write(&b, 1)) SetError(". writeByte: Write failed.");
}

// 0 is also a possible data byte, so callers tell a failure by State(), not by the value.
uint8_t MimletUsb::readByte() {
  if (State() == kError) return 0;
  if (!PortOpen()) {
    SetError(". readByte: No connection.");
    return 0;
  }
  uint8_t b = 0;
  if (!_parameters->_sio->Read(&b, 1)) {
    SetError(". readByte: Read failed.");
    return 0;
  }
  return b;
}

uint16_t MimletUsb::readWord() {
  // Separate statements fix the order, high byte first: 0x12 then 0x34 gives 0x1234. Within one
  // expression the order of the two reads would be unspecified.
  const uint8_t high = readByte();
  const uint8_t low = readByte();
  return static_cast<uint16_t>((high << kWordHighShift) | low);
}

bool MimletUsb::enterLockedMode() {
  if (State() == kError) return false;
  LogLine(": sending " + hexText(CMD_LOCK, 2));
  writeByte(CMD_LOCK);
  if (!PortOpen()) return SetError(". enterLockedMode: No connection.");
  SleepMs(kLockLeavesMs);
  for (int i = 0; i < kPurges; ++i) {
    int32_t done = 0;
    _parameters->_sio->Purge(&done);
  }
  return EnterState(kLocked);
}

bool MimletUsb::enterCommandMode() {
  if (State() == kError) return false;
  const uint8_t challenge = Challenge(TickCount());
  const uint8_t expected = ExpectedAnswer(challenge);
  LogLine(": sending " + hexText(challenge, 2) + ", expects " + hexText(expected, 2));
  writeByte(challenge);
  const uint8_t answer = readByte();
  // A failed read returned 0, which might equal the expected answer, so the state is checked
  // before the comparison.
  if (State() == kError) return false;
  LogLine(": got " + hexText(answer, 2));
  if (answer != expected) return SetError(".  enterCommandMode: Handshake failed.");
  writeByte(Response(answer));
  if (readByte() != SYNC) return SetError(".  enterCommandMode: Not a device information structure.");
  uint16_t words[kInfoWords] = {};
  for (uint16_t& w : words) w = readWord();
  // A read that failed midway leaves zeros in the remaining words; those must not reach
  // SetDeviceInfo.
  if (State() == kError) return false;
  LogLine(": got info. version=" + hexText(words[0], 4));
  SetDeviceInfo(words);
  return EnterState(kCommand);
}

bool MimletUsb::startStreaming() {
  if (State() == kError) return false;
  writeByte(CMD_STREAM);
  if (!EnterState(kStreaming)) return false;
  MarkStreamingBegun();
  return true;
}

bool MimletUsb::InitManikinComm(bool) {
  LogLine(": Initializing.");
  ResetState();
  if (!PortOpen()) return SetError(".  InitManikinComm: No serial connection.");
  // The result can be dropped: a failure leaves kError, on which enterCommandMode returns false at
  // once.
  enterLockedMode();
  if (!enterCommandMode()) return false;
  if (!startStreaming()) return false;
  return State() != kError;
}

bool MimletUsb::Initialize(Params* params, int32_t id, bool checkVersion) {
  _parameters = params;
  if (!params || !params->Initialize()) return SetError(".  Initialize: Failed to initialize parameters.");
  if (!InitManikinComm(checkVersion)) return false;
  _id = id;
  return true;
}

bool MimletUsb::Terminate() {
  // In kError no lock byte goes out, but the base class still terminates.
  enterLockedMode();
  return Manikin::Terminate();
}

bool MimletUsb::Send(const uint8_t* buf, uint32_t len) {
  // A refused buffer puts the whole link in kError, and HandleData then ignores the stream until
  // InitManikinComm runs again.
  if (!buf || len == 0 || len > kMaxSend) return SetError(".  Send: Buffer empty/too big.");
  if (!PortOpen()) return SetError(".  Send: No serial connection.");
  _parameters->_sio->WriteNoWait(buf, len);
  return true;
}
