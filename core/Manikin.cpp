/*
 * Implements what model drivers inherit: a bounded record queue, a pausable clock and an orderly
 * shutdown. AddData appends stamped records and PopRecord takes them off the front, both under
 * gSemReadMDlist, which keeps the deque and its separate count in step. Terminate stops the link
 * through Params before it empties the queues, so the process loop cannot refill them afterwards.
 */
#include "core/Manikin.h"

#include <cstring>
#include <string>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "platform/Thread.h"
#include "platform/Time.h"

std::mutex gSemReadMDlist;

namespace {
// The guideline sets GetStandard recognises, by four of the stored limits.
struct GuidelineStandard {
  int32_t cattempt, ctoomuch, vattempt, vtoomuch;
  const char* name;
};
constexpr GuidelineStandard kStandards[] = {
    {38, 51, 80, 120, "AHA 97 (American Heart Association)"},
    {38, 51, 40, 60, "ERC 98 (European Resucitation Council)"},
    {38, 51, 70, 100, "International Guidelines 2005"},
};
constexpr const char* kUnknownStandard = "Unknown standard/algoritm";

// Equality fails too, because the terminating NUL needs a byte: with a 40-byte buffer the longest
// name that fits has 39 characters.
constexpr bool NamesFitStandard() {
  if (std::char_traits<char>::length(kUnknownStandard) >= kStandardSize) return false;
  for (const GuidelineStandard& s : kStandards) {
    if (std::char_traits<char>::length(s.name) >= kStandardSize) return false;
  }
  return true;
}
static_assert(NamesFitStandard(), "every standard's name fits _standard");

constexpr uint32_t kTerminateSettleMs = 500;
// One idle pass of a process loop with nothing to poll, as the loop waits
// on a silent port.
constexpr uint32_t kNothingToPollMs = 10;
}  // namespace

Manikin::Manikin() = default;

Manikin::~Manikin() {
  // The link record owns this object and deletes it from its own destructor, so it is only
  // signalled here, never deleted.
  if (_parameters) _parameters->_continue = false;
  {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    _externalECG.clear();
  }
  std::lock_guard<std::mutex> hold(gSemReadMDlist);
  _dataQueue.clear();
  _pendingCount = 0;
}

void Manikin::setExternalECGData(int32_t, int32_t, bool) {}

void Manikin::SetMetricConversion(bool) {}

int32_t Manikin::getPort() { return _parameters ? static_cast<int32_t>(_parameters->_port) : 0; }

bool Manikin::UseExternalECG(bool use, int32_t, int32_t) {
  _useExternalECG = use;
  return true;
}

// All four limits must match a row: 38, 51, 70 and 100 give "International Guidelines 2005", while
// one differing value gives the unknown text. The result points into this object and is
// overwritten by the next call.
const char* Manikin::GetStandard() {
  const char* name = kUnknownStandard;
  for (const GuidelineStandard& s : kStandards) {
    if (_cattempt == s.cattempt && _ctoomuch == s.ctoomuch && _vattempt == s.vattempt &&
        _vtoomuch == s.vtoomuch) {
      name = s.name;
      break;
    }
  }
  std::strncpy(_standard, name, kStandardSize - 1);
  _standard[kStandardSize - 1] = '\0';
  return _standard;
}

void Manikin::ReStartTimeStamp() {
  _timestamp = 0;
  _timestampPaused = false;
}

void Manikin::PauseTimeStamp() { _timestampPaused = true; }

void Manikin::ContinueTimeStamp() { _timestampPaused = false; }

// With keepWhenPaused false, a disconnect noticed while the clock is paused leaves no record.
void Manikin::OnNoData() { AddData(QX_DISCONNECTED, 0, 0, false, false); }

bool Manikin::Terminate() {
  _compSampling = false;
  gDebugDlg.Trace("Manikin::Terminate(): About to getSemReadMDlist \n");
  gDebugDlg.Trace("Manikin::Terminate(): About to terminate _parameters.\n");
  if (_parameters) {
    // Blocks until the process loop has left, so calling this from the loop's own thread would
    // wait forever.
    _parameters->Terminate();
  } else {
    gDebugDlg.Trace("Manikin::Terminate(): _parameters was NULL..... Strange..\n");
  }
  gDebugDlg.Trace("Manikin::Terminate(): _parameters terminated...  \n");
  {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    _externalECG.clear();
  }
  {
    std::lock_guard<std::mutex> hold(gSemReadMDlist);
    _dataQueue.clear();
    _pendingCount = 0;
  }
  SleepMs(kTerminateSettleMs);
  _processThread.reset();
  gDebugDlg.Trace("Manikin::Terminate(): Finished\n");
  return true;
}

int32_t Manikin::setId(int32_t id) {
  std::lock_guard<std::mutex> hold(gSemReadMDlist);
  _id = id;
  for (ManikinData& record : _dataQueue) record.manikinid = id;
  return id;
}

void Manikin::AddData(int32_t msgid, int32_t data, int32_t timestamp, bool fromlog, bool keepWhenPaused) {
  ManikinData record{};
  record.msgid = msgid;
  record.data = data;
  // Pausing affects live records only: they are dropped, or kept with time 0 on request. Replayed
  // log records keep the timestamp they came with.
  if (_timestampPaused && !fromlog) {
    if (!keepWhenPaused) return;
    record.timestamp = 0;
  } else {
    record.timestamp = timestamp;
  }
  record.fromlog = fromlog ? kVariantTrue : kVariantFalse;
  std::lock_guard<std::mutex> hold(gSemReadMDlist);
  // Read under the lock, so that a record cannot miss a renumbering.
  record.manikinid = _id;
  _dataQueue.push_back(record);
  // Record 60001 empties the whole queue, itself included, so a consumer that falls behind loses
  // the entire backlog and not just the oldest entries.
  if (++_pendingCount > kMaxQueuedRecords) {
    _dataQueue.clear();
    _pendingCount = 0;
  }
}

bool Manikin::PopRecord(ManikinData* out) {
  std::lock_guard<std::mutex> hold(gSemReadMDlist);
  if (_dataQueue.empty()) return false;
  *out = _dataQueue.front();
  _dataQueue.pop_front();
  // The empty check above keeps this unsigned count from wrapping below zero.
  --_pendingCount;
  return true;
}

uint32_t Manikin::PendingCount() const {
  std::lock_guard<std::mutex> hold(gSemReadMDlist);
  return _pendingCount;
}

void Manikin::setLastReadTime() { _lastReadTime = TickCount(); }

void Manikin::SetTypeName(const char* text) {
  // Null becomes an empty name; strncpy adds no NUL to a text that fills its limit, hence the next
  // line.
  std::strncpy(_typeName, text ? text : "", kTypeNameSize - 1);
  _typeName[kTypeNameSize - 1] = '\0';
}

bool Manikin::PollLink() {
  SleepMs(kNothingToPollMs);
  return false;
}

