// Wire values of the skill-trainer family's framed link: the framing bytes
// (shared with the serial frame encoder), the MultiDrop entry sequence and
// probe, the reboot pattern, and the group bytes every model of the family
// sends or receives. Byte 0 of a datagram is its group.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/SerialFrameEncoder.h"

namespace faldric {

constexpr uint32_t kBaud = 19200;
constexpr uint32_t kMaxDatagram = 1024;  // bytes of one datagram, both ways
// The frame of the longest datagram with every byte and the check escaped.
constexpr int32_t kMaxFrame = serial_frame::MaxFrameSize(static_cast<int32_t>(kMaxDatagram));
static_assert(kMaxFrame == 2053, "STX, 2048, ETX, two check bytes, CR");

constexpr uint8_t STX = serial_frame::kStx;
constexpr uint8_t ETX = serial_frame::kEtx;
constexpr uint8_t DLE = serial_frame::kDle;
constexpr uint8_t CR = serial_frame::kCr;
constexpr uint8_t kEscapeBelow = serial_frame::kEscapeBelow;
constexpr uint8_t kEscapeOffset = serial_frame::kEscapeOffset;

// MultiDrop: 05 05 'u' 'm' 'a' switches it on; then pairs of printable
// characters (low half first, each offset by 0x20) up to CR.
constexpr uint8_t kMultiDropIntro = 0x05;
constexpr uint8_t kMultiDropU = 'u', kMultiDropM = 'm', kMultiDropA = 'a';
constexpr uint8_t kMultiDropOffset = 0x20;
constexpr uint8_t kMultiDropIgnored = 0xFF;
constexpr unsigned kNibbleBits = 4;

// The UMA probe: written raw, 35 bytes.
constexpr std::size_t kUmaProbeSize = 35;
constexpr uint8_t kUmaProbeFillI = 'i';
constexpr uint8_t kUmaProbeFillX = 'x';
constexpr std::size_t kUmaProbeICount = 5;
constexpr std::size_t kUmaProbeXCount = 24;

// The reboot pattern written raw on COM1 to COM4 after a single 0x00: four
// leading bytes the manikin's firmware recognises, then zeros.
constexpr std::size_t kRebootPatternSize = 32;
constexpr uint8_t kRebootLead[] = {0xA5, 0x5A, 0xC3, 0x3C};
constexpr uint8_t kRebootPrefix = 0x00;
constexpr uint32_t kHighestRebootPort = 4;

// Printable values ride on these.
constexpr uint8_t kOn = '!';    // 0x21
constexpr uint8_t kOff = ' ';   // 0x20
constexpr uint8_t kValueOffset = 0x20;

// Groups the PC sends.
enum Command : uint8_t {
  CMD_VERSION_PROBE = 0xB2,   // answered by the course model with 0xB3
  CMD_VERSION = 'F',
  CMD_VERSION_2 = '2',
  CMD_POLL = 0x60,
  CMD_LIMITS = 'U',           // ' ' asks for the limits, '!' sets them
  CMD_SOUND = 0x5C,           // backslash
  CMD_OBSTRUCTION = 'Q',
  CMD_SAMPLING = 0x84,        // course model
};
constexpr uint8_t kSoundOn = 0x20, kSoundOff = 0x21, kSoundContinuous = 0x22;
constexpr uint8_t kObstructionLeft = 0x21, kObstructionRight = 0x22, kObstructionFull = 0x23,
                  kObstructionClear = 0x24;
constexpr uint8_t kLimitsAsk = ' ', kLimitsSet = '!';
constexpr uint8_t kVersionInfoAll = 0xFF;  // byte 1 of a version request asking for everything

// Groups the manikin sends.
enum Group : uint8_t {
  GRP_VERSION_3 = '3',
  GRP_REM_CONTROL = '4',
  GRP_VERSION_G = 'G',
  GRP_PING = 'K',
  GRP_PULSE = 'M',
  GRP_STATUS_O = 'O',
  GRP_AIRWAY = 'P',
  GRP_STATUS_W = 'W',
  GRP_STATUS_X = 'X',
  GRP_LIMITS = '_',
  GRP_DEPTH = 0x85,
  GRP_VENT = 0x86,
  GRP_STATUS_87 = 0x87,
  GRP_VERSION_REPLY = 0xB3,
};

// The limits block: 17 little-endian words after 'U' '!' or from byte 2 of
// a limits group. w0..w10 are words the PC sends back as it got them.
constexpr std::size_t kLimitWords = 11;
constexpr std::size_t kLimitsBlockSize = 34;
constexpr std::size_t kLimitsGroupStart = 2;  // block offset in a limits group
constexpr std::size_t kLimitsPayloadSize = 2 + kLimitsBlockSize;
constexpr std::size_t kLimitsCAttempt = 2, kLimitsCCorrect = 4, kLimitsCTooMuch = 6;
constexpr std::size_t kLimitsVAttempt = 16, kLimitsVCorrect = 18, kLimitsVTooMuch = 20;
// Block offsets of w0..w10.
constexpr std::size_t kLimitWordOffsets[kLimitWords] = {0, 8, 10, 12, 14, 22, 24, 26, 28, 30, 32};

}  // namespace faldric
