/*
 * Runs the process loop over a virtual cable, and on records without a port, to check what
 * starting, restarting, stopping and reconnecting do to it. A test prepares the record, calls
 * setContinue and then StartComm; the loop works on its own thread while the test thread sends
 * from the far end and waits, with a time limit, for the manikin's counters to move.
 * Params::Terminate ends a run and has to return only after the loop has left. The trace text
 * gives the order and number of events that the counters do not show.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "tests/serial/SerialTestSupport.h"

namespace {
constexpr uint32_t kPort = 13, kFarEnd = 14;  // one cable
constexpr uint32_t kBaud = 115200;
constexpr int32_t kId = 7;
constexpr uint32_t kIdleWatchMs = 1000;

// User and kernel time of this process so far.
double ProcessCpuMs() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto ms = [](const FILETIME& t) {
    // A FILETIME counts units of 100 ns, so 10,000 make a millisecond: 2,500,000 units are 250 ms.
    // The two halves are joined first because the low one wraps at 32 bits.
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 10000.0;
  };
  return ms(kernel) + ms(user);
}

class ProcessLoopTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps googletest from running the test body, so the tests use record and
  // remote without checking them again.
  void SetUp() override {
    ASSERT_TRUE(record.manikin->Initialize(&record.params, kId, false));
    remote = std::make_unique<SerialIO>(kFarEnd, "rw", kBaud, kRtsControlEnable, false);
    ASSERT_FALSE(remote->_error);
  }
  void Start() {
    record.params.setContinue();
    ASSERT_TRUE(record.manikin->StartComm(false));
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    return remote->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // At least n rather than exactly n: surplus bytes must not turn into a time-out here, they show
  // up when a test compares the contents.
  bool Arrived(std::size_t n) {
    return WaitFor([&] { return record.manikin->ReceivedCount() >= n; }, 3000);
  }

  // Members are destroyed in reverse order, so the record and its loop go while the trace and the
  // scratch folder still exist.
  ScopedScratchDir scratch;
  ScopedTrace trace;
  SerialRecord record{kPort, kBaud};
  std::unique_ptr<SerialIO> remote;
};

TEST_F(ProcessLoopTest, BytesReachHandleDataInOrderAndOnceAcrossRestarts) {
  const std::vector<uint8_t> sent = Pattern(12000);
  Start();
  {
    FarEndWriter writer(*remote, sent, 48, 5);
    // Both restarts fall while the writer is still busy with its 12000 bytes, so bytes keep coming
    // while one loop hands over to the next.
    for (std::size_t restartAt : {3000u, 7000u}) {
      ASSERT_TRUE(WaitFor([&] { return writer.Written() >= restartAt; }, 10000));
      const uint32_t start = TickCount();
      EXPECT_TRUE(record.manikin->StartComm(true));
      EXPECT_LT(TicksSince(start), 1500u);
    }
    writer.Join();
    ASSERT_FALSE(writer.Failed());
  }
  ASSERT_TRUE(Arrived(sent.size()));
  // Arrived is satisfied at the last expected byte; the extra wait gives a byte delivered twice
  // time to show.
  SleepMs(200);
  EXPECT_EQ(record.manikin->Received(), sent);
  EXPECT_FALSE(record.manikin->Overlapped());
  // The first loop and the two restarted ones each handed over bytes.
  EXPECT_EQ(record.manikin->Loops(), 3u);
  record.params.Terminate();
}

TEST_F(ProcessLoopTest, RestartOfASilentLoopWaitsForItAndThenOneLoopReads) {
  Start();
  SleepMs(300);  // the loop waits in its read
  const uint32_t start = TickCount();
  EXPECT_TRUE(record.manikin->StartComm(true));
  // A silent read lasts about a second and the restart may have to sit it out, hence the wide
  // limit.
  EXPECT_LT(TicksSince(start), 3000u);
  ASSERT_TRUE(Send({1, 2, 3}));
  ASSERT_TRUE(Arrived(3));
  EXPECT_EQ(record.manikin->Received(), (std::vector<uint8_t>{1, 2, 3}));
  // Two loops have run, yet the count is 1: the first ended without a byte to hand over.
  EXPECT_EQ(record.manikin->Loops(), 1u);
  EXPECT_EQ(trace.Count("Thread for TEST #7 is exiting.\n"), 1u) << trace.Text();
  record.params.Terminate();
}

TEST_F(ProcessLoopTest, ARestartWhoseOldLoopHangsStartsNoSecondLoop) {
  Start();
  // The block has to outlast the roughly three seconds a restart waits for the old loop; a shorter
  // one would let the restart succeed.
  record.manikin->BlockNextCall(4500);
  ASSERT_TRUE(Send({0x10}));
  // The restart must not begin before the loop is held inside the manikin.
  ASSERT_TRUE(WaitFor([&] { return record.manikin->Loops() == 1; }, 2000));
  const uint32_t start = TickCount();
  EXPECT_FALSE(record.manikin->StartComm(true));
  const uint32_t took = TicksSince(start);
  EXPECT_GE(took, 2900u);
  EXPECT_LT(took, 3600u);
  EXPECT_FALSE(record.params._sio->IsOpen());  // the old loop's port was closed
  record.params.Terminate();                   // waits for the old loop to leave
  EXPECT_FALSE(record.params._threadActive);
  EXPECT_EQ(record.manikin->Loops(), 1u);
  EXPECT_EQ(trace.Count("Thread for TEST #7 is exiting.\n"), 1u);
}

TEST_F(ProcessLoopTest, TerminateEndsAWaitingReadAndReturns) {
  Start();
  SleepMs(300);
  const uint32_t start = TickCount();
  record.params.Terminate();
  // The read began at most about 300 ms ago and would last 1000 ms, so returning sooner than the
  // remaining 700 ms means it was cut short.
  EXPECT_LT(TicksSince(start), 700u);
  EXPECT_FALSE(record.params._threadActive);
  EXPECT_EQ(record.params._sio, nullptr);
  const std::string text = trace.Text();
  const std::size_t exiting = text.find("Thread for TEST #7 is exiting.\n");
  ASSERT_NE(exiting, std::string::npos) << text;
  EXPECT_LT(exiting, text.find("Params::Terminate(): Thread is no longer active \n"));
  // These literals must match the traced text letter for letter, spelling included.
  EXPECT_NE(text.find("mainkin_process_loop: About to flush\n"), std::string::npos);
}

TEST_F(ProcessLoopTest, TerminateRightAfterStartCommWaitsForTheLoop) {
  for (int round = 0; round < 10; ++round) {
    // SetUp has initialized the record for round 0; Terminate drops the port, so later rounds open
    // it again.
    if (round > 0) {
      ASSERT_TRUE(record.manikin->Initialize(&record.params, kId, false));
    }
    Start();
    record.params.Terminate();
    EXPECT_FALSE(record.params._threadActive);
    EXPECT_EQ(trace.Count("Thread for TEST #7 is exiting.\n"), static_cast<std::size_t>(round + 1));
    // The trace keeps growing over the rounds, so rfind picks the lines of the latest one.
    EXPECT_GE(trace.Text().rfind("Params::Terminate(): Thread is no longer active \n"),
              trace.Text().rfind("Thread for TEST #7 is exiting.\n"));
  }
}

TEST_F(ProcessLoopTest, DeletingTheRecordStopsItsLoopBeforeTheManikinGoes) {
  auto owned = std::make_unique<SerialRecord>(kPort, kBaud);
  record.params.Terminate();  // the fixture's record gives up the port
  ASSERT_TRUE(owned->manikin->Initialize(&owned->params, kId, false));
  owned->params.setContinue();
  ASSERT_TRUE(owned->manikin->StartComm(false));
  SleepMs(200);
  // The flag is global; clearing it just before the deletion leaves only this deletion to set it.
  gDeletedUnderRunningLoop = false;
  owned.reset();
  EXPECT_FALSE(gDeletedUnderRunningLoop);
}

TEST_F(ProcessLoopTest, ReconnectReopensRestartsKeepsTheClockAndRearmsSampling) {
  Start();
  record.manikin->CompSamplingOn();
  record.manikin->SetTimestamp(4321);
  record.params.Terminate();  // the port went away
  record.manikin->Reconnect();
  EXPECT_EQ(record.manikin->Timestamp(), 4321);
  // The first entry is the test's own call. Reconnect adds the other four: both kinds of sampling
  // off, then both on.
  EXPECT_EQ(record.manikin->Requests(), (std::vector<std::string>{"CompSamplingOn", "CompSamplingOff",
                                                                   "VentSamplesOff", "CompSamplingOn",
                                                                   "VentSamplesOn"}));
  ASSERT_TRUE(Send({5, 6}));
  ASSERT_TRUE(Arrived(2));
  EXPECT_EQ(record.manikin->Received(), (std::vector<uint8_t>{5, 6}));
  record.params.Terminate();
}

TEST_F(ProcessLoopTest, ReconnectThatCannotOpenStartsNothing) {
  Start();
  record.manikin->CompSamplingOn();
  record.params.Terminate();
  // With port and speed 0 Initialize opens nothing, which makes Reconnect fail without touching
  // the cable.
  record.params._port = 0;
  record.params._speed = 0;
  record.manikin->Reconnect();
  EXPECT_FALSE(record.params._threadActive);
  EXPECT_EQ(record.manikin->Requests(), (std::vector<std::string>{"CompSamplingOn"}));
}

// Records without a serial port: the loop polls the link instead.
TEST(ProcessLoopWithoutPort, PollsTheLinkUntilStoppedAndNeverReportsSilence) {
  Params params;
  auto* manikin = new LoopManikin;
  params._manikin = manikin;
  manikin->SetParams(&params);
  params.setContinue();
  ASSERT_TRUE(manikin->StartComm(false));
  // Longer than the four seconds after which a loop with a port first reports silence, so an empty
  // list afterwards means something.
  SleepMs(4500);
  params.Terminate();
  EXPECT_GT(manikin->Polls(), 50u);
  EXPECT_TRUE(manikin->NoDataTicks().empty());
  EXPECT_FALSE(params._threadActive);
}

// A serial model whose port was closed under it (a kept-open manikin handed
// out after its adapter vanished) has nothing to poll: its loop idles until
// it is reconnected, it never spins.
TEST(ProcessLoopWithoutPort, AModelWithNothingToPollIdlesItsLoop) {
  Params params;
  auto* manikin = new TestManikin;
  params._manikin = manikin;
  manikin->SetParams(&params);
  params.setContinue();
  const double before = ProcessCpuMs();
  ASSERT_TRUE(manikin->StartComm(false));
  SleepMs(kIdleWatchMs);
  params.Terminate();
  // The limit is 250 ms of CPU in a second; a spinning loop would use up most of a core.
  EXPECT_LT(ProcessCpuMs() - before, kIdleWatchMs / 4.0);
  EXPECT_FALSE(params._threadActive);
}

TEST(ProcessLoopWithoutPort, TerminateRightAfterStartCommWaitsForTheLoopToLeave) {
  Params params;
  auto* manikin = new LoopManikin;
  params._manikin = manikin;
  manikin->SetParams(&params);
  for (std::size_t round = 1; round <= 50; ++round) {
    params.setContinue();
    ASSERT_TRUE(manikin->StartComm(false));
    params.Terminate();
    // One type query comes from each loop as it leaves, so a count below the round number would
    // mean Terminate returned too early.
    ASSERT_EQ(manikin->TypeQueries(), round);  // the loop's last words came before
  }
}

TEST(ProcessLoopWithoutPort, StartCommZeroesTheClockUnlessAskedToKeepIt) {
  Params params;
  auto* manikin = new LoopManikin;
  params._manikin = manikin;
  manikin->SetTimestamp(900);
  EXPECT_FALSE(manikin->StartComm(true));  // no record yet
  EXPECT_EQ(manikin->Timestamp(), 900);
  // The clock is zeroed even though this start fails for want of a record.
  EXPECT_FALSE(manikin->StartComm(false));
  EXPECT_EQ(manikin->Timestamp(), 0);
  manikin->SetParams(&params);
  manikin->SetTimestamp(900);
  EXPECT_TRUE(manikin->StartComm(true));
  EXPECT_EQ(manikin->Timestamp(), 900);
  EXPECT_TRUE(manikin->StartComm(false));
  EXPECT_EQ(manikin->Timestamp(), 0);
  params.Terminate();
}

TEST(ProcessLoopWithoutPort, ALoopWithoutManikinReportsAFailureAndEnds) {
  ScopedScratchDir scratch;
  ScopedTrace trace;
  Params params;
  params.setContinue();
  // No manikin was set, so the loop called directly on this thread returns 1. The stranger's
  // thread below gets the same params and fails alike, which makes two traced errors.
  EXPECT_EQ(manikin_process_loop(&params), 1u);
  TestManikin stranger;
  stranger.SetParams(&params);
  ASSERT_TRUE(stranger.StartComm(false));
  const uint32_t start = TickCount();
  params.Terminate();  // returns: the loop that ended at once is not waited for
  EXPECT_LT(TicksSince(start), 500u);
  EXPECT_EQ(trace.Count("manikin_process_loop: Error with parent in thread.\n"), 2u) << trace.Text();
  EXPECT_EQ(trace.Count("assert: "), 2u);
}
}  // namespace
