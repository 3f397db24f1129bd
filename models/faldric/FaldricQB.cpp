#include "models/faldric/FaldricQB.h"

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/faldric/FaldricQBWire.h"

using namespace faldric;
using namespace faldric_qb;

namespace {
constexpr const char* kTypeName = "FALDRICQB";

constexpr int32_t kSampleStepMs = 32;  // depth and ventilation samples
constexpr uint8_t kBit0 = 0x01;
constexpr uint32_t kHighByteShift = 8;
constexpr uint32_t kLevelMask = 0xFF;
}  // namespace

FaldricQB::FaldricQB() { SetTypeName(kTypeName); }

FaldricQB::~FaldricQB() { TerminateOnce(); }

// ---- Commands ----

bool FaldricQB::SendSampling(SampleStream stream, uint8_t state) {
  return SendBytes({stream == SampleStream::Compression ? CMD_COMP_SAMPLING : CMD_VENT_SAMPLING, state});
}

bool FaldricQB::SetBP(int32_t syst, int32_t diast) {
  _systolic = static_cast<uint16_t>(syst);
  _diastolic = static_cast<uint16_t>(diast);
  return true;
}

bool FaldricQB::GetBP(uint16_t* syst, uint16_t* diast) {
  if (syst) *syst = _systolic;
  if (diast) *diast = _diastolic;
  return true;
}

bool FaldricQB::SetPacingCaptureLevel(int32_t levellow, int32_t levelhigh) {
  auto fits = [](int32_t level) { return level >= 0 && level <= kMaxCaptureLevel; };
  if (!fits(levellow) || !fits(levelhigh)) return false;
  return SendBytes({CMD_PACING_CAPTURE, static_cast<uint8_t>(levellow & kLevelMask),
                    static_cast<uint8_t>(levellow >> kHighByteShift), static_cast<uint8_t>(levelhigh & kLevelMask),
                    static_cast<uint8_t>(levelhigh >> kHighByteShift)});
}

// ---- Handshake ----

bool FaldricQB::RequestVersionInfo() {
  SendBytes({CMD_VERSION_PROBE, kVersionInfoAll});
  SendBytes({CMD_VERSION_INFO_78, kVersionInfoAll});
  return SendBytes({CMD_VERSION, kVersionRequestF});
}

// Through the virtual table, so the link box probes with its own request.
bool FaldricQB::SendVersionProbe() { return RequestVersionInfo(); }

bool FaldricQB::CharCheck(uint8_t byte) { return byte == GRP_VERSION_G; }

// The course model answers the probe's B2 with B3.
bool FaldricQB::IsOtherModelReply(uint8_t byte) { return byte == GRP_VERSION_REPLY; }

bool FaldricQB::DecisionCode(uint32_t) {
  if (!_firstDatagramDone || B(0) != GRP_VERSION_G) return false;
  if (B(kVersionBytePos) > kHighestVersion) {
    gDebugDlg.Trace("Version number too high on manikin board. This is not a kt7100 manikin..\n");
    return false;
  }
  if (Length() != kVersionReplyLength) return false;
  gDebugDlg.Trace("FaldricQB::Returns TRUE..\n");
  SendWaveformTable();
  SetPacingCaptureLevel(kDefaultCaptureLow, kDefaultCaptureHigh);
  return true;
}

// ---- Received datagrams ----

void FaldricQB::DispatchMsg() {
  _ecgResendTick.Start(Clock().Ticks());
  RunUmaProbeTimer();
  ResendEcgWhenPlayed();
  auto holds = [this](uint32_t lastIndex) { return Holds(lastIndex, kTypeName); };
  switch (B(0)) {
    case GRP_VERSION_3:
    case GRP_VERSION_G:
      PostVersionBytes();
      Post(QX_INFO_BLOCK_END, 0);
      OnPing();
      break;
    case GRP_REM_CONTROL:
      if (holds(1)) PostAt(QX_REM_CONTROL, B(1), 0);
      break;
    case GRP_PING:
      OnPing();
      break;
    case GRP_PULSE: {
      if (!holds(2)) break;
      const int32_t b = B(1) & kBit0, a = B(2) & kBit0;
      Post(QX_PULSE_1B, b);
      Post(QX_PULSE_1A, a);
      Post(QX_PULSE_CHECK, (a | b) ? 1 : 0);
      break;
    }
    case GRP_STATUS_N:
      if (holds(1)) Post(QX_MSG_1048, int32_t(B(1)) - int32_t(kValueOffset));
      break;
    case GRP_STATUS_O:
      if (holds(1)) Post(QX_MSG_1098, B(1) == kOn ? 1 : 0);
      break;
    case GRP_AIRWAY:
      OnAirwayGroup(kTypeName);
      break;
    case GRP_SHOCK:
      if (holds(2)) OnShock();
      break;
    case GRP_STATUS_W:
      OnStatusWGroup(kTypeName);
      break;
    case GRP_STATUS_X:
      OnStatusXGroup(kTypeName);
      break;
    case GRP_DEPTH_SAMPLES:
      OnDepthSamples();
      break;
    case GRP_VENT_SAMPLES:
      if (holds(kVentLung2Start + 2 * kVentPairs - 1)) OnVentilationSamples();
      break;
    case GRP_LIMITS:
      if (ApplyLimitsGroup(kTypeName)) Post(QX_INFO_BLOCK_END, 0);
      break;
    case GRP_STATUS_D0:
      if (holds(2)) Post(QX_MSG_1099, B(1) + (B(2) << kHighByteShift));
      break;
    case GRP_STATUS_D1:
      break;
    default:
      gDebugDlg.TraceF("FaldricQB::DispatchMsg ID:%i \n", static_cast<int>(B(0)));
      break;
  }
}

// Every other depth byte is a sample; which one carries over between datagrams.
void FaldricQB::OnDepthSamples() {
  for (uint32_t i = kDepthSamplesStart; i < Length(); ++i) {
    if (_depthToggle > 0) {
      Post(QX_DEPTH, B(i));
      AdvanceClock(kSampleStepMs);
    }
    _depthToggle = -_depthToggle;
  }
}

void FaldricQB::OnVentilationSamples() {
  auto word = [this](uint32_t at) { return static_cast<int32_t>(B(at) | (B(at + 1) << kHighByteShift)); };
  for (uint32_t k = 0; k < kVentPairs; ++k) {
    PostVentilationSample(word(kVentLung1Start + 2 * k), word(kVentLung2Start + 2 * k), kSampleStepMs);
  }
}
