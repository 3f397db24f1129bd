// What the message-protocol manikins report and are told beyond the
// engine's framing: device types, reply layouts, the values the driver
// maps its requests to, and the order of SetLimitsEx's 30 values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nordak {

constexpr int32_t kDeviceAdult = 16;
constexpr int32_t kDeviceInfant = 17;

constexpr const char* kTypeAdult = "Nordak_Adult";
constexpr const char* kTypeInfant = "Nordak_Infant";
constexpr const char* kTypeAdultTcp = "Nordak_Adult_TCP";

constexpr uint32_t kSerialBaud = 115200;

// Stream masks: bits 13 and 12 are depth and ventilation, 9 relative depth.
constexpr uint16_t kMaskDepthVentilation = 0x3000;
constexpr uint16_t kMaskBusy = 0x3200;
// Wave info codes sent with the stream mask (the value codes of the fields).
constexpr uint32_t kWaveDepth = 13;
constexpr uint32_t kWaveVentilation = 12;
// Value codes of OnValue.
constexpr int kValueDepth = 13;
constexpr int kValueVentilation = 12;

// Log control (command 117) pairs and command 39's log-stop sequence.
constexpr uint8_t kLogAll = 255;
constexpr uint8_t kLogNone = 0;
constexpr uint8_t kLogStopSequence[] = {5, 0, 3};

// A manikin that announced itself on this port is never busy.
constexpr uint16_t kNeverBusyPort = 2001;

// Reply 64, bytes counted from 1 after the header.
constexpr std::size_t kVersionType = 1, kVersionMinor = 6, kVersionMajor = 7, kVersionVariant = 10,
                      kVersionPatch = 12, kVersionBuild = 13;  // 13 to 16, little-endian
constexpr int kVersionRecords = 7;

struct Variant {
  uint8_t code;
  const char* name;
};
constexpr Variant kVariants[] = {
    {20, "Belvano Ysme Simulator"}, {23, "Belvano Ysme Advanced Trevisk"}, {40, "Belvano Ysme Kvex"},
    {41, "Belvano Baby Kvex"},      {42, "Belvano Ysme Kvex-D"},
};

// Reply 38: byte 2 is the battery level; 1 and 2 post 0, 3 and 4 post 1.
constexpr std::size_t kPingBattery = 2;
constexpr int32_t kBatteryLowest = 1, kBatteryHighest = 4, kBatteryGoodFrom = 3;

// Reply 75 (limits): at least 76 bytes.
constexpr std::size_t kLimitsMinLength = 76;
constexpr std::size_t kLimitsCAttempt = 23, kLimitsCCorrect = 2, kLimitsCTooMuch = 3;
constexpr std::size_t kLimitsVAttempt = 24, kLimitsVCorrect = 26, kLimitsVTooMuch = 28;  // LE16
constexpr int32_t kVentLimitUnit = 10;

// Reply 79: byte 7's bit 4 is the hand position (posted as 2).
constexpr std::size_t kHandPositionMinLength = 7, kHandPositionByte = 7;
constexpr int kHandPositionShift = 3;
constexpr int32_t kHandPositionMask = 2;

// Reply 108 (CPR score): 20 bytes for the score and the AED scoring mode.
constexpr std::size_t kScoreFullLength = 20;
constexpr std::size_t kScoreCpr = 19, kScoreAedMode = 20;
constexpr uint8_t kScoreAedModeOn = 1;
// Element i of the score is payload byte kScoreBytes[i] (0: computed).
constexpr std::size_t kScoreBytes[] = {0, 6, 13, 0, 14, 18, 17, 1, 2, 16, 15, 3, 4, 5, 7, 8, 9, 10, 11, 12};

// Reply 109 (guideline-independent statistics), in the getter's order.
enum class StatKind { Signed16, Unsigned16, Signed16Hundredths, Byte, SignedByte };
struct StatField {
  std::size_t at;
  StatKind kind;
};
constexpr StatField kIndependentFields[] = {
    {5, StatKind::Signed16},             // sessionDurationInSeconds
    {13, StatKind::Unsigned16},          // numCompsTotal
    {15, StatKind::Unsigned16},          // numCompCycles
    {21, StatKind::Unsigned16},          // sessionCompInactivityNumPeriods
    {23, StatKind::Signed16Hundredths},  // averageCompDepth
    {27, StatKind::Signed16Hundredths},  // avarageReleaseDepth
    {31, StatKind::Byte},                // averageCompRate
    {39, StatKind::SignedByte},          // percentGoodHandpos
    {47, StatKind::Signed16},            // totalCompInactivityTime
    {45, StatKind::Signed16},            // averageCompInactivityTime
    {17, StatKind::Unsigned16},          // numVentsTotal
    {19, StatKind::Unsigned16},          // numVentCycles
    {33, StatKind::Signed16},            // averageVentilationVolume
    {37, StatKind::Byte},                // averageVentilationRate
};
constexpr int32_t kHundredths = 100;
// Reply 111: elements reported by firmware before 1.3 as unknown.
constexpr std::size_t kStatVentRateHighOngoingComps = 7, kStatVentRateHighVentsOnly = 9;
constexpr uint8_t kStatsFixedMinor = 3;

constexpr int32_t kNotReported = -1;
constexpr std::size_t kDependentNotReported2 = 4;  // volumeAdequatePerformance

constexpr std::size_t kUserNameMax = 39;
constexpr std::size_t kIpTextSize = 20;

// SetTrainingMode and SetCprProtocolType: the device's values.
struct ByteMap {
  uint8_t from, to;
};
constexpr ByteMap kTrainingModes[] = {{0, 0}, {1, 51}, {3, 170}};
constexpr uint8_t kTrainingModeOther = 85;
constexpr ByteMap kCprProtocolTypes[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}};
constexpr uint8_t kCprProtocolTypeOther = 3;

// The 30 values of SetLimitsEx, in the COM method's order.
enum LimitsExValue : std::size_t {
  kVentAttemptLevel,
  kVentAdequateLevel,
  kVentExcessiveLevel,
  kVentInflationTimeMin,
  kVentInflationTimeMax,
  kVentRateLowCpr,
  kVentRateHighCpr,
  kVentRateLowCprTwoRescuer,
  kVentRateHighCprTwoRescuer,
  kVentRateLowVentsOnly,
  kVentRateHighVentsOnly,
  kVentInactivityTimeout,
  kNumVentsInCycle,
  kDepthLimitForIncompleteRelease,
  kForceLimitForIncompleteRelease,
  kAttemptDepth,
  kLowerCompDepth,
  kUpperCompDepth,
  kMinCompRate,
  kMaxCompRate,
  kNumCompsInCycle,
  kNumCompsInCycleTwoRescuer,
  kMinFlowtimeCompsOnly,
  kMinFlowtimeCpr,
  kMinFlowtimeCprTwoRescuer,
  kCompInactivityLevel0Timeout,
  kCompInactivityLevel0TimeoutWithVents,
  kCompInactivityLevel1Timeout,
  kCompInactivityLevel2Timeout,
  kCompInactivityLevel3Timeout,
  kLimitsExValueCount
};

}  // namespace nordak
