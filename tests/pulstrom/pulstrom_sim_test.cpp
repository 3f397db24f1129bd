// The stand-in bridge library and the driver over it, against the simulated
// simulator (written on its own from the line protocol): loading, start-up
// and its failures, records, requests, a lost connection, faults and a
// flood.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/pulstrom/Pulstrom1Manikin.h"
#include "models/pulstrom/PulstromEvents.h"
#include "models/pulstrom/PulstromLibraryWin.h"
#include "platform/Time.h"
#include "tests/pulstrom/SimulatorIni.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace ev = Pulstrom1ComDefs;

namespace {
// The run's simulators, in the order of TCP_SIMULATORS.
enum Simulator {
  // Counting starts at 1 because the table of NotFound cases uses 0 for "no settings file".
  kPlain = 1,
  kSilent,
  kPikkan,
  kDropping,
  kFlooding,
  kFaulty,
  kNewType,
};

constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kDrainPollMs = 20;
constexpr uint32_t kStartWaitMs = 1000;
constexpr uint32_t kSlackMs = 3000;
constexpr uint32_t kTerminateBoundMs = 5000;
// The gap between the timestamps of two depth records. The NotFound test also uses it as the
// tolerance of its lower time bound.
constexpr int32_t kStep = 50;
constexpr int32_t kDeepest = 59;  // the simulator's strokes reach 270

std::shared_ptr<PulstromLibrary> Library() { return LoadPulstromLibrary(); }

class SimulatedCorvit : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the tests can use library
  // without checking it again.
  void SetUp() override { ASSERT_TRUE(library) << "pulstromcom.dll beside the test"; }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so params and the library still exist.
    // After a test that has terminated the manikin itself, this is a second call.
    if (manikin) manikin->Terminate();
  }

  // Started as detection starts it, for simulator n.
  bool Start(int n) {
    // The settings must be in place before Initialize, which finds no manikin without them.
    WriteIniFor(n);
    manikin = new Pulstrom1Manikin(library);
    params._manikin = manikin;
    const uint32_t start = TickCount();
    const bool found = manikin->Initialize(&params, 3, true);
    // Measured for a failed start as well, since the NotFound tests check how long the refusal
    // took.
    startMs = TicksSince(start);
    return found;
  }
  void RunLoop() {
    params.setContinue();
    ASSERT_TRUE(manikin->StartComm(false));
  }

  // Drained records are collected in seen, and the Count calls in a predicate look at everything
  // gathered there. A test that wants only the records of its next request clears seen first.
  bool Until(const std::function<bool()>& pred, uint32_t ms = kWaitMs) {
    return DrainUntil(*manikin, seen, pred, ms, kDrainPollMs);
  }
  std::size_t Count(int32_t msgid) const {
    return static_cast<std::size_t>(
        std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) { return d.msgid == msgid; }));
  }

  ScopedTrace trace;  // also the scratch folder the ini goes into
  // Declared before params and so destroyed after it: the manikin that params owns is deleted
  // while this reference still holds the library.
  std::shared_ptr<PulstromLibrary> library = Library();
  Params params;
  Pulstrom1Manikin* manikin = nullptr;  // owned by params
  uint32_t startMs = 0;
  std::vector<ManikinData> seen;
};

// ---- The library ----

TEST_F(SimulatedCorvit, LibraryIsTakenOnlyFromTheFolderItIsAskedFor) {
  // Compares the shared pointers, so a second load has to give back the same object and not merely
  // an equal one.
  EXPECT_EQ(Library(), library) << "loaded once";
  EXPECT_FALSE(LoadPulstromLibraryFrom(L"Z:\\nonexistent-folder"));
  EXPECT_EQ(trace.Count("no bridge library"), 1u);
}

struct IniCase {
  const char* name;
  std::string ini;  // nothing written when empty
};

// The parameter comes in through WithParamInterface because SimulatedCorvit is already a Test;
// TestWithParam would add a second Test base.
class UnusableSettings : public SimulatedCorvit, public ::testing::WithParamInterface<IniCase> {};

TEST_P(UnusableSettings, StartNothing) {
  if (!GetParam().ini.empty()) WriteIni(GetParam().ini);
  std::string path;
  // FullPath has to succeed in the NoFile case too: it gives the path whether or not the ini is
  // there.
  ASSERT_TRUE(library->FullPath(kIniFile, &path));
  EXPECT_NE(library->Init(path.c_str()), 1);
  // Starts at -1 so that the 0 expected below proves that GetEvent wrote the value even though it
  // had no event to report.
  int32_t value = -1;
  EXPECT_EQ(library->GetEvent(&value), ev::QX_NO_EVENT);
  EXPECT_EQ(value, 0);
  library->Exit();
}

// Each row breaks one thing. 65536 is one above the largest port, 12ab must not pass as 12, and
// the bad address comes with a usable port so that only the host can be the reason for the
// refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, UnusableSettings,
    ::testing::Values(IniCase{"NoFile", ""}, IniCase{"NoSection", "[Other]\r\nPort=1\r\n"},
                      IniCase{"NoPort", "[Simulator]\r\nHost=127.0.0.1\r\n"},
                      IniCase{"PortNotANumber", "[Simulator]\r\nPort=12ab\r\n"},
                      IniCase{"PortTooLarge", "[Simulator]\r\nPort=65536\r\n"},
                      IniCase{"PortZero", "[Simulator]\r\nPort=0\r\n"},
                      IniCase{"NotAnAddress", "[Simulator]\r\nHost=1.2.3.4.5\r\nPort=1\r\n"}),
    [](const ::testing::TestParamInfo<IniCase>& i) { return std::string(i.param.name); });

TEST_F(SimulatedCorvit, LibraryFailsFastOnAPortNobodyListensOn) {
  // The silent simulator's port with nothing behind it: another loopback
  // address of the same port.
  WriteIni("[Simulator]\r\nHost=127.0.0.2\r\nPort=" + std::to_string(SimulatorPort(kPlain)) + "\r\n");
  std::string path;
  ASSERT_TRUE(library->FullPath(kIniFile, &path));
  const uint32_t start = TickCount();
  EXPECT_NE(library->Init(path.c_str()), 1);
  // The bound is 1000 + 3000 = 4000 ms: a refused connection may use up the start wait, and the
  // slack covers a slow machine.
  EXPECT_LT(TicksSince(start), kStartWaitMs + kSlackMs);
}

TEST_F(SimulatedCorvit, LibraryGreetsTheSimulatorAndQueuesWhatItSends) {
  WriteIniFor(kPlain);
  std::string path;
  ASSERT_TRUE(library->FullPath(kIniFile, &path));
  ASSERT_EQ(library->Init(path.c_str()), 1);
  PulstromBridge* bridge = library->Get();
  ASSERT_NE(bridge, nullptr);
  std::vector<int32_t> codes;
  // Every poll empties the library's queue into codes, which is never cleared. The order of the
  // first events can therefore still be checked after waiting for a later one.
  auto until = [&](int32_t code) {
    return WaitFor(
        [&] {
          int32_t value = 0;
          for (int32_t c = library->GetEvent(&value); c != ev::QX_NO_EVENT; c = library->GetEvent(&value)) {
            codes.push_back(c);
          }
          return std::find(codes.begin(), codes.end(), code) != codes.end();
        },
        kWaitMs);
  };
  ASSERT_TRUE(until(ev::QX_COMPRESSION_POSITION));
  // Whatever else the simulator sends, the connection and then the version must come first.
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 2),
            (std::vector<int32_t>{ev::QX_CONNECTED, ev::QX_VERSION}));
  EXPECT_EQ(bridge->TypeText(), "CORVIT");
  EXPECT_TRUE(bridge->Ping());
  EXPECT_TRUE(until(ev::QX_PING));
  EXPECT_TRUE(bridge->PollRequest());
  EXPECT_TRUE(until(ev::QX_BATTERY));
  library->Flush();
  library->Exit();
  // The second call checks that Exit may be repeated. The bridge pointer is used after it as well:
  // requests then answer false, while the type text stays.
  library->Exit();
  EXPECT_FALSE(bridge->Ping()) << "nothing to send to";
  EXPECT_EQ(bridge->TypeText(), "CORVIT") << "the last text";
}

// ---- The driver ----

TEST_F(SimulatedCorvit, FoundAndStreamsItsRecordsAndAnswersRequests) {
  ASSERT_TRUE(Start(kPlain));
  // A simulator that answers must be recognised before the start wait is over; only a failed
  // search may use all of it.
  EXPECT_LT(startMs, kStartWaitMs);
  EXPECT_STREQ(manikin->getType(), "CORVIT");
  EXPECT_EQ(manikin->getPort(), 0);
  RunLoop();
  ASSERT_TRUE(manikin->CompSamplingOn());
  // Thirty records in steps of 50 ms span 1450 ms of timestamps. That stretch has to hold both
  // ends of a stroke, as depths 0 and 59 are checked below.
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 30; }));
  std::vector<int32_t> times, depths;
  for (const ManikinData& d : seen) {
    if (d.msgid == QX_DEPTH) {
      times.push_back(d.timestamp);
      depths.push_back(d.data);
    }
  }
  for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], kStep);
  EXPECT_EQ(*std::max_element(depths.begin(), depths.end()), kDeepest);
  EXPECT_EQ(*std::min_element(depths.begin(), depths.end()), 0);
  // Each depth record has to be matched by one ventilation record, so a sample that yields only
  // one of the two shows up here.
  EXPECT_EQ(Count(QX_VENT), Count(QX_DEPTH));

  // Drops the records gathered so far, so the counts below start from zero. Sampling stays on, and
  // its records keep arriving between the answers.
  seen.clear();
  EXPECT_TRUE(manikin->Ping());
  EXPECT_TRUE(manikin->RequestVersion());
  EXPECT_TRUE(manikin->PollRequest());
  // The counts are compared for equality, so a surplus record, such as a seventh version record,
  // keeps the predicate false until the wait runs out.
  ASSERT_TRUE(Until([&] { return Count(QX_PING) == 1 && Count(QX_VERSION) == 6 && Count(QX_BATTERY) == 1; }));
  ASSERT_TRUE(manikin->CompSamplingOff());
}

TEST_F(SimulatedCorvit, TerminatedThenOpenedAgainWithoutTheCheck) {
  ASSERT_TRUE(Start(kPlain));
  ASSERT_TRUE(manikin->Terminate());
  EXPECT_FALSE(manikin->Ping());
  // The same object is opened again after Terminate, so Terminate must leave it fit for another
  // Initialize.
  ASSERT_TRUE(manikin->Initialize(&params, 3, false));
  RunLoop();
  EXPECT_TRUE(manikin->Ping());
  ASSERT_TRUE(Until([&] { return Count(QX_PING) == 1; }));
}

TEST_F(SimulatedCorvit, FoundThroughANewModelType) { EXPECT_TRUE(Start(kNewType)); }

struct NotFoundCase {
  const char* name;
  int simulator;  // 0: no settings file
};

class NotFound : public SimulatedCorvit, public ::testing::WithParamInterface<NotFoundCase> {};

TEST_P(NotFound, AfterTheWholeWait) {
  if (GetParam().simulator == 0) {
    // Start cannot be used here because it writes the ini. These are its steps without that one.
    manikin = new Pulstrom1Manikin(library);
    params._manikin = manikin;
    const uint32_t start = TickCount();
    EXPECT_FALSE(manikin->Initialize(&params, 3, true));
    startMs = TicksSince(start);
  } else {
    EXPECT_FALSE(Start(GetParam().simulator));
  }
  // Not finding a manikin must take nearly the whole wait: at least 1000 - 50 = 950 ms, where the
  // 50 allows for coarse clock ticks. An earlier refusal would miss a simulator that is slow to
  // answer.
  EXPECT_GE(startMs, kStartWaitMs - kStep);
  EXPECT_LT(startMs, kStartWaitMs + kSlackMs);
}

INSTANTIATE_TEST_SUITE_P(Table, NotFound,
                         ::testing::Values(NotFoundCase{"NoSettings", 0}, NotFoundCase{"Silent", kSilent},
                                           NotFoundCase{"Pikkan", kPikkan}),
                         [](const ::testing::TestParamInfo<NotFoundCase>& i) { return std::string(i.param.name); });

TEST_F(SimulatedCorvit, ALostConnectionIsOneTraceLine) {
  ASSERT_TRUE(Start(kDropping));
  RunLoop();
  ASSERT_TRUE(WaitFor([&] { return trace.Count("Pulstrom1ComDefs::QX_DISCONNECTED\n") == 1; }, kWaitMs));
  EXPECT_EQ(manikin->State(), Pulstrom1Manikin::kNoModel);
  // Gives a repeated line half a second to turn up before the count is checked again.
  SleepMs(kStartWaitMs / 2);
  EXPECT_EQ(trace.Count("Pulstrom1ComDefs::QX_DISCONNECTED\n"), 1u);
  EXPECT_FALSE(manikin->Ping()) << "the connection is gone";
}

TEST_F(SimulatedCorvit, UnreadableLinesAreTracedAndTheStreamGoesOn) {
  ASSERT_TRUE(Start(kFaulty));
  RunLoop();
  ASSERT_TRUE(manikin->CompSamplingOn());
  // Wanting 20 depth records first shows that the stream survives the lines that could not be
  // read.
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 20; }));
  EXPECT_GE(trace.Count("Pulstrom1ComDefs::QX_PULSTROMCOM_PARSE_ERROR\n"), 3u);
}

TEST_F(SimulatedCorvit, TerminateDuringAFloodReturnsWithinItsBound) {
  ASSERT_TRUE(Start(kFlooding));
  RunLoop();
  ASSERT_TRUE(manikin->CompSamplingOn());
  // Makes sure that the flood is running before Terminate is called. With the default wait of
  // 10000 ms, 20000 records need at least 2000 a second to get through.
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 20000; }));
  const uint32_t start = TickCount();
  ASSERT_TRUE(manikin->Terminate());
  EXPECT_LT(TicksSince(start), kTerminateBoundMs);
  // When Terminate returns, the loop's thread must have ended, or it could go on using a record
  // that is about to be destroyed.
  EXPECT_FALSE(params._threadActive);
}

}  // namespace
