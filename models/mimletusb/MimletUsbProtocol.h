// The frame side of the infant manikin on a USB virtual COM port: the
// driver's state, the stream of 11-byte frames fed by the process loop, the
// calibrated and filtered depth and volume they turn into, and the device
// information. The link steps (single-byte reads and writes, the start-up
// dialogue) are MimletUsb's; this part builds natively and is tested by
// feeding bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/Manikin.h"
#include "models/mimletusb/MimletUsbWire.h"

struct MimletUsbFrame {
  uint16_t a[mimletusb::kFrameValues] = {};
  uint8_t s8 = 0, s9 = 0;
};

// The mean of the last eleven values. Primed, the next value fills the
// whole window.
class MovingAverage {
 public:
  static constexpr std::size_t kWindow = 11;
  void Prime() { _primed = true; }
  double Add(double x);

 private:
  double _values[kWindow] = {};  // oldest first
  bool _primed = true;
};

class MimletUsbProtocol : public Manikin {
 public:
  enum State : int32_t { kInit = 0, kLocked = 1, kCommand = 2, kStreaming = 3, kInFrame = 4, kError = 5 };

  MimletUsbProtocol();

  bool HandleData(uint8_t byte, int32_t unused) override;
  const char* getType() override { return _typeName; }
  bool RequestVersion() override;
  bool MarkEvent(int32_t eventtype) override;
  void SetMetricConversion(bool metric) override;
  bool GetMetric() override;

  static MimletUsbFrame UnpackFrame(const uint8_t (&bytes)[mimletusb::kFrameBytes]);

  int32_t State() const { return _state.load(); }
  std::string ErrorText() const;

 protected:
  // Stores the device information, sets the calibration by its version and
  // makes the next evaluated frame prime the filters.
  void SetDeviceInfo(const uint16_t (&words)[mimletusb::kInfoWords]);
  void EvaluateFrame(uint32_t frameTime, const MimletUsbFrame& frame);
  bool ReportDeviceInfo();
  bool sendCommandByte(uint8_t command);
  // The link's single-byte write; a failure goes through SetError.
  virtual void writeByte(uint8_t b) = 0;

  // Traces _logPrefix + text; the first error since ResetState is kept and
  // the state becomes 5. False after any error.
  bool SetError(const char* text);
  void LogLine(const std::string& text);
  static std::string hexText(uint32_t value, int width);
  // State 0 again and no error (the start of a start-up).
  void ResetState();
  // Moves to next unless the state is 5; the result is the state != 5.
  bool EnterState(int32_t next);
  void MarkStreamingBegun() { _streamingBegun = true; }

  static constexpr const char* kLogPrefix = "MIMLETUSB";

 private:
  // The laws of the version; a law without a numeric value is traced.
  void SetLaws(uint16_t version);
  void CalibrateDepthAt(double m1);
  void TraceNoLaw(const char* channel);
  void PostValue(int32_t msgid, double value, uint32_t at);
  bool Advance(int32_t from, int32_t to) { return _state.compare_exchange_strong(from, to); }

  std::atomic<int32_t> _state{kInit};
  mutable std::mutex _errorLock;
  std::string _errorText;  // guarded by _errorLock
  std::atomic<bool> _streamingBegun{false};

  // Guarded by _frameLock (the loop evaluates frames, the application's
  // thread changes _metric and reads the device information); taken before
  // the global data lock.
  mutable std::mutex _frameLock;
  uint16_t _deviceInfo[mimletusb::kInfoWords] = {};
  double _divisor = 1.0;        // K
  double _threshold = 50.0;     // T
  int32_t _calibMode = 0;
  bool _invert = false;
  double _depthExponent = 0.0;  // E
  double _depthGain = 0.0;      // A
  double _volumeGain = 0.0;     // C
  double _depthOffset = 0.0;    // B
  double _volumeOffset = 0.0;   // D
  double _volumeScale = 1.0;    // S
  double _volumeBias = 0.0;     // O
  double _depthBaseline = -1.0;
  double _volumeBaseline = -1.0;
  // Taken at the first metric frame whatever its sign: a raw value of 0
  // can come out a rounding below it.
  bool _depthBaselineTaken = false;
  bool _volumeBaselineTaken = false;
  bool _firstFrame = false;
  MimletUsbFrame _lastFrame;
  MovingAverage _depthFilter;
  MovingAverage _volumeFilter;

  // The frame being collected: the loop thread's only.
  uint8_t _frameBytes[mimletusb::kFrameBytes] = {};
  uint32_t _frameCount = 0;
  std::atomic<uint32_t> _frameTime{0};
};
