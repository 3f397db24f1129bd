/*
 * Frames a payload between markers, escaping low bytes and appending an XOR check of the raw
 * bytes.
 */
#include "core/SerialFrameEncoder.h"

namespace {

using namespace serial_frame;

int32_t PutEscaped(uint8_t* out, int32_t pos, uint8_t b) {
  if (b < kEscapeBelow) {
    out[pos++] = kDle;
    out[pos++] = static_cast<uint8_t>(b + kEscapeOffset);
  } else {
    out[pos++] = b;
  }
  return pos;
}

}  // namespace

// The buffer needs up to 2 * len + 5 bytes, when every payload byte and the check are escaped.
int32_t EncodeSerialFrame(uint8_t* out, const uint8_t* payload, int32_t len) {
  int32_t pos = 0;
  out[pos++] = kStx;
  uint8_t check = 0;
  for (int32_t i = 0; i < len; ++i) {
    pos = PutEscaped(out, pos, payload[i]);
    check = static_cast<uint8_t>(check ^ payload[i]);
  }
  out[pos++] = kEtx;
  pos = PutEscaped(out, pos, check);
  out[pos++] = kCr;
  return pos;
}
