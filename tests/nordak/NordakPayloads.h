// The payloads of the commands the message-protocol manikin sends, as the
// tests expect them on the wire (header byte 0x80 | id, three zero bytes,
// the body).
#pragma once

#include <cstdint>

#include "tests/support/Bytes.h"

namespace nordak_test {

using test_support::Bytes;

inline const Bytes kPing = {0xAA, 0, 0, 0};
inline const Bytes kVersionRequest = {0x89, 0, 0, 0};
inline const Bytes kCommand4 = {0x84, 0, 0, 0, 0xFB};
inline const Bytes kCommand21 = {0x95, 0, 0, 0};
inline const Bytes kMask3000 = {0x98, 0, 0, 0, 0xFF, 0x00, 0x30};
inline const Bytes kMask3200 = {0x98, 0, 0, 0, 0xFF, 0x00, 0x32};
inline const Bytes kWave13 = {0x88, 0, 0, 0, 13};
inline const Bytes kWave12 = {0x88, 0, 0, 0, 12};
inline Bytes LogControl(uint8_t a, uint8_t b) { return {0xF5, 0, 0, 0, 0xFF, a, b}; }
inline Bytes Command39(uint8_t v) { return {0xA7, 0, 0, 0, v}; }

}  // namespace nordak_test
