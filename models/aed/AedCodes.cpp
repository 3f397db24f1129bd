#include "models/aed/AedCodes.h"

namespace {
// The state record is this base plus the state code.
constexpr int32_t kStateRecordBase = QX_ABDOMINAL_THRUST;  // 1067
static_assert(kStateRecordBase + AED_STATE_ON == QX_AEDT_ON, "state records follow the codes");
static_assert(kStateRecordBase + AED_STATE_BATTERY_LOW == QX_AEDT_BATTERY_LOW, "up to battery low");

constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kOnTimeFactor = 2;

constexpr int32_t kByteMask = 0xFF;
constexpr int32_t kEcgStatMask = 0x0F;
// The battery item reports low below this value and status 2 at it.
constexpr int32_t kBattStatusValue = 2;

struct PStatusRecord {
  AedPStatusItem item;
  int32_t msgid;
  int32_t mask;
};
// Every item but the battery posts its value, masked.
constexpr PStatusRecord kPStatusRecords[] = {
    {AED_PSTATUS_SCENARIO, QX_AEDT_SCENARIO, kByteMask},
    {AED_PSTATUS_FRAME, QX_AEDT_FRAME, kByteMask},
    {AED_PSTATUS_MOTION, QX_AEDT_MOTION, kByteMask},
    {AED_PSTATUS_ECGSTAT, QX_AEDT_ECGSTAT, kEcgStatMask},
    {AED_PSTATUS_FAIL, QX_AEDT_FAIL, kByteMask},
    {AED_PSTATUS_ELECTRODES, QX_AEDT_ELECTRODES, kByteMask},
};
}  // namespace

const AedStateWord kAedStateWords[] = {
    {"ON", AED_STATE_ON},
    {"OFF", AED_STATE_OFF},
    {"STARTED", AED_STATE_STARTED},
    {"ANALYZING_INTERRUPTED", AED_STATE_ANALYZING_INTERRUPTED},
    {"ANALYZING", AED_STATE_ANALYZING},
    {"PAUSED", AED_STATE_PAUSED},
    {"SHOCK_ADVISED", AED_STATE_SHOCK_ADVISED},
    {"READY_TO_SHOCK", AED_STATE_READY_TO_SHOCK},
    {"DEFIB_NO_SHOCK", AED_STATE_DEFIB_NO_SHOCK},
    {"START_CHARGING", AED_STATE_START_CHARGING},
    {"SHOCK_DELIVERED", AED_STATE_SHOCK_DELIVERED},
    {"AEDT_BATTERY_LOW", AED_STATE_BATTERY_LOW},
};
const std::size_t kAedStateWordCount = sizeof kAedStateWords / sizeof kAedStateWords[0];

const AedPStatusKeyword kAedPStatusKeywords[] = {
    {"SCENARIO,", AED_PSTATUS_SCENARIO}, {"FRAME,", AED_PSTATUS_FRAME},
    {"MOTION,", AED_PSTATUS_MOTION},     {"ECGSTAT,", AED_PSTATUS_ECGSTAT},
    {"BATT,", AED_PSTATUS_BATT},         {"FAIL,", AED_PSTATUS_FAIL},
    {"ELECTRODES,", AED_PSTATUS_ELECTRODES},
};
const std::size_t kAedPStatusKeywordCount = sizeof kAedPStatusKeywords / sizeof kAedPStatusKeywords[0];

AedRecords AedStateRecords(int32_t code) {
  AedRecords records;
  if (code < AED_STATE_ON || code > AED_STATE_BATTERY_LOW || code == AED_STATE_UNUSED) return records;
  if (code == AED_STATE_ON) records.Add(QX_MSG_1092, 0);
  records.Add(kStateRecordBase + code, 0);
  return records;
}

AedRecords AedOnTimeRecords(int32_t clockMs, int32_t n) {
  AedRecords records;
  uint32_t seconds = static_cast<uint32_t>(clockMs) / kMsPerSecond;
  records.Add(QX_AEDT_ON_TIME, static_cast<int32_t>(seconds - kOnTimeFactor * static_cast<uint32_t>(n)));
  return records;
}

AedRecords AedPStatusRecords(int32_t index, int32_t value) {
  AedRecords records;
  if (index == AED_PSTATUS_BATT) {
    int32_t batt = value & kByteMask;
    if (batt < kBattStatusValue) {
      records.Add(QX_AEDT_BATTERY_LOW, 0);
    } else if (batt == kBattStatusValue) {
      records.Add(QX_AEDT_BATT, kBattStatusValue);
    }
    return records;
  }
  for (const PStatusRecord& r : kPStatusRecords) {
    if (r.item == index) {
      records.Add(r.msgid, value & r.mask);
      break;
    }
  }
  return records;
}

AedRecords AedRemoteReportRecords(AedRemoteReport kind, int32_t code) {
  AedRecords records;
  records.Add(kind == AedRemoteReport::Control ? QX_REM_CONTROL : QX_REM_CONTROLALL, code, true);
  return records;
}
