// What the infant manikin (Mimlet) and the airway head (Garvel) stream once
// started: two-byte messages (id, value) and a one-byte clock tick, turned
// into records. Without the link (the handshake and Send are the link
// classes'), so these build natively and are tested by feeding bytes.
#pragma once

#include <cstdint>
#include <mutex>

#include "core/Manikin.h"
#include "models/mimlet/MimletWire.h"

namespace mimlet {

// Splits the byte stream into messages. A byte while no id is pending
// becomes the id (so a 0 between messages is skipped); the byte after an id
// is its value; the tick has no value, so it is known to be complete only
// when the next byte, the next id, arrives.
class MessageAssembler {
 public:
  enum class Kind { Nothing, Message, Tick };
  struct Result {
    Kind kind = Kind::Nothing;
    uint8_t id = MSG_NONE;
    uint8_t value = 0;
  };
  Result Feed(uint8_t b);
  void Reset() { _msgId = _msgValue = MSG_NONE; }

 private:
  uint8_t _msgId = MSG_NONE;
  uint8_t _msgValue = 0;
};

}  // namespace mimlet

// What both models share: the assembler, the manikin clock that the ticks
// advance, and the lock that keeps the loop's decoding and the
// application's MarkEvent / SetMetricConversion off each other's fields
// (taken before the global data lock).
class TwoByteModel : public Manikin {
 public:
  bool HandleData(uint8_t byte, int32_t unused) override;
  const char* getType() override { return _typeName; }
  bool GetMetric() override;

  // The handshake's end: the manikin clock runs from now, and a message
  // half-assembled before the start is forgotten.
  void StartClock();

 protected:
  explicit TwoByteModel(const char* type);
  // Called with _valuesLock held.
  virtual void OnMessage(uint8_t id, uint8_t value) = 0;
  virtual void OnTick() = 0;

  // _timestamp moves on by the real time since the last tick.
  void AdvanceClock();
  int32_t SinceLastTick() const;
  void Post(int32_t msgid, int32_t data, int32_t timestamp);
  void Post(int32_t msgid, int32_t data) { Post(msgid, data, _timestamp); }

  std::mutex _valuesLock;
  uint32_t _lastTick = 0;  // guarded by _valuesLock

 private:
  mimlet::MessageAssembler _assembler;  // loop thread only
};

class MimletProtocol : public TwoByteModel {
 public:
  MimletProtocol();
  void SetMetricConversion(bool metric) override;
  // Sampling needs no command: the manikin always streams.
  bool CompSamplingOn() override { return true; }
  bool VentSamplesOn() override { return true; }
  // MARK_CAL_SET_0 / MARK_CAL_SET_1 choose the calibration set.
  bool MarkEvent(int32_t eventtype) override;

 protected:
  void OnMessage(uint8_t id, uint8_t value) override;
  void OnTick() override;

 private:
  void OnDepth(uint8_t raw);
  void OnVolume(uint8_t raw);
  void OnStatus(uint8_t raw);
  void PostVolume();
  void PostDepth();
  // Forgets the values and tells the application they are 0.
  void ResetValues();

  uint8_t _prevStatus = 0xFF;
  uint32_t _volume = 0;
  bool _volumeSeen = false;
  uint32_t _depth = 0;
  bool _depthSeen = false;
  uint8_t _calibrationSet = 0;
};

class GarvelProtocol : public TwoByteModel {
 public:
  GarvelProtocol();
  void SetMetricConversion(bool metric) override;
  bool VentSamplesOn() override { return true; }

 protected:
  void OnMessage(uint8_t id, uint8_t value) override;
  void OnTick() override;

 private:
  int32_t Lung(uint8_t raw) const;
  void OnStatus(uint8_t raw);

  int32_t _lastLung1 = 0;
  int32_t _lastLung2 = 0;
};
