// Bytes of the infant manikin on a USB virtual COM port: the single-byte
// commands, the start-up handshake that the device shares with the host,
// the device information block and the 11-byte stream frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mimletusb {

constexpr uint32_t kBaud = 9600;

// Host to device, each byte written alone.
constexpr uint8_t CMD_LOCK = 0x11;    // locked mode; the device stops streaming
constexpr uint8_t CMD_STREAM = 0x10;  // start streaming
constexpr uint8_t CMD_DEVICE_FIRST = 0x20;  // device commands 0x20..0x23
constexpr uint8_t kDeviceCommands = 4;

// Device to host: the information block and every frame open with this.
constexpr uint8_t SYNC = 0xFF;
constexpr std::size_t kInfoWords = 9;     // w0 version, w1..w8 calibration
constexpr std::size_t kFrameBytes = 10;   // after the sync byte
constexpr std::size_t kFrameValues = 4;   // a0..a3, 10 bits each
constexpr std::size_t kStatus8 = 8, kStatus9 = 9;  // positions of the status bytes
constexpr uint8_t kValueHighMask = 0x07;  // byte 0 of a value: bits 9..7
constexpr unsigned kValueHighShift = 7;
constexpr unsigned kValueLowShift = 1;    // byte 1: bits 6..0, shifted up by one
constexpr uint8_t S8_HAND = 0x08;         // hand position bit
constexpr uint8_t S9_NO_EVALUATION = 0x10;

// Versions with calibrations of their own (w0).
constexpr uint16_t kVersion100 = 0x0100;
constexpr uint16_t kVersion103 = 0x0103;

// The command-mode handshake. The challenge is the low byte of the tick
// count; bytes the device reads as commands are replaced.
constexpr uint8_t kReservedChallenges[] = {0x00, 0x10, 0x11, 0x20, 0x21, 0x22, 0x23, 0xFF};
constexpr uint8_t kChallengeSubstitute = 0x5B;
constexpr unsigned kAnswerRotate = 3;
constexpr uint8_t kAnswerXor = 0xA5;
constexpr unsigned kResponseRotate = 1;
constexpr uint8_t kResponseXor = 0x3C;
constexpr uint8_t kByteMask = 0xFF;
constexpr unsigned kByteBits = 8;

constexpr uint8_t RotateLeft(uint8_t v, unsigned n) {
  return static_cast<uint8_t>(((v << n) | (v >> (kByteBits - n))) & kByteMask);
}
constexpr uint8_t Challenge(uint32_t tick) {
  const uint8_t c = static_cast<uint8_t>(tick & kByteMask);
  for (uint8_t r : kReservedChallenges) {
    if (c == r) return kChallengeSubstitute;
  }
  return c;
}
// What the device answers to a challenge.
constexpr uint8_t ExpectedAnswer(uint8_t challenge) {
  return static_cast<uint8_t>(RotateLeft(challenge, kAnswerRotate) ^ kAnswerXor);
}
// What the host sends back for the device's answer.
constexpr uint8_t Response(uint8_t answer) {
  return static_cast<uint8_t>(RotateLeft(answer, kResponseRotate) ^ kResponseXor);
}

// MarkEvent codes.
constexpr int32_t MARK_DEVICE_COMMAND_FIRST = 0x4D10;  // 0x4D10..0x4D13 send 0x20..0x23
constexpr int32_t MARK_DEVICE_INFO = 0x4D40;

constexpr uint32_t kMaxSend = 1024;

}  // namespace mimletusb
