/*
 * Serves a manikin to COM clients. The interface methods reach the Manikin through a shared
 * ManikinLink: they take its recursive lock, test the pointer, and run the model operation and
 * convert its result while the lock is held. After Detach the pointer is null, and a call with
 * valid arguments normally returns S_OK without a result. A few templates hold this pattern, so
 * that plain forwarding methods stay one-liners. The last part serves late-bound callers: it
 * unpacks array and by-reference arguments by hand and calls the same interface methods, so both
 * ways in behave alike.
 */
#include "server/VantrelManikin.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "core/Manikin.h"
#include "core/TestClassDlg.h"
#include "platform/com/Automation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "server/AutomationText.h"

namespace {

// Caps one getManikinDatas batch: with 1000 records pending a client gets 400, and the rest stays
// queued for later calls.
constexpr LONG kMaxRecordsPerCall = 400;
// A drain that could not even start reports this size.
constexpr LONG kNoRecords = -1;
// The name arrays have a fixed length; names past the last are null.
constexpr LONG kScenNameSlots = 10;
constexpr LONG kLogNameSlots = 25;
constexpr LONG kButtonNameSlots = 10;
// LogEvent hands the model at most 49 bytes and the terminating NUL.
constexpr std::size_t kLogEventBufferSize = 50;
// Elements of the CPR score reply, and the percentage the flow fraction
// score is counted down from.
constexpr std::size_t kCprTotal = 0, kCprComp = 1, kCprVent = 2, kCprScoringMode = 3,
                      kCprFlowFractionPerc = 4, kCprFlowFractionMissing = 5;
constexpr int kPercentAll = 100;
// Marks a score or statistic the model could not deliver, so that the client can tell it from a
// true 0.
constexpr int kNotReported = -1;
constexpr unsigned kLowByte = 0xFF;

// Only VARIANT_TRUE, which is -1, counts as true; a client that passes 1 switches the option off.
bool IsTrue(VARIANT_BOOL value) { return value == VARIANT_TRUE; }
VARIANT_BOOL ToVariantBool(bool value) { return value ? VARIANT_TRUE : VARIANT_FALSE; }

// The names and variants of the message-protocol models are UTF-8; a text
// that gives nothing as UTF-8 is taken as ANSI.
BSTR Utf8OrAnsiToBstr(const char* text) {
  // An empty first result is freed before the second conversion, so the caller owns exactly one
  // BSTR. A null result is returned at once and reaches the client as E_OUTOFMEMORY through Text.
  BSTR utf8 = CodePageToBstr(text, CP_UTF8);
  if (!utf8 || SysStringLen(utf8) > 0) return utf8;
  SysFreeString(utf8);
  return CodePageToBstr(text, CP_ACP);
}

// The first half of a UTF-16 pair; a cut directly after it would leave half a character.
bool IsHighSurrogate(wchar_t c) { return c >= 0xD800 && c <= 0xDBFF; }

// The longest start of text whose OEM form fits limit bytes, cut between
// characters (never inside a multibyte character or a surrogate pair).
std::string OemPrefix(const wchar_t* text, UINT length, std::size_t limit) {
  std::string whole = WideToCodePage(text, length, CP_OEMCP, WC_COMPOSITECHECK);
  if (whole.size() <= limit) return whole;
  // The encoded length grows with the number of characters taken, so the
  // longest fitting prefix is found by bisection over the UTF-16 text.
  UINT fits = 0, tooLong = length;
  // The prefix of length fits is known to fit and the one of length tooLong is known not to; the
  // gap shrinks until they are neighbours. With one byte per character, 60 characters and a limit
  // of 49, the middles are 30, 45, 52, 48, 50 and 49, and fits ends at 49.
  while (tooLong - fits > 1) {
    UINT middle = fits + (tooLong - fits) / 2;
    if (IsHighSurrogate(text[middle - 1])) --middle;
    // Stepping back from a pair can land on fits, which would test the same length for ever.
    // Taking one unit more keeps the search moving, even if it splits the pair for this
    // measurement.
    if (middle <= fits) middle = fits + 1;
    if (WideToCodePage(text, middle, CP_OEMCP, WC_COMPOSITECHECK).size() <= limit) {
      fits = middle;
    } else {
      tooLong = middle;
    }
  }
  // Undoes such a split if it was the last length found to fit.
  if (fits > 0 && IsHighSurrogate(text[fits - 1])) --fits;
  return WideToCodePage(text, fits, CP_OEMCP, WC_COMPOSITECHECK);
}

// An [in, out] array of the deprecated forms is replaced by the result, so
// by COM's rules the method frees what the caller passed in.
HRESULT ReleaseIncoming(SAFEARRAY** array) {
  // A null slot is valid input and needs no freeing. If the destroy fails, for example because the
  // array is still locked, the pointer is kept and the method returns the error without putting a
  // result over it.
  if (!*array) return S_OK;
  const HRESULT hr = SafeArrayDestroy(*array);
  if (SUCCEEDED(hr)) *array = nullptr;
  return hr;
}

// The record description that SAFEARRAYs of ManikinData carry: from the
// registered type library, exactly as a client finds it.
constexpr const wchar_t* kRecordName = L"ManikinData";

void CopyRecord(const ManikinData& from, IdlManikinData* to) {
  to->manikinid = from.manikinid;
  to->msgid = from.msgid;
  to->timestamp = from.timestamp;
  to->data = from.data;
  to->fromlog = from.fromlog;
}

}  // namespace

// The name lists: how many slots, whether the file list is refreshed first,
// and which name operation fills them.
struct CVantrelManikin::NameList {
  LONG slots;
  bool refreshFileList;
  // Called with 0, 1, 2 and so on, up to slots; a null answer ends the list.
  const char* (Manikin::*name)(int32_t index);
};

// Keeps a plain pointer and never deletes it; the methods use it until Detach clears it.
ManikinLink::ManikinLink(Manikin* manikin) : _manikin(manikin) {}

// Waits for the lock, so a call running on another thread finishes before the pointer is cleared,
// and later calls find null. The lock is recursive: on a thread that is already inside a call it
// does not wait.
void ManikinLink::Detach() {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  _manikin = nullptr;
}

// The answer can be out of date as soon as the lock is released, which is why the interface
// methods test the pointer themselves under their own hold.
bool ManikinLink::Attached() {
  std::lock_guard<std::recursive_mutex> hold(_lock);
  return _manikin != nullptr;
}

HRESULT CVantrelManikin::Create(std::shared_ptr<ManikinLink> link, IVantrelManikin** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // Gives the object an empty link instead of none, so the methods can use _link without a null
  // test. Such an object behaves like one whose manikin is gone.
  if (!link) link = std::make_shared<ManikinLink>(nullptr);
  com::ComPtr<com::Object<CVantrelManikin>> object;
  const HRESULT hr = com::Object<CVantrelManikin>::Create(object, std::move(link));
  if (FAILED(hr)) return hr;
  *out = object.Detach();
  return S_OK;
}

// Sharing ownership keeps the link and its lock alive for as long as a client holds this object,
// even after the manikin itself has gone.
CVantrelManikin::CVantrelManikin(std::shared_ptr<ManikinLink> link) : _link(std::move(link)) {}

// Runs a model operation that answers with bool and hands the answer back as a VARIANT_BOOL. P are
// the operation's own parameter types and A the types the interface passes, so ordinary
// conversions happen at the call. S_OK only means that the request was dealt with: with the
// manikin detached, StartMetronom(100, &ret) returns S_OK and leaves ret VARIANT_FALSE.
template <typename... P, typename... A>
HRESULT CVantrelManikin::Request(VARIANT_BOOL* ret, bool (Manikin::*op)(P...), A... args) {
  // A VARIANT_BOOL must go through IsTrue: as a plain number 1 would be true.
  static_assert(!(... || (std::is_same<P, bool>::value && !std::is_same<A, bool>::value)),
                "convert automation booleans with IsTrue");
  // Tested before the operation, so that no command is run whose outcome cannot be reported.
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  // Held through the whole operation, so Detach on another thread cannot take the manikin away in
  // the middle.
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) *ret = ToVariantBool((_link->_manikin->*op)(args...));
  return S_OK;
}

// For operations without arguments whose result the interface has no place for; whatever op
// returns is dropped.
template <typename R>
HRESULT CVantrelManikin::Action(R (Manikin::*op)()) {
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) (_link->_manikin->*op)();
  return S_OK;
}

// Fetches a text from the model and converts it to a BSTR that the client must free. The
// conversion happens under the lock, while the model that supplied the pointer is still attached.
HRESULT CVantrelManikin::Text(BSTR* out, const char* (Manikin::*op)(), TextCoding coding) {
  if (!out) return E_POINTER;
  *out = nullptr;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  // The null BSTR already stored counts as an empty string in COM, so a detached manikin needs no
  // error.
  if (!_link->_manikin) return S_OK;
  const char* text = (_link->_manikin->*op)();
  *out = coding == TextCoding::Utf8 ? Utf8OrAnsiToBstr(text) : CodePageToBstr(text, CP_ACP);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Builds the array behind GetScenNames, GetLogNames and GetButtonNames. It has list.slots elements
// however many names there are, and size tells how many are filled: 3 scenario names give 10
// elements, size 3 and null BSTRs in elements 3 to 9. If no name is stored, the client gets S_OK,
// a null array and size 0.
HRESULT CVantrelManikin::Names(SAFEARRAY** ppSA, LONG* size, const NameList& list) {
  if (size) *size = 0;
  if (!ppSA) return E_POINTER;
  // Done before the manikin is looked at, so the caller's old array is gone and the slot is null
  // on the S_OK paths that have no names to return.
  const HRESULT released = ReleaseIncoming(ppSA);
  if (FAILED(released)) return released;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  com::SafeArray names(SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(list.slots)));
  if (!names) return S_OK;
  // A failed file list read ends the call with the empty result, not with names from an earlier
  // read.
  if (list.refreshFileList && !_link->_manikin->ReadFileList()) return S_OK;
  LONG stored = 0;
  {
    // The inner block ends the element access before the array is handed out; a client could not
    // destroy or resize an array that is still locked.
    com::SafeArrayData slots;
    if (FAILED(slots.Access(names.Get()))) return S_OK;
    while (stored < list.slots) {
      const char* name = (_link->_manikin->*list.name)(stored);
      // Stops at the first null, so the filled slots are contiguous from 0.
      if (!name) break;
      BSTR& slot = slots.As<BSTR>()[stored];
      slot = CodePageToBstr(name, CP_THREAD_ACP);
      if (!slot) break;
      ++stored;
    }
  }
  if (stored == 0) return S_OK;
  *ppSA = names.Detach();
  if (size) *size = stored;
  return S_OK;
}

// Shared by both statistics methods. The model fills a plain array by position and element i goes
// to out[i], so the order of the pointers decides which variable gets which figure. If op fails,
// each output becomes -1 and ret VARIANT_FALSE. With no manikin attached the outputs keep what the
// caller had in them and only ret is set.
HRESULT CVantrelManikin::Statistics(VARIANT_BOOL* ret, int* const* out, std::size_t count,
                                    bool (Manikin::*op)(int32_t* values)) {
  if (!ret) return E_POINTER;
  // The pointers are tested before anything is written, so a call with one null among them changes
  // nothing.
  if (std::find(out, out + count, nullptr) != out + count) return E_POINTER;
  *ret = VARIANT_FALSE;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  // Sized for the longer of the two lists, 14 against 13 values, and zeroed so that an element the
  // model leaves alone reads 0.
  int32_t values[kIndependentStatistics > kDependentStatistics ? kIndependentStatistics
                                                               : kDependentStatistics] = {};
  const bool ok = (_link->_manikin->*op)(values);
  for (std::size_t i = 0; i < count; ++i) *out[i] = ok ? values[i] : kNotReported;
  *ret = ToVariantBool(ok);
  return S_OK;
}

// ---- IVantrelManikin, in interface order. ----

STDMETHODIMP CVantrelManikin::LogStart(VARIANT_BOOL* ret) { return Request(ret, &Manikin::LogStart); }
STDMETHODIMP CVantrelManikin::LogPause(VARIANT_BOOL* ret) { return Request(ret, &Manikin::LogPause); }
STDMETHODIMP CVantrelManikin::LogStop(VARIANT_BOOL* ret) { return Request(ret, &Manikin::LogStop); }
STDMETHODIMP CVantrelManikin::Ping(VARIANT_BOOL* ret) { return Request(ret, &Manikin::Ping); }
STDMETHODIMP CVantrelManikin::RequestVersion(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::RequestVersion);
}
STDMETHODIMP CVantrelManikin::CompSamplingOn(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::CompSamplingOn);
}
STDMETHODIMP CVantrelManikin::CompSamplingOff(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::CompSamplingOff);
}
STDMETHODIMP CVantrelManikin::PowerOff(VARIANT_BOOL* ret) { return Request(ret, &Manikin::PowerOff); }
STDMETHODIMP CVantrelManikin::PowerOn(VARIANT_BOOL* ret) { return Request(ret, &Manikin::PowerOn); }
STDMETHODIMP CVantrelManikin::VentSamplesOn(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::VentSamplesOn);
}
STDMETHODIMP CVantrelManikin::VentSamplesOff(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::VentSamplesOff);
}
STDMETHODIMP CVantrelManikin::PollRequest(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::PollRequest);
}
// There is no ret to fill, so the client gets S_OK whether the model ran the operation or no
// manikin was attached. The same holds for the time stamp methods below.
STDMETHODIMP CVantrelManikin::Terminate() { return Action(&Manikin::Terminate); }
STDMETHODIMP CVantrelManikin::getType(BSTR* type) {
  return Text(type, &Manikin::getType, TextCoding::Ansi);
}
STDMETHODIMP CVantrelManikin::LogDownloadStart(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::LogDownloadStart);
}
STDMETHODIMP CVantrelManikin::LogDownloadCPRResults(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::LogDownloadCPRResults);
}
// The rate is passed on as the client gave it. No range is applied at this level, and ret carries
// the model's own answer.
STDMETHODIMP CVantrelManikin::StartMetronom(int rate, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::StartMetronom, rate);
}
STDMETHODIMP CVantrelManikin::StopMetronom(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::StopMetronom);
}
STDMETHODIMP CVantrelManikin::SoundOn(int soundid, int soundchannel, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SoundOn, soundid, soundchannel);
}
STDMETHODIMP CVantrelManikin::SoundContinous(int soundid, int soundchannel, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SoundContinous, soundid, soundchannel);
}
STDMETHODIMP CVantrelManikin::SoundOff(int soundchannel, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SoundOff, soundchannel);
}
STDMETHODIMP CVantrelManikin::SetRightObstruction(int intubationmode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetRightObstruction, intubationmode);
}
STDMETHODIMP CVantrelManikin::SetLeftObstruction(int intubationmode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetLeftObstruction, intubationmode);
}
STDMETHODIMP CVantrelManikin::SetFullObstruction(int intubationmode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetFullObstruction, intubationmode);
}
STDMETHODIMP CVantrelManikin::ClearObstruction(int intubationmode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ClearObstruction, intubationmode);
}
// Takes an argument but has no ret, so neither Request nor Action fits, and the lock and the
// pointer test are written out.
STDMETHODIMP CVantrelManikin::SetMetricConversion(VARIANT_BOOL conversion) {
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) _link->_manikin->SetMetricConversion(IsTrue(conversion));
  return S_OK;
}
STDMETHODIMP CVantrelManikin::GetMetric(VARIANT_BOOL* ret) { return Request(ret, &Manikin::GetMetric); }

// Drains up to 400 queued records into a new SAFEARRAY. size reports the outcome: -1 if the drain
// did not start, 0 for an empty queue, otherwise the number of records. The early returns lie
// before the first PopRecord, so they leave the queue as it was.
STDMETHODIMP CVantrelManikin::getManikinDatas(SAFEARRAY** ppSA, LONG* size) {
  if (size) *size = kNoRecords;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) {
    gDebugDlg.Trace("getmanikindatas: Manikin was null!\n");
    // Without a manikin even a null ppSA is accepted. An array the caller passed in is still
    // freed, as its slot belongs to the result.
    return ppSA ? ReleaseIncoming(ppSA) : S_OK;
  }
  if (!ppSA) {
    gDebugDlg.Trace("getmanikindatas: ppSA was null!\n");
    return E_POINTER;
  }
  const HRESULT released = ReleaseIncoming(ppSA);
  if (FAILED(released)) return released;

  com::ComPtr<IRecordInfo> info;
  // An array of VT_RECORD needs the record's type description. If it cannot be had, the client
  // sees S_OK with a null array and size -1.
  if (FAILED(com::Module::Instance().GetRegisteredRecordInfo(kRecordName, info.Put())) || !info) {
    gDebugDlg.Trace("Error: Cannot create Recordinfo interface");
    return S_OK;
  }
  // Noted only once the arguments and the record description are in order, so a poll that stops
  // earlier does not count as a read.
  _link->_manikin->setLastReadTime();
  // The count is a snapshot that fixes the array's length: 1000 pending give 400, 25 give 25, and
  // 0 gives an array without elements. Records that arrive during the copy can wait for the next
  // call.
  const LONG wanted = std::min<LONG>(static_cast<LONG>(_link->_manikin->PendingCount()), kMaxRecordsPerCall);
  com::SafeArray records(SafeArrayCreateVectorEx(VT_RECORD, 0, static_cast<ULONG>(wanted), info.Get()));
  info.Reset();  // the array keeps its own reference
  LONG copied = 0;
  {
    // The block matters: SafeArrayRedim refuses a locked array, so the element access has to end
    // before the length is corrected below.
    com::SafeArrayData elements;
    if (!records || FAILED(elements.Access(records.Get()))) {
      gDebugDlg.Trace(
          "GetManikinDatas: Returning(w/ error(ppSA was NULL))! Deleting internal structure.\n");
      return S_OK;
    }
    // One record at a time under the data lock, so producers are never
    // held up for a whole batch.
    ManikinData record;
    // PopRecord takes a record out of the queue, so the test on copied comes first: a record is
    // popped only when an element is ready to receive it.
    while (copied < wanted && _link->_manikin->PopRecord(&record))
      CopyRecord(record, &elements.As<IdlManikinData>()[copied++]);
  }
  if (copied < wanted) {
    // Another reader took records meanwhile: hand out no empty records.
    SAFEARRAYBOUND bound{static_cast<ULONG>(copied), 0};
    SafeArrayRedim(records.Get(), &bound);
  }
  *ppSA = records.Detach();
  if (size) *size = copied;
  return S_OK;
}

STDMETHODIMP CVantrelManikin::MarkEvent(int eventtype, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::MarkEvent, eventtype);
}
STDMETHODIMP CVantrelManikin::AEDStatus(VARIANT_BOOL* ret) { return Request(ret, &Manikin::AEDStatus); }
// A detached manikin reports port 0; there is no separate success flag.
STDMETHODIMP CVantrelManikin::getPort(short* iPort) {
  if (!iPort) return E_POINTER;
  *iPort = 0;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) *iPort = static_cast<short>(_link->_manikin->getPort());
  return S_OK;
}
STDMETHODIMP CVantrelManikin::ECGRunning(unsigned char rythm, int qrstype, int extrasysprob,
                                         VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ECGRunning, rythm, qrstype, extrasysprob);
}
STDMETHODIMP CVantrelManikin::ECGWaiting(unsigned char rythm, int qrstype, int extrasysprob,
                                         VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ECGWaiting, rythm, qrstype, extrasysprob);
}
STDMETHODIMP CVantrelManikin::ECGModeChange(unsigned char ecgmode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ECGModeChange, ecgmode);
}
STDMETHODIMP CVantrelManikin::AEDRemoteScenario(int s, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteScenario, s);
}
STDMETHODIMP CVantrelManikin::AEDRemotePlayScenario(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemotePlayScenario);
}
STDMETHODIMP CVantrelManikin::AEDRemotePauseScenario(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemotePauseScenario);
}
STDMETHODIMP CVantrelManikin::AEDRemoteMove(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteMove);
}
STDMETHODIMP CVantrelManikin::AEDRemotePadsLoose(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemotePadsLoose);
}
STDMETHODIMP CVantrelManikin::AEDRemotePadsOK(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemotePadsOK);
}
STDMETHODIMP CVantrelManikin::AEDRemoteShockable(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteShockable);
}
STDMETHODIMP CVantrelManikin::AEDRemoteNonShockable(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteNonShockable);
}
STDMETHODIMP CVantrelManikin::AEDRemoteChestLeds(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteChestLeds);
}
STDMETHODIMP CVantrelManikin::AEDRemoteBatteryLow(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteBatteryLow);
}
STDMETHODIMP CVantrelManikin::AEDRemoteNeedsMaintenance(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteNeedsMaintenance);
}
STDMETHODIMP CVantrelManikin::AEDRemoteShowScenario(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteShowScenario);
}
STDMETHODIMP CVantrelManikin::AEDRemoteVolumeDown(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteVolumeDown);
}
STDMETHODIMP CVantrelManikin::AEDRemoteVolumeUp(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::AEDRemoteVolumeUp);
}
STDMETHODIMP CVantrelManikin::ReStartTimeStamp() { return Action(&Manikin::ReStartTimeStamp); }
STDMETHODIMP CVantrelManikin::PauseTimeStamp() { return Action(&Manikin::PauseTimeStamp); }
STDMETHODIMP CVantrelManikin::ContinueTimeStamp() { return Action(&Manikin::ContinueTimeStamp); }
STDMETHODIMP CVantrelManikin::CalledHelp(VARIANT_BOOL* ret) { return Request(ret, &Manikin::CalledHelp); }
STDMETHODIMP CVantrelManikin::BreathChecked(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::BreathChecked);
}
STDMETHODIMP CVantrelManikin::DefibArrival(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::DefibArrival);
}
STDMETHODIMP CVantrelManikin::PerformedAbdominalThrust(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::PerformedAbdominalThrust);
}
STDMETHODIMP CVantrelManikin::SetLimits(int vattempt, int vcorrect, int vtoomuch, int cattempt,
                                        int ccorrect, int ctoomuch, VARIANT_BOOL* ret) {
  // The six limits have the same type, so the compiler would accept a wrong order. It has to
  // follow the parameters of Manikin::SetLimits and stay in step with GetLimits.
  return Request(ret, &Manikin::SetLimits, vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch);
}
STDMETHODIMP CVantrelManikin::GetLimits(int* vattempt, int* vcorrect, int* vtoomuch, int* cattempt,
                                        int* ccorrect, int* ctoomuch, VARIANT_BOOL* ret) {
  // The model writes straight into the caller's variables, so the six pointers are tested here;
  // ret is left to Request. With no manikin attached the variables are not touched.
  int* const limits[] = {vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch};
  if (std::find(std::begin(limits), std::end(limits), nullptr) != std::end(limits)) return E_POINTER;
  return Request(ret, &Manikin::GetLimits, vattempt, vcorrect, vtoomuch, cattempt, ccorrect, ctoomuch);
}
STDMETHODIMP CVantrelManikin::GetStandard(BSTR* standard) {
  return Text(standard, &Manikin::GetStandard, TextCoding::Ansi);
}
STDMETHODIMP CVantrelManikin::SetDebug(VARIANT_BOOL) { return S_OK; }
STDMETHODIMP CVantrelManikin::GetDebugMode(VARIANT_BOOL* retval) {
  if (!retval) return E_POINTER;
  *retval = VARIANT_FALSE;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) *retval = ToVariantBool(_link->_manikin->GetDebugMode());
  return S_OK;
}
STDMETHODIMP CVantrelManikin::SetBP(int syst, int diast, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetBP, syst, diast);
}
// syst and diast go in as well as out: the model receives the caller's values cut to 16 bits and
// may replace them.
STDMETHODIMP CVantrelManikin::GetBP(int* syst, int* diast, VARIANT_BOOL* ret) {
  if (!syst || !diast || !ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  // The models report 16-bit values; the client gets them widened unsigned.
  uint16_t systolic = static_cast<uint16_t>(*syst), diastolic = static_cast<uint16_t>(*diast);
  // The model works on local copies, so a refusal leaves the caller's pair as it was. After
  // success a reported 0xFFFF arrives as 65535, not as -1.
  if (!_link->_manikin->GetBP(&systolic, &diastolic)) return S_OK;
  *syst = systolic;
  *diast = diastolic;
  *ret = VARIANT_TRUE;
  return S_OK;
}
STDMETHODIMP CVantrelManikin::SetBreathRate(int rate, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetBreathRate, rate);
}
STDMETHODIMP CVantrelManikin::SetHearthRate(int rate, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetHearthRate, rate);
}
STDMETHODIMP CVantrelManikin::SetPulseRate(int rate, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetPulseRate, rate);
}
STDMETHODIMP CVantrelManikin::ChangeAirwayComplex(int BlockType, int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ChangeAirwayComplex, BlockType, level);
}
STDMETHODIMP CVantrelManikin::PulseAuscultationGap(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::PulseAuscultationGap, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_SPO2Level(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_SPO2Level, level);
}
STDMETHODIMP CVantrelManikin::Monitor_CO2Level(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_CO2Level, level);
}
STDMETHODIMP CVantrelManikin::Monitor_TempLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_TempLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_PeripheralTempLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_PeripheralTempLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_TO4Level(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_TO4Level, level);
}
STDMETHODIMP CVantrelManikin::Monitor_TO4FRLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_TO4FRLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_FIO2Level(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIO2Level, level);
}
STDMETHODIMP CVantrelManikin::Monitor_FIN2OLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIN2OLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_FIAnestheticLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIAnestheticLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_ETO2Level(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETO2Level, level);
}
STDMETHODIMP CVantrelManikin::Monitor_ETN2OLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETN2OLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_ETAnestheticLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETAnestheticLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_COLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_COLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_CVPLevel(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_CVPLevel, level);
}
STDMETHODIMP CVantrelManikin::Monitor_SetCelcius(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_SetCelcius, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_SetMMHg(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_SetMMHg, IsTrue(on));
}
// Traced before any test, so the log shows the request even if ret is null or no manikin is
// attached.
STDMETHODIMP CVantrelManikin::Monitor_SPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  gDebugDlg.Trace(IsTrue(on) ? "Monitor_SPO2: VARIANT_TRUE\n" : "Monitor_SPO2: VARIANT_FALSE\n");
  return Request(ret, &Manikin::Monitor_SPO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_CO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_CO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_Temp(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_Temp, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_NIBP(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_NIBP, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_ECG(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ECG, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_IBP(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_IBP, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_BR(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_BR, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_PTemp(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_PTemp, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_TO4(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_TO4, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_TO4FR(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_TO4FR, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_HRSPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_HRSPO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_CVP(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_CVP, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_FIO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_FIN2O(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIN2O, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_FIAnesthetic(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_FIAnesthetic, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_ETO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_ETN2O(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETN2O, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_ETAnesthetic(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_ETAnesthetic, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_CO(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_CO, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::Monitor_Calibrate(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_Calibrate);
}
STDMETHODIMP CVantrelManikin::Monitor_SetTime(int hour, int minute, int seconds, VARIANT_BOOL start,
                                              VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_SetTime, hour, minute, seconds, IsTrue(start));
}
STDMETHODIMP CVantrelManikin::SoundVolume(int volume, int soundchannel, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SoundVolume, volume, soundchannel);
}
STDMETHODIMP CVantrelManikin::ChestDrainInstalled(VARIANT_BOOL available, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ChestDrainInstalled, IsTrue(available));
}
STDMETHODIMP CVantrelManikin::SetPacingCaptureLevel(int levellow, int levelhigh, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetPacingCaptureLevel, levellow, levelhigh);
}
STDMETHODIMP CVantrelManikin::UseExternalECG(VARIANT_BOOL use, int minLevel, int maxLevel,
                                             VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::UseExternalECG, IsTrue(use), minLevel, maxLevel);
}
// VARIANT_TRUE means that the data was handed to a manikin, not that the model put it to use. With
// none attached ret stays VARIANT_FALSE.
STDMETHODIMP CVantrelManikin::setExternalECGData(LONG ts, int data, VARIANT_BOOL dataIsTag,
                                                 VARIANT_BOOL* ret) {
  if (!ret) return E_POINTER;
  *ret = VARIANT_FALSE;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  _link->_manikin->setExternalECGData(ts, data, IsTrue(dataIsTag));
  *ret = VARIANT_TRUE;  // the operation has no result to report
  return S_OK;
}
STDMETHODIMP CVantrelManikin::Monitor_BeeperVolume(int level, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_BeeperVolume, level);
}
STDMETHODIMP CVantrelManikin::clearExternalECGData(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::clearExternalECGData);
}
STDMETHODIMP CVantrelManikin::Breathing(int direction, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Breathing, direction);
}
STDMETHODIMP CVantrelManikin::EnableCO2Out(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::EnableCO2Out, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::ActivateWaitingRhythm(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ActivateWaitingRhythm);
}
STDMETHODIMP CVantrelManikin::Paroxysmal(VARIANT_BOOL* ret) { return Request(ret, &Manikin::Paroxysmal); }
STDMETHODIMP CVantrelManikin::Chestrise(VARIANT_BOOL act, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Chestrise, IsTrue(act));
}
STDMETHODIMP CVantrelManikin::Apnea(VARIANT_BOOL act, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Apnea, IsTrue(act));
}
STDMETHODIMP CVantrelManikin::GetSystemStatus(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::GetSystemStatus);
}
// Each call starts with a new read of the manikin's file list, and at most 10 names come back.
STDMETHODIMP CVantrelManikin::GetScenNames(SAFEARRAY** ppSA, LONG* size) {
  static constexpr NameList kScenNames{kScenNameSlots, true, &Manikin::GetScenName};
  return Names(ppSA, size, kScenNames);
}
STDMETHODIMP CVantrelManikin::GetLogNames(SAFEARRAY** ppSA, LONG* size) {
  static constexpr NameList kLogNames{kLogNameSlots, true, &Manikin::GetLogName};
  return Names(ppSA, size, kLogNames);
}
STDMETHODIMP CVantrelManikin::GetLogFile(int fileNo, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::GetLogFile, fileNo);
}
STDMETHODIMP CVantrelManikin::PutScenarioFile(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::PutScenarioFile);
}
STDMETHODIMP CVantrelManikin::DeleteScenarioFile(int fileNo, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::DeleteScenarioFile, fileNo);
}
STDMETHODIMP CVantrelManikin::UpdateManikinFileSystem(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::UpdateManikinFileSystem);
}
STDMETHODIMP CVantrelManikin::SetPulseStrength(int PulseNo, int Strength, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetPulseStrength, PulseNo, Strength);
}
// Status 0 is also the answer when no manikin is attached, since the method has no flag to tell
// the two apart.
STDMETHODIMP CVantrelManikin::GetFileSystemStatus(int* status) {
  if (!status) return E_POINTER;
  *status = 0;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (_link->_manikin) *status = _link->_manikin->GetFileSystemStatus();
  return S_OK;
}
STDMETHODIMP CVantrelManikin::RequestButtonNames(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::RequestButtonNames);
}
// Button names do not depend on the file list, so no read precedes them; RequestButtonNames is a
// separate call.
STDMETHODIMP CVantrelManikin::GetButtonNames(SAFEARRAY** ppSA, LONG* size) {
  static constexpr NameList kButtonNames{kButtonNameSlots, false, &Manikin::GetButtonName};
  return Names(ppSA, size, kButtonNames);
}
STDMETHODIMP CVantrelManikin::ScenarioStart(int sno, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ScenarioStart, sno);
}
STDMETHODIMP CVantrelManikin::ScenarioStop(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ScenarioStop);
}
STDMETHODIMP CVantrelManikin::ScenarioPause(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ScenarioPause);
}
STDMETHODIMP CVantrelManikin::ScenarioResume(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::ScenarioResume);
}
STDMETHODIMP CVantrelManikin::O2Enriched(VARIANT_BOOL act, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::O2Enriched, IsTrue(act));
}
STDMETHODIMP CVantrelManikin::EventButton(int butNo, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::EventButton, butNo);
}
// The manikin is tested before the variant's type, so with none attached any argument gives S_OK.
// With one attached only a plain VT_BSTR is taken; numbers and by-reference strings are refused
// with E_INVALIDARG, not converted.
STDMETHODIMP CVantrelManikin::LogEvent(VARIANT val) {
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  if (val.vt != VT_BSTR) return E_INVALIDARG;
  // A text longer than the buffer is cut between characters, not refused.
  char buffer[kLogEventBufferSize] = {};
  // The limit is one below the buffer size and the buffer starts zeroed. string::copy adds no
  // terminator, so the last byte, which is never written, provides it.
  const std::string text = OemPrefix(val.bstrVal, SysStringLen(val.bstrVal), kLogEventBufferSize - 1);
  text.copy(buffer, kLogEventBufferSize - 1);
  _link->_manikin->LogEvent(buffer);
  return S_OK;
}
STDMETHODIMP CVantrelManikin::CalibrateBPCuff(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::CalibrateBPCuff);
}
STDMETHODIMP CVantrelManikin::EnterLungValveCalibration(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::EnterLungValveCalibration);
}
STDMETHODIMP CVantrelManikin::SaveLungValveCalibration(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SaveLungValveCalibration);
}
STDMETHODIMP CVantrelManikin::CancelLungValveCalibration(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::CancelLungValveCalibration);
}
STDMETHODIMP CVantrelManikin::LeftLungUpCalib(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::LeftLungUpCalib);
}
STDMETHODIMP CVantrelManikin::LeftLungDownCalib(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::LeftLungDownCalib);
}
STDMETHODIMP CVantrelManikin::RightLungUpCalib(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::RightLungUpCalib);
}
STDMETHODIMP CVantrelManikin::RightLungDownCalib(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::RightLungDownCalib);
}
STDMETHODIMP CVantrelManikin::SetLogTime(VARIANT_BOOL pause, int seconds, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetLogTime, IsTrue(pause), seconds);
}
STDMETHODIMP CVantrelManikin::Monitor_Variation(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_Variation, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::RequestOldMonitorVersion(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::RequestOldMonitorVersion);
}
STDMETHODIMP CVantrelManikin::Monitor_MakeNBPMeasurement(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::Monitor_MakeNBPMeasurement);
}
STDMETHODIMP CVantrelManikin::Monitor_CanDisplaySPO2(VARIANT_BOOL on, VARIANT_BOOL* ret) {
  gDebugDlg.Trace(IsTrue(on) ? "Monitor_CanDisplaySPO2: VARIANT_TRUE\n"
                             : "Monitor_CanDisplaySPO2: VARIANT_FALSE\n");
  return Request(ret, &Manikin::Monitor_CanDisplaySPO2, IsTrue(on));
}
STDMETHODIMP CVantrelManikin::CirculationChecked(VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::CirculationChecked);
}
// The [out] form of getManikinDatas. With the slot nulled, ReleaseIncoming in the plain method
// finds nothing to destroy; otherwise it would treat whatever an uninitialised slot held as an
// array. The other Ex methods rest on the same step.
STDMETHODIMP CVantrelManikin::getManikinDatasEx(SAFEARRAY** ppSA, LONG* size) {
  if (ppSA) *ppSA = nullptr;  // [out]: whatever it held is not ours to free
  return getManikinDatas(ppSA, size);
}
STDMETHODIMP CVantrelManikin::GetScenNamesEx(SAFEARRAY** ppSA, LONG* size) {
  if (ppSA) *ppSA = nullptr;
  return GetScenNames(ppSA, size);
}
STDMETHODIMP CVantrelManikin::GetLogNamesEx(SAFEARRAY** ppSA, LONG* size) {
  if (ppSA) *ppSA = nullptr;
  return GetLogNames(ppSA, size);
}
STDMETHODIMP CVantrelManikin::GetButtonNamesEx(SAFEARRAY** ppSA, LONG* size) {
  if (ppSA) *ppSA = nullptr;
  return GetButtonNames(ppSA, size);
}
STDMETHODIMP CVantrelManikin::GetIpAddress(BSTR* ipAddress) {
  return Text(ipAddress, &Manikin::GetIpAddress, TextCoding::Ansi);
}
STDMETHODIMP CVantrelManikin::GetManikinUserDefinedName(BSTR* userDefinedName) {
  return Text(userDefinedName, &Manikin::GetManikinUserDefinedName, TextCoding::Utf8);
}
// There are three outcomes: values with ret VARIANT_TRUE; -1 in each number with ret VARIANT_FALSE
// if the model has no score; and, with no manikin attached, only ret set while the other variables
// stay as they were.
STDMETHODIMP CVantrelManikin::GetCPRScore(int* cpr_score, int* comp_score, int* vent_score,
                                          int* flowFractionScore, int* flowFractionPerc,
                                          VARIANT_BOOL* scoringModeAED, VARIANT_BOOL* ret) {
  if (!cpr_score || !comp_score || !vent_score || !flowFractionScore || !flowFractionPerc ||
      !scoringModeAED || !ret)
    return E_POINTER;
  *ret = VARIANT_FALSE;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  CprScore score{};
  // Marks the total as not reported in advance, so a model that returns true without setting it
  // still yields -1 and not a score of 0.
  score.element[kCprTotal] = kNotReported;
  // On success two elements are converted. The missing flow fraction is taken from 100, so 30
  // becomes a score of 70. The scoring mode shrinks to a flag by its low byte: 0x0100 is false,
  // 0x0101 is true.
  if (!_link->_manikin->GetCPRScore(&score)) {
    *cpr_score = *comp_score = *vent_score = *flowFractionScore = *flowFractionPerc = kNotReported;
    *scoringModeAED = VARIANT_FALSE;
    return S_OK;
  }
  *cpr_score = score.element[kCprTotal];
  *comp_score = score.element[kCprComp];
  *vent_score = score.element[kCprVent];
  *flowFractionScore = kPercentAll - score.element[kCprFlowFractionMissing];
  *flowFractionPerc = score.element[kCprFlowFractionPerc];
  *scoringModeAED = ToVariantBool((static_cast<unsigned>(score.element[kCprScoringMode]) & kLowByte) != 0);
  *ret = VARIANT_TRUE;
  return S_OK;
}
STDMETHODIMP CVantrelManikin::SetLimitsEx(
    int vent_attempt_level, int vent_adequate_level, int vent_excessive_level,
    int vent_inflation_time_min, int vent_inflation_time_max, int vent_rate_low_cpr,
    int vent_rate_high_cpr, int vent_rate_low_cpr_two_rescuer, int vent_rate_high_cpr_two_rescuer,
    int vent_rate_low_vents_only, int vent_rate_high_vents_only, int vent_inactivity_timeout,
    int num_vents_in_cycle, int depth_limit_for_incomplete_release,
    int force_limit_for_incomplete_release, int attempt_depth, int lower_comp_depth,
    int upper_comp_depth, int min_comp_rate, int max_comp_rate, int num_comps_in_cycle,
    int num_comps_in_cycle_two_rescuer, int min_accepted_flowtime_percentage_comps_only,
    int min_accepted_flowtime_percentage_cpr, int min_accepted_flowtime_percentage_cpr_two_rescuer,
    int comp_inactivity_level0_timeout, int comp_inactivity_level0_timeout_w_vents,
    int comp_inactivity_level1_timeout, int comp_inactivity_level2_timeout,
    int comp_inactivity_level3_timeout, VARIANT_BOOL useRelativeDepth, VARIANT_BOOL isOfficial,
    BSTR guidelineID, VARIANT_BOOL* ret) {
  // Position is the only link between a parameter and its meaning: all 30 are ints, so a swapped
  // pair would compile. The list must keep the same order as the one in GetLimitsEx, or limits
  // read back would land under other names.
  const int32_t values[kGuidelineValues] = {
      vent_attempt_level, vent_adequate_level, vent_excessive_level, vent_inflation_time_min,
      vent_inflation_time_max, vent_rate_low_cpr, vent_rate_high_cpr, vent_rate_low_cpr_two_rescuer,
      vent_rate_high_cpr_two_rescuer, vent_rate_low_vents_only, vent_rate_high_vents_only,
      vent_inactivity_timeout, num_vents_in_cycle, depth_limit_for_incomplete_release,
      force_limit_for_incomplete_release, attempt_depth, lower_comp_depth, upper_comp_depth,
      min_comp_rate, max_comp_rate, num_comps_in_cycle, num_comps_in_cycle_two_rescuer,
      min_accepted_flowtime_percentage_comps_only, min_accepted_flowtime_percentage_cpr,
      min_accepted_flowtime_percentage_cpr_two_rescuer, comp_inactivity_level0_timeout,
      comp_inactivity_level0_timeout_w_vents, comp_inactivity_level1_timeout,
      comp_inactivity_level2_timeout, comp_inactivity_level3_timeout};
  // Kept in a local string because guidelineText points into it until Request returns.
  const std::string guideline =
      WideToCodePage(guidelineID, SysStringLen(guidelineID), CP_THREAD_ACP, 0);
  // Keeps the difference between a missing guideline, which is null, and an empty one, which is a
  // pointer to an empty text.
  const char* guidelineText = guidelineID ? guideline.c_str() : nullptr;
  return Request(ret, &Manikin::SetLimitsEx, &values[0], IsTrue(useRelativeDepth),
                 IsTrue(isOfficial), guidelineText);
}
// Counterpart of SetLimitsEx. The model writes the 30 numbers straight into the caller's
// variables, whereas flags and guideline pass through locals, because they have to be converted to
// VARIANT_BOOL and BSTR.
STDMETHODIMP CVantrelManikin::GetLimitsEx(
    int* vent_attempt_level, int* vent_adequate_level, int* vent_excessive_level,
    int* vent_inflation_time_min, int* vent_inflation_time_max, int* vent_rate_low_cpr,
    int* vent_rate_high_cpr, int* vent_rate_low_cpr_two_rescuer, int* vent_rate_high_cpr_two_rescuer,
    int* vent_rate_low_vents_only, int* vent_rate_high_vents_only, int* vent_inactivity_timeout,
    int* num_vents_in_cycle, int* depth_limit_for_incomplete_release,
    int* force_limit_for_incomplete_release, int* attempt_depth, int* lower_comp_depth,
    int* upper_comp_depth, int* min_comp_rate, int* max_comp_rate, int* num_comps_in_cycle,
    int* num_comps_in_cycle_two_rescuer, int* min_accepted_flowtime_percentage_comps_only,
    int* min_accepted_flowtime_percentage_cpr, int* min_accepted_flowtime_percentage_cpr_two_rescuer,
    int* comp_inactivity_level0_timeout, int* comp_inactivity_level0_timeout_w_vents,
    int* comp_inactivity_level1_timeout, int* comp_inactivity_level2_timeout,
    int* comp_inactivity_level3_timeout, VARIANT_BOOL* useRelativeDepth, VARIANT_BOOL* isOfficial,
    BSTR* guidelineID, VARIANT_BOOL* ret) {
  int32_t* const values[kGuidelineValues] = {
      vent_attempt_level, vent_adequate_level, vent_excessive_level, vent_inflation_time_min,
      vent_inflation_time_max, vent_rate_low_cpr, vent_rate_high_cpr, vent_rate_low_cpr_two_rescuer,
      vent_rate_high_cpr_two_rescuer, vent_rate_low_vents_only, vent_rate_high_vents_only,
      vent_inactivity_timeout, num_vents_in_cycle, depth_limit_for_incomplete_release,
      force_limit_for_incomplete_release, attempt_depth, lower_comp_depth, upper_comp_depth,
      min_comp_rate, max_comp_rate, num_comps_in_cycle, num_comps_in_cycle_two_rescuer,
      min_accepted_flowtime_percentage_comps_only, min_accepted_flowtime_percentage_cpr,
      min_accepted_flowtime_percentage_cpr_two_rescuer, comp_inactivity_level0_timeout,
      comp_inactivity_level0_timeout_w_vents, comp_inactivity_level1_timeout,
      comp_inactivity_level2_timeout, comp_inactivity_level3_timeout};
  if (!useRelativeDepth || !isOfficial || !guidelineID || !ret) return E_POINTER;
  if (std::find(std::begin(values), std::end(values), nullptr) != std::end(values)) return E_POINTER;
  *ret = VARIANT_FALSE;
  *guidelineID = nullptr;
  std::lock_guard<std::recursive_mutex> hold(_link->_lock);
  if (!_link->_manikin) return S_OK;
  // The flags start from the caller's values, so one that the model does not set goes back with
  // the same meaning.
  bool relative = IsTrue(*useRelativeDepth), official = IsTrue(*isOfficial);
  char guideline[kGuidelineIdSize] = {};
  const bool ok = _link->_manikin->GetLimitsEx(values, &relative, &official, guideline);
  // Ends the text even if the model filled the whole buffer without a terminator.
  guideline[kGuidelineIdSize - 1] = '\0';
  if (ok) {
    *useRelativeDepth = ToVariantBool(relative);
    *isOfficial = ToVariantBool(official);
  }
  *guidelineID = CodePageToBstr(ok ? guideline : "", CP_THREAD_ACP);
  // After a refusal the guideline is an empty text, so null here means that no BSTR could be made.
  // ret is then still VARIANT_FALSE.
  if (!*guidelineID) return E_OUTOFMEMORY;
  *ret = ToVariantBool(ok);
  return S_OK;
}
STDMETHODIMP CVantrelManikin::SetCprProtocolType(unsigned char protocolType, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetCprProtocolType, protocolType);
}
STDMETHODIMP CVantrelManikin::SetTrainingMode(unsigned char mode, VARIANT_BOOL* ret) {
  return Request(ret, &Manikin::SetTrainingMode, mode);
}
STDMETHODIMP CVantrelManikin::GetGuidelineIndependentStatistics(
    int* sessionDurationInSeconds, int* numCompsTotal, int* numCompCycles,
    int* sessionCompInactivityNumPeriods, int* averageCompDepth, int* avarageReleaseDepth,
    int* averageCompRate, int* percentGoodHandpos, int* totalCompInactivityTime,
    int* averageCompInactivityTime, int* numVentsTotal, int* numVentCycles,
    int* averageVentilationVolume, int* averageVentilationRate, VARIANT_BOOL* ret) {
  // Statistics fills out[i] from the model's element i, so moving an entry here would put its
  // figure into another variable.
  int* const out[kIndependentStatistics] = {
      sessionDurationInSeconds, numCompsTotal, numCompCycles, sessionCompInactivityNumPeriods,
      averageCompDepth, avarageReleaseDepth, averageCompRate, percentGoodHandpos,
      totalCompInactivityTime, averageCompInactivityTime, numVentsTotal, numVentCycles,
      averageVentilationVolume, averageVentilationRate};
  return Statistics(ret, out, kIndependentStatistics, &Manikin::GetGuidelineIndependentStatistics);
}
STDMETHODIMP CVantrelManikin::GetGuidelineDependentStatistics(
    int* depthAdequatePerformance, int* correctReleasePerformance, int* compRateOKPerformance,
    int* compRateLowPerformance, int* volumeAdequatePerformance, int* volumeInsufficientPerformance,
    int* ventRateOKOngoingCompsPerformance, int* ventRateHighOngoingCompsPerformance,
    int* ventRateOKVentsOnlyPerformance, int* ventRateHighVentsOnlyPerformance,
    int* ventCorrectInflationTimePerformance, int* ventTooFastInflationTimePerformance,
    int* strokeLengthAdequatePerformance, VARIANT_BOOL* ret) {
  // Positional like the list above, with 13 entries. With an entry too few a null would remain at
  // the end, and Statistics would answer E_POINTER.
  int* const out[kDependentStatistics] = {
      depthAdequatePerformance, correctReleasePerformance, compRateOKPerformance,
      compRateLowPerformance, volumeAdequatePerformance, volumeInsufficientPerformance,
      ventRateOKOngoingCompsPerformance, ventRateHighOngoingCompsPerformance,
      ventRateOKVentsOnlyPerformance, ventRateHighVentsOnlyPerformance,
      ventCorrectInflationTimePerformance, ventTooFastInflationTimePerformance,
      strokeLengthAdequatePerformance};
  return Statistics(ret, out, kDependentStatistics, &Manikin::GetGuidelineDependentStatistics);
}
STDMETHODIMP CVantrelManikin::getVariant(BSTR* variant) {
  return Text(variant, &Manikin::getVariant, TextCoding::Utf8);
}

// ---- Late-bound calls that the type information cannot make. ----
//
// ITypeInfo::Invoke refuses SAFEARRAY of record parameters, and takes an
// [in, out] int* only as VT_BYREF|VT_I4 while scripts pass their variables
// as VT_BYREF|VT_VARIANT. These dispids are unpacked here and called
// through the interface like any early-bound call.

namespace {

// These have to equal the ids in the type library, since InvokeByHand compares them with the id of
// the incoming call. A method that gets a new id has to be changed in both places.
enum Dispid : DISPID {
  kDispGetManikinDatas = 0x21,
  kDispGetLimits = 0x3F,
  kDispGetBP = 0x44,
  kDispGetScenNames = 0x7D,
  kDispGetLogNames = 0x7E,
  kDispGetButtonNames = 0x86,
  kDispGetManikinDatasEx = 0x9C,
  kDispGetScenNamesEx = 0x9D,
  kDispGetLogNamesEx = 0x9E,
  kDispGetButtonNamesEx = 0x9F,
  kDispGetCPRScore = 0xA2,
  kDispGetLimitsEx = 0xA4,
  kDispIndependentStatistics = 0xA7,
  kDispDependentStatistics = 0xA8,
};

// These count the arguments a script writes. The ret parameter is not among them, because it
// becomes the value of the call.
constexpr UINT kLimitsCount = 6;
constexpr UINT kBPCount = 2;
constexpr UINT kCprIntCount = 5;
constexpr UINT kLimitsExArgs = kGuidelineValues + 3;  // and two flags and the guideline
constexpr VARTYPE kRecordArray = VT_ARRAY | VT_RECORD;
constexpr VARTYPE kNameArray = VT_ARRAY | VT_BSTR;

// Reports argument n, counted from the left, as the wrong one. Automation stores arguments in
// reverse, so the index is turned round: with 6 arguments, n = 0 is reported as 5. argErr is
// optional.
HRESULT Mismatch(const com::DispCall& call, UINT n) {
  if (call.argErr) *call.argErr = call.params->cArgs - 1 - n;
  return DISP_E_TYPEMISMATCH;
}

// A failure of the method itself reaches the caller as ITypeInfo::Invoke
// reports it: DISP_E_EXCEPTION with the HRESULT in the exception record.
HRESULT MethodResult(const com::DispCall& call, HRESULT hr) {
  if (SUCCEEDED(hr)) return hr;
  // The record is cleared before scode is set, so that its string and callback fields are null and
  // the caller finds nothing to free or call.
  if (call.excep) {
    *call.excep = EXCEPINFO{};
    call.excep->scode = hr;
  }
  return DISP_E_EXCEPTION;
}

// By-reference values of one call: read before it, written back after it
// where the method changed them (so the caller's variables keep what the
// method left alone, as they would early-bound).
template <typename T, std::size_t N>
class RefValues {
 public:
  // Takes N neighbouring arguments from index first on. For each it keeps the reference, the value
  // found there and a working copy for the method. It stops at the first argument that cannot be
  // read; a wrong type is reported with its position, while other errors pass through as they are.
  HRESULT Read(const com::DispCall& call, const com::DispArgs& args, UINT first) {
    for (UINT i = 0; i < N; ++i) {
      HRESULT hr = args.Ref(first + i, _refs[i]);
      if (SUCCEEDED(hr)) hr = ReadOne(_refs[i], _read[i]);
      if (FAILED(hr)) return hr == DISP_E_TYPEMISMATCH ? Mismatch(call, first + i) : hr;
      _values[i] = _read[i];
      _pointers[i] = &_values[i];
    }
    return S_OK;
  }
  // Compares the working copies with the values read and stores only those that differ. A failed
  // store ends the loop, with the earlier variables already updated.
  HRESULT WriteBack() {
    for (std::size_t i = 0; i < N; ++i) {
      if (_values[i] == _read[i]) continue;
      const HRESULT hr = WriteOne(_refs[i], _values[i]);
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  // The pointers lead into _values of this same object, so it must live through the call and must
  // not be copied, or the copy would point into the original.
  T* const* Pointers() const { return _pointers; }
  T* operator[](std::size_t i) const { return _pointers[i]; }

 private:
  // The overload is picked by T: int for numbers, VARIANT_BOOL, a 16-bit integer, for flags.
  static HRESULT ReadOne(const com::ArgRef& ref, int& out) { return ref.ReadInt(out); }
  static HRESULT ReadOne(const com::ArgRef& ref, VARIANT_BOOL& out) { return ref.ReadBool(out); }
  static HRESULT WriteOne(com::ArgRef& ref, int value) { return ref.WriteInt(value); }
  static HRESULT WriteOne(com::ArgRef& ref, VARIANT_BOOL value) { return ref.WriteBool(value); }

  com::ArgRef _refs[N];
  T _read[N] = {};
  T _values[N] = {};
  T* _pointers[N] = {};
};

template <std::size_t... I>
HRESULT CallGetLimitsEx(IVantrelManikin* object, int* const* values, VARIANT_BOOL* relative,
                        VARIANT_BOOL* official, BSTR* guideline, VARIANT_BOOL* ret,
                        std::index_sequence<I...>) {
  return object->GetLimitsEx(values[I]..., relative, official, guideline, ret);
}

// Calls a statistics method: its int* arguments, then ret.
template <typename Method, std::size_t... I>
HRESULT CallStatistics(IVantrelManikin* object, Method method, int* const* values, VARIANT_BOOL* ret,
                       std::index_sequence<I...>) {
  return (object->*method)(values[I]..., ret);
}

// Calls a method whose arguments are all by-reference ints.
template <std::size_t N, typename Call>
HRESULT InvokeInts(const com::DispCall& call, Call method) {
  com::DispArgs args(call);
  RefValues<int, N> ints;
  // Exactly N arguments are accepted. Count and types are settled before the method runs, so a
  // malformed call has no effect on the model.
  HRESULT hr = args.Expect(N, N);
  if (SUCCEEDED(hr)) hr = ints.Read(call, args, 0);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ret = VARIANT_FALSE;
  hr = MethodResult(call, method(ints.Pointers(), &ret));
  // Depends on the HRESULT, not on ret: when a statistics method answers VARIANT_FALSE with -1 in
  // its outputs, those values still reach the script's variables.
  if (SUCCEEDED(hr)) hr = ints.WriteBack();
  if (SUCCEEDED(hr)) com::SetResult(call, com::Variant::FromBool(ret == VARIANT_TRUE));
  return hr;
}

}  // namespace

// Handles the calls listed in the tables below and returns true, with the outcome in hr. False
// means that the id is not one of them; hr is then untouched and the call is left for the caller
// to dispatch.
bool CVantrelManikin::InvokeByHand(com::DispCall& call, HRESULT& hr) {
  // The methods that hand an array out through a pointer, and the others
  // whose by-reference arguments scripts pass as VT_BYREF|VT_VARIANT.
  struct ArrayMethod {
    DISPID id;
    VARTYPE type;
    HRESULT (STDMETHODCALLTYPE IVantrelManikin::*method)(SAFEARRAY**, LONG*);
  };
  static constexpr ArrayMethod kArrayMethods[] = {
      {kDispGetManikinDatas, kRecordArray, &IVantrelManikin::getManikinDatas},
      {kDispGetManikinDatasEx, kRecordArray, &IVantrelManikin::getManikinDatasEx},
      {kDispGetScenNames, kNameArray, &IVantrelManikin::GetScenNames},
      {kDispGetLogNames, kNameArray, &IVantrelManikin::GetLogNames},
      {kDispGetButtonNames, kNameArray, &IVantrelManikin::GetButtonNames},
      {kDispGetScenNamesEx, kNameArray, &IVantrelManikin::GetScenNamesEx},
      {kDispGetLogNamesEx, kNameArray, &IVantrelManikin::GetLogNamesEx},
      {kDispGetButtonNamesEx, kNameArray, &IVantrelManikin::GetButtonNamesEx},
  };
  // An id listed here needs a case in the switch below as well. Without one it would fall into the
  // default branch, which unpacks the arguments of GetLimitsEx.
  static constexpr DISPID kByReferenceMethods[] = {kDispGetLimits,   kDispGetBP,
                                                   kDispGetCPRScore, kDispGetLimitsEx,
                                                   kDispIndependentStatistics, kDispDependentStatistics};
  const ArrayMethod* array = std::find_if(std::begin(kArrayMethods), std::end(kArrayMethods),
                                          [&](const ArrayMethod& m) { return m.id == call.id; });
  const bool isArray = array != std::end(kArrayMethods);
  const bool isByReference =
      std::find(std::begin(kByReferenceMethods), std::end(kByReferenceMethods), call.id) !=
      std::end(kByReferenceMethods);
  if (!isArray && !isByReference) return false;
  // Tests one bit, so a script call that asks for method or property get at once is accepted,
  // while a pure property access is refused. The call still counts as handled.
  if (!(call.flags & DISPATCH_METHOD)) {
    hr = DISP_E_MEMBERNOTFOUND;
    return true;
  }
  if (isArray) {
    hr = InvokeArray(call, array->type, array->method);
    return true;
  }
  switch (call.id) {
    case kDispGetLimits:
      hr = InvokeInts<kLimitsCount>(call, [this](int* const* v, VARIANT_BOOL* ret) {
        return GetLimits(v[0], v[1], v[2], v[3], v[4], v[5], ret);
      });
      break;
    case kDispGetBP:
      hr = InvokeInts<kBPCount>(call, [this](int* const* v, VARIANT_BOOL* ret) { return GetBP(v[0], v[1], ret); });
      break;
    case kDispIndependentStatistics:
      hr = InvokeInts<kIndependentStatistics>(call, [this](int* const* v, VARIANT_BOOL* ret) {
        return CallStatistics(this, &IVantrelManikin::GetGuidelineIndependentStatistics, v, ret,
                              std::make_index_sequence<kIndependentStatistics>());
      });
      break;
    case kDispDependentStatistics:
      hr = InvokeInts<kDependentStatistics>(call, [this](int* const* v, VARIANT_BOOL* ret) {
        return CallStatistics(this, &IVantrelManikin::GetGuidelineDependentStatistics, v, ret,
                              std::make_index_sequence<kDependentStatistics>());
      });
      break;
    case kDispGetCPRScore:
      hr = InvokeCPRScore(call);
      break;
    default:
      hr = InvokeLimitsEx(call);
      break;
  }
  return true;
}

// Runs one of the array methods for a caller that passes a single variable. The array goes into
// that variable, and the size, a parameter of its own early-bound, becomes the value of the call:
// a script reads 3 for three names, or -1 if a drain did not start.
HRESULT CVantrelManikin::InvokeArray(const com::DispCall& call, VARTYPE arrayType,
                                     HRESULT (STDMETHODCALLTYPE IVantrelManikin::*method)(SAFEARRAY**, LONG*)) {
  com::DispArgs args(call);
  com::ArgRef array;
  HRESULT hr = args.Expect(1, 1);
  if (SUCCEEDED(hr)) hr = args.Ref(0, array);
  if (FAILED(hr)) return hr;
  const VARTYPE slot = array.Type();
  // A VARIANT can take either array, but a typed array variable must match exactly. This is tested
  // before the method runs, so that no records are drained and then lost for want of a place to
  // put them.
  if (slot != VT_VARIANT && slot != arrayType) return Mismatch(call, 0);
  // The method gets a fresh slot; storing its result releases what the
  // caller's variable held, as the [in, out] form itself would.
  SAFEARRAY* result = nullptr;
  LONG size = 0;
  hr = MethodResult(call, (this->*method)(&result, &size));
  if (FAILED(hr)) return hr;
  com::Variant value;
  // A null result leaves a VARIANT variable empty, while a typed variable is given a null array of
  // its own type.
  if (result || slot == arrayType) {
    value.Raw().vt = arrayType;
    value.Raw().parray = result;
  }
  hr = array.Store(std::move(value));
  if (SUCCEEDED(hr)) com::SetResult(call, com::Variant::FromInt(size));
  return hr;
}

// Has its own unpacking because InvokeInts deals with ints alone: arguments 0 to 4 are the five
// numbers and argument 5 is the flag.
HRESULT CVantrelManikin::InvokeCPRScore(const com::DispCall& call) {
  com::DispArgs args(call);
  RefValues<int, kCprIntCount> ints;
  RefValues<VARIANT_BOOL, 1> aed;
  HRESULT hr = args.Expect(kCprIntCount + 1, kCprIntCount + 1);
  if (SUCCEEDED(hr)) hr = ints.Read(call, args, 0);
  if (SUCCEEDED(hr)) hr = aed.Read(call, args, kCprIntCount);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ret = VARIANT_FALSE;
  hr = MethodResult(call, GetCPRScore(ints[0], ints[1], ints[2], ints[3], ints[4], aed[0], &ret));
  if (SUCCEEDED(hr)) hr = ints.WriteBack();
  if (SUCCEEDED(hr)) hr = aed.WriteBack();
  if (SUCCEEDED(hr)) com::SetResult(call, com::Variant::FromBool(ret == VARIANT_TRUE));
  return hr;
}

// Arguments 0 to 29 are the limits, 30 and 31 the two flags and 32 the guideline. Numbers and
// flags are read first, since the method can leave the caller's values in place; the guideline is
// output only, so just its reference is taken.
HRESULT CVantrelManikin::InvokeLimitsEx(const com::DispCall& call) {
  com::DispArgs args(call);
  RefValues<int, kGuidelineValues> ints;
  RefValues<VARIANT_BOOL, 2> flags;
  com::ArgRef guidelineRef;
  HRESULT hr = args.Expect(kLimitsExArgs, kLimitsExArgs);
  if (SUCCEEDED(hr)) hr = ints.Read(call, args, 0);
  if (SUCCEEDED(hr)) hr = flags.Read(call, args, kGuidelineValues);
  if (SUCCEEDED(hr)) hr = args.Ref(kLimitsExArgs - 1, guidelineRef);
  if (FAILED(hr)) return hr;
  VARIANT_BOOL ret = VARIANT_FALSE;
  com::BString guideline;
  hr = MethodResult(call, CallGetLimitsEx(this, ints.Pointers(), flags[0], flags[1], guideline.Put(),
                                          &ret, std::make_index_sequence<kGuidelineValues>()));
  if (SUCCEEDED(hr)) hr = ints.WriteBack();
  if (SUCCEEDED(hr)) hr = flags.WriteBack();
  // Stored without a comparison, because what the variable held was never read. With no manikin
  // attached the BSTR is null.
  if (SUCCEEDED(hr)) hr = guidelineRef.Store(com::Variant::FromString(std::move(guideline)));
  if (SUCCEEDED(hr)) com::SetResult(call, com::Variant::FromBool(ret == VARIANT_TRUE));
  return hr;
}
