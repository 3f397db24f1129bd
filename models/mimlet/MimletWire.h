// Bytes of the small serial protocol that the infant manikin and the airway
// head share: the identification handshake, the start-up burst and the ids
// of the two-byte messages they stream.
#pragma once

#include <cstdint>

namespace mimlet {

constexpr uint32_t kBaud = 9600;

// Host to device.
constexpr uint8_t IDENTIFY = 'I';  // identification request
// The start-up burst after a good answer, each byte with the pause after it.
struct BurstByte {
  uint8_t byte;
  uint32_t pauseAfterMs;
};
constexpr BurstByte kStartupBurst[] = {
    {'h', 10}, {'t', 10}, {'P', 50}, {'P', 50}, {'P', 50}, {'A', 10}, {'A', 10}, {'T', 10}, {'T', 0},
};

// Device to host: the answer is 'w' and a byte whose low nibble names the model.
constexpr uint8_t ANSWER = 'w';
constexpr uint8_t kModelNibbleMask = 0x0F;
constexpr uint8_t kMimletNibble = 0x0;
constexpr uint8_t kGarvelNibble = 0xF;

// Message ids: an id byte and a value byte, except the one-byte tick.
constexpr uint8_t MSG_NONE = 0x00;
constexpr uint8_t MSG_DEPTH = 0x11;    // Garvel: first lung channel
constexpr uint8_t MSG_VOLUME = 0x22;   // Garvel: second lung channel
constexpr uint8_t MSG_AIR = 0x33;      // Garvel only: third air channel
constexpr uint8_t MSG_STATUS = 0x55;
constexpr uint8_t MSG_VERSION = 0x77;
constexpr uint8_t MSG_TICK = 0x88;
constexpr uint8_t MSG_LUNG1 = MSG_DEPTH;
constexpr uint8_t MSG_LUNG2 = MSG_VOLUME;

constexpr uint32_t kMaxSend = 1024;

// MarkEvent codes of the infant manikin: which calibration set converts.
constexpr int32_t MARK_CAL_SET_0 = 0x4D00;
constexpr int32_t MARK_CAL_SET_1 = 0x4D01;

}  // namespace mimlet
