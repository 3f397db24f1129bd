// The receive side of the framed protocol, fed one byte at a time. It
// assembles the unescaped payload in place and keeps the running XOR and the
// received check byte; every CR ends a frame, whatever came before it, and
// the caller then asks whether the check matched.
#pragma once

#include <cstdint>

#include "models/vorm/VormWire.h"

class VormDecoder {
 public:
  // Returns true when b was a CR: a frame ended (test ChecksumOk()).
  bool Feed(uint8_t b);
  bool ChecksumOk() const { return _xorSum == _rxChecksum; }

  uint32_t Length() const { return _frameLength; }
  const uint8_t* Payload() const { return _frame; }
  // Payload byte i; 0 past the received length.
  uint8_t At(uint32_t i) const { return i < _frameLength ? _frame[i] : 0; }

 private:
  void ResetFrame();
  void DecodeByte(uint8_t b);

  uint8_t _frame[vorm::kFrameCapacity] = {};
  uint32_t _frameLength = 0;
  uint8_t _xorSum = 0;
  uint8_t _rxChecksum = 0;
  bool _escape = false;
  bool _inData = true;  // bytes are payload until ETX, then the check byte
};
