// Wire values of the link box beyond the family's (FaldricWire.h) and the
// heart-sound trainer's (FaldricQBWire.h).
#pragma once

#include <cstdint>

namespace tamsel_wire {

// Groups the PC sends.
enum Command : uint8_t {
  CMD_MODEL_QUERY = 0x8D,      // with 0x20: the link box answers with its model group
  CMD_LINK_VERSION = 0xD6,     // with 0x25
  CMD_OTHER_VERSION = 'x',
  CMD_MONITOR_VERSION = ':',
  CMD_STATUS_REPLY = 0xD5,     // answers a 'W' group
};
constexpr uint8_t kModelQueryArg = 0x20;
constexpr uint8_t kLinkVersionArg = 0x25;
constexpr uint8_t kOpenVersionArg = 0x00;  // byte 1 of 'F' and 'x' when reopened

// Groups the link box sends (beside the family's '4', 'K', 'O', 'P', 'W', 'X'
// and '_').
enum Group : uint8_t {
  GRP_MONITOR = '5',
  GRP_ECHO_9 = '9',
  GRP_MONITOR_OLD = ';',
  GRP_LINK_VERSION = 'G',
  GRP_PULSE_1 = 'M',
  GRP_STATUS_N = 'N',
  GRP_WAVEFORM_ASK = 'a',
  GRP_CUFF = 'd',
  GRP_PULSE_2 = 'g',
  GRP_PULSE_3 = 'h',
  GRP_PULSE_4 = 'i',
  GRP_MONITOR_T = 't',
  GRP_ECHO_V = 'v',
  GRP_VERSION = 'y',
  GRP_SPO2 = '{',
  GRP_BATTERY = '|',
  GRP_STATUS_80 = 0x80,
  GRP_ECHO_83 = 0x83,
  S_PACINGDATA = 0x8B,
  GRP_SHOCK = 0x8C,
  GRP_MODEL = 0x8E,
  GRP_PULSE_SET = 0x92,
  GRP_ECHO_CF = 0xCF,
  GRP_STATUS_D0 = 0xD0,
  GRP_PULSE_5 = 0xD6,
};
constexpr uint8_t kMonitorEcho = '5';    // 't' echoed when b1 is this
constexpr uint8_t kModelBaby = '!', kModelAdult = ' ';
constexpr uint8_t kPacingSubgroup = ' ', kPacingCaptured = '!';
constexpr uint8_t kExternalEcgGroup = 0x94;
// Marker tags whose time goes into the pacing history as they are sent.
constexpr uint8_t kPaceMarkers[] = {')', '*', '+', '/'};

// The version reply 'G': five raw bytes follow, the first the escape of
// 0x01, the fourth the link-box version + 0x40.
constexpr uint32_t kVersionRawBytes = 5;
constexpr uint8_t kVersionEscape = 0x10;
constexpr uint32_t kVersionRawPos = 3;
constexpr uint8_t kVersionOffset = 0x40;
constexpr int32_t kLowestLinkVersion = 4;
// A lone link box is accepted on the first byte more than this after the window opened.
constexpr uint32_t kAloneAcceptMs = 1500;

}  // namespace tamsel_wire
