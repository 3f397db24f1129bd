// The link box's own commands, as datagram bytes: one table of the
// single-value commands {operation, payload} (none of them limits its
// value), and the few with more than one value and their ranges. Tamsel sends what these encode (and forwards the
// model-dependent commands to its adapter).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamsel {

// One datagram of at most eight bytes.
struct Datagram {
  uint8_t bytes[8];
  uint8_t size;
};

enum class Op : uint8_t {
  SetBreathRate,
  SetHearthRate,
  SetPulseRate,
  PulseAuscultationGap,
  EnableCO2Out,
  ChestDrainInstalled,
  CalibrateBPCuff,
  Monitor_SPO2Level,
  Monitor_CO2Level,
  Monitor_TempLevel,
  Monitor_PeripheralTempLevel,
  Monitor_TO4Level,
  Monitor_TO4FRLevel,
  Monitor_FIO2Level,
  Monitor_FIN2OLevel,
  Monitor_FIAnestheticLevel,
  Monitor_ETO2Level,
  Monitor_ETN2OLevel,
  Monitor_ETAnestheticLevel,
  Monitor_COLevel,
  Monitor_CVPLevel,
  Monitor_SetCelcius,
  Monitor_SetMMHg,
  Monitor_SPO2,
  Monitor_CO2,
  Monitor_Temp,
  Monitor_NIBP,
  Monitor_ECG,
  Monitor_IBP,
  Monitor_BR,
  Monitor_PTemp,
  Monitor_TO4,
  Monitor_TO4FR,
  Monitor_HRSPO2,
  Monitor_CVP,
  Monitor_FIO2,
  Monitor_FIN2O,
  Monitor_FIAnesthetic,
  Monitor_ETO2,
  Monitor_ETN2O,
  Monitor_ETAnesthetic,
  Monitor_CO,
  Monitor_Variation,
  Monitor_CanDisplaySPO2,
  Monitor_BeeperVolume,
  Monitor_Calibrate,
  Monitor_MakeNBPMeasurement,
};

// How the value goes out after the fixed leading bytes.
enum class Value : uint8_t {
  None,          // nothing
  Byte,          // its low byte
  Word,          // its low 16 bits, low byte first
  Switch,        // 0x01 on, 0x00 off
  Flag,          // '!' on, ' ' off
  InvertedFlag,  // ' ' on, '!' off
};

struct Command {
  Op op;
  uint8_t lead[3];
  uint8_t leadSize;
  Value value;
  uint8_t tail[2];
  uint8_t tailSize;
};

// The command table, one row per single-value operation.
const Command* FindCommand(Op op);
std::size_t CommandCount();
const Command& CommandAt(std::size_t i);

// The datagram of a single-value command; false for an operation the
// table does not hold.
bool Encode(Op op, int32_t value, Datagram& out);

// ['c', syst u16, diast u16].
Datagram EncodeSetBP(int32_t syst, int32_t diast);
// [0x91, 2 x PulseNo + 0x1E, Strength + 0x20, 0x00]; PulseNo 1..16, Strength 0..2.
bool EncodePulseStrength(int32_t pulseNo, int32_t strength, Datagram& out);
// Two datagrams; direction 0 or 1.
bool EncodeBreathing(int32_t direction, Datagram (&out)[2]);
// ['z', hour, minute, seconds, start ? 1 : 0].
Datagram EncodeSetTime(int32_t hour, int32_t minute, int32_t seconds, bool start);
// ['z', h, m, s of seconds, pause ? 0x00 : 0x7F].
Datagram EncodeLogTime(bool pause, int32_t seconds);

}  // namespace tamsel
