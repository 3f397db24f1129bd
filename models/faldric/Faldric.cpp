/*
 * Turns a byte stream into datagrams for a model's DispatchMsg, and model commands into frames on
 * the link. Received bytes enter at HandleData, which collects them in _datagram either as a
 * checksummed STX/ETX frame or as MultiDrop half-bytes; a CR closes either form. Start-up runs
 * from Initialize through InitManikinComm and the optional reboot to CheckVersion, which reads the
 * link itself and feeds HandleData, so the reply is parsed by the normal receive code. _parameters
 * has to be set before anything can be sent. _datagram holds one datagram at a time and is
 * overwritten by the next.
 */
#include "models/faldric/Faldric.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"

using namespace faldric;

namespace {
constexpr uint32_t kAfterPollMs = 100;

// Reboot on COM1 to COM4: break, pause, then the raw bytes, then the boot.
constexpr uint32_t kBreakMs = 1000;
constexpr uint32_t kAfterBreakMs = 3;
constexpr uint32_t kAfterPrefixMs = 1;
constexpr uint32_t kBootMs = 3000;
// Cancellable waits look at the detection flag this often.
constexpr uint32_t kCancelSliceMs = 50;

// The handshake: passes of one probe each for 6 s; a pass waits for an
// accepted byte for 2 s or 300 bytes, then collects the reply for 300 ms.
constexpr uint32_t kHandshakeMs = 6000;
constexpr uint32_t kBeforeProbeMs = 100;
constexpr uint32_t kPassMs = 2000;
constexpr uint32_t kPassBytes = 300;
constexpr uint32_t kCollectMs = 300;

constexpr uint32_t kUmaProbePeriodMs = 1000;

constexpr uint8_t kByteMask = 0xFF;
constexpr uint32_t kByteBits = 8;
// The largest value PutWord can carry in its two bytes; Increasing holds the limits to it.
constexpr uint32_t kMaxLimit = 0xFFFF;
constexpr uint32_t kWordMask = 0xFFFF;

constexpr int32_t kMinSoundId = 1, kMaxSoundId = 3;
constexpr int32_t kSoundChannel = 5;  // the only channel a skill trainer has

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << kByteBits); }

// The inverse of Word; bits above the sixteenth are dropped. 300 (0x012C) is stored as 0x2C, 0x01.
void PutWord(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value & kByteMask);
  p[1] = static_cast<uint8_t>((value >> kByteBits) & kByteMask);
}

// Zero and equal neighbours are refused. The cast of c is reached only when c is above a positive
// a, so it cannot turn a negative number into a large one.
bool Increasing(int32_t a, int32_t b, int32_t c) {
  return a > 0 && a < b && b < c && static_cast<uint32_t>(c) <= kMaxLimit;
}

class SystemClock : public FaldricClock {
 public:
  uint32_t Ticks() override { return TickCount(); }
  void Sleep(uint32_t ms) override { SleepMs(ms); }
};
}  // namespace

// Built on first use and shared by every object that keeps the default clock.
FaldricClock& SystemFaldricClock() {
  static SystemClock clock;
  return clock;
}

Faldric::Faldric() : _link(MakeSerialFaldricLink(*this)), _clock(&SystemFaldricClock()) {}

// Does not terminate: by now the model's part is gone, and SendSampling would resolve to the base
// version, which sends nothing.
Faldric::~Faldric() = default;

// The flag is set before the call, so a nested or later call returns at once. It has to run while
// the model's part still exists, because Terminate sends through the model's SendSampling.
void Faldric::TerminateOnce() {
  if (_terminated) return;
  _terminated = true;
  Terminate();
}

// ---- Link ----

bool Faldric::Send(const uint8_t* buf, uint32_t len) {
  if (!_parameters || !_link->IsOpen() || !buf || len == 0 || len > kMaxDatagram) return false;
  uint8_t frame[kMaxFrame];
  int32_t n = EncodeSerialFrame(frame, buf, static_cast<int32_t>(len));
  return _link->Write(frame, static_cast<uint32_t>(n));
}

bool Faldric::SendBytes(std::initializer_list<uint8_t> bytes) {
  return Send(bytes.begin(), static_cast<uint32_t>(bytes.size()));
}

// Goes out raw, without EncodeSerialFrame. The five lead bytes, the two fills and the CR must add
// up to kUmaProbeSize, since the whole uninitialised array is written. The result says only that
// Params exist, not that anything was written.
bool Faldric::SendUMAProbe() {
  if (!_parameters) return false;
  uint8_t probe[kUmaProbeSize];
  uint8_t* p = probe;
  for (uint8_t b : {kMultiDropIntro, kMultiDropIntro, kMultiDropU, kMultiDropM, kMultiDropA}) *p++ = b;
  p = std::fill_n(p, kUmaProbeICount, kUmaProbeFillI);
  p = std::fill_n(p, kUmaProbeXCount, kUmaProbeFillX);
  *p = CR;
  if (_link->IsOpen()) _link->Write(probe, kUmaProbeSize);
  return true;
}

// Runs only when a dispatcher calls it, so a silent line gets no probes. With dispatches at 0,
// 400, 1000 and 1001 ms the first probe leaves at 1001, because the period must be exceeded.
void Faldric::RunUmaProbeTimer() {
  if (_umaProbeTick.Due(_clock->Ticks(), kUmaProbePeriodMs)) SendUMAProbe();
}

// ---- Receive state ----

void Faldric::ResetDatagram() {
  // Only the count goes back to 0; the old bytes stay in _datagram, which is why B() checks the
  // index against the count. _inFrame is left to the caller.
  _imsgcounter = 0;
  _xorSum = 0;
  _rxChecksum = 0;
  _escape = false;
  _inData = true;
  _checksumValues = 0;
  _overflow = false;
}

bool Faldric::HandleData(uint8_t byte, int32_t) {
  switch (byte) {
    case STX:
      // While MultiDrop is receiving, STX, ETX and the intro byte are ignored, so only a CR can
      // end that mode.
      if (UMAactive) break;
      _inFrame = true;
      ResetDatagram();
      break;
    case ETX:
      if (UMAactive) break;
      _inData = false;
      break;
    case kMultiDropIntro:
      if (UMAactive) break;
      ++_umaSequence;
      if (_inFrame) AddFramedByte(byte);
      break;
    case CR:
      OnCarriageReturn();
      break;
    case kMultiDropU:
    case kMultiDropM:
    case kMultiDropA: {
      // _umaSequence counts the opening: two intro bytes bring it to 2, U to 3, M to 4, and A at 4
      // switches the mode on. A letter that comes out of step sets the count to 0 and is treated
      // as data.
      const uint8_t step = byte == kMultiDropU ? 2 : byte == kMultiDropM ? 3 : 4;
      if (_umaSequence == step) {
        if (byte != kMultiDropA) {
          ++_umaSequence;
          break;
        }
        gDebugDlg.Trace("MultiDrop:UMAactive is set. Receiving.!\n");
        UMAactive = true;
        // A frame still open is abandoned here, since both modes collect into the same _datagram.
        _inFrame = false;
        ResetDatagram();
        _umaSequence = 0;
        _nibbleLow = 0;
        break;
      }
      _umaSequence = 0;
      if (_inFrame) {
        AddFramedByte(byte);
      } else if (UMAactive) {
        AddUMAByte(byte);
      }
      break;
    }
    default:
      if (_inFrame) {
        AddFramedByte(byte);
      } else if (UMAactive) {
        gDebugDlg.Trace("MultiDrop:Building UMA datagram\n");
        AddUMAByte(byte);
      }
      break;
  }
  return true;
}

void Faldric::AddFramedByte(uint8_t b) {
  if (_inData) {
    // Tested before the byte is stored, so the index stays inside the array. The flag then makes
    // FrameComplete refuse the frame instead of passing a truncated one.
    if (_imsgcounter >= kMaxDatagram) {
      _overflow = true;
      return;
    }
    if (_escape) {
      b = static_cast<uint8_t>(b - kEscapeOffset);
      _escape = false;
    } else if (b == DLE) {
      _escape = true;
      return;
    } else if (b < kEscapeBelow) {
      ResetDatagram();
      gDebugDlg.Trace("Weird data(data < 0x20) \n");
      return;
    }
    // The sum runs over the unescaped values, so neither the DLE nor the offset enters it.
    _xorSum ^= b;
    _datagram[_imsgcounter++] = b;
    return;
  }
  // Past the ETX the bytes are the check value, which may be escaped too. Each value is counted,
  // so a second one makes FrameComplete fail even if it matches.
  if (b == DLE) {
    _escape = true;
    return;
  }
  if (_escape) {
    b = static_cast<uint8_t>(b - kEscapeOffset);
    _escape = false;
  }
  _rxChecksum = b;
  ++_checksumValues;
}

void Faldric::AddUMAByte(uint8_t c) {
  if (c == kMultiDropIgnored || _imsgcounter >= kMaxDatagram) return;
  gDebugDlg.TraceF("****Building from: 0x%x _imsgcounter=%i\n", c, static_cast<int>(_imsgcounter));
  // The low half comes first, and 0 in _nibbleLow means that none is waiting. Halves 5 and then 4
  // make the byte 0x45.
  if (_nibbleLow == 0) {
    _nibbleLow = static_cast<uint8_t>(c - kMultiDropOffset);
    return;
  }
  // Halves are 8-bit values: a character below the offset wraps.
  const uint8_t high = static_cast<uint8_t>(c - kMultiDropOffset);
  const uint8_t byte = static_cast<uint8_t>(static_cast<uint8_t>(high << kNibbleBits) ^ _nibbleLow);
  _datagram[_imsgcounter] = byte;
  gDebugDlg.TraceF("****Byte added: 0x%x _imsgcounter=%i\n", byte, static_cast<int>(_imsgcounter));
  ++_imsgcounter;
  _nibbleLow = 0;
}

// A frame that an STX opened and an ETX closed, with one check value that
// matches, 1 to 1024 data bytes and none dropped.
bool Faldric::FrameComplete() const {
  return _inFrame && !_inData && !_escape && _checksumValues == 1 && !_overflow && _imsgcounter > 0 &&
         _xorSum == _rxChecksum;
}

void Faldric::OnCarriageReturn() {
  if (FrameComplete()) {
    _inFrame = false;
    if (_firstDatagramDone) {
      DispatchMsg();
    } else {
      // The first good frame is kept in _datagram but not dispatched. CheckVersion relies on this
      // to hand the reply to DecisionCode; later frames go to DispatchMsg.
      _firstDatagramDone = true;
    }
    return;
  }
  // MultiDrop data has no check value: at least one whole byte is enough to dispatch, and the
  // first-datagram rule does not apply. The mode ends here, so the next datagram needs the full
  // opening again.
  if (!_inFrame && UMAactive) {
    gDebugDlg.Trace("UMA was active\n");
    UMAactive = false;
    if (_imsgcounter > 0) DispatchMsg();
    return;
  }
  if (_xorSum != _rxChecksum) gDebugDlg.Trace("Failure in checkcum on Faldric protocol..\n");
  if (_inFrame) gDebugDlg.Trace("UMR was active... But no message sent..\n");
  gDebugDlg.TraceF("Size: %i   First five byte in datagram: %x %x %x %x %x \n", static_cast<int>(_imsgcounter),
                   _datagram[0], _datagram[1], _datagram[2], _datagram[3], _datagram[4]);
  // Every CR closes the frame: a stray byte after a failed one starts nothing.
  _inFrame = false;
}

// ---- Posting and datagram access ----

bool Faldric::Holds(uint32_t lastIndex, const char* model) const {
  // Compares a count with an index: lastIndex 3 needs at least 4 bytes.
  if (_imsgcounter > lastIndex) return true;
  gDebugDlg.TraceF("%s: group 0x%02X of %u bytes is too short, ignored\n", model, _datagram[0],
                   static_cast<unsigned>(_imsgcounter));
  return false;
}

void Faldric::Post(int32_t msgid, int32_t data) { AddData(msgid, data, _timestamp, false, false); }

void Faldric::PostAt(int32_t msgid, int32_t data, int32_t timestamp) {
  AddData(msgid, data, timestamp, false, false);
}

bool Faldric::ApplyLimitsGroup(const char* model) {
  if (!Holds(kLimitsGroupStart + kLimitsBlockSize - 1, model)) return false;
  const uint8_t* block = _datagram + kLimitsGroupStart;
  // Read as signed 16-bit values, so 0xFFFF becomes -1.
  auto limit = [block](std::size_t offset) { return static_cast<int32_t>(static_cast<int16_t>(Word(block + offset))); };
  std::lock_guard<std::mutex> hold(_limitsLock);
  // These words are kept as received because SetLimits sends them back with the new limits. The
  // lock covers words and limits together, so a reader never gets a mix of two groups.
  for (std::size_t i = 0; i < kLimitWords; ++i) _limitWords[i] = Word(block + kLimitWordOffsets[i]);
  _cattempt = limit(kLimitsCAttempt);
  _ccorrect = limit(kLimitsCCorrect);
  _ctoomuch = limit(kLimitsCTooMuch);
  _vattempt = limit(kLimitsVAttempt);
  _vcorrect = limit(kLimitsVCorrect);
  _vtoomuch = limit(kLimitsVTooMuch);
  return true;
}

void Faldric::OnPing() {
  Post(QX_PING, 0);
  ClearNoDataCount();
}

void Faldric::PostVersionBytes() {
  for (uint32_t i = 1; i < Length(); ++i) Post(QX_VERSION, B(i));
}

void Faldric::PostVentilationSample(int32_t lung1, int32_t lung2, int32_t stepMs) {
  Post(QX_VENT_LUNG1, lung1);
  Post(QX_VENT_LUNG2, lung2);
  // The sum wraps at 16 bits: 40000 + 30000 is posted as 4464.
  Post(QX_VENT, static_cast<int32_t>(static_cast<uint32_t>(lung1 + lung2) & kWordMask));
  // Stepped after the posts, so the three records of one sample share a timestamp.
  if (!_compStreamOn) AdvanceClock(stepMs);
}

bool Faldric::OnAirwayGroup(const char* model) {
  // The record is the inverse of the byte: off posts 1, on posts 0. Any other value posts nothing,
  // yet the result is still true, as it tells only that the group was long enough.
  if (!Holds(1, model)) return false;
  if (B(1) == kOff) Post(QX_AIRWAY, 1);
  if (B(1) == kOn) Post(QX_AIRWAY, 0);
  return true;
}

bool Faldric::OnStatusWGroup(const char* model) {
  if (!Holds(3, model)) return false;
  // Byte 2 goes to one of two records: off is reported as its own message with the value 1,
  // anything else as the plain value. Byte 3 is posted in both cases.
  if (B(2) == kOff) {
    Post(QX_MSG_1115, 1);
  } else {
    Post(QX_MSG_1053, B(2));
  }
  Post(QX_MSG_1054, B(3));
  return true;
}

bool Faldric::OnStatusXGroup(const char* model) {
  if (!Holds(4, model)) return false;
  Post(QX_MSG_1055, B(3));
  Post(QX_MSG_1056, B(4));
  return true;
}

// ---- Commands ----

bool Faldric::CompSamplingOn() {
  // Set before the command goes out, so ventilation samples have stopped stepping the clock by the
  // time compression samples can arrive.
  _compStreamOn = true;
  return SendSampling(SampleStream::Compression, kOn);
}

bool Faldric::CompSamplingOff() {
  _compStreamOn = false;
  return SendSampling(SampleStream::Compression, kOff);
}

bool Faldric::VentSamplesOn() { return SendSampling(SampleStream::Ventilation, kOn); }

bool Faldric::VentSamplesOff() { return SendSampling(SampleStream::Ventilation, kOff); }

bool Faldric::RequestVersion() {
  if (!SendBytes({CMD_VERSION})) return false;
  return SendBytes({CMD_VERSION_2});
}

bool Faldric::PollRequest() {
  SendBytes({CMD_POLL});
  // The ask has the same size as a set, with the rest filled with zeros. The result is that of
  // this request alone; the poll's is not looked at.
  uint8_t ask[kLimitsPayloadSize] = {CMD_LIMITS, kLimitsAsk};
  return Send(ask, kLimitsPayloadSize);
}

bool Faldric::SetLimits(int32_t vattempt, int32_t vcorrect, int32_t vtoomuch, int32_t cattempt, int32_t ccorrect,
                        int32_t ctoomuch) {
  // Both triples are checked before anything is built, so one bad value means that nothing is
  // sent.
  if (!Increasing(vattempt, vcorrect, vtoomuch) || !Increasing(cattempt, ccorrect, ctoomuch)) return false;
  uint8_t payload[kLimitsPayloadSize] = {CMD_LIMITS, kLimitsSet};
  uint8_t* block = payload + kLimitsGroupStart;
  {
    std::lock_guard<std::mutex> hold(_limitsLock);
    // The manikin's own words go in first and the six limits after them, so the new limits win
    // wherever offsets coincide. The lock is released before the send.
    for (std::size_t i = 0; i < kLimitWords; ++i) PutWord(block + kLimitWordOffsets[i], _limitWords[i]);
  }
  PutWord(block + kLimitsCAttempt, static_cast<uint32_t>(cattempt));
  PutWord(block + kLimitsCCorrect, static_cast<uint32_t>(ccorrect));
  PutWord(block + kLimitsCTooMuch, static_cast<uint32_t>(ctoomuch));
  PutWord(block + kLimitsVAttempt, static_cast<uint32_t>(vattempt));
  PutWord(block + kLimitsVCorrect, static_cast<uint32_t>(vcorrect));
  PutWord(block + kLimitsVTooMuch, static_cast<uint32_t>(vtoomuch));
  return Send(payload, kLimitsPayloadSize);
}

bool Faldric::GetLimits(int32_t* vattempt, int32_t* vcorrect, int32_t* vtoomuch, int32_t* cattempt,
                        int32_t* ccorrect, int32_t* ctoomuch) {
  std::lock_guard<std::mutex> hold(_limitsLock);
  const std::pair<int32_t*, int32_t> out[] = {{vattempt, _vattempt}, {vcorrect, _vcorrect}, {vtoomuch, _vtoomuch},
                                              {cattempt, _cattempt}, {ccorrect, _ccorrect}, {ctoomuch, _ctoomuch}};
  for (const auto& o : out) {
    // A caller may pass null for a limit it does not want.
    if (o.first) *o.first = o.second;
  }
  return true;
}

bool Faldric::SendSound(uint8_t kind, int32_t soundid, int32_t soundchannel) {
  // The range check also makes the cast to one byte lossless.
  if (soundchannel != kSoundChannel || soundid < kMinSoundId || soundid > kMaxSoundId) return false;
  return SendBytes({CMD_SOUND, kind, static_cast<uint8_t>(soundid)});
}

bool Faldric::SoundOn(int32_t soundid, int32_t soundchannel) { return SendSound(kSoundOn, soundid, soundchannel); }

bool Faldric::SoundContinous(int32_t soundid, int32_t soundchannel) {
  return SendSound(kSoundContinuous, soundid, soundchannel);
}

bool Faldric::SoundOff(int32_t soundchannel) {
  if (soundchannel != kSoundChannel) return false;
  return SendBytes({CMD_SOUND, kSoundOff, 0x00});
}

bool Faldric::SendObstruction(uint8_t kind, int32_t mode) {
  if (mode != 0 && mode != 1) return false;
  return SendBytes({CMD_OBSTRUCTION, kind, static_cast<uint8_t>(mode)});
}

bool Faldric::SetRightObstruction(int32_t mode) { return SendObstruction(kObstructionRight, mode); }
bool Faldric::SetLeftObstruction(int32_t mode) { return SendObstruction(kObstructionLeft, mode); }
bool Faldric::SetFullObstruction(int32_t mode) { return SendObstruction(kObstructionFull, mode); }
bool Faldric::ClearObstruction(int32_t mode) { return SendObstruction(kObstructionClear, mode); }

void Faldric::OnNoData() {
  ++_noDataCount;
  // The first silence asks for the version, which gives the manikin a chance to answer; each
  // further one posts a disconnect with time 0. ClearNoDataCount starts this over.
  if (_noDataCount == 1) {
    RequestVersion();
  } else {
    PostAt(QX_DISCONNECTED, 0, 0);
  }
}

// ---- Start-up ----

void Faldric::SleepUnlessCancelled(uint32_t ms) {
  const uint32_t start = _clock->Ticks();
  // The time waited is read from the clock, not added up from slices, so a sleep that overruns is
  // not waited for twice. The last slice is cut to the remainder, and if detection is already
  // cancelled there is no sleep at all.
  for (uint32_t waited = 0; waited < ms && gDetectContinue; waited = _clock->Since(start)) {
    _clock->Sleep(std::min(kCancelSliceMs, ms - waited));
  }
}

bool Faldric::Initialize(Params* params, int32_t id, bool checkVersion) {
  // Stored first, because Send and RebootPort both refuse to work without it.
  _parameters = params;
  if (!params || !params->Initialize()) return false;
  gDebugDlg.Trace("Faldric: Params initialized.\n");
  if (!InitManikinComm(checkVersion)) return false;
  gDebugDlg.Trace("Faldric: InitManikinComm done\n");
  _id = id;
  PollRequest();
  _clock->Sleep(kAfterPollMs);
  return true;
}

bool Faldric::RebootPort() const {
  return _parameters && _parameters->_port >= 1 && _parameters->_port <= kHighestRebootPort;
}

void Faldric::Reboot(uint32_t afterBreakMs) {
  // A cancelled wait only shortens the break: it is still released and the pattern still written,
  // so the line is never left in break. The caller tests for the cancel afterwards.
  _link->SetBreak(true);
  SleepUnlessCancelled(kBreakMs);
  _link->SetBreak(false);
  _clock->Sleep(afterBreakMs);
  const uint8_t prefix = kRebootPrefix;
  _link->Write(&prefix, 1);
  _clock->Sleep(kAfterPrefixMs);
  // Whatever the lead does not cover is sent as zeros.
  uint8_t pattern[kRebootPatternSize] = {};
  std::copy(std::begin(kRebootLead), std::end(kRebootLead), pattern);
  _link->Write(pattern, kRebootPatternSize);
}

bool Faldric::InitManikinComm(bool checkVersion) {
  gDebugDlg.Trace("Faldric: ** INITMANIKINCOMM***\n");
  if (!_parameters || !_link->IsOpen()) return false;
  _link->SetBreak(false);
  if (RebootPort()) {
    Reboot(kAfterBreakMs);
    if (!gDetectContinue) return false;
    SleepUnlessCancelled(kBootMs);
    if (!gDetectContinue) return false;
    gDebugDlg.Trace("done. Faldric Manikin is rebooted.\n");
  }
  // Without the check, true means only that the link was open and any reboot ran through, not that
  // a manikin answered.
  if (!checkVersion) return true;
  gDebugDlg.Trace("About to check version on a faldric(generic..)\n");
  return CheckVersion();
}

// Each pass sends a probe, reads until CharCheck accepts a byte, collects the rest of that frame
// and lets DecisionCode judge it. A refused reply leads to another pass while time remains.
// Cancelling, a failed read or another model's reply ends the handshake with false.
bool Faldric::CheckVersion() {
  _firstDatagramDone = false;
  if (!_parameters) {
    gDebugDlg.Trace("Faldric::CV _parameters was null.\n");
    return false;
  }
  if (!_link->IsOpen()) {
    gDebugDlg.Trace("Faldric::CV sio was null.\n");
    return false;
  }
  // Declared outside the loop because a byte read at the end of one pass may still be judged in
  // the next.
  uint8_t last = 0;
  bool delivered = false;
  bool afterStx = false;
  bool acceptedLate = false;
  auto portFailed = [this](const char* text) {
    gDebugDlg.Trace(text);
    // Only a failed read clears _continue; a cancel or a timeout leaves it as it is.
    _parameters->_continue = false;
    return false;
  };
  // One read; an STX is passed over to the byte that follows it.
  auto read = [&]() {
    FaldricLink::Read r = _link->ReadByte(&last);
    afterStx = false;
    if (r == FaldricLink::Read::Byte && last == STX) {
      r = _link->ReadByte(&last);
      afterStx = r == FaldricLink::Read::Byte;
    }
    delivered = r == FaldricLink::Read::Byte;
    return r != FaldricLink::Read::Failed;
  };

  _link->Purge();
  const uint32_t start = _clock->Ticks();
  // Limits when a pass may start, not when it ends: one begun at 5900 ms still gets its probe and
  // its full wait.
  while (_clock->Since(start) < kHandshakeMs) {
    gDebugDlg.Trace("Faldric::CheckVersion: Ran once\n");
    _clock->Sleep(kBeforeProbeMs);
    SendVersionProbe();
    if (!gDetectContinue) {
      gDebugDlg.Trace("Faldric::CV gDetectContinue = false (1).\n");
      return false;
    }
    const uint32_t passTick = _clock->Ticks();
    uint32_t count = 0;
    // Only a byte the last pass accepted too late is taken again, at once.
    bool accepted = acceptedLate && CharCheck(last);
    acceptedLate = false;
    while (!accepted) {
      if (count >= kPassBytes || _clock->Since(passTick) >= kPassMs) break;
      if (!gDetectContinue) {
        gDebugDlg.Trace("Faldric::CV gDetectContinue = false (2).\n");
        return false;
      }
      // Looks at the byte from the previous read, after CharCheck has refused it, so the model's
      // own reply takes precedence. Only a byte directly behind an STX counts.
      if (afterStx && IsOtherModelReply(last)) return false;
      if (delivered) ++count;
      if (!read()) return portFailed("FALDRIC::CV Returns false(1)..\n");
      // Only bytes actually read are tested.
      if (delivered) accepted = CharCheck(last);
    }
    if (!accepted) continue;

    gDebugDlg.Trace("Faldric: Version ok.\n");
    const uint32_t took = _clock->Since(passTick);
    // A read can return after the pass has run out, say at 2050 ms. The byte is then kept, and the
    // next pass takes it right after its own probe.
    if (took > kPassMs) {
      gDebugDlg.Trace("FALDRIC::CV Returns false(2)..\n");
      gDebugDlg.TraceF("FALDRIC::CV: chcount:%i  Ticks: %i \n", static_cast<int>(count), static_cast<int>(took));
      acceptedLate = true;
      continue;
    }

    // The STX was passed over while reading, so one is supplied here to open the frame.
    HandleData(STX, 0);
    const uint32_t collectTick = _clock->Ticks();
    while (!(delivered && last == CR) && _clock->Since(collectTick) < kCollectMs) {
      if (!gDetectContinue) return false;
      // Hands over the accepted byte first, then each one read. The CR is held back for the call
      // below the loop, which also closes the frame when the 300 ms run out.
      if (delivered) HandleData(last, 0);
      FaldricLink::Read r = _link->ReadByte(&last);
      if (r == FaldricLink::Read::Failed) return portFailed("FALDRIC::CV Returns false(3)..\t\n");
      delivered = r == FaldricLink::Read::Byte;
    }
    // Must be false for the CR that follows, or a complete reply would go to DispatchMsg during
    // detection.
    _firstDatagramDone = false;
    HandleData(CR, 0);
    // Gets the start of the whole handshake, not of this pass.
    if (DecisionCode(start)) {
      gDebugDlg.Trace("Returns TRUE..\n");
      return true;
    }
    gDebugDlg.Trace("Decision is false..\n");
  }
  gDebugDlg.Trace("FALDRIC::CV Returns false(4)..\n");
  return false;
}

bool Faldric::Terminate() {
  // The streams are turned off first, while the link can still carry the commands.
  VentSamplesOff();
  CompSamplingOff();
  return Manikin::Terminate();
}
