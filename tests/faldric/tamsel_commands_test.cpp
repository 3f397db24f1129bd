// The link box's command datagrams, straight from their encoding table.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "models/faldric/TamselCommands.h"
#include "tests/support/CaseName.h"

namespace {
using Bytes = std::vector<uint8_t>;
using tamsel::Op;

// Takes only the first size bytes, so whatever a reused Datagram still holds behind them does not
// affect a comparison.
Bytes Of(const tamsel::Datagram& d) { return Bytes(d.bytes, d.bytes + d.size); }

struct EncodeCase {
  const char* name;
  Op op;
  int32_t value;
  Bytes bytes;
};
class TamselEncode : public ::testing::TestWithParam<EncodeCase> {};

// The comparison covers length as well as content, so an operand byte too many or too few fails
// the case.
TEST_P(TamselEncode, Datagram) {
  const EncodeCase& c = GetParam();
  tamsel::Datagram d{};
  ASSERT_TRUE(tamsel::Encode(c.op, c.value, d));
  EXPECT_EQ(Of(d), c.bytes);
}

// Operands are cut to their width and sent low byte first: 300 is 0x012C and goes out as 2C 01,
// 0x112 in a one-byte operand leaves 0x12, and 0x12345 in a two-byte one leaves 45 23. Switches
// send '!' for 1 and ' ' for 0, except ChestDrainInstalled, which has them the other way round.
// The Monitor rows share the lead 't' and differ in the second byte; MakeNBPMeasurement ends
// there, without an operand.
INSTANTIATE_TEST_SUITE_P(
    Table, TamselEncode,
    ::testing::Values(
        EncodeCase{"BreathRate", Op::SetBreathRate, 0, {'j', 0x00}},
        EncodeCase{"BreathRateLowByte", Op::SetBreathRate, 0x112, {'j', 0x12}},
        EncodeCase{"HearthRate", Op::SetHearthRate, 300, {'u', 0x2C, 0x01}},
        EncodeCase{"PulseRate", Op::SetPulseRate, 72, {'e', 72}},
        EncodeCase{"AuscultationGapOn", Op::PulseAuscultationGap, 1, {'f', '!'}},
        EncodeCase{"AuscultationGapOff", Op::PulseAuscultationGap, 0, {'f', ' '}},
        EncodeCase{"CO2Out", Op::EnableCO2Out, 1, {'o', '!'}},
        EncodeCase{"ChestDrainAvailable", Op::ChestDrainInstalled, 1, {0x82, ' '}},
        EncodeCase{"ChestDrainNotAvailable", Op::ChestDrainInstalled, 0, {0x82, '!'}},
        EncodeCase{"CalibrateBPCuff", Op::CalibrateBPCuff, 0, {0x7F, 0x64, 0x00}},
        EncodeCase{"SPO2Level", Op::Monitor_SPO2Level, 97, {'t', 0x20, 97, 0}},
        EncodeCase{"CO2Level", Op::Monitor_CO2Level, 0x1234, {'t', 0x21, 0x34, 0x12}},
        EncodeCase{"TempLevel", Op::Monitor_TempLevel, 370, {'t', 0x22, 0x72, 0x01}},
        EncodeCase{"PeripheralTempLevel", Op::Monitor_PeripheralTempLevel, 1, {'t', 0x23, 1, 0}},
        EncodeCase{"TO4Level", Op::Monitor_TO4Level, 1, {'t', 0x24, 1, 0}},
        EncodeCase{"TO4FRLevel", Op::Monitor_TO4FRLevel, 1, {'t', 0x25, 1, 0}},
        EncodeCase{"FIO2Level", Op::Monitor_FIO2Level, 1, {'t', 0x26, 1, 0}},
        EncodeCase{"FIN2OLevel", Op::Monitor_FIN2OLevel, 1, {'t', 0x27, 1, 0}},
        EncodeCase{"FIAnestheticLevel", Op::Monitor_FIAnestheticLevel, 1, {'t', 0x28, 1, 0}},
        EncodeCase{"ETO2Level", Op::Monitor_ETO2Level, 1, {'t', 0x29, 1, 0}},
        EncodeCase{"ETN2OLevel", Op::Monitor_ETN2OLevel, 1, {'t', 0x2A, 1, 0}},
        EncodeCase{"ETAnestheticLevel", Op::Monitor_ETAnestheticLevel, 1, {'t', 0x2B, 1, 0}},
        EncodeCase{"COLevel", Op::Monitor_COLevel, 1, {'t', 0x2C, 1, 0}},
        EncodeCase{"CVPLevelLow16Bits", Op::Monitor_CVPLevel, 0x12345, {'t', 0x2D, 0x45, 0x23}},
        EncodeCase{"SetCelcius", Op::Monitor_SetCelcius, 1, {'t', 0x36, 1, 0}},
        EncodeCase{"SetMMHg", Op::Monitor_SetMMHg, 0, {'t', 0x37, 0, 0}},
        EncodeCase{"SPO2", Op::Monitor_SPO2, 1, {'t', 0x30, 1, 0}},
        EncodeCase{"CO2", Op::Monitor_CO2, 1, {'t', 0x31, 1, 0}},
        EncodeCase{"Temp", Op::Monitor_Temp, 1, {'t', 0x32, 1, 0}},
        EncodeCase{"NIBP", Op::Monitor_NIBP, 1, {'t', 0x33, 1, 0}},
        EncodeCase{"ECG", Op::Monitor_ECG, 1, {'t', 0x34, 1, 0}},
        EncodeCase{"IBP", Op::Monitor_IBP, 1, {'t', 0x38, 1, 0}},
        EncodeCase{"BR", Op::Monitor_BR, 1, {'t', 0x39, 1, 0}},
        EncodeCase{"PTemp", Op::Monitor_PTemp, 1, {'t', 0x3A, 1, 0}},
        EncodeCase{"TO4", Op::Monitor_TO4, 1, {'t', 0x3B, 1, 0}},
        EncodeCase{"TO4FR", Op::Monitor_TO4FR, 1, {'t', 0x3C, 1, 0}},
        EncodeCase{"HRSPO2", Op::Monitor_HRSPO2, 1, {'t', 0x3D, 1, 0}},
        EncodeCase{"CVP", Op::Monitor_CVP, 1, {'t', 0x3E, 1, 0}},
        EncodeCase{"FIO2", Op::Monitor_FIO2, 1, {'t', 0x3F, 1, 0}},
        EncodeCase{"FIN2O", Op::Monitor_FIN2O, 1, {'t', 0x40, 1, 0}},
        EncodeCase{"FIAnesthetic", Op::Monitor_FIAnesthetic, 1, {'t', 0x41, 1, 0}},
        EncodeCase{"ETO2", Op::Monitor_ETO2, 1, {'t', 0x42, 1, 0}},
        EncodeCase{"ETN2O", Op::Monitor_ETN2O, 1, {'t', 0x43, 1, 0}},
        EncodeCase{"ETAnesthetic", Op::Monitor_ETAnesthetic, 1, {'t', 0x44, 1, 0}},
        EncodeCase{"CO", Op::Monitor_CO, 0, {'t', 0x45, 0, 0}},
        EncodeCase{"Variation", Op::Monitor_Variation, 1, {'t', 0x80, 1, 0}},
        EncodeCase{"CanDisplaySPO2", Op::Monitor_CanDisplaySPO2, 1, {'t', 0x84, 1, 0}},
        EncodeCase{"BeeperVolume", Op::Monitor_BeeperVolume, 7, {'t', 0x35, 7, 0}},
        EncodeCase{"Calibrate", Op::Monitor_Calibrate, 0, {'t', 0x81, 0, 0}},
        EncodeCase{"MakeNBPMeasurement", Op::Monitor_MakeNBPMeasurement, 0, {'t', 0x82}}),
    CaseName());

// A repeated operation or lead makes insert return false, and the final count shows that none is
// absent. That count takes Monitor_MakeNBPMeasurement as the last enumerator of an Op numbered
// from 0 without gaps, so an operation added behind it has to take its place here. Leads are
// compared whole: two rows may both start with 't' as long as the next byte differs.
TEST(TamselCommandTable, HasEveryOperationOnceAndNoRowSharesItsLeadingBytes) {
  std::set<Op> ops;
  std::set<Bytes> leads;
  for (std::size_t i = 0; i < tamsel::CommandCount(); ++i) {
    const tamsel::Command& c = tamsel::CommandAt(i);
    EXPECT_TRUE(ops.insert(c.op).second) << i;
    EXPECT_TRUE(leads.insert(Bytes(c.lead, c.lead + c.leadSize)).second) << i;
  }
  EXPECT_EQ(ops.size(), static_cast<std::size_t>(Op::Monitor_MakeNBPMeasurement) + 1);
}

// Both pressures are 16 bits wide, low byte first: 120 is 78 00 and 80 is 50 00.
TEST(TamselCommands, BloodPressure) {
  EXPECT_EQ(Of(tamsel::EncodeSetBP(120, 80)), (Bytes{'c', 0x78, 0x00, 0x50, 0x00}));
}

// The first argument may be 1 to 16 and the second 0 to 2. The first operand byte runs from 0x20
// for 1 to 0x3E for 16, which is 30 more over 15 steps; the second is 0x20 for 0 and 0x22 for 2.
// Each refused call has one argument just outside its range and the other inside it, so each limit
// is tested by itself.
TEST(TamselCommands, PulseStrengthAndItsRange) {
  tamsel::Datagram d{};
  ASSERT_TRUE(tamsel::EncodePulseStrength(16, 2, d));
  EXPECT_EQ(Of(d), (Bytes{0x91, 0x3E, 0x22, 0x00}));
  ASSERT_TRUE(tamsel::EncodePulseStrength(1, 0, d));
  EXPECT_EQ(Of(d), (Bytes{0x91, 0x20, 0x20, 0x00}));
  EXPECT_FALSE(tamsel::EncodePulseStrength(0, 1, d));
  EXPECT_FALSE(tamsel::EncodePulseStrength(17, 1, d));
  EXPECT_FALSE(tamsel::EncodePulseStrength(1, 3, d));
  EXPECT_FALSE(tamsel::EncodePulseStrength(1, -1, d));
}

// One call fills two datagrams, so the caller has to pass an array of two. Here 1 goes with ' '
// and 0 with '!', the reverse of most switches in the table. The argument is not treated as a
// truth value: 2 and -1 are refused instead of counting as on.
TEST(TamselCommands, BreathingBothWaysAndNothingElse) {
  tamsel::Datagram d[2] = {};
  ASSERT_TRUE(tamsel::EncodeBreathing(1, d));
  EXPECT_EQ(Of(d[0]), (Bytes{0x83, 0xFF}));
  EXPECT_EQ(Of(d[1]), (Bytes{0x93, ' ', 0x00, 0x00}));
  ASSERT_TRUE(tamsel::EncodeBreathing(0, d));
  EXPECT_EQ(Of(d[0]), (Bytes{'v', 0xFF}));
  EXPECT_EQ(Of(d[1]), (Bytes{0x93, '!', 0x00, 0x00}));
  EXPECT_FALSE(tamsel::EncodeBreathing(2, d));
  EXPECT_FALSE(tamsel::EncodeBreathing(-1, d));
}

// Log time arrives in seconds and is split into hours, minutes and seconds: 3725 is 1 * 3600 + 2 *
// 60 + 5, sent as 1, 2, 5. Both encoders lead with 'z'. The flag lands in the last byte, where
// false is 0x00 for the clock but 0x7F for log time.
TEST(TamselCommands, ClockAndLogTime) {
  EXPECT_EQ(Of(tamsel::EncodeSetTime(13, 45, 30, true)), (Bytes{'z', 13, 45, 30, 0x01}));
  EXPECT_EQ(Of(tamsel::EncodeSetTime(1, 2, 3, false)), (Bytes{'z', 1, 2, 3, 0x00}));
  EXPECT_EQ(Of(tamsel::EncodeLogTime(false, 3725)), (Bytes{'z', 1, 2, 5, 0x7F}));
  EXPECT_EQ(Of(tamsel::EncodeLogTime(true, 59)), (Bytes{'z', 0, 0, 59, 0x00}));
}

}  // namespace
