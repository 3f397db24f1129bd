// The AED trainer's vocabulary, shared by the drivers of the two models that
// carry one (a framed byte protocol and a USB text protocol): the
// remote-control codes the application sends, the status request, and what
// the trainer's state, ON-time, PSTATUS and remote-control reports turn into
// as records. Each driver carries these over its own link; this file only
// knows codes and records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/RecordIds.h"

// Remote-control codes, sent by the AEDRemote* operations.
enum AedRemoteCode : uint8_t {
  AED_REMOTE_SHOW_SCENARIO = 15,
  AED_REMOTE_PLAY_SCENARIO = 19,
  AED_REMOTE_PAUSE_SCENARIO = 20,
  AED_REMOTE_MOVE = 21,
  AED_REMOTE_PADS_LOOSE = 27,
  AED_REMOTE_PADS_OK = 28,
  AED_REMOTE_SHOCKABLE = 29,
  AED_REMOTE_NON_SHOCKABLE = 30,
  AED_REMOTE_CHEST_LEDS = 36,
  AED_REMOTE_BATTERY_LOW = 39,
  AED_REMOTE_NEEDS_MAINTENANCE = 40,
  AED_REMOTE_VOLUME_DOWN = 46,
  AED_REMOTE_VOLUME_UP = 47,
};

// AEDRemoteScenario(s) sends s itself as its code; other values send nothing.
constexpr int32_t kAedFirstScenario = 1;
constexpr int32_t kAedLastScenario = 13;
inline bool IsAedScenario(int32_t s) { return s >= kAedFirstScenario && s <= kAedLastScenario; }

// The text-protocol form of a remote-control code ("AEDT,REMOTE," and the
// code in decimal).
constexpr const char* kAedRemoteTextFormat = "AEDT,REMOTE,%d";

// AEDStatus sends two requests this far apart; the second only when the
// first went out.
constexpr uint32_t kAedStatusRequestGapMs = 50;
// The two requests in the text protocol: the state with its PSTATUS items,
// then the ON-time.
constexpr const char* kAedStatusRequestText = "AEDT,REQSTAT";
constexpr const char* kAedOnTimeRequestText = "AEDT,REQPWRON";

// The text protocol's trainer reports (what follows the line's "AEDT,"), in
// the order they are tested: the remote-control reports (the longer word
// first), the state and ON-time reports, other STATUS reports (ignored),
// and the PSTATUS items.
constexpr const char* kAedTextRemoteControlAll = "REM_CONTROLALL,";
constexpr const char* kAedTextRemoteControl = "REM_CONTROL,";
constexpr const char* kAedTextState = "STATUS,STATE,";
constexpr const char* kAedTextOnTime = "STATUS,ON_TIME,";
constexpr const char* kAedTextPStatus = "PSTATUS,";

// One record to post; the driver stamps it with its manikin clock.
struct AedRecord {
  int32_t msgid;
  int32_t data;
  bool keepWhenPaused;
};

// What one trainer report turns into: at most two records, in order.
struct AedRecords {
  static constexpr std::size_t kMax = 2;
  std::size_t count = 0;
  AedRecord items[kMax] = {};

  void Add(int32_t msgid, int32_t data, bool keepWhenPaused = false) {
    if (count < kMax) items[count++] = AedRecord{msgid, data, keepWhenPaused};
  }
};

// Trainer state codes, 1 to 13, as the byte protocol reports them.
enum AedStateCode : int32_t {
  AED_STATE_ON = 1,
  AED_STATE_OFF = 2,
  AED_STATE_PAUSED = 3,
  AED_STATE_STARTED = 4,
  AED_STATE_ANALYZING = 5,
  AED_STATE_SHOCK_ADVISED = 6,
  AED_STATE_READY_TO_SHOCK = 7,
  AED_STATE_DEFIB_NO_SHOCK = 8,
  AED_STATE_START_CHARGING = 9,
  AED_STATE_UNUSED = 10,  // posts nothing
  AED_STATE_SHOCK_DELIVERED = 11,
  AED_STATE_ANALYZING_INTERRUPTED = 12,
  AED_STATE_BATTERY_LOW = 13,
};

// The state codes with the word the text protocol reports them by, in the
// order that protocol tests the words as prefixes (a longer word before a
// word it starts with). The unused code has no word.
struct AedStateWord {
  const char* word;
  AedStateCode code;
};
extern const AedStateWord kAedStateWords[];
extern const std::size_t kAedStateWordCount;

// State report: record 1067 + code, data 0; code 1 posts 1092 first, then
// 1068; code 10 and codes outside 1 to 13 post nothing.
AedRecords AedStateRecords(int32_t code);

// ON-time report n: 1081 with data (clock / 1000) - 2 n, the clock taken as
// unsigned milliseconds.
AedRecords AedOnTimeRecords(int32_t clockMs, int32_t n);

// PSTATUS items by index, with the keyword the text protocol names them by.
enum AedPStatusItem : int32_t {
  AED_PSTATUS_SCENARIO = 0,
  AED_PSTATUS_FRAME = 1,
  AED_PSTATUS_MOTION = 2,
  AED_PSTATUS_ECGSTAT = 3,
  AED_PSTATUS_BATT = 4,
  AED_PSTATUS_FAIL = 5,
  AED_PSTATUS_ELECTRODES = 6,
};
struct AedPStatusKeyword {
  const char* keyword;
  AedPStatusItem item;
};
// In the order the text protocol tests them.
extern const AedPStatusKeyword kAedPStatusKeywords[];
extern const std::size_t kAedPStatusKeywordCount;

// PSTATUS item index with its value; an unknown index posts nothing.
AedRecords AedPStatusRecords(int32_t index, int32_t value);

// Remote-control reports: which code took effect, for one control or all.
enum class AedRemoteReport { Control, ControlAll };
// 1047 or 1096 with the code, kept while the clock is paused.
AedRecords AedRemoteReportRecords(AedRemoteReport kind, int32_t code);
