// The record drain and the name lists of the manikin COM object, as clients
// call them early- and late-bound; the record type resolves through the
// registered type library exactly as a client resolves it.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/RecordIds.h"
#include "platform/Time.h"
#include "tests/vantrel/ManikinObjectFixture.h"

namespace {

constexpr LONG kBatch = 400;

class RecordsTest : public ManikinObjectTest {
 protected:
  static void SetUpTestSuite() {
    ScopedApartment apartment;
    ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  }
  void Queue(int count, int first = 0) {
    for (int i = first; i < first + count; ++i) model.AddData(QX_DEPTH, i, 10 * i, false, false);
  }
};

// The records of an array the object handed out; checks its shape.
std::vector<IdlManikinData> Elements(SAFEARRAY* array) {
  std::vector<IdlManikinData> records;
  if (!array) return records;
  EXPECT_EQ(SafeArrayGetDim(array), 1u);
  LONG lower = -1, upper = -2;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  VARTYPE type = VT_EMPTY;
  SafeArrayGetVartype(array, &type);
  EXPECT_EQ(type, VT_RECORD);
  IdlManikinData* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    records.assign(data, data + (upper - lower + 1));
    SafeArrayUnaccessData(array);
  }
  return records;
}

TEST_F(RecordsTest, ThousandRecordsLeaveInBatchesOfFourHundredInArrivalOrder) {
  model.setId(3);
  Queue(1000);
  int next = 0;
  for (LONG expected : {kBatch, kBatch, LONG{1000 - 2 * kBatch}, LONG{0}}) {
    SAFEARRAY* array = nullptr;
    LONG size = -5;
    ASSERT_EQ(object->getManikinDatasEx(&array, &size), S_OK);
    EXPECT_EQ(size, expected);
    ASSERT_NE(array, nullptr);  // an empty queue gives an empty array
    const std::vector<IdlManikinData> records = Elements(array);
    ASSERT_EQ(static_cast<LONG>(records.size()), expected);
    for (const IdlManikinData& r : records) {
      EXPECT_EQ(r.manikinid, 3);
      EXPECT_EQ(r.msgid, QX_DEPTH);
      EXPECT_EQ(r.data, next);
      EXPECT_EQ(r.timestamp, 10 * next);
      EXPECT_EQ(r.fromlog, VARIANT_FALSE);
      ++next;
    }
    SafeArrayDestroy(array);
  }
  EXPECT_EQ(model.PendingCount(), 0u);
  EXPECT_NE(model.GetLastReadTime(), 0u);
}

TEST_F(RecordsTest, LateBoundClientsDrainTheSameWay) {
  Queue(1000);
  model.AddData(QX_LOG_PAUSED, 77, 1234, true, false);
  int next = 0;
  const DISPID ids[] = {0x21, 0x9C, 0x21, 0x9C};
  const LONG sizes[] = {kBatch, kBatch, 201, 0};
  for (std::size_t call = 0; call < 4; ++call) {
    SCOPED_TRACE(call);
    VARIANT variable, result;
    VariantInit(&variable);
    VariantInit(&result);
    ASSERT_EQ(InvokeMethod(dispatch, ids[call], {ByRef(&variable)}, &result), S_OK);
    ASSERT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, sizes[call]);
    ASSERT_EQ(variable.vt, VT_ARRAY | VT_RECORD);
    for (const IdlManikinData& r : Elements(variable.parray)) {
      if (next < 1000) {
        EXPECT_EQ(r.data, next);
      } else {
        EXPECT_EQ(r.msgid, QX_LOG_PAUSED);
        EXPECT_EQ(r.timestamp, 1234);
        EXPECT_EQ(r.fromlog, VARIANT_TRUE);
      }
      ++next;
    }
    VariantClear(&variable);
  }
  EXPECT_EQ(next, 1001);

  // A typed by-reference array: the deprecated form frees what it held.
  Queue(5);
  SAFEARRAY* typed = nullptr;
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_BYREF | VT_ARRAY | VT_RECORD;
  arg.pparray = &typed;
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(InvokeMethod(dispatch, 0x21, {arg}, &result), S_OK);
  EXPECT_EQ(result.lVal, 5);
  Queue(2);
  ASSERT_EQ(InvokeMethod(dispatch, 0x21, {arg}, &result), S_OK);
  EXPECT_EQ(result.lVal, 2);
  EXPECT_EQ(Elements(typed).size(), 2u);
  SafeArrayDestroy(typed);
}

TEST_F(RecordsTest, ArraysCarryTheRecordTypeAClientFindsInTheLibrary) {
  const PublishedIds ids = ReadPublishedIds();
  ASSERT_TRUE(ids.found) << "the library source names the record and the library version";
  IRecordInfo* client = nullptr;
  ASSERT_HRESULT_SUCCEEDED(
      GetRecordInfoFromGuids(ids.library, ids.major, ids.minor, LOCALE_NEUTRAL, ids.record, &client));
  ULONG size = 0;
  client->GetSize(&size);
  EXPECT_EQ(size, sizeof(IdlManikinData));

  Queue(1);
  SAFEARRAY* array = nullptr;
  LONG count = 0;
  ASSERT_EQ(object->getManikinDatasEx(&array, &count), S_OK);
  ASSERT_EQ(count, 1);
  IRecordInfo* carried = nullptr;
  ASSERT_HRESULT_SUCCEEDED(SafeArrayGetRecordInfo(array, &carried));
  GUID guid{};
  carried->GetGuid(&guid);
  EXPECT_TRUE(IsEqualGUID(guid, ids.record));
  EXPECT_TRUE(carried->IsMatchingType(client));
  // The client reads a field by name through its own description.
  IdlManikinData* data = nullptr;
  ASSERT_HRESULT_SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)));
  VARIANT field;
  VariantInit(&field);
  EXPECT_HRESULT_SUCCEEDED(client->GetField(data, L"msgid", &field));
  EXPECT_EQ(field.lVal, QX_DEPTH);
  SafeArrayUnaccessData(array);
  carried->Release();
  client->Release();
  SafeArrayDestroy(array);
}

TEST_F(RecordsTest, DrainingWhileAnotherThreadAppendsLosesAndRepeatsNothing) {
  constexpr int kRecords = 20000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int i = 0; i < kRecords; ++i) {
      model.AddData(QX_VENT, i, i, false, false);
      if (i % 500 == 0) SleepMs(1);
    }
    done = true;
  });
  std::vector<int> seen;
  const uint32_t start = TickCount();
  constexpr uint32_t kLimitMs = 30000;
  while (static_cast<int>(seen.size()) < kRecords && TicksSince(start) < kLimitMs) {
    SAFEARRAY* array = nullptr;
    LONG size = 0;
    ASSERT_EQ(object->getManikinDatasEx(&array, &size), S_OK);
    ASSERT_GE(size, 0);
    const std::vector<IdlManikinData> records = Elements(array);
    EXPECT_EQ(static_cast<LONG>(records.size()), size);
    EXPECT_LE(size, kBatch);
    for (const IdlManikinData& r : records) seen.push_back(r.data);
    SafeArrayDestroy(array);
  }
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  for (int i = 0; i < kRecords; ++i) ASSERT_EQ(seen[static_cast<std::size_t>(i)], i);
}

TEST_F(RecordsTest, MissingOutputArrayIsRefused) {
  Queue(3);
  LONG size = 0;
  EXPECT_EQ(object->getManikinDatas(nullptr, &size), E_POINTER);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(object->getManikinDatasEx(nullptr, &size), E_POINTER);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(model.PendingCount(), 3u);
  // Without a size pointer the records still come, counted by the array.
  SAFEARRAY* array = nullptr;
  EXPECT_EQ(object->getManikinDatasEx(&array, nullptr), S_OK);
  EXPECT_EQ(Elements(array).size(), 3u);
  SafeArrayDestroy(array);
}

// An element whose release can be seen, to tell whether an array was freed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"  // a COM object, released not deleted
class CountedUnknown : public IUnknown {
 public:
  ULONG releases = 0;
  STDMETHODIMP QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return ++releases, 1; }
};
#pragma GCC diagnostic pop

SAFEARRAY* ArrayHolding(CountedUnknown* element) {
  SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  LONG index = 0;
  SafeArrayPutElement(array, &index, element);
  element->releases = 0;
  return array;
}

TEST_F(RecordsTest, DeprecatedFormsFreeTheArrayTheCallerPassedIn) {
  CountedUnknown element;
  Queue(2);
  SAFEARRAY* array = ArrayHolding(&element);
  LONG size = 0;
  EXPECT_EQ(object->getManikinDatas(&array, &size), S_OK);
  EXPECT_EQ(element.releases, 1u);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(Elements(array).size(), 2u);
  SafeArrayDestroy(array);

  model.scenNames = {"a.scn"};
  array = ArrayHolding(&element);
  EXPECT_EQ(object->GetScenNames(&array, &size), S_OK);
  EXPECT_EQ(element.releases, 1u);
  EXPECT_EQ(size, 1);
  SafeArrayDestroy(array);

  // A locked array cannot be freed: the call fails and leaves it alone.
  array = ArrayHolding(&element);
  SafeArrayLock(array);
  SAFEARRAY* passed = array;
  EXPECT_EQ(object->getManikinDatas(&array, &size), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(array, passed);
  EXPECT_EQ(element.releases, 0u);
  SafeArrayUnlock(array);
  SafeArrayDestroy(array);

  // Without a manikin the caller's array is freed too, and nothing returned.
  DetachModel();
  array = ArrayHolding(&element);
  EXPECT_EQ(object->getManikinDatas(&array, &size), S_OK);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(element.releases, 1u);
}

TEST_F(RecordsTest, WithoutManikinNothingIsReturned) {
  Queue(4);
  DetachModel();
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(0x1234);  // [out]: not read
  LONG size = 0;
  EXPECT_EQ(object->getManikinDatasEx(&array, &size), S_OK);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(model.PendingCount(), 4u);
}

// ---- Name lists. ----

struct NameCase {
  const char* label;
  DISPID dispid;
  decltype(&IVantrelManikin::GetScenNames) method;
  bool ex;
  std::vector<std::string> RecordingManikin::*names;
  LONG slots;
  const char* op;
  bool refreshes;
};

const NameCase kNameCases[] = {
    {"GetScenNames", 0x7D, &IVantrelManikin::GetScenNames, false, &RecordingManikin::scenNames, 10,
     "GetScenName", true},
    {"GetScenNamesEx", 0x9D, &IVantrelManikin::GetScenNamesEx, true, &RecordingManikin::scenNames, 10,
     "GetScenName", true},
    {"GetLogNames", 0x7E, &IVantrelManikin::GetLogNames, false, &RecordingManikin::logNames, 25, "GetLogName",
     true},
    {"GetLogNamesEx", 0x9E, &IVantrelManikin::GetLogNamesEx, true, &RecordingManikin::logNames, 25,
     "GetLogName", true},
    {"GetButtonNames", 0x86, &IVantrelManikin::GetButtonNames, false, &RecordingManikin::buttonNames, 10,
     "GetButtonName", false},
    {"GetButtonNamesEx", 0x9F, &IVantrelManikin::GetButtonNamesEx, true, &RecordingManikin::buttonNames, 10,
     "GetButtonName", false},
};

std::vector<std::string> Strings(SAFEARRAY* array, LONG slots) {
  std::vector<std::string> names;
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  EXPECT_EQ(lower, 0);
  EXPECT_EQ(upper, slots - 1);
  BSTR* data = nullptr;
  if (SUCCEEDED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
    for (LONG i = 0; i <= upper; ++i) names.push_back(data[i] ? Narrow(data[i]) : "<null>");
    SafeArrayUnaccessData(array);
  }
  return names;
}

class NameListTest : public RecordsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameListTest, ListsTheNamesInAFixedSizeArray) {
  const NameCase& c = GetParam();
  model.*c.names = {"first.scn", "zweite \xE4.scn", "third.scn"};
  SAFEARRAY* array = nullptr;
  LONG size = 0;
  ASSERT_EQ((object->*c.method)(&array, &size), S_OK);
  EXPECT_EQ(size, 3);
  ASSERT_NE(array, nullptr);
  std::vector<std::string> expected(static_cast<std::size_t>(c.slots), "<null>");
  expected[0] = "first.scn";
  BSTR ansi = nullptr;
  {
    wchar_t wide[32] = {};
    MultiByteToWideChar(CP_THREAD_ACP, 0, "zweite \xE4.scn", -1, wide, 32);
    ansi = SysAllocString(wide);
  }
  expected[1] = Narrow(ansi);  // the model's ANSI text, as Unicode
  SysFreeString(ansi);
  expected[2] = "third.scn";
  EXPECT_EQ(Strings(array, c.slots), expected);
  SafeArrayDestroy(array);
  std::vector<std::string> calls;
  if (c.refreshes) calls.push_back("ReadFileList()");
  for (int i = 0; i <= 3; ++i) calls.push_back(std::string(c.op) + "(" + std::to_string(i) + ")");
  EXPECT_EQ(model.calls, calls);

  // Late-bound, into a script variable.
  VARIANT variable, result;
  VariantInit(&variable);
  VariantInit(&result);
  ASSERT_EQ(InvokeMethod(dispatch, c.dispid, {ByRef(&variable)}, &result), S_OK);
  EXPECT_EQ(AsText(result), "3");
  ASSERT_EQ(variable.vt, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(Strings(variable.parray, c.slots), expected);
  VariantClear(&variable);
}

TEST_P(NameListTest, StopsAtTheLastSlot) {
  const NameCase& c = GetParam();
  for (LONG i = 0; i < c.slots + 5; ++i) (model.*c.names).push_back("n" + std::to_string(i));
  SAFEARRAY* array = nullptr;
  LONG size = 0;
  ASSERT_EQ((object->*c.method)(&array, &size), S_OK);
  EXPECT_EQ(size, c.slots);
  EXPECT_EQ(Strings(array, c.slots).back(), "n" + std::to_string(c.slots - 1));
  EXPECT_EQ(model.LastCall(), std::string(c.op) + "(" + std::to_string(c.slots - 1) + ")");
  SafeArrayDestroy(array);
}

TEST_P(NameListTest, NoNamesGiveNoArray) {
  const NameCase& c = GetParam();
  SAFEARRAY* array = reinterpret_cast<SAFEARRAY*>(0x1234);
  if (!c.ex) array = nullptr;  // the deprecated forms read what they are given
  LONG size = 7;
  ASSERT_EQ((object->*c.method)(&array, &size), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(array, nullptr);

  // A manikin whose file list cannot be read is not asked for names.
  (model.*c.names) = {"x"};
  model.fileListResult = false;
  model.calls.clear();
  ASSERT_EQ((object->*c.method)(&array, &size), S_OK);
  if (c.refreshes) {
    EXPECT_EQ(size, 0);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(model.calls, std::vector<std::string>{"ReadFileList()"});
  } else {
    EXPECT_EQ(size, 1);  // button names need no file list
    SafeArrayDestroy(array);
    array = nullptr;
  }

  DetachModel();
  model.calls.clear();
  size = 7;
  ASSERT_EQ((object->*c.method)(&array, &size), S_OK);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_TRUE(model.calls.empty());
  EXPECT_EQ((object->*c.method)(nullptr, &size), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(AllSix, NameListTest, ::testing::ValuesIn(kNameCases),
                         [](const ::testing::TestParamInfo<NameCase>& param) { return param.param.label; });

}  // namespace
