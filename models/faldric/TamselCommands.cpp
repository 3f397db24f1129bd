/*
 * Turns the link box's commands into the bytes that go on the wire, without sending anything or
 * keeping state between calls. A command with at most one value is a row of a constant table, and
 * Encode builds it as the row's leading bytes, the value in the row's form, then the row's tail.
 * Commands with more values, a range check or two datagrams have an encoder of their own. All of
 * them append through Put to a datagram that must start zeroed, since its size is also the write
 * position.
 */
#include "models/faldric/TamselCommands.h"

#include <iterator>

namespace tamsel {
namespace {
constexpr uint8_t kOn = '!', kOff = ' ';
constexpr uint8_t CMD_MONITOR = 't';
constexpr uint8_t CMD_BP = 'c';
constexpr uint8_t CMD_PULSE_STRENGTH = 0x91;
constexpr uint8_t CMD_CLOCK = 'z';
constexpr uint8_t CMD_BREATH_IN = 0x83, CMD_BREATH_OUT = 'v', CMD_BREATHING = 0x93;
constexpr uint8_t kBreathAll = 0xFF;

constexpr int32_t kFirstPulse = 1, kLastPulse = 16, kMaxStrength = 2;
// Pulse 1 encodes as 0x20 and pulse 16 as 0x3E, in steps of two.
constexpr uint8_t kPulseBase = 0x1E, kStrengthOffset = 0x20;
constexpr int32_t kSecondsPerHour = 3600, kSecondsPerMinute = 60;
constexpr uint8_t kLogTimeRunning = 0x7F, kLogTimePaused = 0x00;
constexpr uint8_t kByteMask = 0xFF;
constexpr uint32_t kByteBits = 8;

// A level of 97 under sub-code 0x20 goes out as 't', 0x20, 0x61, 0x00.
#define LEVEL(op, sub) {Op::op, {CMD_MONITOR, sub}, 2, Value::Word, {}, 0}
// The 0x00 is a tail byte after the value, so switching 0x30 on gives 't', 0x30, 0x01, 0x00.
#define SWITCH(op, sub) {Op::op, {CMD_MONITOR, sub}, 2, Value::Switch, {0x00}, 1}

// Row order is free because lookup goes by op, but the first of two rows with the same op would
// win. A row can fill at most 3 lead, 2 value and 2 tail bytes, which fits the eight of a
// Datagram.
const Command kCommands[] = {
    {Op::SetBreathRate, {'j'}, 1, Value::Byte, {}, 0},
    {Op::SetHearthRate, {'u'}, 1, Value::Word, {}, 0},
    {Op::SetPulseRate, {'e'}, 1, Value::Byte, {}, 0},
    {Op::PulseAuscultationGap, {'f'}, 1, Value::Flag, {}, 0},
    {Op::EnableCO2Out, {'o'}, 1, Value::Flag, {}, 0},
    // Available goes out as ' ', the opposite of the other switches.
    {Op::ChestDrainInstalled, {0x82}, 1, Value::InvertedFlag, {}, 0},
    {Op::CalibrateBPCuff, {0x7F, 0x64, 0x00}, 3, Value::None, {}, 0},
    LEVEL(Monitor_SPO2Level, 0x20),
    LEVEL(Monitor_CO2Level, 0x21),
    LEVEL(Monitor_TempLevel, 0x22),
    LEVEL(Monitor_PeripheralTempLevel, 0x23),
    LEVEL(Monitor_TO4Level, 0x24),
    LEVEL(Monitor_TO4FRLevel, 0x25),
    LEVEL(Monitor_FIO2Level, 0x26),
    LEVEL(Monitor_FIN2OLevel, 0x27),
    LEVEL(Monitor_FIAnestheticLevel, 0x28),
    LEVEL(Monitor_ETO2Level, 0x29),
    LEVEL(Monitor_ETN2OLevel, 0x2A),
    LEVEL(Monitor_ETAnestheticLevel, 0x2B),
    LEVEL(Monitor_COLevel, 0x2C),
    LEVEL(Monitor_CVPLevel, 0x2D),
    SWITCH(Monitor_SetCelcius, 0x36),
    SWITCH(Monitor_SetMMHg, 0x37),
    SWITCH(Monitor_SPO2, 0x30),
    SWITCH(Monitor_CO2, 0x31),
    SWITCH(Monitor_Temp, 0x32),
    SWITCH(Monitor_NIBP, 0x33),
    SWITCH(Monitor_ECG, 0x34),
    SWITCH(Monitor_IBP, 0x38),
    SWITCH(Monitor_BR, 0x39),
    SWITCH(Monitor_PTemp, 0x3A),
    SWITCH(Monitor_TO4, 0x3B),
    SWITCH(Monitor_TO4FR, 0x3C),
    SWITCH(Monitor_HRSPO2, 0x3D),
    SWITCH(Monitor_CVP, 0x3E),
    SWITCH(Monitor_FIO2, 0x3F),
    SWITCH(Monitor_FIN2O, 0x40),
    SWITCH(Monitor_FIAnesthetic, 0x41),
    SWITCH(Monitor_ETO2, 0x42),
    SWITCH(Monitor_ETN2O, 0x43),
    SWITCH(Monitor_ETAnesthetic, 0x44),
    SWITCH(Monitor_CO, 0x45),
    SWITCH(Monitor_Variation, 0x80),
    SWITCH(Monitor_CanDisplaySPO2, 0x84),
    {Op::Monitor_BeeperVolume, {CMD_MONITOR, 0x35}, 2, Value::Byte, {0x00}, 1},
    {Op::Monitor_Calibrate, {CMD_MONITOR, 0x81, 0x00}, 3, Value::None, {0x00}, 1},
    {Op::Monitor_MakeNBPMeasurement, {CMD_MONITOR, 0x82}, 2, Value::None, {}, 0},
};

#undef LEVEL
#undef SWITCH

// Does not check for room; callers must stay within eight bytes.
void Put(Datagram& d, uint8_t b) { d.bytes[d.size++] = b; }
// Low byte first: 300 becomes 0x2C, 0x01. Higher bits are dropped, so 65536 goes out as zero.
void PutWord(Datagram& d, int32_t v) {
  Put(d, static_cast<uint8_t>(v & kByteMask));
  Put(d, static_cast<uint8_t>((v >> kByteBits) & kByteMask));
}
}  // namespace

std::size_t CommandCount() { return std::size(kCommands); }
// The index must be below CommandCount().
const Command& CommandAt(std::size_t i) { return kCommands[i]; }

// The result points into the constant table, so it stays valid and nobody frees it; null means no
// row.
const Command* FindCommand(Op op) {
  for (const Command& c : kCommands) {
    if (c.op == op) return &c;
  }
  return nullptr;
}

// Built in a local copy, so out stays untouched when the operation has no row.
bool Encode(Op op, int32_t value, Datagram& out) {
  const Command* c = FindCommand(op);
  if (!c) return false;
  Datagram d{};
  for (uint8_t i = 0; i < c->leadSize; ++i) Put(d, c->lead[i]);
  switch (c->value) {
    case Value::None:
      break;
    case Value::Byte:
      Put(d, static_cast<uint8_t>(value & kByteMask));
      break;
    case Value::Word:
      PutWord(d, value);
      break;
    case Value::Switch:
      // Any nonzero value counts as on.
      Put(d, value ? 0x01 : 0x00);
      break;
    case Value::Flag:
      Put(d, value ? kOn : kOff);
      break;
    case Value::InvertedFlag:
      Put(d, value ? kOff : kOn);
      break;
  }
  for (uint8_t i = 0; i < c->tailSize; ++i) Put(d, c->tail[i]);
  out = d;
  return true;
}

// 120 over 80 becomes 'c', 0x78, 0x00, 0x50, 0x00. Neither the range nor the order of the two
// pressures is checked.
Datagram EncodeSetBP(int32_t syst, int32_t diast) {
  Datagram d{};
  Put(d, CMD_BP);
  PutWord(d, syst);
  PutWord(d, diast);
  return d;
}

bool EncodePulseStrength(int32_t pulseNo, int32_t strength, Datagram& out) {
  // Refused before anything is written, so out keeps its old content.
  if (pulseNo < kFirstPulse || pulseNo > kLastPulse || strength < 0 || strength > kMaxStrength) return false;
  Datagram d{};
  Put(d, CMD_PULSE_STRENGTH);
  // Pulse 3 at strength 2 gives 0x91, 0x24, 0x22, 0x00.
  Put(d, static_cast<uint8_t>(2 * pulseNo + kPulseBase));
  Put(d, static_cast<uint8_t>(strength + kStrengthOffset));
  Put(d, 0x00);
  out = d;
  return true;
}

bool EncodeBreathing(int32_t direction, Datagram (&out)[2]) {
  if (direction != 0 && direction != 1) return false;
  // Put appends at size, so datagrams reused by the caller must be emptied first.
  out[0] = Datagram{};
  out[1] = Datagram{};
  Put(out[0], direction ? CMD_BREATH_IN : CMD_BREATH_OUT);
  Put(out[0], kBreathAll);
  Put(out[1], CMD_BREATHING);
  // The flag runs against the direction: 1 (in) sends ' ' and 0 (out) sends '!'.
  Put(out[1], direction ? kOff : kOn);
  Put(out[1], 0x00);
  Put(out[1], 0x00);
  return true;
}

Datagram EncodeSetTime(int32_t hour, int32_t minute, int32_t seconds, bool start) {
  Datagram d{};
  Put(d, CMD_CLOCK);
  Put(d, static_cast<uint8_t>(hour & kByteMask));
  Put(d, static_cast<uint8_t>(minute & kByteMask));
  Put(d, static_cast<uint8_t>(seconds & kByteMask));
  Put(d, start ? 0x01 : 0x00);
  return d;
}

// 3725 seconds become 1, 2, 5. The hour is cut to one byte and so wraps to 0 at 256 hours. The
// last byte uses 0x7F for running, unlike the 0x01 of EncodeSetTime under the same command byte.
Datagram EncodeLogTime(bool pause, int32_t seconds) {
  Datagram d{};
  Put(d, CMD_CLOCK);
  Put(d, static_cast<uint8_t>((seconds / kSecondsPerHour) & kByteMask));
  Put(d, static_cast<uint8_t>(((seconds % kSecondsPerHour) / kSecondsPerMinute) & kByteMask));
  Put(d, static_cast<uint8_t>((seconds % kSecondsPerMinute) & kByteMask));
  Put(d, pause ? kLogTimePaused : kLogTimeRunning);
  return d;
}

}  // namespace tamsel
