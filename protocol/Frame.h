// The frame layer of the message protocol: a payload of 1 to 128 bytes and
// its CRC-16 (CCITT-FALSE, low byte first), COBS-encoded between two 0x00
// delimiters. The same format runs both ways, over serial and TCP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "links/Mutex.h"

namespace nordak {

class ICommController;

constexpr uint8_t kDelimiter = 0x00;
constexpr std::size_t kMaxPayload = 128;
constexpr std::size_t kCrcBytes = 2;
constexpr std::size_t kMaxBody = 131;  // COBS of 130 bytes
constexpr std::size_t kMaxFrame = kMaxBody + 2;  // 133, delimiters included
// A closed frame needs more collected bytes than this to be decoded.
constexpr std::size_t kMinBody = 4;
constexpr std::size_t kMinDecoded = 3;  // a payload byte and the CRC

constexpr uint16_t kCrcInit = 0xFFFF;
uint16_t Crc16(const uint8_t* data, std::size_t length);

// Appends the COBS encoding of input to output; false (nothing appended)
// when either is empty.
bool CobsEncode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output);
// Appends the decoded bytes to output; false (nothing appended) for fewer
// than 2 input bytes. A code past the end yields the bytes that are there.
bool CobsDecode(const uint8_t* input, std::size_t length, std::vector<uint8_t>& output);
inline bool CobsDecode(const std::vector<uint8_t>& input, std::vector<uint8_t>& output) {
  return CobsDecode(input.data(), input.size(), output);
}

// The frame under construction, shared by every engine, and the lock that
// serialises its use and every Transmit that SendFrame makes.
extern std::vector<uint8_t> gSendBuffer;
extern Mutex gSendLock;

// Appends the CRC to payload, frames it and hands the frame to the
// controller (if any). False, with nothing sent, for an empty payload or
// one over 128 bytes (the CRC is then not appended). Whether the link took
// the frame is not part of the result.
bool SendFrame(std::vector<uint8_t>& payload, ICommController* controller);

// Cuts payloads out of a received byte stream. Every 0x00 ends the frame
// being collected and starts the next, so one delimiter between frames
// loses nothing and a receiver that starts mid-frame finds the next frame.
// A run of more than 131 bytes without a 0x00 cannot be a frame: it is
// dropped at its next 0x00 without growing the buffer.
class FrameReceiver {
 public:
  FrameReceiver();
  // True when this byte closed a frame that passed the checks; Payload()
  // then holds it until the next call.
  bool Feed(uint8_t byte);
  const std::vector<uint8_t>& Payload() const { return _payload; }

  uint32_t Delivered() const { return _delivered; }
  uint32_t Dropped() const { return _dropped; }
  // Forgets a frame half collected (a link opened anew).
  void Reset();

 private:
  bool Close();

  bool _inFrame = false;
  bool _overrun = false;
  std::vector<uint8_t> _body;
  std::vector<uint8_t> _payload;
  uint32_t _delivered = 0;
  uint32_t _dropped = 0;
};

}  // namespace nordak
