/*
 * Collects the frames that follow a sync byte and converts them into depth, volume and hand
 * records. SetDeviceInfo must come first: its words choose the laws and supply the references that
 * sensor readings are subtracted from. HandleData assembles a frame and EvaluateFrame turns it
 * into filtered sensor values, then into metric or raw records. The laws, filters, baselines and
 * unit are shared with the application under _frameLock. The state is atomic and the error text
 * has its own lock; once in kError, frames are ignored until ResetState.
 */
#include "models/mimletusb/MimletUsbProtocol.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"

using namespace mimletusb;

namespace {
constexpr double kThreshold = 50.0;  // T, for every version
constexpr double kCubeRootExponent = 1.0 / 3.0;
constexpr double kCalibratedDepth = -33.0;  // the depth law gives 33 at the rest reading
constexpr int32_t kDeviceInfoTimestamp = 0;
constexpr int32_t kNoEvaluation = 1;     // data of record 1152
constexpr int32_t kNoDataTimestamp = 0;  // record 1058

// Calibration by version: w0, then K, E, A, C, S, O, calibration mode, invert.
struct VersionLaws {
  uint16_t version;
  double divisor, exponent, depthGain, volumeGain, volumeScale, volumeBias;
  int32_t calibMode;
  bool invert;
};
constexpr VersionLaws kVersionLaws[] = {
    {kVersion100, 10.1, 1.0 / 3.0, 77.12, 77.12, 1.0, 0.0, 0, false},
    {kVersion103, 10.0, 1.0 / 3.0, 115.7, 115.0, 3.98, 25.0, 0, true},
};
// Any other version: the depth law is calibrated at the first frame.
constexpr VersionLaws kOtherVersionLaws = {0, 10.0, 1.0 / 6.0, 0.0, 112.0, 3.98, 25.0, 1, false};

// The power of 1/3 the laws are written with: no value below 0.
double CubeRoot(double x) { return std::pow(x, kCubeRootExponent); }

// A sensor channel: the first sensor's difference counts while it reaches
// T, below that the second one's divided by K; never 0 or less.
double SensorValue(double first, double second, double divisor, bool invert, double threshold) {
  // With divisor 10 and threshold 50: first 60 gives 60; first 40 with second 300 gives 30; first
  // 40 with second -20 would give -2, so 0.1 is returned instead.
  double d1 = first, d2 = second / divisor;
  if (invert) {
    d1 = -d1;
    d2 = -d2;
  }
  const double x = d1 >= threshold ? d1 : d2;
  // The laws divide by a power of this value, so it must stay above 0.
  return x > 0.0 ? x : 1.0 / divisor;
}

// Truncated toward zero, and held within the record's range.
int32_t RecordValue(double v) {
  constexpr double kMax = std::numeric_limits<int32_t>::max();
  constexpr double kMin = std::numeric_limits<int32_t>::min();
  // Converting a double outside the range to int32_t is undefined, so the limits are tested before
  // the cast. NaN passes both tests, which is why PostValue filters it out earlier.
  if (v >= kMax) return std::numeric_limits<int32_t>::max();
  if (v <= kMin) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

uint16_t Unpack(uint8_t high, uint8_t low) {
  return static_cast<uint16_t>(((high & kValueHighMask) << kValueHighShift) | (low >> kValueLowShift));
}
}  // namespace

double MovingAverage::Add(double x) {
  // The first value after priming fills the whole window, so the average starts at that value
  // instead of climbing from old contents. Primed with 10, a next value of 10 + kWindow moves the
  // average to 11.
  if (_primed) {
    for (double& v : _values) v = x;
    _primed = false;
  } else {
    for (std::size_t i = 0; i + 1 < kWindow; ++i) _values[i] = _values[i + 1];
    _values[kWindow - 1] = x;
  }
  double sum = 0.0;
  for (double v : _values) sum += v;
  return sum / static_cast<double>(kWindow);
}

MimletUsbProtocol::MimletUsbProtocol() { SetTypeName(kLogPrefix); }

MimletUsbFrame MimletUsbProtocol::UnpackFrame(const uint8_t (&bytes)[kFrameBytes]) {
  MimletUsbFrame f;
  // Value i sits in bytes 2i and 2i + 1, high part first: a[3] comes from bytes 6 and 7.
  for (std::size_t i = 0; i < kFrameValues; ++i) f.a[i] = Unpack(bytes[2 * i], bytes[2 * i + 1]);
  f.s8 = bytes[kStatus8];
  f.s9 = bytes[kStatus9];
  return f;
}

bool MimletUsbProtocol::HandleData(uint8_t byte, int32_t) {
  const int32_t state = _state.load();
  if (state != kStreaming && state != kInFrame) return true;
  if (byte == SYNC) {
    // A sync byte is never data: it always starts the frame again.
    _frameCount = 0;
    // The frame is stamped with the arrival of its sync byte, not of its last byte.
    _frameTime = TickCount();
    if (state == kStreaming) Advance(kStreaming, kInFrame);
    return true;
  }
  if (state != kInFrame) return true;
  // The index stays in bounds because the count returns to 0 as soon as it reaches kFrameBytes.
  _frameBytes[_frameCount++] = byte;
  if (_frameCount < kFrameBytes) return true;
  _frameCount = 0;
  const MimletUsbFrame frame = UnpackFrame(_frameBytes);
  // A frame is evaluated only if the state could still be moved on from kInFrame; one overtaken by
  // an error is dropped.
  if (Advance(kInFrame, kStreaming)) EvaluateFrame(_frameTime, frame);
  return true;
}

// Reads _deviceInfo and writes the laws, so the caller must hold _frameLock and have stored the
// words already.
void MimletUsbProtocol::SetLaws(uint16_t version) {
  const VersionLaws* laws = &kOtherVersionLaws;
  for (const VersionLaws& v : kVersionLaws) {
    if (v.version == version) laws = &v;
  }
  _divisor = laws->divisor;
  _threshold = kThreshold;
  _depthExponent = laws->exponent;
  _depthGain = laws->depthGain;
  _volumeGain = laws->volumeGain;
  _volumeScale = laws->volumeScale;
  _volumeBias = laws->volumeBias;
  _calibMode = laws->calibMode;
  _invert = laws->invert;
  const double w1 = _deviceInfo[1], w3 = _deviceInfo[3], w5 = _deviceInfo[5], w7 = _deviceInfo[7];
  _depthOffset = 0.0;
  // The offset makes the law give 0 at the reference difference. For version 103 with w5 - w1 =
  // 1000 it is 115.7 / 10 = 11.57, and a reading of 125 then gives 23.14 - 11.57 = 11.57. In mode
  // 1 the offset waits for the first frame.
  if (_calibMode == 0) {
    _depthOffset = _depthGain / CubeRoot(_invert ? w5 - w1 : w1 - w5);
    // A difference of 0 gives infinity and a negative one NaN; the channel then stays silent, and
    // this trace tells why.
    if (!std::isfinite(_depthOffset)) TraceNoLaw("depth law from w1 and w5");
  }
  _volumeOffset = _volumeGain / CubeRoot(_invert ? w7 - w3 : w3 - w7);
  if (!std::isfinite(_volumeOffset)) TraceNoLaw("volume law from w3 and w7");
}

void MimletUsbProtocol::TraceNoLaw(const char* channel) {
  std::string line = ": no ";
  line += channel;
  line += ":";
  for (std::size_t i = 1; i < kInfoWords; ++i) line += " w" + std::to_string(i) + "=" + hexText(_deviceInfo[i], 4);
  LogLine(line);
}

void MimletUsbProtocol::SetDeviceInfo(const uint16_t (&words)[kInfoWords]) {
  std::lock_guard<std::mutex> hold(_frameLock);
  for (std::size_t i = 0; i < kInfoWords; ++i) _deviceInfo[i] = words[i];
  // The -1.0 is never used as a baseline: EvaluateFrame stores a real one before reading it, as
  // long as the taken flag is false.
  _depthBaseline = _volumeBaseline = -1.0;
  _depthBaselineTaken = _volumeBaselineTaken = false;
  SetLaws(words[0]);
  // Makes the next evaluated frame prime the filters and, in mode 1, calibrate the depth law.
  _firstFrame = true;
}

void MimletUsbProtocol::CalibrateDepthAt(double m1) {
  const double z = SensorValue(double(_deviceInfo[1]) - _deviceInfo[5], double(_deviceInfo[2]) - _deviceInfo[6],
                               _divisor, _invert, _threshold);
  const double p = std::pow(z, _depthExponent);
  // Solves the law for depth 0 at m1 and 33 at z. With exponent 1/6, z = 64 and m1 = 1: p = 2, d0
  // = 1, gain and offset are both -66, so m1 gives -66 + 66 = 0 and z gives -33 + 66 = 33. If z
  // equals m1, d0 is 0 and no finite law results.
  const double d0 = p - std::pow(m1, _depthExponent);
  _depthGain = kCalibratedDepth * std::pow(z * m1, _depthExponent) / d0;
  _depthOffset = kCalibratedDepth * p / d0;
  if (!std::isfinite(_depthGain) || !std::isfinite(_depthOffset)) TraceNoLaw("depth law at the first frame");
}

void MimletUsbProtocol::PostValue(int32_t msgid, double value, uint32_t at) {
  // A law without a value posts nothing for its channel.
  if (!std::isfinite(value)) return;
  AddData(msgid, RecordValue(value), static_cast<int32_t>(at), false, false);
}

void MimletUsbProtocol::EvaluateFrame(uint32_t frameTime, const MimletUsbFrame& f) {
  const int32_t at = static_cast<int32_t>(frameTime);
  AddData(QX_PING, 0, at, false, false);
  // Returns before the filters and _lastFrame are touched, so a pending first frame stays pending
  // and the hand bit is later compared with the last evaluated frame.
  if (f.s9 & S9_NO_EVALUATION) {
    AddData(QX_MSG_1152, kNoEvaluation, at, false, false);
    return;
  }
  std::lock_guard<std::mutex> hold(_frameLock);
  if (_firstFrame) {
    _depthFilter.Prime();
    _volumeFilter.Prime();
  }
  const uint16_t* w = _deviceInfo;
  const double m1 = _depthFilter.Add(
      SensorValue(double(w[1]) - f.a[0], double(w[2]) - f.a[1], _divisor, _invert, _threshold));
  const double m2 = _volumeFilter.Add(
      SensorValue(double(w[3]) - f.a[2], double(w[4]) - f.a[3], _divisor, _invert, _threshold));
  // Must follow the depth filter, whose primed output is this frame's own value, and precede the
  // first use of the gain and offset.
  if (_calibMode == 1 && _firstFrame) CalibrateDepthAt(m1);

  if (_metric) {
    const double depthRaw = _depthGain / std::pow(m1, _depthExponent) - _depthOffset;
    const double volRaw = _volumeGain / CubeRoot(m2) - _volumeOffset;
    // The first metric frame after SetDeviceInfo becomes the zero point, so it posts depth 0 and a
    // volume equal to the bias: 25 for version 103, 0 for version 100.
    if (!_depthBaselineTaken) {
      _depthBaseline = depthRaw;
      _depthBaselineTaken = true;
    }
    if (!_volumeBaselineTaken) {
      _volumeBaseline = volRaw;
      _volumeBaselineTaken = true;
    }
    double depth = depthRaw - _depthBaseline;
    // NaN is not below 0, so it passes this clamp and is dropped by PostValue.
    if (depth < 0.0) depth = 0.0;
    double volume = volRaw - _volumeBaseline;
    if (volume < 0.0) volume = 0.0;
    PostValue(QX_DEPTH, depth, frameTime);
    PostValue(QX_VENT, volume * _volumeScale + _volumeBias, frameTime);
  } else {
    // Raw filtered sensor values, volume first.
    PostValue(QX_VENT, m2, frameTime);
    PostValue(QX_DEPTH, m1, frameTime);
  }
  // Posted only when the bit changes between evaluated frames: 0 when it is now set, 1 when clear.
  if ((f.s8 ^ _lastFrame.s8) & S8_HAND) AddData(QX_HAND_POSITION, (f.s8 & S8_HAND) ? 0 : 1, at, false, false);
  _firstFrame = false;
  _lastFrame = f;
}

bool MimletUsbProtocol::ReportDeviceInfo() {
  if (_state == kError) return false;
  std::lock_guard<std::mutex> hold(_frameLock);
  for (std::size_t i = 0; i < kInfoWords; ++i) {
    AddData(QX_DEVICE_INFO_BASE + static_cast<int32_t>(i), _deviceInfo[i], kDeviceInfoTimestamp, false, false);
  }
  return true;
}

bool MimletUsbProtocol::sendCommandByte(uint8_t command) {
  if (_state == kError) return false;
  writeByte(command);
  // writeByte returns nothing, so its failure is read from the state.
  return _state != kError;
}

bool MimletUsbProtocol::MarkEvent(int32_t eventtype) {
  if (eventtype >= MARK_DEVICE_COMMAND_FIRST && eventtype < MARK_DEVICE_COMMAND_FIRST + kDeviceCommands) {
    // The offset within the event range picks the command: MARK_DEVICE_COMMAND_FIRST + 3 sends
    // CMD_DEVICE_FIRST + 3.
    return sendCommandByte(static_cast<uint8_t>(CMD_DEVICE_FIRST + (eventtype - MARK_DEVICE_COMMAND_FIRST)));
  }
  if (eventtype == MARK_DEVICE_INFO) return ReportDeviceInfo();
  // Unknown event codes are accepted without effect.
  return true;
}

bool MimletUsbProtocol::RequestVersion() {
  uint16_t version;
  {
    // Copied in a scope of its own, so _frameLock is released before AddData. The device is not
    // asked; the version comes from the stored information.
    std::lock_guard<std::mutex> hold(_frameLock);
    version = _deviceInfo[0];
  }
  AddData(QX_VERSION, version, static_cast<int32_t>(_frameTime.load()), false, false);
  return true;
}

void MimletUsbProtocol::SetMetricConversion(bool metric) {
  std::lock_guard<std::mutex> hold(_frameLock);
  // Takes effect at the next frame; filters and baselines are kept.
  _metric = metric;
}

bool MimletUsbProtocol::GetMetric() {
  std::lock_guard<std::mutex> hold(_frameLock);
  return _metric;
}

std::string MimletUsbProtocol::ErrorText() const {
  std::lock_guard<std::mutex> hold(_errorLock);
  return _errorText;
}

void MimletUsbProtocol::LogLine(const std::string& text) {
  gDebugDlg.Trace((kLogPrefix + text + "\n").c_str());
}

std::string MimletUsbProtocol::hexText(uint32_t value, int width) {
  char buf[16];
  // The width is a minimum, padded with zeros: 5 at width 2 gives 05, while 0x123 at width 2 still
  // gives 123.
  std::snprintf(buf, sizeof buf, "%0*x", width, static_cast<unsigned>(value));
  return buf;
}

bool MimletUsbProtocol::SetError(const char* text) {
  // A null or empty text sets no error and just answers whether the link is still free of one. Any
  // other text returns false, so callers can return the call itself.
  if (!text || !*text) return _state != kError;
  LogLine(text);
  bool entered = false;
  {
    std::lock_guard<std::mutex> hold(_errorLock);
    // The exchange shows whether this call was the first to fail; the first text is kept and later
    // ones are only logged.
    if (_state.exchange(kError) != kError) {
      _errorText = std::string(kLogPrefix) + text;
      entered = true;
    }
  }
  // From here on the stream is not evaluated although bytes may keep
  // coming, so the no-data record would never come: post it once.
  if (entered && _streamingBegun) AddData(QX_DISCONNECTED, 0, kNoDataTimestamp, false, false);
  return false;
}

// EnterState cannot leave kError, so a new start-up has to come through here. Text and state
// change under one lock, so SetError cannot slip in between.
void MimletUsbProtocol::ResetState() {
  std::lock_guard<std::mutex> hold(_errorLock);
  _errorText.clear();
  _streamingBegun = false;
  _state = kInit;
}

bool MimletUsbProtocol::EnterState(int32_t next) {
  int32_t current = _state.load();
  while (current != kError) {
    // Replaces the state only if it is still the one examined; on failure current is reloaded and
    // tested again, so an error set meanwhile is never overwritten.
    if (_state.compare_exchange_weak(current, next)) return true;
  }
  return false;
}
