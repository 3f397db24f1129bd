// The factory object in-process: allowed list, progress, getManikin's
// bounds, detections that run, are cancelled or outlive the factory.
//
// A detection is held "running" by a test thread that holds the factory's
// list lock: every detection takes it first to empty the list.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "platform/Time.h"
#include "server/ManikinFactory.h"
#include "server/VantrelManikin.h"
#include "platform/com/Module.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {

// A detection probes the ports the machine lists: a Vorm probe on COM1 with
// nothing attached takes about 8 s (wake-up wait and version retries), each
// skill-trainer probe about 10 s; the detections here allow only the Vorm.
constexpr uint32_t kEndWaitMs = 30000;

long LockCount() { return com::Module::Instance().LockCount(); }
// Scheduling slack on top of a bounded wait.
constexpr uint32_t kSlackMs = 3000;

CManikinFactory* NewFactory() {
  void* object = nullptr;
  EXPECT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, &object), S_OK);
  return static_cast<CManikinFactory*>(static_cast<IManikinFactory*>(object));
}

// Polls until the detection has ended; false after timeoutMs.
bool WaitForEnd(CManikinFactory* factory, uint32_t timeoutMs = kEndWaitMs) {
  return WaitFor(
      [factory] {
        LONG progress = 0, total = 0;
        factory->getProgress(&progress, &total);
        return progress == kProgressEnded;
      },
      timeoutMs);
}

// Holds a factory's list lock on a thread of its own until Release().
class ListLockHolder {
 public:
  explicit ListLockHolder(std::mutex& lock) : _thread([this, &lock] {
      std::unique_lock<std::mutex> list(lock);
      {
        std::lock_guard<std::mutex> hold(_state);
        _holding = true;
      }
      _changed.notify_all();
      std::unique_lock<std::mutex> hold(_state);
      _changed.wait(hold, [this] { return _release; });
    }) {
    std::unique_lock<std::mutex> hold(_state);
    _changed.wait(hold, [this] { return _holding; });
  }
  ~ListLockHolder() {
    Release();
    _thread.join();
  }
  ListLockHolder(const ListLockHolder&) = delete;
  ListLockHolder& operator=(const ListLockHolder&) = delete;

  void Release() {
    {
      std::lock_guard<std::mutex> hold(_state);
      _release = true;
    }
    _changed.notify_all();
  }

 private:
  std::mutex _state;
  std::condition_variable _changed;
  bool _holding = false;
  bool _release = false;
  std::thread _thread;
};

BSTR Text(const wchar_t* text) { return SysAllocString(text); }

// A model without a link whose loop idles, which answers Ping and counts
// PowerOn; initialising it can be made to fail.
class LinklessManikin : public TestManikin {
 public:
  explicit LinklessManikin(bool initializes = true) : _initializes(initializes) {}
  bool Initialize(Params* params, int32_t id, bool checkVersion) override {
    ++initializations;
    return _initializes && TestManikin::Initialize(params, id, checkVersion);
  }
  bool PollLink() override {
    SleepMs(5);
    return true;
  }
  bool Ping() override { return true; }
  bool PowerOn() override {
    ++powerOns;
    return true;
  }
  std::atomic<int> initializations{0};
  std::atomic<int> powerOns{0};

 private:
  bool _initializes;
};

// Lists model as found, as a detection does (kept open or not).
LinklessManikin* AddFound(CManikinFactory* factory, LinklessManikin* model, bool keptOpen = false) {
  auto entry = std::make_unique<DetectedManikin>();
  entry->connection = std::make_unique<Params>();
  entry->connection->_manikin = model;
  model->SetParams(entry->connection.get());
  if (keptOpen) entry->manikin = model;
  factory->_keepOpen = keptOpen;
  std::lock_guard<std::mutex> hold(factory->_listLock);
  factory->_detected.push_back(std::move(entry));
  return model;
}

VARIANT_BOOL PingThrough(IVantrelManikin* object) {
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(object->Ping(&ret), S_OK);
  return ret;
}

VARIANT_BOOL Allow(CManikinFactory* factory, const wchar_t* type) {
  BSTR text = Text(type);
  VARIANT_BOOL ret = VARIANT_TRUE;
  EXPECT_EQ(factory->AllowManikin(text, &ret), S_OK);
  SysFreeString(text);
  return ret;
}

// Detections of these tests try only the Vorm's probe, whatever else is built in.
void ProbeOnlyVorm(CManikinFactory* factory) {
  EXPECT_EQ(Allow(factory, L"NONE"), VARIANT_TRUE);
  EXPECT_EQ(Allow(factory, L"VORM"), VARIANT_TRUE);
}

class FactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    gDetectContinue = false;
    _factory = NewFactory();
    ASSERT_NE(_factory, nullptr);
  }
  void TearDown() override {
    if (_factory) _factory->Release();
    CoUninitialize();
  }
  CManikinFactory* _factory = nullptr;
};

TEST_F(FactoryTest, BeforeAnyDetectionProgressIsZeroOf1785) {
  LONG progress = -5, total = -5;
  EXPECT_EQ(_factory->getProgress(&progress, &total), S_OK);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(total, 1785);
}

TEST_F(FactoryTest, AllowsAllFourteenModelsInTheDefaultOrder) {
  const std::vector<std::string> expected = {"VORM",      "TOLVA",        "DOVREL",        "PIKKAN",
                                             "HESTREL",   "FALDRICQB",    "FALDRICQA",     "GARVEL",
                                             "MIMLET",    "MIMLETUSB",    "CORVIT",        "Nordak_Adult",
                                             "Nordak_Infant", "Nordak_Adult_TCP"};
  EXPECT_EQ(_factory->_allowedTypes, expected);
  EXPECT_EQ(Allow(_factory, L"NONE"), VARIANT_TRUE);
  EXPECT_TRUE(_factory->_allowedTypes.empty());
  EXPECT_EQ(Allow(_factory, L"ALL"), VARIANT_TRUE);
  EXPECT_EQ(_factory->_allowedTypes, expected);
}

struct AllowStep {
  const wchar_t* type;
  VARIANT_BOOL ret;
  std::vector<std::string> list;  // after the call
};

TEST_F(FactoryTest, AllowManikinBuildsTheListInCallOrder) {
  const std::vector<AllowStep> steps = {
      {L"NONE", VARIANT_TRUE, {}},
      {L"MIMLET", VARIANT_TRUE, {"MIMLET"}},
      {L"VORM", VARIANT_TRUE, {"MIMLET", "VORM"}},
      {L"MIMLET", VARIANT_TRUE, {"VORM", "MIMLET"}},
      {L"all", VARIANT_FALSE, {"VORM", "MIMLET"}},
      {L"vorm", VARIANT_FALSE, {"VORM", "MIMLET"}},
      {L" VORM", VARIANT_FALSE, {"VORM", "MIMLET"}},
      {L"", VARIANT_FALSE, {"VORM", "MIMLET"}},
      {L"Nordak_Adult_TCP", VARIANT_TRUE, {"VORM", "MIMLET", "Nordak_Adult_TCP"}},
  };
  for (const AllowStep& step : steps) {
    EXPECT_EQ(Allow(_factory, step.type), step.ret) << static_cast<const void*>(step.type);
    EXPECT_EQ(_factory->_allowedTypes, step.list);
  }
  VARIANT_BOOL ret = VARIANT_TRUE;
  EXPECT_EQ(_factory->AllowManikin(nullptr, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
}

TEST_F(FactoryTest, MaximumIsKeptAndZeroRemovesIt) {
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->SetMaxNumberOfManikins(3, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(_factory->_maxManikins, 3);
  ProbeOnlyVorm(_factory);
  EXPECT_EQ(_factory->initAll(kInitFast, &ret), S_OK);
  ASSERT_TRUE(WaitForEnd(_factory));
  EXPECT_EQ(_factory->_maxManikins, 3);
  EXPECT_EQ(_factory->SetMaxNumberOfManikins(0, &ret), S_OK);
  EXPECT_EQ(_factory->_maxManikins, 0);
}

TEST_F(FactoryTest, GetManikinOutsideTheListAbortsWithNull) {
  for (int count : {0, 2}) {
    for (int i = 0; i < count; ++i) {
      auto entry = std::make_unique<DetectedManikin>();
      entry->connection = std::make_unique<Params>();
      entry->connection->_manikin = new TestManikin();
      std::lock_guard<std::mutex> hold(_factory->_listLock);
      _factory->_detected.push_back(std::move(entry));
    }
    int number = -1;
    EXPECT_EQ(_factory->getNumberOfManikins(&number), S_OK);
    EXPECT_EQ(number, count);
    for (int position : {0, -1, count + 1}) {
      IVantrelManikin* manikin = reinterpret_cast<IVantrelManikin*>(this);
      EXPECT_EQ(_factory->getManikin(position, &manikin), E_ABORT) << position;
      EXPECT_EQ(manikin, nullptr);
    }
  }
}

TEST_F(FactoryTest, GetManikinOpensTheLinkAgainAndHandsOutAWorkingObject) {
  LinklessManikin* model = AddFound(_factory, new LinklessManikin());
  model->setId(7);
  IVantrelManikin* first = nullptr;
  ASSERT_EQ(_factory->getManikin(1, &first), S_OK);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(model->initializations.load(), 1);
  EXPECT_EQ(model->getId(), 7);
  EXPECT_TRUE(model->GetParams()->_threadActive);
  EXPECT_EQ(model->GetProducerFactory(), _factory);
  EXPECT_EQ(model->GetComObject(), static_cast<CVantrelManikin*>(first));
  EXPECT_EQ(PingThrough(first), VARIANT_TRUE);
  // Again while the link is open: the earlier one is closed and both
  // objects go on with the new one.
  IVantrelManikin* second = nullptr;
  ASSERT_EQ(_factory->getManikin(1, &second), S_OK);
  EXPECT_NE(second, first);
  EXPECT_EQ(model->initializations.load(), 2);
  EXPECT_TRUE(model->GetParams()->_threadActive);
  EXPECT_EQ(PingThrough(first), VARIANT_TRUE);
  EXPECT_EQ(PingThrough(second), VARIANT_TRUE);
  first->Release();
  second->Release();
}

TEST_F(FactoryTest, AFailedGetManikinReleasesTheObjectItMade) {
  AddFound(_factory, new LinklessManikin(false));
  long locksBefore = LockCount();
  IVantrelManikin* manikin = reinterpret_cast<IVantrelManikin*>(this);
  EXPECT_EQ(_factory->getManikin(1, &manikin), E_ABORT);
  EXPECT_EQ(manikin, nullptr);
  EXPECT_EQ(LockCount(), locksBefore);
  int count = 0;
  _factory->getNumberOfManikins(&count);
  EXPECT_EQ(count, 1);  // the entry stays
}

TEST_F(FactoryTest, KeptOpenGetManikinSharesTheManikinAndPowersItOn) {
  LinklessManikin* model = AddFound(_factory, new LinklessManikin(), true);
  bool found = gDetectContinue = true;
  IVantrelManikin* first = nullptr;
  IVantrelManikin* second = nullptr;
  ASSERT_EQ(_factory->getManikin(1, &first), S_OK);
  ASSERT_EQ(_factory->getManikin(1, &second), S_OK);
  EXPECT_NE(first, second);
  EXPECT_EQ(model->initializations.load(), 0);
  EXPECT_EQ(model->powerOns.load(), 2);
  EXPECT_TRUE(model->GetParams()->_threadActive);
  EXPECT_EQ(gDetectContinue.load(), found);
  EXPECT_EQ(PingThrough(first), VARIANT_TRUE);
  EXPECT_EQ(PingThrough(second), VARIANT_TRUE);
  first->Release();
  second->Release();
}

// Objects handed out earlier outlive the manikins: a new detection or the
// factory's release deletes them, and the objects then answer as objects
// without a manikin instead of reaching freed memory.
TEST_F(FactoryTest, HandedOutObjectsAreDetachedBeforeTheirManikinGoes) {
  AddFound(_factory, new LinklessManikin());
  IVantrelManikin* object = nullptr;
  ASSERT_EQ(_factory->getManikin(1, &object), S_OK);
  EXPECT_EQ(PingThrough(object), VARIANT_TRUE);
  _factory->ClearManikins();
  EXPECT_EQ(PingThrough(object), VARIANT_FALSE);
  EXPECT_TRUE(_factory->_detected.empty());

  AddFound(_factory, new LinklessManikin());
  IVantrelManikin* later = nullptr;
  ASSERT_EQ(_factory->getManikin(1, &later), S_OK);
  _factory->Release();
  _factory = nullptr;
  EXPECT_EQ(PingThrough(later), VARIANT_FALSE);
  later->Release();
  object->Release();
}

TEST_F(FactoryTest, ShowDebugTracesOnlyForVariantTrue) {
  EXPECT_EQ(_factory->ShowDebug(VARIANT_TRUE), S_OK);
  EXPECT_TRUE(gDebugDlg.Tracing());
  EXPECT_EQ(_factory->ShowDebug(1), S_OK);
  EXPECT_FALSE(gDebugDlg.Tracing());
}

TEST_F(FactoryTest, DetectionEndsWithProgressMinusOneAndClearsTheFlag) {
  ProbeOnlyVorm(_factory);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->initAll(kInitNormal, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  ASSERT_TRUE(WaitForEnd(_factory));
  EXPECT_FALSE(gDetectContinue);
  EXPECT_EQ(_factory->CancelInitialisation(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  // A second detection starts anew.
  EXPECT_EQ(_factory->initAllKeepOpen(kInitFast, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  ASSERT_TRUE(WaitForEnd(_factory));
  EXPECT_TRUE(_factory->_keepOpen);
}

TEST_F(FactoryTest, InitAllWhileADetectionRunsStartsNothing) {
  ProbeOnlyVorm(_factory);
  ListLockHolder holder(_factory->_listLock);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->initAll(kInitFast, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  Thread* running = _factory->_detectThread.get();
  ASSERT_NE(running, nullptr);
  ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->initAllKeepOpen(kInitNormal, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(_factory->_detectThread.get(), running);
  EXPECT_EQ(_factory->_initType, kInitFast);
  EXPECT_FALSE(_factory->_keepOpen);
  LONG progress = -1, total = 0;
  _factory->getProgress(&progress, &total);
  EXPECT_EQ(progress, 0);
  holder.Release();
  EXPECT_TRUE(WaitForEnd(_factory));
}

// The module-wide flag set by someone else neither makes a fresh factory
// report a running detection nor is it changed by creating one.
TEST_F(FactoryTest, AFreshFactoryDetectsWhateverTheModuleFlagSays) {
  gDetectContinue = true;
  CManikinFactory* second = NewFactory();
  EXPECT_TRUE(gDetectContinue);
  ProbeOnlyVorm(second);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(second->initAll(kInitFast, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_NE(second->_detectThread, nullptr);
  EXPECT_TRUE(WaitForEnd(second));
  second->Release();
}

TEST_F(FactoryTest, GetManikinPutsBackTheFlagItFound) {
  AddFound(_factory, new LinklessManikin());
  AddFound(_factory, new LinklessManikin(false));
  for (int position : {1, 2}) {
    for (bool found : {true, false}) {
      gDetectContinue = found;
      IVantrelManikin* manikin = nullptr;
      _factory->getManikin(position, &manikin);
      EXPECT_EQ(manikin != nullptr, position == 1);
      EXPECT_EQ(gDetectContinue.load(), found) << position;
      if (manikin) manikin->Release();
    }
  }
}

TEST_F(FactoryTest, CancelReturnsWhenTheDetectionEnds) {
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->CancelInitialisation(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);
  auto holder = std::make_unique<ListLockHolder>(_factory->_listLock);
  EXPECT_EQ(_factory->initAll(kInitNormal, &ret), S_OK);
  std::thread release([&] {
    SleepMs(300);
    holder->Release();
  });
  uint32_t start = TickCount();
  EXPECT_EQ(_factory->CancelInitialisation(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_LT(TicksSince(start), kSlackMs);
  EXPECT_FALSE(gDetectContinue);
  EXPECT_TRUE(WaitForEnd(_factory, 0 + kSlackMs));
  release.join();
  holder.reset();
}

// A detection that does not end: the cancel gives up after its bound and
// leaves the thread to end by itself, which it does once it can go on.
TEST_F(FactoryTest, CancelGivesUpAfterItsBoundWithoutKilling) {
  ListLockHolder holder(_factory->_listLock);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->initAll(kInitNormal, &ret), S_OK);
  uint32_t start = TickCount();
  EXPECT_EQ(_factory->CancelInitialisation(&ret), S_OK);
  uint32_t took = TicksSince(start);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_GE(took, kCancelWaitMs - 100);
  EXPECT_LT(took, kCancelWaitMs + kSlackMs);
  EXPECT_TRUE(_factory->_detectThread->Running());
  holder.Release();
  EXPECT_TRUE(WaitForEnd(_factory));
}

// The client's window keeps working during the wait, and may even release
// its factory from there.
struct ReleasingWindow {
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP) {
      ++dispatched;
      if (factory) {
        factory->Release();
        factory = nullptr;
      }
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
  static inline std::atomic<int> dispatched{0};
  static inline CManikinFactory* factory = nullptr;
};

TEST_F(FactoryTest, CancelDispatchesMessagesAndSurvivesARelease) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = &ReleasingWindow::Proc;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"FactoryTestWindow";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowW(L"FactoryTestWindow", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);

  long locksBefore = LockCount();
  auto holder = std::make_unique<ListLockHolder>(_factory->_listLock);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(_factory->initAll(kInitNormal, &ret), S_OK);
  ReleasingWindow::factory = _factory;
  _factory = nullptr;  // the window releases it
  // The detection may end only once the message was dispatched: a wait
  // that sees both the message and the ended thread reports the thread.
  std::thread poster([&] {
    SleepMs(200);
    PostMessageW(window, WM_APP, 0, 0);
    WaitFor([] { return ReleasingWindow::dispatched.load() != 0; }, kEndWaitMs);
    holder->Release();
  });
  EXPECT_EQ(ReleasingWindow::factory->CancelInitialisation(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  EXPECT_EQ(ReleasingWindow::dispatched.load(), 1);
  EXPECT_EQ(ReleasingWindow::factory, nullptr);
  poster.join();
  holder.reset();
  // Everything of the factory is gone once its threads have ended.
  WaitFor([&] { return LockCount() < locksBefore; }, kEndWaitMs);
  EXPECT_LT(LockCount(), locksBefore);
  DestroyWindow(window);
}

TEST(FactoryRelease, DuringADetectionReturnsAndTheThreadEndsByItself) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  long locksBefore = LockCount();
  CManikinFactory* factory = NewFactory();
  auto holder = std::make_unique<ListLockHolder>(factory->_listLock);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(factory->initAll(kInitNormal, &ret), S_OK);
  uint32_t start = TickCount();
  factory->Release();
  uint32_t took = TicksSince(start);
  EXPECT_GE(took, kDestructDetectionWaitMs - 100);
  EXPECT_LT(took, kDestructDetectionWaitMs + kSlackMs);
  // The detection thread still runs and keeps the module loaded.
  EXPECT_GT(LockCount(), locksBefore);
  holder->Release();
  WaitFor([&] { return LockCount() == locksBefore; }, kEndWaitMs);
  EXPECT_EQ(LockCount(), locksBefore);
  holder.reset();
  CoUninitialize();
}

}  // namespace
