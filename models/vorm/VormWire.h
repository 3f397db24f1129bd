// Bytes of the framed manikin protocol with the AED trainer: framing, the
// types of the frames the manikin sends, the payloads the driver sends, the
// device's rhythm codes, and the pacing rule of the old firmware.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/SerialFrameEncoder.h"

namespace vorm {

// Framing (both directions): STX, escaped payload, ETX, escaped XOR, CR.
constexpr uint8_t STX = serial_frame::kStx;
constexpr uint8_t ETX = serial_frame::kEtx;
constexpr uint8_t DLE = serial_frame::kDle;
constexpr uint8_t CR = serial_frame::kCr;
constexpr uint8_t kEscapeBelow = serial_frame::kEscapeBelow;
constexpr uint8_t kEscapeOffset = serial_frame::kEscapeOffset;

constexpr uint32_t kMaxPayload = 1024;  // longest payload sent
constexpr uint32_t kMaxFrameBytes = serial_frame::MaxFrameSize(kMaxPayload);  // 2053
constexpr uint32_t kFrameCapacity = 4096;  // longest payload received

// Many values travel with this offset so that they stay out of the escaped
// range (a depth byte 0x46 is 38 mm).
constexpr uint8_t kValueOffset = 0x20;

// Types of received frames (payload byte 0).
constexpr uint8_t FRAME_PING_ECHO = 0x2A;
constexpr uint8_t FRAME_PULSE = 0x4D;       // 'M'
constexpr uint8_t FRAME_AIRWAY = 0x50;      // 'P'
constexpr uint8_t FRAME_SHOCK = 0x56;       // 'V'
constexpr uint8_t FRAME_AED_STATE = 0x70;   // 'p'
constexpr uint8_t FRAME_AED_REMOTE = 0x71;  // 'q'
constexpr uint8_t FRAME_AED_PSTATUS = 0x74; // 't'
constexpr uint8_t FRAME_SHAKE = 0x96;
constexpr uint8_t FRAME_HAND_POSITION = 0x97;
constexpr uint8_t FRAME_BATTERY = 0x99;
constexpr uint8_t FRAME_1038 = 0x9A;
constexpr uint8_t FRAME_LIMITS = 0x9D;
constexpr uint8_t FRAME_LOG_BLOCK = 0xA0;
constexpr uint8_t FRAME_INFO = 0xA1;
constexpr uint8_t FRAME_ECG_STATE = 0xA3;
constexpr uint8_t FRAME_CPR_SAMPLES = 0xA6;
constexpr uint8_t FRAME_RAW_DUMP = 0xA7;
constexpr uint8_t FRAME_1093 = 0xA9;
constexpr uint8_t FRAME_EVENT = 0xAA;
constexpr uint8_t FRAME_STATUS_AB = 0xAB;
constexpr uint8_t FRAME_STATUS_AF = 0xAF;
constexpr uint8_t S_R_VERSION_SR = 0xB3;  // version reply

// Payload bytes the driver sends.
constexpr uint8_t CMD_PING = 0x2A;
constexpr uint8_t PING_ARG1 = 0x00;
constexpr uint8_t PING_ARG2 = 0xFF;
constexpr uint8_t CMD_VERSION_REQUEST = 0xB2;
constexpr uint8_t CMD_POLL = 0x60;
constexpr uint8_t CMD_LOG = 0x9F;
constexpr uint8_t LOG_START = 0x20;
constexpr uint8_t LOG_STOP = 0x21;
constexpr uint8_t LOG_PAUSE = 0x22;
constexpr uint8_t CMD_LOG_DOWNLOAD = 0x9E;
constexpr uint8_t LOG_DOWNLOAD_START = 0x20;
constexpr uint8_t LOG_DOWNLOAD_CPR_RESULTS = 0x21;
constexpr uint8_t LOG_DOWNLOAD_NEXT = 0x22;
constexpr uint8_t CMD_SAMPLING = 0xA5;
constexpr uint8_t SAMPLING_ON = 0x21;
constexpr uint8_t SAMPLING_ON_ARG = 0x03;
constexpr uint8_t SAMPLING_OFF = 0x20;
constexpr uint8_t SAMPLING_OFF_ARG = 0x00;
constexpr uint8_t CMD_METRONOME = 0x9C;
constexpr uint8_t METRONOME_STOP = 0x20;
constexpr uint8_t METRONOME_80 = 0x21;
constexpr uint8_t METRONOME_100 = 0x22;
constexpr int32_t kMetronomeRate80 = 80;
constexpr int32_t kMetronomeRate100 = 100;
constexpr uint8_t CMD_ECG = 0xA2;
constexpr uint8_t ECG_RUNNING = 0x20;
constexpr uint8_t ECG_WAITING = 0x21;
constexpr uint8_t ECG_MODE = 0x80;
constexpr uint8_t ECG_TRAILER = 0x24;
constexpr uint8_t kEcgModeCount = 4;  // modes 0 to 3
constexpr uint8_t CMD_AED_STATUS = 0x77;
constexpr uint8_t CMD_AED_POWER_STATUS = 0x72;
constexpr uint8_t CMD_AED_REMOTE = 0x73;
constexpr uint8_t CMD_CHECKLIST = 0x9B;
constexpr uint8_t CHECK_CALLED_HELP = 0x20;
constexpr uint8_t CHECK_BREATH = 0x21;
constexpr uint8_t CHECK_DEFIB_ARRIVAL = 0x22;
constexpr uint8_t CHECK_ABDOMINAL_THRUST = 0x27;
constexpr uint8_t CMD_LIMITS = 0x9D;
constexpr uint8_t LIMITS_DEFAULT = 0x20;
constexpr uint8_t LIMITS_SET = 0x21;
constexpr uint8_t CMD_POWER_OFF = 0xA9;

// Limit words sent before each group, as the constructor sets them.
constexpr int32_t kDefaultCtflm = 255;
constexpr int32_t kDefaultVtflm = 100;
// The limits sent at start-up.
constexpr int32_t kDefaultCAttempt = 10, kDefaultCCorrect = 38, kDefaultCTooMuch = 51;
constexpr int32_t kDefaultVAttempt = 25, kDefaultVCorrect = 70, kDefaultVTooMuch = 100;

// Power-on wake-up: a raw burst of zero bytes outside any frame.
constexpr uint32_t kWakeUpBytes = 576;

// Rhythm ids and the device's rhythm codes.
struct RhythmRange {
  uint8_t first, last;  // rhythm ids
  uint8_t code;         // sent for them
  uint8_t posted;       // the id a received code stands for
};
constexpr RhythmRange kRhythms[] = {
    {0, 0, 0x24, 0},       {7, 7, 0x2C, 7},       {135, 138, 0x2E, 136},
    {139, 143, 0x2B, 141}, {144, 148, 0x2A, 146}, {149, 149, 0x2D, 149},
};
// The code sent for a rhythm id; false when the device has none.
bool RhythmCode(uint8_t rhythm, uint8_t* code);
// The rhythm id a received code stands for (0 for codes not listed).
uint8_t RhythmOfCode(uint8_t code);

// Firmware 1.3 needs its frames at least this far apart.
constexpr uint32_t kSlowSendGapMs = 20;

// The pacing rule of Send, kept apart from the link so that it can be
// tested without one. A frame is written at once; afterwards its sender is
// held for the full gap when it followed the previous paced send too
// closely, except for log-block requests.
class SendPacer {
 public:
  explicit SendPacer(uint32_t now) : _lastSendTick(now) {}
  void SetSlow(bool slow) { _slowSend = slow; }
  bool Slow() const { return _slowSend; }
  uint32_t LastSendTick() const { return _lastSendTick; }
  // Called after a write at tick now; returns how long to hold the sender.
  uint32_t AfterWrite(uint32_t now, const uint8_t* payload, uint32_t len);

 private:
  bool _slowSend = false;
  uint32_t _lastSendTick;
};

}  // namespace vorm
