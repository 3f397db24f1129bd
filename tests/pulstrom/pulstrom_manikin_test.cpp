// The bridge-library driver over a fake library: start-up, the event table,
// compression samples, the forwarded requests and stopping while an event
// is being handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/pulstrom/Pulstrom1Manikin.h"
#include "platform/Time.h"
#include "tests/pulstrom/FakePulstromLibrary.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"

namespace ev = Pulstrom1ComDefs;

namespace {
constexpr int32_t kId = 4;
constexpr int32_t kClock = 1000;
// The driver's clock moves on by this much for each compression sample. The timing checks also
// allow the start-up wait to end this much early.
constexpr int32_t kStep = 50;
// How long Initialize keeps waiting for the model before it gives up.
constexpr uint32_t kStartWaitMs = 1000;
// Scheduling slack on top of a bounded wait.
constexpr uint32_t kSlackMs = 3000;
// How long the stop test watches that the library is not stopped too soon.
constexpr uint32_t kHeldCheckMs = 100;

// The part of a record the tests compare. Records() checks the manikin id and the log flag of
// every record itself.
struct Rec {
  int32_t msgid, data, timestamp;
  bool operator==(const Rec& o) const { return msgid == o.msgid && data == o.data && timestamp == o.timestamp; }
};
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "{" << r.msgid << ", " << r.data << ", t" << r.timestamp << "}";
}

// Opens the driver's clock and sampling flag to the tests, so that timestamps can be predicted.
class TestablePulstrom : public Pulstrom1Manikin {
 public:
  using Pulstrom1Manikin::Pulstrom1Manikin;
  void SetClock(int32_t ms) { _timestamp = ms; }
  int32_t Clock() const { return _timestamp; }
  bool Sampling() const { return _compSampling; }
};

// Takes everything out of the manikin's queue, so each call returns only the records posted since
// the last drain.
std::vector<Rec> Records(Manikin& m) {
  std::vector<Rec> out;
  for (const ManikinData& d : DrainAll(m)) {
    EXPECT_EQ(d.fromlog, kVariantFalse);
    EXPECT_EQ(d.manikinid, kId);
    out.push_back({d.msgid, d.data, d.timestamp});
  }
  return out;
}

std::vector<Rec> VersionRecords(const std::string& text, int32_t ts) {
  std::vector<Rec> out;
  // Going through unsigned char keeps bytes above 127 positive: 0xC4 is expected as 196, not -60.
  for (unsigned char c : text) out.push_back({QX_VERSION, c, ts});
  return out;
}

// The test and the driver share one fake library. The test sets its type text, queues events and
// reads its call log, while the driver uses it as its bridge library. Nothing runs in the
// background here: events are handled when Initialize or PollLink is called.
class PulstromTest : public ::testing::Test {
 protected:
  PulstromTest() : library(std::make_shared<FakePulstromLibrary>()), manikin(library) {}

  // Started as detection starts it: the simulator reports CORVIT.
  void Start() {
    // The type text is set before Initialize runs, because the driver asks for it while handling
    // the version event.
    library->SetType("CORVIT");
    library->Queue(ev::QX_CONNECTED);
    library->Queue(ev::QX_VERSION);
    ASSERT_TRUE(manikin.Initialize(&params, kId, true));
    ASSERT_EQ(manikin.State(), Pulstrom1Manikin::kCorvit);
    // Drops the records of the start-up, such as the version text, so that tests see only their
    // own. The clock is then set to a known 1000.
    DrainAll(manikin);
    manikin.SetClock(kClock);
  }
  // Hands the queued events to the driver as the process loop would.
  std::vector<Rec> Pump() {
    // True is expected because a bridge exists after Start; without one PollLink returns false.
    EXPECT_TRUE(manikin.PollLink());
    return Records(manikin);
  }
  std::size_t CallCount(const std::string& call) {
    std::vector<std::string> calls = library->Calls();
    return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
  }

  // The order matters: manikin is built from library, so library must be declared before it.
  // Initialize also hands the driver a pointer to params, which therefore has to outlive manikin.
  Params params;
  std::shared_ptr<FakePulstromLibrary> library;
  TestablePulstrom manikin;
};

// ---- Start-up ----

TEST_F(PulstromTest, StartsTheLibraryWithTheIniAndWaitsForCorvit) {
  library->SetType("CORVIT");
  library->Queue(ev::QX_CONNECTED);
  library->Queue(ev::QX_VERSION);
  ASSERT_TRUE(manikin.Initialize(&params, kId, true));
  EXPECT_EQ(manikin.getId(), kId);
  EXPECT_EQ(manikin.GetParams(), &params);
  EXPECT_EQ(library->LastIniPath(), library->fullPath);
  // A running library is stopped before it is started again.
  const std::vector<std::string> calls = library->Calls();
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"path", "exit", "init", "get"}));
  // One record per character: C O R V I T.
  std::vector<int32_t> codes;
  for (const Rec& r : Records(manikin)) {
    EXPECT_EQ(r.msgid, QX_VERSION);
    codes.push_back(r.data);
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{67, 79, 82, 86, 73, 84}));
  EXPECT_STREQ(manikin.getType(), "CORVIT");
}

// A new-model event is enough to reach the CORVIT state, but unlike a version event it posts no
// text.
TEST_F(PulstromTest, StartsThroughANewModelTypeEvent) {
  library->SetType("CORVIT");
  library->Queue(ev::QX_NEWMANIKINTYPE);
  ASSERT_TRUE(manikin.Initialize(&params, kId, true));
  EXPECT_TRUE(Records(manikin).empty());
}

// A reported type text and the state number the driver must end in.
struct StartCase {
  const char* name;
  const char* type;
  int32_t state;
};

class OtherModels : public PulstromTest, public ::testing::WithParamInterface<StartCase> {};

// The version event is handled and its text posted, but Initialize keeps waiting for CORVIT until
// the time is up and then fails. The records carry timestamp 0, since the test has not set the
// clock.
TEST_P(OtherModels, PostTheirTextButAreNotStarted) {
  library->SetType(GetParam().type);
  library->Queue(ev::QX_VERSION);
  const uint32_t start = TickCount();
  EXPECT_FALSE(manikin.Initialize(&params, kId, true));
  // Allows 50 ms less than the full second, so 950 ms is the least accepted.
  EXPECT_GE(TicksSince(start), kStartWaitMs - kStep);
  EXPECT_EQ(manikin.State(), GetParam().state);
  EXPECT_EQ(Records(manikin), VersionRecords(GetParam().type, 0));
  EXPECT_EQ(manikin.getId(), 0) << "not numbered";
}

// The whole text has to match, case included: CORVIT2 and corvit both end in the same state, 7.
INSTANTIATE_TEST_SUITE_P(Table, OtherModels,
                         ::testing::Values(StartCase{"Dovrel", "DOVREL", 0}, StartCase{"Pikkan", "PIKKAN", 1},
                                           StartCase{"Lirrow", "LIRROW", 2}, StartCase{"Osprit", "OSPRIT", 3},
                                           StartCase{"Nerith", "NERITH", 5}, StartCase{"Unknown", "CORVIT2", 7},
                                           StartCase{"CaseMatters", "corvit", 7}),
                         [](const ::testing::TestParamInfo<StartCase>& i) { return std::string(i.param.name); });

// With initResult 0 the bridge object is never asked for, so later calls find none. The failure
// must come after 950 ms at the earliest and before 4000 ms.
TEST_F(PulstromTest, NotStartedLibraryFailsAfterTheWholeWait) {
  library->initResult = 0;
  const uint32_t start = TickCount();
  EXPECT_FALSE(manikin.Initialize(&params, kId, true));
  const uint32_t took = TicksSince(start);
  EXPECT_GE(took, kStartWaitMs - kStep);
  EXPECT_LT(took, kStartWaitMs + kSlackMs);
  EXPECT_EQ(CallCount("get"), 0u);
  EXPECT_FALSE(manikin.Ping()) << "no bridge object";
  EXPECT_FALSE(manikin.PollLink());
}

TEST_F(PulstromTest, AFailedRestartLeavesNoBridgeIntoTheStoppedLibrary) {
  Start();
  library->initResult = 0;
  // InitManikinComm may report either result here, but if it reports success, Ping still has to
  // fail. The two checks below make sure that no call went through the old bridge object.
  EXPECT_FALSE(manikin.InitManikinComm(true) && manikin.Ping());
  EXPECT_EQ(CallCount("ping"), 0u);
  EXPECT_EQ(library->BridgeCallsWhileStopped(), 0u);
}

// With false as the last argument, Initialize reuses the bridge it has and only takes over the new
// id, here 5. The unchanged length of the call log proves that the library was not touched.
TEST_F(PulstromTest, WithoutTheVersionCheckARunningBridgeIsKept) {
  Start();
  const std::size_t calls = library->Calls().size();
  EXPECT_TRUE(manikin.Initialize(&params, kId + 1, false));
  EXPECT_EQ(library->Calls().size(), calls) << "no library call";
  EXPECT_EQ(manikin.getId(), kId + 1);
}

// Resolving the path is the first library call, and its failure ends the start-up: no exit, init
// or get follows.
TEST_F(PulstromTest, AnUnresolvedIniPathStartsNothing) {
  library->pathResolves = false;
  EXPECT_FALSE(manikin.Initialize(&params, kId, true));
  EXPECT_EQ(library->Calls(), (std::vector<std::string>{"path"}));
}

TEST_F(PulstromTest, TracesTheIniPathUsed) {
  ScopedTrace trace;
  Start();
  EXPECT_EQ(trace.Count(library->fullPath), 1u);
}

// ---- Events ----

struct SampleCase {
  int32_t position, depth;
};

// A volume posts nothing itself; the driver remembers it and repeats it beside each depth. Each
// position gives a depth and a volume record with the same timestamp, and then the clock moves on
// 50 ms. The six positions are stamped 1000 to 1250 and leave the clock at 1300.
TEST_F(PulstromTest, CompressionPositionsWhileSamplingBecomeDepthAndLastVolume) {
  Start();
  ASSERT_TRUE(manikin.CompSamplingOn());
  // Depth is zero at 600, grows as the position falls and turns negative above it. It is not
  // symmetric: 100 below gives 18, 100 above gives -17. Close to zero, 595 still gives 0 while 593
  // gives 1.
  const std::vector<SampleCase> cases = {{500, 18}, {595, 0}, {593, 1}, {400, 36}, {700, -17}, {600, 0}};
  library->Queue(ev::QX_VENT, 350);
  std::vector<Rec> expected;
  int32_t ts = kClock;
  for (const SampleCase& c : cases) {
    library->Queue(ev::QX_COMPRESSION_POSITION, c.position);
    expected.push_back({QX_DEPTH, c.depth, ts});
    expected.push_back({QX_VENT, 350, ts});
    ts += kStep;
  }
  EXPECT_EQ(Pump(), expected);
  EXPECT_EQ(manikin.Clock(), ts);
}

// Positions come from outside as any int32, so the ends of the range must keep the right sign
// instead of wrapping: very low is positive, very high is negative.
TEST_F(PulstromTest, DepthOfExtremePositionsStaysInRange) {
  EXPECT_EQ(Pulstrom1Manikin::DepthOf(270), 59);
  EXPECT_GT(Pulstrom1Manikin::DepthOf(INT32_MIN), 0);
  EXPECT_LT(Pulstrom1Manikin::DepthOf(INT32_MAX), 0);
}

TEST_F(PulstromTest, NotSamplingPostsNothingAndKeepsTheClock) {
  Start();
  library->Queue(ev::QX_COMPRESSION_POSITION, 500);
  EXPECT_TRUE(Pump().empty());
  EXPECT_EQ(manikin.Clock(), kClock);
}

TEST_F(PulstromTest, SamplingOnOrOffForgetsTheLastVolume) {
  Start();
  ASSERT_TRUE(manikin.CompSamplingOn());
  library->Queue(ev::QX_VENT, 350);
  // The driver has to take the volume before sampling is switched on again. Left pending, the
  // event would be dropped along with the library's queue, and the test would not show that the
  // remembered volume is cleared.
  Pump();
  ASSERT_TRUE(manikin.CompSamplingOn());
  library->Queue(ev::QX_COMPRESSION_POSITION, 600);
  EXPECT_EQ(Pump(), (std::vector<Rec>{{QX_DEPTH, 0, kClock}, {QX_VENT, 0, kClock}}));

  library->Queue(ev::QX_VENT, 350);
  Pump();
  // The vent calls act on the same sampling flag as the compression calls. Only one sample has
  // been taken so far, so the next one is stamped 1050.
  ASSERT_TRUE(manikin.VentSamplesOff());
  EXPECT_FALSE(manikin.Sampling());
  ASSERT_TRUE(manikin.VentSamplesOn());
  library->Queue(ev::QX_COMPRESSION_POSITION, 600);
  EXPECT_EQ(Pump(), (std::vector<Rec>{{QX_DEPTH, 0, kClock + kStep}, {QX_VENT, 0, kClock + kStep}}));
}

// Events queued before sampling starts are stale and must not turn into samples.
TEST_F(PulstromTest, SamplingOnDropsTheLibrarysPendingEvents) {
  Start();
  library->Queue(ev::QX_VENT, 350);
  ASSERT_TRUE(manikin.CompSamplingOn());
  EXPECT_EQ(library->Pending(), 0u);
  EXPECT_TRUE(manikin.Sampling());
}

// One event and the records it must post while sampling is off, stamped with the clock Start sets.
struct EventCase {
  const char* name;
  int32_t code, value;
  std::vector<Rec> records;
};

class Events : public PulstromTest, public ::testing::WithParamInterface<EventCase> {};

TEST_P(Events, PostTheirRecords) {
  Start();
  library->Queue(GetParam().code, GetParam().value);
  EXPECT_EQ(Pump(), GetParam().records);
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kCorvit);
}

// A poll answer posts battery 1 whatever its value, and supply states 0 to 2 do the same, while 3
// and -1 post nothing. Measurements are silent because sampling is off. Codes 1026 and 1151 lie
// just outside the handled range, and 1100 lies inside it without a meaning of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, Events,
    ::testing::Values(EventCase{"Poll", ev::QX_BATTERY, 5, {{QX_BATTERY, 1, kClock}}},
                      EventCase{"Supply0", ev::QX_BATTERY_STATE, 0, {{QX_BATTERY, 1, kClock}}},
                      EventCase{"Supply1", ev::QX_BATTERY_STATE, 1, {{QX_BATTERY, 1, kClock}}},
                      EventCase{"Supply2", ev::QX_BATTERY_STATE, 2, {{QX_BATTERY, 1, kClock}}},
                      EventCase{"Supply3", ev::QX_BATTERY_STATE, 3, {}},
                      EventCase{"SupplyNegative", ev::QX_BATTERY_STATE, -1, {}},
                      EventCase{"Ping", ev::QX_PING, 9, {{QX_PING, 0, kClock}}},
                      EventCase{"Volume", ev::QX_VENT, 350, {}},
                      EventCase{"Depth", ev::QX_COMPRESSION_DEPTH, 40, {}},
                      EventCase{"UpDepth", ev::QX_COMPRESSION_UP_DEPTH, 4, {}},
                      EventCase{"HardwareVersion", ev::QX_LINK_HW_VERSION, 2, {}},
                      EventCase{"Connected", ev::QX_CONNECTED, 0, {}},
                      EventCase{"ParseError", ev::QX_PULSTROMCOM_PARSE_ERROR, 0, {}},
                      EventCase{"BelowTheRange", 1026, 1, {}}, EventCase{"AboveTheRange", 1151, 1, {}},
                      EventCase{"UnnamedInTheRange", 1100, 1, {}}),
    [](const ::testing::TestParamInfo<EventCase>& i) { return std::string(i.param.name); });

// A paused clock drops the battery record but lets the ping through, stamped 0.
TEST_F(PulstromTest, PingIsKeptWhileTheClockIsPaused) {
  Start();
  manikin.PauseTimeStamp();
  library->Queue(ev::QX_PING);
  library->Queue(ev::QX_BATTERY);
  EXPECT_EQ(Pump(), (std::vector<Rec>{{QX_PING, 0, 0}}));
}

// A version event takes any text: an unknown one is still posted and puts the driver into the
// no-model state.
TEST_F(PulstromTest, VersionEventPostsTheTextAndSetsTheState) {
  Start();
  library->SetType("PIKKAN");
  library->Queue(ev::QX_VERSION);
  EXPECT_EQ(Pump(), VersionRecords("PIKKAN", kClock));
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kPikkan);
  library->SetType("UNKNOWN");
  library->Queue(ev::QX_VERSION);
  EXPECT_EQ(Pump(), VersionRecords("UNKNOWN", kClock));
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kNoModel);
}

// Of 100 bytes only the first 64 become records, each with the value 196.
TEST_F(PulstromTest, VersionEventPostsAtMost64BytesAsUnsignedValues) {
  Start();
  library->SetType(std::string(100, '\xC4'));
  library->Queue(ev::QX_VERSION);
  EXPECT_EQ(Pump(), VersionRecords(std::string(64, '\xC4'), kClock));
}

// Unlike a version event, a new-model event with an unknown text leaves the state as it was.
TEST_F(PulstromTest, NewModelTypeChangesTheStateOnlyToAKnownModel) {
  Start();
  library->SetType("UNKNOWN");
  library->Queue(ev::QX_NEWMANIKINTYPE);
  EXPECT_TRUE(Pump().empty());
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kCorvit);
  library->SetType("NERITH");
  library->Queue(ev::QX_NEWMANIKINTYPE);
  Pump();
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kNerith);
}

// Two queued losses give a single trace line and no record.
TEST_F(PulstromTest, ALostConnectionIsTracedOnceAndStopsTheModel) {
  ScopedTrace trace;
  Start();
  library->Queue(ev::QX_DISCONNECTED);
  library->Queue(ev::QX_DISCONNECTED);
  EXPECT_TRUE(Pump().empty());
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kNoModel);
  EXPECT_EQ(trace.Count("Pulstrom1ComDefs::QX_DISCONNECTED\n"), 1u);
}

TEST_F(PulstromTest, TracesNamedEventsWithTheirValues) {
  ScopedTrace trace;
  Start();
  library->Queue(ev::QX_VENT, 350);
  library->Queue(ev::QX_COMPRESSION_DEPTH, -4);
  library->Queue(ev::QX_PULSTROMCOM_PARSE_ERROR);
  Pump();
  EXPECT_EQ(trace.Count("Pulstrom1ComDefs::QX_VENT 350\n"), 1u);
  EXPECT_EQ(trace.Count("Pulstrom1ComDefs::QX_COMPRESSION_DEPTH -4\n"), 1u);
  EXPECT_EQ(trace.Count("Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR\n"), 1u);
}

// Each battery event posts one record, so the record count is the number of events handled. The
// other 1500 stay in the library for later calls, which keeps one call from running on without end
// under a flood.
TEST_F(PulstromTest, OnePumpCallHandlesAtMost1000Events) {
  Start();
  for (int i = 0; i < 2500; ++i) library->Queue(ev::QX_BATTERY);
  EXPECT_EQ(Pump().size(), 1000u);
  EXPECT_EQ(library->Pending(), 1500u);
}

TEST_F(PulstromTest, PumpWithoutABridgePausesInsteadOfSpinning) {
  const uint32_t start = TickCount();
  // Without a bridge there are no events to wait for, so each call has to sleep by itself. Five
  // calls must take at least 40 ms, or the loop calling it would use a whole core.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(manikin.PollLink());
  EXPECT_GE(TicksSince(start), 5u * 8u);
}

// ---- Requests and the type ----

TEST_F(PulstromTest, RequestsReachTheBridgeObjectAndReportItsAnswer) {
  EXPECT_FALSE(manikin.Ping());
  Start();
  EXPECT_TRUE(manikin.Ping());
  EXPECT_TRUE(manikin.RequestVersion());
  EXPECT_TRUE(manikin.PollRequest());
  EXPECT_EQ(CallCount("ping") + CallCount("version") + CallCount("poll"), 3u);
  library->requestsSucceed = false;
  EXPECT_FALSE(manikin.Ping());
  EXPECT_FALSE(manikin.RequestVersion());
  EXPECT_FALSE(manikin.PollRequest());
}

// S is the 19th letter. While a bridge exists getType asks it for the current text; after
// Terminate it can only return the last one read, so OTHER never shows up.
TEST_F(PulstromTest, TypeKeepsTheFirst19CharactersAndTheLastTextWithoutABridge) {
  Start();
  library->SetType("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123");
  EXPECT_STREQ(manikin.getType(), "ABCDEFGHIJKLMNOPQRS");
  ASSERT_TRUE(manikin.Terminate());
  library->SetType("OTHER");
  EXPECT_STREQ(manikin.getType(), "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(PulstromTest, TypeIsEmptyBeforeAnyBridge) { EXPECT_STREQ(manikin.getType(), ""); }

// Events arrive through the library, so the driver neither reads single bytes nor sends any.
TEST_F(PulstromTest, NoLinkBytesAndNothingToSend) {
  const uint8_t byte = 0x41;
  EXPECT_FALSE(manikin.HandleData(byte, 0));
  EXPECT_FALSE(manikin.Send(&byte, 1));
}

// ---- Stopping ----

TEST_F(PulstromTest, TerminateStopsTheLibraryAndForgetsTheBridge) {
  Start();
  ASSERT_TRUE(manikin.CompSamplingOn());
  ASSERT_TRUE(manikin.Terminate());
  EXPECT_EQ(manikin.State(), Pulstrom1Manikin::kNoModel);
  EXPECT_FALSE(manikin.Sampling());
  EXPECT_FALSE(manikin.Ping());
  const std::vector<std::string> calls = library->Calls();
  ASSERT_GE(calls.size(), 2u);
  // Pending events are flushed before the library is stopped.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()), (std::vector<std::string>{"flush", "exit"}));
  // Started again without the version check: the library is started anew.
  library->Queue(ev::QX_VERSION);
  // False skips the start-up only while a bridge is held, and Terminate has let go of it. The fake
  // still reports CORVIT, so the queued version event completes the start.
  EXPECT_TRUE(manikin.Initialize(&params, kId, false));
}

// The loop thread is stopped inside a type query, in the middle of handling an event, and only
// then does another thread call Terminate. Stopping the library at that point would pull the
// bridge away from under the handler, so exit must wait until the query is released.
TEST_F(PulstromTest, TerminateWaitsForAnEventBeingHandledBeforeStoppingTheLibrary) {
  Start();
  library->HoldTypeQueries();
  library->Queue(ev::QX_NEWMANIKINTYPE);
  // A second event is left waiting, so the loop still has work when it is released. It may be
  // handled or not, but it must not reach the bridge once the library has stopped.
  library->Queue(ev::QX_VERSION);
  std::thread loop([this] { manikin.PollLink(); });
  ASSERT_TRUE(library->WaitUntilHeld(kSlackMs));
  std::thread stopper([this] { manikin.Terminate(); });
  // Gives a Terminate that does not wait enough time to show up as a second exit in the log.
  SleepMs(kHeldCheckMs);
  EXPECT_EQ(CallCount("exit"), 1u) << "only the start-up's";
  library->Release();
  loop.join();
  stopper.join();
  EXPECT_EQ(CallCount("exit"), 2u);
  EXPECT_EQ(library->BridgeCallsWhileStopped(), 0u);
}

}  // namespace
