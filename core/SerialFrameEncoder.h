// Outgoing frames of the framed serial byte protocol shared by two model
// families. Control bytes are escaped so that start, end and terminator never
// appear inside a frame; an XOR check of the raw payload follows the end byte.
// The receive sides live with each family and share these constants.
#pragma once

#include <cstdint>

namespace serial_frame {

constexpr uint8_t kStx = 0x02;         // start of frame
constexpr uint8_t kEtx = 0x03;         // end of payload
constexpr uint8_t kDle = 0x10;         // escape introducer
constexpr uint8_t kCr = 0x0D;          // frame terminator
constexpr uint8_t kEscapeBelow = 0x20; // bytes below this are escaped
constexpr uint8_t kEscapeOffset = 0x40; // added to an escaped byte

// Framing bytes around the payload: start, end, check (unescaped), terminator.
constexpr int32_t kOverhead = 4;
// Largest frame for a payload of len bytes: every byte and the check escaped.
constexpr int32_t MaxFrameSize(int32_t len) { return 2 * (len > 0 ? len : 0) + kOverhead + 1; }

}  // namespace serial_frame

// Writes the frame for the first len bytes of payload into out and returns
// the number of bytes written. A len of 0 or less encodes an empty payload.
// out must have room for serial_frame::MaxFrameSize(len) bytes.
int32_t EncodeSerialFrame(uint8_t* out, const uint8_t* payload, int32_t len);
