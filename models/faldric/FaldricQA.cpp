#include "models/faldric/FaldricQA.h"

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"

using namespace faldric;

namespace {
constexpr const char* kTypeName = "FALDRICQA";

// Sampling: 84, stream, state, then two fixed bytes.
constexpr uint8_t kCompressionStream = kOn, kVentilationStream = kOff;
constexpr uint8_t kSamplingTail1 = 0x01, kSamplingTail2 = 0x14;

// The version reply says "course model" with this at byte 5.
constexpr uint32_t kVersionMarkPos = 5;
constexpr uint8_t kVersionMark = '#';

constexpr int32_t kSampleStepMs = 20;
constexpr uint8_t kBit0 = 0x01;
constexpr int32_t kStatus87On = 52;
constexpr uint32_t kHighByteShift = 8;
}  // namespace

FaldricQA::FaldricQA() { SetTypeName(kTypeName); }

FaldricQA::~FaldricQA() { TerminateOnce(); }

bool FaldricQA::SendSampling(SampleStream stream, uint8_t state) {
  const uint8_t which = stream == SampleStream::Compression ? kCompressionStream : kVentilationStream;
  return SendBytes({CMD_SAMPLING, which, state, kSamplingTail1, kSamplingTail2});
}

// ---- Handshake ----

bool FaldricQA::RequestVersionInfo() { return SendBytes({CMD_VERSION_PROBE, kVersionInfoAll}); }

bool FaldricQA::SendVersionProbe() { return SendBytes({CMD_VERSION_PROBE}); }

bool FaldricQA::CharCheck(uint8_t byte) { return byte == GRP_VERSION_REPLY; }

bool FaldricQA::DecisionCode(uint32_t) {
  if (!_firstDatagramDone || B(0) != GRP_VERSION_REPLY || Length() <= kVersionMarkPos ||
      B(kVersionMarkPos) != kVersionMark) {
    return false;
  }
  gDebugDlg.Trace("FaldricQA::Returns TRUE..\n");
  return true;
}

// ---- Received datagrams ----

void FaldricQA::DispatchMsg() {
  RunUmaProbeTimer();
  const uint8_t group = B(0);
  // The last byte each group reads; a shorter datagram posts nothing.
  auto holds = [this](uint32_t lastIndex) { return Holds(lastIndex, kTypeName); };
  switch (group) {
    case GRP_VERSION_3:
    case GRP_VERSION_G:
      PostVersionBytes();
      OnPing();
      break;
    case GRP_REM_CONTROL:
      if (holds(1)) PostAt(QX_REM_CONTROL, B(1), 0);
      break;
    case GRP_PING:
      OnPing();
      break;
    case GRP_PULSE:
      for (uint32_t i = 1; i < Length(); ++i) Post(QX_PULSE_CHECK, B(i) & kBit0);
      break;
    case GRP_STATUS_O:
      if (holds(1)) Post(QX_MSG_1026, B(1) == kOn ? 0 : 1);
      break;
    case GRP_AIRWAY:
      OnAirwayGroup(kTypeName);
      break;
    case GRP_STATUS_W:
      OnStatusWGroup(kTypeName);
      break;
    case GRP_STATUS_X:
      OnStatusXGroup(kTypeName);
      break;
    case GRP_LIMITS:
      ApplyLimitsGroup(kTypeName);
      break;
    case GRP_DEPTH:
      if (!holds(2)) break;
      Post(QX_DEPTH, static_cast<uint16_t>(B(2) - kValueOffset));
      if (_compStreamOn) AdvanceClock(kSampleStepMs);
      break;
    case GRP_VENT:
      if (holds(5)) OnVentilation();
      break;
    case GRP_STATUS_87:
      if (holds(1)) Post(QX_MSG_1029, B(1) == kOn ? kStatus87On : 0);
      break;
    default:
      break;
  }
}

// Lung volumes: the high bytes travel offset by 0x20.
void FaldricQA::OnVentilation() {
  auto volume = [this](uint32_t low) {
    return static_cast<int32_t>(B(low) + (static_cast<uint8_t>(B(low + 1) - kValueOffset) << kHighByteShift));
  };
  PostVentilationSample(volume(2), volume(4), kSampleStepMs);
}
