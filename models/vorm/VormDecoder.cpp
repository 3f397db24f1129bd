#include "models/vorm/VormDecoder.h"

using namespace vorm;

bool VormDecoder::Feed(uint8_t b) {
  switch (b) {
    case STX:
      ResetFrame();
      return false;
    case ETX:
      _inData = false;
      return false;
    case CR:
      return true;
    default:
      DecodeByte(b);
      return false;
  }
}

// The escape flag survives a new STX on purpose: only a decoded byte or a
// stray control byte clears it.
void VormDecoder::ResetFrame() {
  _frameLength = 0;
  _xorSum = 0;
  _rxChecksum = 0;
  _inData = true;
}

void VormDecoder::DecodeByte(uint8_t b) {
  if (!_inData) {
    if (b == DLE) {
      _escape = true;
      return;
    }
    if (_escape) {
      b = static_cast<uint8_t>(b - kEscapeOffset);
      _escape = false;
    }
    _rxChecksum = b;
    return;
  }
  if (_frameLength >= kFrameCapacity) return;
  if (_escape) {
    b = static_cast<uint8_t>(b - kEscapeOffset);
    _escape = false;
  } else if (b == DLE) {
    _escape = true;
    return;
  } else if (b < kEscapeBelow) {
    // A raw control byte cannot be payload: start collecting afresh.
    ResetFrame();
    _escape = false;
    return;
  }
  _xorSum ^= b;
  _frame[_frameLength++] = b;
}
