// The record handed to the application, one per reported value. Its layout
// is part of the COM interface (clients read it through IRecordInfo).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

// Automation booleans as stored in ManikinData::fromlog.
constexpr int16_t kVariantTrue = -1;
constexpr int16_t kVariantFalse = 0;

struct ManikinData {
  int32_t manikinid;  // _id of the posting manikin
  int32_t msgid;      // a RecordId
  int32_t timestamp;  // ms of the manikin clock; 0 when kept while paused
  int32_t data;       // meaning depends on msgid
  int16_t fromlog;    // kVariantTrue for records replayed from a log
  int16_t padding;
};
static_assert(sizeof(ManikinData) == 20, "ManikinData is a 20-byte automation record");
static_assert(offsetof(ManikinData, fromlog) == 16, "fromlog sits at offset 16");

// A queue that passes this many records is emptied whole.
constexpr uint32_t kMaxQueuedRecords = 60000;

// The global data lock guarding every manikin's record queue. It is the
// innermost lock of the system: nothing traces or takes another lock while
// holding it. Constant-initialised, so it exists before any code can run.
extern std::mutex gSemReadMDlist;
