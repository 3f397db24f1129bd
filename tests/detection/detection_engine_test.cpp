// The detection engine on virtual serial cables, with a stand-in model
// (CableTestManikin) in the probe slots: COM31:COM32, COM33:COM34 and
// COM35:COM36 are the cables; the detection sees COM31, COM33 and COM35,
// responders on the far ends play the models.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Manikin.h"
#include "core/Params.h"
#include "platform/Time.h"
#include "server/ManikinFactory.h"
#include "tests/detection/CableProbe.h"
#include "tests/detection/DetectionClient.h"
#include "tests/detection/RegistryFixtures.h"
#include "tests/support/WaitFor.h"

namespace {

const std::vector<uint32_t> kListedPorts = {31, 33, 35};

using Found = FoundManikin;

// Sorted by port, ids cleared.
std::vector<Found> ByPortIgnoringIds(std::vector<Found> found) {
  for (Found& f : found) f.id = 0;
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.port < b.port; });
  return found;
}

}  // namespace

void PrintTo(const ProbeCall& c, std::ostream* os) { *os << c.slot << "@COM" << c.port << "#" << c.id; }

namespace {

class DetectionEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    serialComm.ListPorts(kListedPorts);
    IManikinFactory* created = nullptr;
    ASSERT_EQ(CManikinFactory::Create(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&created)), S_OK);
    factory = static_cast<CManikinFactory*>(created);
  }
  void TearDown() override {
    if (factory) factory->Release();
    gDetectContinue = false;
  }

  void Allow(const std::vector<std::string>& models) { factory->_allowedTypes = models; }

  // Runs one detection on this thread, as the detection thread would.
  void Detect(int32_t type, bool keepOpen = false) {
    factory->_initType = type;
    factory->_keepOpen = keepOpen;
    gDetectContinue = true;
    factory->detectmanikins();
  }

  std::vector<Found> FoundManikins() { return ::FoundManikins(*factory); }

  // The calls of one slot, or of every serial-port slot (phase 5) in order.
  static std::vector<int32_t> ProgressAtCalls(const std::vector<std::string>& slots) {
    std::vector<int32_t> progress;
    for (const ProbeCall& c : CallsOf(slots, false)) progress.push_back(c.progress);
    return progress;
  }

  static std::vector<ProbeCall> CallsOf(const std::vector<std::string>& slots, bool sortByPort) {
    std::vector<ProbeCall> calls;
    for (const ProbeCall& c : ProbeCalls()) {
      if (std::find(slots.begin(), slots.end(), c.slot) != slots.end()) calls.push_back(c);
    }
    if (sortByPort) {
      std::sort(calls.begin(), calls.end(), [](const ProbeCall& a, const ProbeCall& b) { return a.port < b.port; });
    }
    return calls;
  }

  ScopedSerialComm serialComm;
  ScopedPrevDetections cache;
  CManikinFactory* factory = nullptr;
};

TEST_F(DetectionEngineTest, FindsInPhaseOrderWithTheirIdsAndCachesWhatItFound) {
  ScopedTestProbes probes({"VORM", "GARVEL", "MIMLET"});
  Responder vorm(32, "VORM");
  Responder garvel(34, "GARVEL");
  ASSERT_TRUE(vorm.Open() && garvel.Open());
  Allow({"VORM", "GARVEL", "MIMLET"});

  Detect(kInitNormal);

  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"VORM", 31, 1}, {"GARVEL", 33, 2}}));
  // Phase 3: one thread per listed port, with the temporary numbers.
  EXPECT_EQ(CallsOf({"VORM"}, true), (std::vector<ProbeCall>{{"VORM", 31, -1}, {"VORM", 33, -2}, {"VORM", 35, -3}}));
  // Phase 5: COM0 first, the port the Vorm took is left out, the allowed
  // order decides, a find ends the port.
  EXPECT_EQ(CallsOf({"GARVEL", "MIMLET"}, false),
            (std::vector<ProbeCall>{{"GARVEL", 0, 2},
                                    {"MIMLET", 0, 2},
                                    {"GARVEL", 33, 2},
                                    {"GARVEL", 35, 3},
                                    {"MIMLET", 35, 3}}));
  // Progress: phase 3 started three threads (+3), found one (+1) and lost
  // two (-2); then +1 for every allowed entry the slow pass walks.
  EXPECT_EQ(ProgressAtCalls({"GARVEL", "MIMLET"}), (std::vector<int32_t>{3, 4, 6, 8, 9}));
  EXPECT_EQ(cache.Read(31), "VORM");
  EXPECT_EQ(cache.Read(33), "GARVEL");
  EXPECT_EQ(cache.Read(35), "NONE");
  EXPECT_EQ(cache.Read(0), "NONE");
  EXPECT_EQ(factory->_progress, kProgressEnded);
  EXPECT_EQ(factory->_lMAXSEARCHES, 16);  // (3 allowed + 1) x (3 ports + 1)
  EXPECT_FALSE(gDetectContinue);
}

TEST_F(DetectionEngineTest, FastModeProbesWhatTheCacheNames) {
  ScopedTestProbes probes({"VORM", "GARVEL", "MIMLET"});
  Responder vorm(32, "VORM");
  Responder garvel(34, "GARVEL");
  Allow({"VORM", "GARVEL", "MIMLET"});
  cache.Write(0, "NONE");
  cache.Write(31, "VORM");
  cache.Write(33, "GARVEL");
  cache.Write(35, "VORM");  // a Vorm that has gone

  Detect(kInitFast);

  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"VORM", 31, 1}, {"GARVEL", 33, 2}}));
  EXPECT_EQ(CallsOf({"VORM"}, true), (std::vector<ProbeCall>{{"VORM", 31, -1}, {"VORM", 33, -2}, {"VORM", 35, -3}}));
  EXPECT_EQ(CallsOf({"GARVEL", "MIMLET"}, false), (std::vector<ProbeCall>{{"GARVEL", 33, 2}}));
  // Fast mode: a threaded find adds nothing; COM0 and COM33 hold cached values.
  EXPECT_EQ(ProgressAtCalls({"GARVEL"}), (std::vector<int32_t>{3}));
  EXPECT_EQ(cache.Read(33), "GARVEL");  // not this pass's model: kept
  EXPECT_EQ(cache.Read(35), "NONE");    // its cached Vorm did not answer
  EXPECT_EQ(factory->_lMAXSEARCHES, 4);
  EXPECT_EQ(factory->_progress, kProgressEnded);

  // A port cached as NONE is not given to a threaded probe in fast mode.
  ClearProbeCalls();
  Detect(kInitFast);
  EXPECT_EQ(CallsOf({"VORM"}, true), (std::vector<ProbeCall>{{"VORM", 31, -1}, {"VORM", 33, -2}}));
}

TEST_F(DetectionEngineTest, FastModeWithAnEmptyCacheTouchesNoPort) {
  ScopedTestProbes probes({"GARVEL", "MIMLET", "DOVREL"});
  Responder garvel(34, "GARVEL");
  Allow({"GARVEL", "MIMLET", "DOVREL", "PIKKAN"});

  Detect(kInitFast);

  EXPECT_TRUE(ProbeCalls().empty());
  EXPECT_TRUE(FoundManikins().empty());
  for (uint32_t port : {0u, 31u, 33u, 35u}) EXPECT_EQ(cache.Read(port), "") << port;
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

TEST_F(DetectionEngineTest, CachedLinkBoxRunsTheSharedProbeForAnyLinkBoxEntry) {
  ScopedTestProbes probes({"DOVREL"});
  Responder box(32, "DOVREL");
  Allow({"PIKKAN"});
  cache.Write(31, "DOVREL");

  Detect(kInitFast);

  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"DOVREL", 31, 1}}));
  EXPECT_EQ(ProbeCalls(), (std::vector<ProbeCall>{{"DOVREL", 31, 1}}));
}

TEST_F(DetectionEngineTest, KeepOpenLeavesTheLinkOpenNormalModeClosesIt) {
  ScopedTestProbes probes({"GARVEL"});
  Responder garvel(34, "GARVEL");
  Allow({"GARVEL"});
  for (bool keepOpen : {false, true}) {
    Detect(kInitNormal, keepOpen);
    std::lock_guard<std::mutex> hold(factory->_listLock);
    ASSERT_EQ(factory->_detected.size(), 1u);
    const DetectedManikin& entry = *factory->_detected[0];
    auto* model = static_cast<CableTestManikin*>(entry.connection->_manikin);
    EXPECT_EQ(entry.manikin, keepOpen ? model : nullptr);
    EXPECT_EQ(model->LinkOpen(), keepOpen);
    EXPECT_EQ(model->GetProducerFactory(), keepOpen ? factory : nullptr);
  }
}

struct MaximumCase {
  const char* what;
  std::vector<std::string> allowed;
  std::map<uint32_t, std::string> responders;  // far end -> model
  std::vector<Found> found;
  std::vector<ProbeCall> serialCalls;  // phase 5
  std::map<uint32_t, std::string> cacheAfter;
};

class DetectionMaximumTest : public DetectionEngineTest, public ::testing::WithParamInterface<MaximumCase> {};

TEST_P(DetectionMaximumTest, StopsProbingOnceTheMaximumIsFound) {
  const MaximumCase& c = GetParam();
  ScopedTestProbes probes(c.allowed);
  std::vector<std::unique_ptr<Responder>> responders;
  for (const auto& r : c.responders) responders.push_back(std::make_unique<Responder>(r.first, r.second));
  Allow(c.allowed);
  factory->_maxManikins = 1;

  Detect(kInitNormal);

  // Threaded probes answer in whatever order the machine runs them; their
  // finds are numbered in the order they were found.
  std::vector<Found> found = FoundManikins();
  for (std::size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].id, static_cast<int32_t>(i + 1)) << c.what;
  EXPECT_EQ(ByPortIgnoringIds(found), ByPortIgnoringIds(c.found)) << c.what;
  EXPECT_EQ(CallsOf({"GARVEL", "MIMLET"}, false), c.serialCalls) << c.what;
  for (const auto& v : c.cacheAfter) EXPECT_EQ(cache.Read(v.first), v.second) << c.what << ": COM" << v.first;
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DetectionMaximumTest,
    ::testing::Values(
        MaximumCase{"serial finds",
                    {"GARVEL"},
                    {{32, "GARVEL"}, {34, "GARVEL"}},
                    {{"GARVEL", 31, 1}},
                    {{"GARVEL", 0, 1}, {"GARVEL", 31, 1}},
                    {{0, "NONE"}, {31, "GARVEL"}, {33, ""}, {35, ""}}},
        MaximumCase{"a threaded find ends the serial ports",
                    {"VORM", "GARVEL"},
                    {{32, "VORM"}, {34, "GARVEL"}},
                    {{"VORM", 31, 1}},
                    {},
                    {{0, ""}, {31, "VORM"}, {33, ""}, {35, ""}}},
        MaximumCase{"threaded finds past the maximum still stop the rest",
                    {"VORM", "GARVEL"},
                    {{32, "VORM"}, {34, "VORM"}},
                    {{"VORM", 31, 1}, {"VORM", 33, 2}},
                    {},
                    {{0, ""}, {31, "VORM"}, {33, "VORM"}, {35, ""}}}));

TEST_F(DetectionEngineTest, NoListedPortVisitsNoPortNotEvenCom0) {
  serialComm.ListPorts({});
  ScopedTestProbes probes({"VORM", "GARVEL"});
  Allow({"VORM", "GARVEL"});

  Detect(kInitNormal);

  EXPECT_TRUE(ProbeCalls().empty());
  EXPECT_EQ(cache.Read(0), "");
  EXPECT_EQ(factory->_lMAXSEARCHES, 3);
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

TEST_F(DetectionEngineTest, EmptyAllowedListStillVisitsAndCachesNone) {
  ScopedTestProbes probes({"VORM", "GARVEL"});
  Allow({});

  Detect(kInitNormal);

  EXPECT_TRUE(ProbeCalls().empty());
  for (uint32_t port : {0u, 31u, 33u, 35u}) EXPECT_EQ(cache.Read(port), "NONE") << port;
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

TEST_F(DetectionEngineTest, InitAllRunsTheDetectionThreadUntilProgressIsMinusOne) {
  ScopedTestProbes probes({"GARVEL"});
  Responder garvel(36, "GARVEL");
  Allow({"GARVEL"});
  VARIANT_BOOL ret = VARIANT_FALSE;
  ASSERT_EQ(factory->initAll(kInitNormal, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  LONG progress = 0, total = 0;
  WaitFor(
      [&] {
        EXPECT_EQ(factory->getProgress(&progress, &total), S_OK);
        return progress == kProgressEnded;
      },
      20000);
  EXPECT_EQ(progress, kProgressEnded);
  EXPECT_EQ(total, 8);  // (1 allowed + 1) x (3 ports + 1)
  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"GARVEL", 35, 1}}));
  EXPECT_FALSE(gDetectContinue);
}

TEST_F(DetectionEngineTest, FindsAVormWithItsOwnProbe) {
  ScopedTestProbes probes({});
  DetectionProbeTable() = BuiltInDetectionProbes();
  Responder vorm(32, VormVersionAnswerer());
  ASSERT_TRUE(vorm.Open());
  Allow({"VORM"});

  EXPECT_FALSE(factory->CheckVORM(0, -1)) << "no Vorm without a serial port";
  Detect(kInitNormal);

  EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"VORM", 31, 1}}));
  EXPECT_EQ(cache.Read(31), "VORM");
  for (uint32_t port : {0u, 33u, 35u}) EXPECT_EQ(cache.Read(port), "NONE") << port;
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

// USB devices and the bridge: manikins without a serial port. Two USB
// devices are present.
constexpr int32_t kUsbDevices = 2;

bool NoPortProbe(CManikinFactory& f, const char* model, int32_t id, bool present) {
  if (!present) return false;
  auto* manikin = new TestManikin(model);
  auto* params = new Params();
  params->_manikin = manikin;
  return f.CheckManikin(id, manikin, params);
}

std::vector<std::pair<int32_t, int32_t>> gUsbProbes;  // device, id

bool UsbProbe(CManikinFactory& f, int32_t device, int32_t id) {
  gUsbProbes.push_back({device, id});
  return NoPortProbe(f, "TOLVA", id, device < kUsbDevices);
}

bool BridgeProbe(CManikinFactory& f, int32_t id) { return NoPortProbe(f, "CORVIT", id, true); }

class NoPortPhasesTest : public DetectionEngineTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(NoPortPhasesTest, NumberFromTheCountAndStopAtTheMaximumBeforeProbing) {
  const int32_t maximum = GetParam();
  ScopedTestProbes probes({});
  DetectionProbeTable().tolva = UsbProbe;
  DetectionProbeTable().corvit = BridgeProbe;
  gUsbProbes.clear();
  serialComm.ListPorts({});
  Allow({"TOLVA", "CORVIT"});
  factory->_maxManikins = maximum;

  Detect(kInitNormal);

  if (maximum == 1) {
    // No further device is probed once the maximum is found.
    EXPECT_EQ(gUsbProbes, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}}));
    EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"TOLVA", 0, 0}}));
    EXPECT_EQ(cache.Read(0), "TOLVA");
  } else {
    // USB devices take the count as number and id; the bridge the count + 1.
    EXPECT_EQ(gUsbProbes, (std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 1}, {2, 2}}));
    EXPECT_EQ(FoundManikins(), (std::vector<Found>{{"TOLVA", 0, 0}, {"TOLVA", 0, 1}, {"CORVIT", 0, 3}}));
    EXPECT_EQ(cache.Read(0), "CORVIT");  // the cache of manikins without a serial port
  }
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

INSTANTIATE_TEST_SUITE_P(Maximum, NoPortPhasesTest, ::testing::Values(0, 1));

// How long a test waits for a thread of its own to get somewhere, and how
// long a held call or probe waits for its gate: bounds for a failing test,
// never reached when all is well.
constexpr uint32_t kReachMs = 10000;

// Closed until the test opens it; whatever waits at it goes on then, or
// once its bound has passed.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> hold(_lock);
      _open = true;
    }
    _opened.notify_all();
  }
  void Close() {
    std::lock_guard<std::mutex> hold(_lock);
    _open = false;
  }
  bool Pass(uint32_t ms) {
    std::unique_lock<std::mutex> hold(_lock);
    return _opened.wait_for(hold, std::chrono::milliseconds(ms), [this] { return _open; });
  }

 private:
  std::mutex _lock;
  std::condition_variable _opened;
  bool _open = false;
};

// Opens the gate and joins the test's threads on every way out of a test,
// a failed assertion included.
class OpenAndJoin {
 public:
  explicit OpenAndJoin(Gate& gate) : _gate(gate) {}
  ~OpenAndJoin() {
    _gate.Open();
    for (std::thread* t : _threads) {
      if (t->joinable()) t->join();
    }
  }
  OpenAndJoin(const OpenAndJoin&) = delete;
  OpenAndJoin& operator=(const OpenAndJoin&) = delete;
  void Add(std::thread& t) { _threads.push_back(&t); }

 private:
  Gate& _gate;
  std::vector<std::thread*> _threads;
};

// A found manikin without a link whose Ping holds until the test opens its
// gate; it notes when it is deleted while a call is inside it.
std::atomic<bool> gPingInside{false};
std::atomic<bool> gDeletedDuringCall{false};
std::atomic<int> gSlowPingDeleted{0};
Gate gPingGate;

class SlowPingManikin : public TestManikin {
 public:
  SlowPingManikin() : TestManikin("TOLVA") {}
  ~SlowPingManikin() override {
    if (gPingInside) gDeletedDuringCall = true;
    ++gSlowPingDeleted;
  }
  bool PollLink() override {
    SleepMs(5);
    return true;
  }
  bool Ping() override {
    gPingInside = true;
    gPingGate.Pass(kReachMs);
    gPingInside = false;
    return true;
  }
};

bool SlowPingProbe(CManikinFactory& f, int32_t device, int32_t id) {
  if (device > 0) return false;
  auto* manikin = new SlowPingManikin();
  auto* params = new Params();
  params->_manikin = manikin;
  return f.CheckManikin(id, manikin, params);
}

TEST_F(DetectionEngineTest, ANewDetectionWaitsForACallInsideAManikinHandedOutEarlier) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ScopedTestProbes probes({});
  DetectionProbeTable().tolva = SlowPingProbe;
  serialComm.ListPorts({});
  Allow({"TOLVA"});
  Detect(kInitNormal);
  IVantrelManikin* object = nullptr;
  ASSERT_EQ(factory->getManikin(1, &object), S_OK);
  gSlowPingDeleted = 0;

  VARIANT_BOOL pinged = VARIANT_FALSE;
  gPingGate.Close();
  std::thread client, detection;
  {
    OpenAndJoin guard(gPingGate);
    client = std::thread([&] { object->Ping(&pinged); });
    guard.Add(client);
    ASSERT_TRUE(WaitFor([] { return gPingInside.load(); }, kReachMs));
    // The next detection clears the list on its own thread while the call
    // is held inside the manikin: it has taken the entry once the list is
    // empty, and may then delete nothing until the call has left.
    detection = std::thread([this] { Detect(kInitNormal); });
    guard.Add(detection);
    ASSERT_TRUE(WaitFor(
        [this] {
          std::lock_guard<std::mutex> hold(factory->_listLock);
          return factory->_detected.empty();
        },
        kReachMs));
    SleepMs(200);
    EXPECT_EQ(gSlowPingDeleted, 0) << "deleted while a call was inside it";
  }

  EXPECT_EQ(pinged, VARIANT_TRUE);
  EXPECT_EQ(gSlowPingDeleted, 1);
  EXPECT_FALSE(gDeletedDuringCall);
  pinged = VARIANT_TRUE;
  EXPECT_EQ(object->Ping(&pinged), S_OK);
  EXPECT_EQ(pinged, VARIANT_FALSE) << "the object no longer reaches a manikin";
  object->Release();
  CoUninitialize();
}

// A probe that cancels the detection (as the client would) while it runs.
bool CancellingProbe(CManikinFactory& f, int32_t port, int32_t id) {
  bool found = RunTestProbe(f, "GARVEL", port, id);
  gDetectContinue = false;
  return found;
}

TEST_F(DetectionEngineTest, CancelInThePortLoopSkipsTheRestAndKeepsTheCache) {
  ScopedTestProbes probes({"MIMLET"});
  DetectionProbeTable().garvel = CancellingProbe;
  Allow({"GARVEL", "MIMLET"});
  cache.Write(31, "GARVEL");

  Detect(kInitNormal);

  // COM0: GARVEL cancels; MIMLET is not tried any more; nothing else visited.
  EXPECT_EQ(ProbeCalls(), (std::vector<ProbeCall>{{"GARVEL", 0, 1}}));
  EXPECT_EQ(cache.Read(0), "") << "a cancelled port learnt nothing";
  EXPECT_EQ(cache.Read(31), "GARVEL");
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

// A client narrows the allowed list while the detection is in its first
// phase-5 probe.
bool ListChangingProbe(CManikinFactory& f, int32_t port, int32_t id) {
  bool found = RunTestProbe(f, "GARVEL", port, id);
  static const wchar_t* const kNewList[] = {L"NONE", L"FALDRICQA"};
  VARIANT_BOOL ok = VARIANT_FALSE;
  for (const wchar_t* text : kNewList) {
    BSTR type = SysAllocString(text);
    f.AllowManikin(type, &ok);
    SysFreeString(type);
  }
  return found;
}

TEST_F(DetectionEngineTest, AListChangedDuringADetectionCountsFromTheNextOne) {
  ScopedTestProbes probes({"MIMLET"});
  DetectionProbeTable().garvel = ListChangingProbe;
  Allow({"GARVEL", "MIMLET"});

  Detect(kInitNormal);

  EXPECT_EQ(ProbeCalls(), (std::vector<ProbeCall>{{"GARVEL", 0, 1},
                                                  {"MIMLET", 0, 1},
                                                  {"GARVEL", 31, 1},
                                                  {"MIMLET", 31, 1},
                                                  {"GARVEL", 33, 1},
                                                  {"MIMLET", 33, 1},
                                                  {"GARVEL", 35, 1},
                                                  {"MIMLET", 35, 1}}));
  EXPECT_EQ(factory->_allowedTypes, (std::vector<std::string>{"FALDRICQA"}));
  EXPECT_EQ(factory->_progress, kProgressEnded);
}

// A Vorm probe on a device that takes its time (until the test opens the
// gate) and does not look at the flag; it would find a manikin in the end.
std::atomic<int> gSlowProbesRunning{0};
std::atomic<int> gSlowProbesFound{0};
Gate gProbeGate;

bool SlowProbe(CManikinFactory& f, int32_t port, int32_t number) {
  ++gSlowProbesRunning;
  gProbeGate.Pass(kReachMs);
  auto* model = new TestManikin("VORM");
  auto* params = new Params();
  params->_port = static_cast<uint32_t>(port);
  params->_manikin = model;
  bool found = f.CheckManikin(number, model, params);
  if (found) ++gSlowProbesFound;
  --gSlowProbesRunning;
  return found;
}

TEST_F(DetectionEngineTest, CancelDuringAThreadedPassEndsWithinItsBoundAndDropsLateFinds) {
  ScopedTestProbes probes({});
  DetectionProbeTable().vorm = SlowProbe;
  Allow({"VORM", "GARVEL"});
  factory->_initType = kInitNormal;
  factory->_keepOpen = false;
  gDetectContinue = true;
  gProbeGate.Close();
  std::thread detection;
  uint32_t took = 0;
  {
    OpenAndJoin guard(gProbeGate);
    detection = std::thread([this] { factory->detectmanikins(); });
    guard.Add(detection);
    ASSERT_TRUE(WaitFor([] { return gSlowProbesRunning.load() == 3; }, kReachMs)) << gSlowProbesRunning;

    // The probes stay held: only the pass giving up its waits ends the
    // detection.
    const uint32_t cancelled = TickCount();
    gDetectContinue = false;
    EXPECT_TRUE(WaitFor([this] { return factory->_progress == kProgressEnded; }, kReachMs));
    took = TicksSince(cancelled);
    EXPECT_EQ(gSlowProbesRunning, 3);
  }
  EXPECT_EQ(factory->_progress, kProgressEnded);
  // Far below the 60 s a probe thread is otherwise waited for.
  EXPECT_LT(took, 2000u) << "the pass gives up its waits once cancelled";

  // The probes outlive the detection; what they find then is dropped.
  EXPECT_TRUE(WaitFor([] { return gSlowProbesRunning.load() == 0; }, kReachMs));
  EXPECT_EQ(gSlowProbesRunning, 0);
  EXPECT_EQ(gSlowProbesFound, 0);
  EXPECT_TRUE(FoundManikins().empty());
  for (uint32_t port : kListedPorts) EXPECT_EQ(cache.Read(port), "") << port;
}

}  // namespace
