// Wire values of the heart-sound skill trainer ("FALDRICQB") beyond those
// the family shares (FaldricWire.h): its version request, sampling and
// pacing commands, its received groups, and the ECG datagrams it plays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace faldric_qb {

// Groups the PC sends.
enum Command : uint8_t {
  CMD_VERSION_INFO_78 = 0x78,  // second datagram of the version request
  CMD_COMP_SAMPLING = 'R',
  CMD_VENT_SAMPLING = 'S',
  CMD_PACING_CAPTURE = 'T',
  CMD_ECG = 'I',               // ECG samples and markers, or QRS templates
  CMD_WAVEFORM_TABLE = 'J',
};
constexpr uint8_t kVersionRequestF = 0x00;  // byte 1 of the 'F' datagram of the version request

// Groups the manikin sends (the family's groups are in FaldricWire.h).
enum Group : uint8_t {
  GRP_STATUS_N = 'N',
  GRP_SHOCK = 'V',
  GRP_DEPTH_SAMPLES = 'Y',
  GRP_VENT_SAMPLES = 'Z',
  GRP_STATUS_D0 = 0xD0,
  GRP_STATUS_D1 = 0xD1,
};

// The version reply 'G': byte 2 is the board's version; a heart-sound
// trainer has 3 or lower, and the reply is the group and three bytes.
constexpr uint32_t kVersionBytePos = 2;
constexpr uint8_t kHighestVersion = 3;
constexpr uint32_t kVersionReplyLength = 4;

// Depth samples start at byte 3 of a 'Y' datagram, every other one counts.
constexpr uint32_t kDepthSamplesStart = 3;
// Ventilation: ten little-endian pairs, lung 1 from byte 3, lung 2 from 23.
constexpr uint32_t kVentPairs = 10;
constexpr uint32_t kVentLung1Start = 3;
constexpr uint32_t kVentLung2Start = 23;

// Pacing capture levels the handshake sets.
constexpr int32_t kDefaultCaptureLow = 80;
constexpr int32_t kDefaultCaptureHigh = 1000;
constexpr int32_t kMaxCaptureLevel = 0xFFFF;

}  // namespace faldric_qb
