/*
 * Drives a FakeVorm with raw payloads and method calls, then checks what comes back: the records
 * it queues, the payloads it sends and the lines it traces. Most tests start from PrimedVorm,
 * which puts the fake past its start-up frame and at a fixed clock, so the first payload fed is
 * already acted on. Feed plays the far end; Records empties the queue into comparable values, so a
 * second call sees just what was posted since the first. The sent list grows until a test clears
 * it, and results scripts whether coming sends succeed. Larger groups are tables run by one
 * parameterised body, while rules that span several frames, such as ping exchanges, pauses and log
 * downloads, have tests of their own.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "core/TestClassDlg.h"
#include "models/aed/AedCodes.h"
#include "tests/support/Files.h"
#include "tests/support/ScopedTrace.h"
#include "tests/support/TestManikin.h"
#include "platform/Time.h"
#include "tests/vorm/FakeVorm.h"

#include "tests/support/CaseName.h"

namespace {
using Bytes = std::vector<uint8_t>;

// The part of a ManikinData that the tests compare. Time and log origin count towards equality, so
// a record with the right value but the wrong clock still fails.
struct Rec {
  int32_t msgid, data, timestamp;
  bool fromlog;
  bool operator==(const Rec& o) const {
    return msgid == o.msgid && data == o.data && timestamp == o.timestamp && fromlog == o.fromlog;
  }
};
// gtest finds this through the namespace of Rec and uses it in failure messages, which then read
// like {id, value, t5000} instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Rec& r) {
  return os << "{" << r.msgid << ", " << r.data << ", t" << r.timestamp << (r.fromlog ? ", log}" : "}");
}

// Takes the pending records out of the queue in the order they were posted. Call it once per step
// and keep the result: a second call does not return the same records again.
std::vector<Rec> Records(Manikin& m) {
  std::vector<Rec> out;
  for (const ManikinData& d : DrainAll(m)) out.push_back({d.msgid, d.data, d.timestamp, d.fromlog == kVariantTrue});
  return out;
}

// In milliseconds. The ON time rows depend on it too: 5000 counts as 5 seconds there, so changing
// it changes expected values as well as timestamps.
constexpr int32_t kClock = 5000;
// A live record, stamped with the fixture's clock unless the test moves the clock or pauses it.
Rec R(int32_t msgid, int32_t data, int32_t ts = kClock) { return {msgid, data, ts, false}; }
// A record interpreted from a downloaded log. It has no default time because log time runs
// separately from the live clock and starts at 0.
Rec L(int32_t msgid, int32_t data, int32_t ts) { return {msgid, data, ts, true}; }

// Packs the value of an ECG record: rhythm in the low 16 bits, qrs from bit 16, mode from bit 24.
// Ecg(146, 5, 1) is 0x01050092. Shifts bind tighter than |, so no parentheses are needed.
int32_t Ecg(int32_t rhythm, int32_t qrs, int32_t mode) { return rhythm | qrs << 16 | mode << 24; }

// Start state for tests that are not about start-up. A new FakeVorm does not dispatch its first
// good frame, so without Prime the first Feed of each test would yield nothing.
class PrimedVorm : public ::testing::Test {
 protected:
  void SetUp() override {
    vorm.Prime();
    vorm.SetClock(kClock);
    // Comes last so that the sent list holds just what the test itself causes; the tables compare
    // the whole list.
    vorm.sent.clear();
  }
  FakeVorm vorm;
};

// ---- Received frames ----

struct FrameCase {
  const char* name;
  // Type byte first, then its data. Feed takes it without the framing bytes that FeedRaw needs.
  Bytes payload;
  // Compared as a whole list, so order matters and an extra record is a failure.
  std::vector<Rec> records;
  // Rows that leave this out get an empty list, which makes them check that the frame provokes no
  // answer.
  std::vector<Bytes> sent;
};

class ReceivedFrames : public PrimedVorm, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ReceivedFrames, TurnIntoTheirRecords) {
  const FrameCase& c = GetParam();
  vorm.Feed(c.payload);
  EXPECT_EQ(Records(vorm), c.records);
  EXPECT_EQ(vorm.sent, c.sent);
}

// The complete ping payload. The echo fed back in these tests is the type byte 0x2A alone.
const Bytes kPing = {0x2A, 0x00, 0xFF};

// Derived values: a sample byte loses 0x20, so 0x46 gives depth 38. Ventilation is then times ten,
// and each lung gets half, rounded down before the scaling: 0x21 gives 1, hence 10 in total and 0
// per lung. The ECG state takes the running rhythm and qrs from data bytes 1 and 3, the waiting
// ones from 2 and 4, and 0x81 yields mode 1. Info byte 0x27 has its three low bits set and posts
// three records; 0x22 has just bit 1 of them. Remote value 0x24 adds the chest LED record whatever
// the kind byte is.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceivedFrames,
    ::testing::Values(
        FrameCase{"PingEchoPingsAgain", {0x2A}, {R(QX_PING, 0)}, {kPing}},
        FrameCase{"PulseEveryByteThenSensors",
                  {0x4D, 0x21, 0x20, 0x23},
                  {R(QX_PULSE_CHECK, 1), R(QX_PULSE_CHECK, 0), R(QX_PULSE_CHECK, 1), R(QX_PULSE_1A, 1),
                   R(QX_PULSE_1B, 0)}},
        FrameCase{"AirwayOpen", {0x50, 0x20}, {R(QX_AIRWAY, 1)}},
        FrameCase{"AirwayClosed", {0x50, 0x21}, {R(QX_AIRWAY, 0)}},
        FrameCase{"AirwayOther", {0x50, 0x22}, {}},
        FrameCase{"ShockLittleEndian", {0x56, 0x34, 0x12}, {R(QX_DEFIB_SHOCK, 0x1234)}},
        FrameCase{"ShockNoValue", {0x56, 0xFF, 0xFF}, {R(QX_DEFIB_SHOCK, 0)}},
        FrameCase{"Shake", {0x96, 0x20}, {R(QX_SHAKE, 0)}},
        FrameCase{"Shake1035", {0x96, 0x21}, {R(QX_MSG_1035, 0)}},
        FrameCase{"ShakeOther", {0x96, 0x22}, {}},
        FrameCase{"HandPosition", {0x97, 0x23}, {R(QX_HAND_POSITION, 3)}},
        FrameCase{"Battery", {0x99, 0x55}, {R(QX_BATTERY, 0x55)}},
        FrameCase{"Value1038", {0x9A, 0x41}, {R(QX_MSG_1038, 0x41)}},
        FrameCase{"InfoBits", {0xA1, 0x27}, {R(QX_INFO_BLOCK_END, 0), R(QX_MSG_1090, 0), R(QX_MSG_1089, 0)}},
        FrameCase{"InfoBit1Only", {0xA1, 0x22}, {R(QX_MSG_1090, 0)}},
        FrameCase{"EcgState",
                  {0xA3, 0x2A, 0x2E, 0x25, 0x26, 0x81},
                  {R(QX_ECG_RUNNING, Ecg(146, 5, 1)), R(QX_ECG_WAITING, Ecg(136, 6, 1))}},
        FrameCase{"EcgStateUnlistedCodeIsRhythm0",
                  {0xA3, 0x24, 0x31, 0x20, 0x20, 0x02},
                  {R(QX_ECG_RUNNING, Ecg(0, 0, 2)), R(QX_ECG_WAITING, Ecg(0, 0, 2))}},
        FrameCase{"VentilationByte21",
                  {0xA6, 0x46, 0x21},
                  {R(QX_DEPTH, 38), R(QX_VENT_LUNG1, 0, kClock + 20), R(QX_VENT_LUNG2, 0, kClock + 20),
                   R(QX_VENT, 10, kClock + 20)}},
        FrameCase{"CprFrameWithoutSamples", {0xA6}, {}},
        FrameCase{"RawDump",
                  {0xA7, 0x30, 0x31},
                  {R(QX_RAW_DUMP, 255, 0), R(QX_RAW_DUMP, 0x30, 0), R(QX_RAW_DUMP, 0x31, 0),
                   R(QX_RAW_DUMP, 240, 0)}},
        FrameCase{"Frame1093", {0xA9}, {R(QX_MSG_1093, 0)}},
        FrameCase{"CalledHelp", {0xAA, 0x20}, {R(QX_CALLED_HELP, 0)}},
        FrameCase{"BreathChecked", {0xAA, 0x21}, {R(QX_BREATH_CHECKED, 0)}},
        FrameCase{"DefibArrival", {0xAA, 0x22}, {R(QX_DEFIB_ARRIVAL, 0)}},
        FrameCase{"AbdominalThrust", {0xAA, 0x27}, {R(QX_ABDOMINAL_THRUST, 0)}},
        FrameCase{"UnhandledEvent", {0xAA, 0x01}, {}},
        FrameCase{"StatusAB", {0xAB, 0x20, 0x41, 0x42, 0x43},
                  {R(QX_MSG_1055, 0x41), R(QX_MSG_1056, 0x42), R(QX_MSG_1057, 0x43)}},
        FrameCase{"StatusAFBlank", {0xAF, 0x20, 0x20, 0x33}, {R(QX_MSG_1115, 1), R(QX_MSG_1054, 0x33)}},
        FrameCase{"StatusAFValue", {0xAF, 0x20, 0x44, 0x33}, {R(QX_MSG_1053, 0x44), R(QX_MSG_1054, 0x33)}},
        FrameCase{"VersionReplyByteByByte",
                  {0xB3, 0x01, 0x04, 0x30},
                  {R(QX_VERSION, 1), R(QX_VERSION, 4), R(QX_VERSION, 0x30)}},
        FrameCase{"RemoteControl", {0x71, 0x00, 0x13}, {R(QX_REM_CONTROL, 0x13)}},
        FrameCase{"RemoteControlChestLeds", {0x71, 0x00, 0x24}, {R(QX_REM_CONTROL, 36), R(QX_REM_CHEST_LEDS, 0)}},
        FrameCase{"RemoteControlAll", {0x71, 0x01, 0x2F}, {R(QX_REM_CONTROLALL, 0x2F)}},
        FrameCase{"RemoteOtherKindChestLeds", {0x71, 0x05, 0x24}, {R(QX_REM_CHEST_LEDS, 0)}},
        FrameCase{"RemoteOtherKind", {0x71, 0x05, 0x13}, {}},
        FrameCase{"AedOnTime", {0x70, 0x02, 0x03, 0x20}, {R(QX_AEDT_ON_TIME, 5 - 6)}},
        FrameCase{"AedOtherReport", {0x70, 0x03, 0x01}, {}},
        FrameCase{"UnknownType", {0x55, 0x01, 0x02}, {}},
        // Frames shorter than the positions their type reads are ignored.
        FrameCase{"ShortShock", {0x56, 0x34}, {}},
        FrameCase{"ShortPulse", {0x4D, 0x21}, {}},
        FrameCase{"ShortAedState", {0x70, 0x01}, {}},
        FrameCase{"ShortRemote", {0x71, 0x00}, {}},
        FrameCase{"ShortPStatus", {0x74, 0x04}, {}},
        FrameCase{"ShortEcgState", {0xA3, 0x2A, 0x2E, 0x25, 0x26}, {}},
        FrameCase{"ShortStatusAB", {0xAB, 0x20, 0x41, 0x42}, {}},
        FrameCase{"ShortStatusAF", {0xAF, 0x20, 0x44}, {}},
        FrameCase{"ShortEvent", {0xAA}, {}},
        FrameCase{"ShortHandPosition", {0x97}, {}}),
    CaseName());

// ---- The ping exchange ----

std::size_t PingsIn(const std::vector<Bytes>& sent) {
  // Counts exact matches with kPing, so other payloads in the list do not disturb the ping tests.
  std::size_t n = 0;
  for (const Bytes& b : sent) n += b == kPing;
  return n;
}

// A far end that answers every ping: each round echoes what went out in the
// round before; returns the pings sent in the last round.
std::size_t EchoRounds(FakeVorm& vorm, std::size_t out, int rounds) {
  for (int r = 0; r < rounds; ++r) {
    // Clearing per round is what makes the result the count of the last round and not a running
    // total.
    vorm.sent.clear();
    for (std::size_t i = 0; i < out; ++i) vorm.Feed({0x2A});
    // The pings just sent become the echoes of the next round. A count that stays at 1 means one
    // exchange is alive; a growing count would mean exchanges multiply, and 0 that it died.
    out = PingsIn(vorm.sent);
  }
  return out;
}

// Extra pings must not each start a chain of their own, or traffic would grow with every
// keep-alive. Six pings go out, six echoes come back, and one new ping results.
TEST_F(PrimedVorm, PingsBesideARunningExchangeAddNoExchange) {
  ASSERT_TRUE(vorm.Ping());  // the exchange Initialize starts
  for (int keepAlive = 0; keepAlive < 5; ++keepAlive) ASSERT_TRUE(vorm.Ping());
  // Six out: only the last echo sends the next one, and it stays one.
  EXPECT_EQ(EchoRounds(vorm, 6, 1), 1u);
  // Fifty rounds show that the exchange neither dies out nor splits over time.
  EXPECT_EQ(EchoRounds(vorm, 1, 50), 1u);
  // One ping of the running exchange is still out, so this makes two. The next call therefore
  // starts with two echoes and must settle at one again.
  ASSERT_TRUE(vorm.Ping());
  EXPECT_EQ(EchoRounds(vorm, 2, 50), 1u);
}

// A lost echo would otherwise leave the model waiting for good, with later pings treated as mere
// additions to a dead exchange.
TEST_F(PrimedVorm, AnExchangeWhoseEchoWasLostStartsAgainAtTheNextPing) {
  ASSERT_TRUE(vorm.Ping());  // its echo never comes
  // Real waiting time, not the fake's clock. It has to be longer than the model goes on waiting
  // for an echo, so shortening it can break the test.
  SleepMs(1100);
  ASSERT_TRUE(vorm.Ping());
  EXPECT_EQ(EchoRounds(vorm, 1, 3), 1u);
}

TEST_F(PrimedVorm, APingThatWasNotSentIsNotWaitedFor) {
  // Makes the next send report failure.
  vorm.results = {false};
  EXPECT_FALSE(vorm.Ping());
  // Had the failed ping been counted as out, this single echo would be taken as one of two and the
  // exchange would not continue.
  EXPECT_EQ(EchoRounds(vorm, 1, 3), 1u);  // an echo still finds nothing out
}

// Samples come in pairs of depth and ventilation. Depth is stamped with the current clock, then
// the clock moves 20 ms, and the ventilation records carry the new time.
TEST_F(PrimedVorm, CprSamplesAdvanceTheClock20MsPerDepth) {
  vorm.SetClock(1000);
  vorm.Feed({0xA6, 0x46, 0x5B, 0x47, 0x5C});
  // Ventilation 0x5B is 91 - 32 = 59, giving 590 in total but 290 per lung, because 59 / 2 is cut
  // to 29 before multiplying by ten. The lungs therefore add up to 580. With 0x5C the value is 60
  // and the halves are exact.
  std::vector<Rec> expected = {R(QX_DEPTH, 38, 1000),       R(QX_VENT_LUNG1, 290, 1020), R(QX_VENT_LUNG2, 290, 1020),
                               R(QX_VENT, 590, 1020),       R(QX_DEPTH, 39, 1020),       R(QX_VENT_LUNG1, 300, 1040),
                               R(QX_VENT_LUNG2, 300, 1040), R(QX_VENT, 600, 1040)};
  EXPECT_EQ(Records(vorm), expected);
  // Two pairs, so 1000 + 2 * 20.
  EXPECT_EQ(vorm.Clock(), 1040);
}

TEST_F(PrimedVorm, OtherRecordsCarryTheTimeOfTheLastSample) {
  vorm.SetClock(1000);
  // Two pairs move the clock from 1000 to 1040; the battery frame brings no time of its own and
  // takes that value.
  vorm.Feed({0xA6, 0x46, 0x5B, 0x47});
  DrainAll(vorm);
  vorm.Feed({0x99, 0x30});
  EXPECT_EQ(Records(vorm), std::vector<Rec>{R(QX_BATTERY, 0x30, 1040)});
}

// The report lists compression limits before ventilation limits, while GetLimits returns
// ventilation first. Within each group the order is attempt, correct, too much.
TEST_F(PrimedVorm, LimitsReportIsWhatGetLimitsReturns) {
  // Filled with -1 so that the zeros expected next prove GetLimits wrote to all six, even before a
  // report has arrived.
  int32_t v[3] = {-1, -1, -1}, c[3] = {-1, -1, -1};
  EXPECT_TRUE(vorm.GetLimits(&v[0], &v[1], &v[2], &c[0], &c[1], &c[2]));
  EXPECT_EQ((std::vector<int32_t>{v[0], v[1], v[2], c[0], c[1], c[2]}), (std::vector<int32_t>{0, 0, 0, 0, 0, 0}));
  // After 0x9D 0x20 come a word byte 0xFF and 10, 38, 51 for compression, then a word byte 0x64
  // and 25, 70, 100 for ventilation.
  vorm.Feed({0x9D, 0x20, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46, 0x64});
  EXPECT_TRUE(vorm.GetLimits(&v[0], &v[1], &v[2], &c[0], &c[1], &c[2]));
  EXPECT_EQ((std::vector<int32_t>{v[0], v[1], v[2], c[0], c[1], c[2]}),
            (std::vector<int32_t>{25, 70, 100, 10, 38, 51}));
  // Limits are stored, not posted, so a reader has to ask for them.
  EXPECT_TRUE(Records(vorm).empty());
}

// The two word bytes, here 0xC8 and 0x50, are not arguments of SetLimits. They are remembered from
// the report and sent back unchanged; with no report first, the command table shows 0xFF and 0x64
// in their places. The second byte differs too: 0x21 when setting, 0x20 in the report.
TEST_F(PrimedVorm, LimitWordsOfTheReportGoOutWithTheNextLimits) {
  vorm.Feed({0x9D, 0x20, 0xC8, 0x0A, 0x26, 0x33, 0x50, 0x19, 0x46, 0x64});
  EXPECT_TRUE(vorm.SetLimits(25, 70, 100, 10, 38, 51));
  EXPECT_EQ(vorm.sent, (std::vector<Bytes>{{0x9D, 0x21, 0xC8, 0x0A, 0x26, 0x33, 0x50, 0x19, 0x46, 0x64}}));
}

// One byte short of the ten a report needs. Nothing is taken over, not even the compression values
// that did arrive, so limits cannot end up half old and half new.
TEST_F(PrimedVorm, ShortLimitsReportChangesNothing) {
  vorm.Feed({0x9D, 0x20, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46});
  int32_t v[3], c[3];
  vorm.GetLimits(&v[0], &v[1], &v[2], &c[0], &c[1], &c[2]);
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(c[0], 0);
}

// Uses a bare FakeVorm because PrimedVorm is already past this stage. The first ping echo yields
// neither a record nor an answering ping; the second yields one of each.
TEST(VormFrames, FirstGoodFrameIsNotDispatched) {
  FakeVorm vorm;
  vorm.Feed({0x2A});
  EXPECT_TRUE(Records(vorm).empty());
  EXPECT_TRUE(vorm.sent.empty());
  vorm.Feed({0x2A});
  EXPECT_EQ(Records(vorm).size(), 1u);
  EXPECT_EQ(vorm.sent.size(), 1u);
}

TEST(VormFrames, BadFrameDoesNotCountAsTheFirstGoodOne) {
  FakeVorm vorm;
  // A complete raw frame whose checksum byte, 0x2B, does not match. The good frame after it is
  // still swallowed as the first one, so the rejected frame did not use up that step.
  vorm.FeedRaw({0x02, 0x2A, 0x03, 0x2B, 0x0D});
  vorm.Feed({0x2A});
  EXPECT_TRUE(Records(vorm).empty());
}

// Of the five frames, the CPR samples and the AED state leave nothing, and the remote control
// frame loses its chest LED record but keeps the control value. Ping and the two remote control
// records survive, stamped 0 instead of 5000.
TEST_F(PrimedVorm, WhilePausedOnlyForcedRecordsAreKeptWithTimeZero) {
  vorm.PauseTimeStamp();
  vorm.Feed({0xA6, 0x46, 0x5B});
  vorm.Feed({0x2A});
  vorm.Feed({0x71, 0x00, 0x24});
  vorm.Feed({0x71, 0x01, 0x05});
  vorm.Feed({0x70, 0x01, 0x02});
  EXPECT_EQ(Records(vorm), (std::vector<Rec>{R(QX_PING, 0, 0), R(QX_REM_CONTROL, 36, 0), R(QX_REM_CONTROLALL, 5, 0)}));
}

// Checksum results go to the test pane: every failure, but a pass only for
// the first frame and the first one after a failure.
TEST(VormFrames, ChecksumPassesAreReportedOnlyAfterAFailure) {
  ScopedTrace trace;
  FakeVorm vorm;
  const Bytes good = Framed({0x60}), bad = {0x02, 0x60, 0x03, 0x61, 0x0D};
  // Traced through: the first frame reports a pass, the next two are silent, both bad ones report
  // a failure, the sixth reports a pass because it follows a failure, and the last is silent. That
  // makes two of each.
  for (const Bytes* frame : {&good, &good, &good, &bad, &bad, &good, &good}) vorm.FeedRaw(*frame);
  std::string pane = trace.TakePane(CTestClassDlg::Pane::Test);
  EXPECT_EQ(CountOf(pane, " Ok!"), 2u) << pane;
  EXPECT_EQ(CountOf(pane, " ***NOT OK*** :VORM: Error in checksum!"), 2u) << pane;
  // A failed checksum also raises an assertion, which the trace captures as text.
  EXPECT_NE(trace.Text().find("assert: "), std::string::npos);
}

struct TraceCase {
  const char* name;
  Bytes payload;
  // Only has to occur somewhere in the pane, so other lines around it do no harm.
  const char* trace;
};
class FrameTraces : public PrimedVorm, public ::testing::WithParamInterface<TraceCase> {};

TEST_P(FrameTraces, WriteTheirLine) {
  // Must exist before the frame is fed, since it captures what is written during its lifetime.
  ScopedTrace trace;
  vorm.Feed(GetParam().payload);
  std::string pane = trace.TakePane(CTestClassDlg::Pane::Trace);
  EXPECT_NE(pane.find(GetParam().trace), std::string::npos) << pane;
}

// The ON time line prints the data bytes as received: 0x29 appears as 41, not as the computed
// time. The limits line puts too much before correct, the reverse of their order in the frame, so
// 51 stands ahead of 38.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameTraces,
    ::testing::Values(
        TraceCase{"UnhandledEvent", {0xAA, 0x01}, "Got an unhandled event..\n"},
        TraceCase{"DefibArrival", {0xAA, 0x22}, "Got defib arrival...\n"},
        TraceCase{"OnTime", {0x70, 0x02, 0x03, 0x29}, "Aedt: ON Time=3   41\n"},
        TraceCase{"LimitsTooMuchBeforeCorrect",
                  {0x9D, 0x20, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46, 0x64},
                  "_ctflm=255 _cattempt=10 _ctoomuch=51 _ccorrect=38 _vtflm=100 _vattempt=25 _vtoomuch=100 "
                  "_vcorrect=70\n"},
        TraceCase{"LogDefibHardwareError", {0xA0, 0x00, 0x01, 0x00, 0x25, 0x2A}, "VormLog: Defib HW Error.\n"},
        TraceCase{"LogUnhandledMarker", {0xA0, 0x00, 0x01, 0x00, 0x25, 0x28}, "VormLog: Got an unhandled event..\n"}),
    CaseName());

// ---- AED-trainer codes through frames ----

struct AedCase {
  Bytes payload;
  // Set per row because the ON time record is computed from it.
  int32_t clock;
  std::vector<Rec> records;
};
class AedFrames : public PrimedVorm, public ::testing::WithParamInterface<AedCase> {};

TEST_P(AedFrames, PostTheSharedRecords) {
  vorm.SetClock(GetParam().clock);
  vorm.Feed(GetParam().payload);
  EXPECT_EQ(Records(vorm), GetParam().records);
}

// Builds the rows in code since the state reports follow a pattern. The row with clock -1000 shows
// the unsigned reading: as 32 bits it is 4294966296, and whole-number division by 1000 gives
// 4294966, while the record's own timestamp stays -1000.
std::vector<AedCase> AedCases() {
  std::vector<AedCase> cases;
  // State reports: 1067 + code, ON with 1092 first; 10 and codes outside
  // 1 to 13 post nothing.
  const int32_t stateRecords[] = {0,
                                  QX_AEDT_ON,
                                  QX_AEDT_OFF,
                                  QX_AEDT_PAUSED,
                                  QX_AEDT_STARTED,
                                  QX_AEDT_ANALYZING,
                                  QX_AEDT_SHOCK_ADVISED,
                                  QX_AEDT_READY_TO_SHOCK,
                                  QX_AEDT_DEFIB_NO_SHOCK,
                                  QX_AEDT_START_CHARGING,
                                  0,
                                  QX_AEDT_SHOCK_DELIVERED,
                                  QX_AEDT_ANALYZING_INTERRUPTED,
                                  QX_AEDT_BATTERY_LOW,
                                  0};
  // The bound has to match the 15 entries of stateRecords, which is indexed directly by code; 0
  // there stands for no record. Codes 0 and 14 test both edges of the valid range.
  for (uint8_t code = 0; code <= 14; ++code) {
    AedCase c{{0x70, 0x01, code}, kClock, {}};
    // Added before the state record because the lists are compared in order.
    if (code == AED_STATE_ON) c.records.push_back(R(QX_MSG_1092, 0));
    if (stateRecords[code]) c.records.push_back(R(stateRecords[code], 0));
    cases.push_back(c);
  }
  // ON time: clock / 1000 - 2 n.
  cases.push_back({{0x70, 0x02, 0x03, 0x20}, 10000, {R(QX_AEDT_ON_TIME, 4, 10000)}});
  // 60000 / 1000 - 2 * 5 = 50. Nothing stops the result going below zero: the frame table has 5 -
  // 2 * 3 = -1.
  cases.push_back({{0x70, 0x02, 0x05, 0x20}, 60000, {R(QX_AEDT_ON_TIME, 50, 60000)}});
  // The clock counts as unsigned milliseconds.
  cases.push_back({{0x70, 0x02, 0x00, 0x20}, -1000, {R(QX_AEDT_ON_TIME, 4294966, -1000)}});
  // PSTATUS items.
  cases.push_back({{0x74, 0x00, 0xC8}, kClock, {R(QX_AEDT_SCENARIO, 0xC8)}});
  cases.push_back({{0x74, 0x01, 0x31}, kClock, {R(QX_AEDT_FRAME, 0x31)}});
  cases.push_back({{0x74, 0x02, 0x22}, kClock, {R(QX_AEDT_MOTION, 0x22)}});
  // The upper digit is dropped, so 0x12 posts 2.
  cases.push_back({{0x74, 0x03, 0x12}, kClock, {R(QX_AEDT_ECGSTAT, 2)}});
  // Values 0 and 1 both mean a low battery and post the same record with value 0; 2 posts a
  // different record, and 3 posts none.
  cases.push_back({{0x74, 0x04, 0x01}, kClock, {R(QX_AEDT_BATTERY_LOW, 0)}});
  cases.push_back({{0x74, 0x04, 0x00}, kClock, {R(QX_AEDT_BATTERY_LOW, 0)}});
  cases.push_back({{0x74, 0x04, 0x02}, kClock, {R(QX_AEDT_BATT, 2)}});
  cases.push_back({{0x74, 0x04, 0x03}, kClock, {}});
  cases.push_back({{0x74, 0x05, 0x2B}, kClock, {R(QX_AEDT_FAIL, 0x2B)}});
  cases.push_back({{0x74, 0x06, 0x01}, kClock, {R(QX_AEDT_ELECTRODES, 1)}});
  // Item 7 is past the last one handled, so it is ignored without a record.
  cases.push_back({{0x74, 0x07, 0x01}, kClock, {}});
  return cases;
}
// The rows carry no names, so gtest numbers them. The state reports come first, which makes the
// index of cases 0 to 14 equal to the state code.
INSTANTIATE_TEST_SUITE_P(Table, AedFrames, ::testing::ValuesIn(AedCases()));

// ---- Commands ----

struct CommandCase {
  const char* name;
  // Holds the call itself, so that one test body can serve methods with different arguments.
  std::function<bool(FakeVorm&)> call;
  // False covers refused arguments and unsupported operations; those rows also expect an empty
  // sent list, so nothing may go out before the refusal.
  bool result;
  std::vector<Bytes> sent;
};
class Commands : public PrimedVorm, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(Commands, SendTheirPayloads) {
  // The call happens here and fills the sent list, so it has to stay ahead of the next check.
  EXPECT_EQ(GetParam().call(vorm), GetParam().result);
  EXPECT_EQ(vorm.sent, GetParam().sent);
}

// Wraps a method call in a lambda without captures. Commas inside the call's own parentheses do
// not split the macro argument, so SetLimits(25, 70, ...) passes as one.
#define CALL(expr) [](FakeVorm& v) { return v.expr; }
// Compression and ventilation sampling share these payloads, and each command sends its payload
// twice.
const Bytes kSamplingOn = {0xA5, 0x21, 0x03}, kSamplingOff = {0xA5, 0x20, 0x00};

// Some rows pin what is easy to miss. The second and third ECG arguments leave no mark:
// ECGRunning(0, 3, 4) ends in 0x24 just like calls with zeros. SetLimits checks the full integers
// but sends the low byte, so 257 goes out as 0x01 and 300 as 0x2C although both passed the rising
// check. Equal neighbours or a zero attempt limit are refused. CirculationChecked and O2Enriched
// succeed without sending, because they are recorded locally.
INSTANTIATE_TEST_SUITE_P(
    Table, Commands,
    ::testing::Values(
        CommandCase{"Ping", CALL(Ping()), true, {{0x2A, 0x00, 0xFF}}},
        CommandCase{"RequestVersion", CALL(RequestVersion()), true, {{0xB2}}},
        CommandCase{"PollRequest", CALL(PollRequest()), true, {{0x60}}},
        CommandCase{"LogStart", CALL(LogStart()), true, {{0x9F, 0x20}}},
        CommandCase{"LogStop", CALL(LogStop()), true, {{0x9F, 0x21}}},
        CommandCase{"LogPause", CALL(LogPause()), true, {{0x9F, 0x22}}},
        CommandCase{"LogDownloadStart", CALL(LogDownloadStart()), true, {{0x9E, 0x20}}},
        CommandCase{"LogDownloadNext", CALL(LogDownloadNext()), true, {{0x9E, 0x22}}},
        CommandCase{"LogDownloadCPRResults", CALL(LogDownloadCPRResults()), true, {{0x9E, 0x21}}},
        CommandCase{"CompSamplingOn", CALL(CompSamplingOn()), true, {kSamplingOn, kSamplingOn}},
        CommandCase{"CompSamplingOff", CALL(CompSamplingOff()), true, {kSamplingOff, kSamplingOff}},
        CommandCase{"VentSamplesOn", CALL(VentSamplesOn()), true, {kSamplingOn, kSamplingOn}},
        CommandCase{"VentSamplesOff", CALL(VentSamplesOff()), true, {kSamplingOff, kSamplingOff}},
        CommandCase{"Metronome80", CALL(StartMetronom(80)), true, {{0x9C, 0x21}}},
        CommandCase{"Metronome100", CALL(StartMetronom(100)), true, {{0x9C, 0x22}}},
        CommandCase{"Metronome90", CALL(StartMetronom(90)), false, {}},
        CommandCase{"StopMetronom", CALL(StopMetronom()), true, {{0x9C, 0x20}}},
        CommandCase{"EcgRunning0", CALL(ECGRunning(0, 3, 4)), true, {{0xA2, 0x20, 0x44, 0x24}}},
        CommandCase{"EcgWaiting0", CALL(ECGWaiting(0, 3, 4)), true, {{0xA2, 0x21, 0x24, 0x24}}},
        CommandCase{"EcgRunning140", CALL(ECGRunning(140, 0, 0)), true, {{0xA2, 0x20, 0x4B, 0x24}}},
        CommandCase{"EcgRunning7", CALL(ECGRunning(7, 0, 0)), true, {{0xA2, 0x20, 0x4C, 0x24}}},
        CommandCase{"EcgRunning135", CALL(ECGRunning(135, 0, 0)), true, {{0xA2, 0x20, 0x4E, 0x24}}},
        CommandCase{"EcgRunning148", CALL(ECGRunning(148, 0, 0)), true, {{0xA2, 0x20, 0x4A, 0x24}}},
        CommandCase{"EcgWaiting149", CALL(ECGWaiting(149, 0, 0)), true, {{0xA2, 0x21, 0x2D, 0x24}}},
        CommandCase{"EcgRunning5", CALL(ECGRunning(5, 0, 0)), false, {}},
        CommandCase{"EcgWaiting150", CALL(ECGWaiting(150, 0, 0)), false, {}},
        CommandCase{"EcgMode3", CALL(ECGModeChange(3)), true, {{0xA2, 0x80, 0x03, 0x24}}},
        CommandCase{"EcgMode4", CALL(ECGModeChange(4)), false, {}},
        CommandCase{"AedStatus", CALL(AEDStatus()), true, {{0x77}, {0x72}}},
        CommandCase{"AedScenario1", CALL(AEDRemoteScenario(1)), true, {{0x73, 0x01}}},
        CommandCase{"AedScenario13", CALL(AEDRemoteScenario(13)), true, {{0x73, 0x0D}}},
        CommandCase{"AedScenario0", CALL(AEDRemoteScenario(0)), false, {}},
        CommandCase{"AedScenario14", CALL(AEDRemoteScenario(14)), false, {}},
        CommandCase{"AedShowScenario", CALL(AEDRemoteShowScenario()), true, {{0x73, 0x0F}}},
        CommandCase{"AedPlay", CALL(AEDRemotePlayScenario()), true, {{0x73, 0x13}}},
        CommandCase{"AedPause", CALL(AEDRemotePauseScenario()), true, {{0x73, 0x14}}},
        CommandCase{"AedMove", CALL(AEDRemoteMove()), true, {{0x73, 0x15}}},
        CommandCase{"AedPadsLoose", CALL(AEDRemotePadsLoose()), true, {{0x73, 0x1B}}},
        CommandCase{"AedPadsOK", CALL(AEDRemotePadsOK()), true, {{0x73, 0x1C}}},
        CommandCase{"AedShockable", CALL(AEDRemoteShockable()), true, {{0x73, 0x1D}}},
        CommandCase{"AedNonShockable", CALL(AEDRemoteNonShockable()), true, {{0x73, 0x1E}}},
        CommandCase{"AedChestLeds", CALL(AEDRemoteChestLeds()), true, {{0x73, 0x24}}},
        CommandCase{"AedBatteryLow", CALL(AEDRemoteBatteryLow()), true, {{0x73, 0x27}}},
        CommandCase{"AedNeedsMaintenance", CALL(AEDRemoteNeedsMaintenance()), true, {{0x73, 0x28}}},
        CommandCase{"AedVolumeDown", CALL(AEDRemoteVolumeDown()), true, {{0x73, 0x2E}}},
        CommandCase{"AedVolumeUp", CALL(AEDRemoteVolumeUp()), true, {{0x73, 0x2F}}},
        CommandCase{"CalledHelp", CALL(CalledHelp()), true, {{0x9B, 0x20}}},
        CommandCase{"BreathChecked", CALL(BreathChecked()), true, {{0x9B, 0x21}}},
        CommandCase{"DefibArrival", CALL(DefibArrival()), true, {{0x9B, 0x22}}},
        CommandCase{"AbdominalThrust", CALL(PerformedAbdominalThrust()), true, {{0x9B, 0x27}}},
        CommandCase{"CirculationChecked", CALL(CirculationChecked()), true, {}},
        CommandCase{"O2Enriched", CALL(O2Enriched(true)), true, {}},
        CommandCase{"SetLimits",
                    CALL(SetLimits(25, 70, 100, 10, 38, 51)),
                    true,
                    {{0x9D, 0x21, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46, 0x64}}},
        CommandCase{"SetLimitsLowBytes",
                    CALL(SetLimits(1, 2, 300, 1, 2, 257)),
                    true,
                    {{0x9D, 0x21, 0xFF, 0x01, 0x02, 0x01, 0x64, 0x01, 0x02, 0x2C}}},
        CommandCase{"SetLimitsVentNotRising", CALL(SetLimits(25, 25, 100, 10, 38, 51)), false, {}},
        CommandCase{"SetLimitsCompNotRising", CALL(SetLimits(25, 70, 100, 10, 51, 51)), false, {}},
        CommandCase{"SetLimitsAttemptZero", CALL(SetLimits(0, 70, 100, 10, 38, 51)), false, {}},
        CommandCase{"SetLimitsCompAttemptZero", CALL(SetLimits(25, 70, 100, 0, 38, 51)), false, {}},
        CommandCase{"DefaultLimits",
                    CALL(SendDefaultLimits()),
                    true,
                    {{0x9D, 0x20, 0xFF, 0x0A, 0x26, 0x33, 0x64, 0x19, 0x46, 0x64}}},
        // Operations this model does not support keep the base's answer.
        CommandCase{"SoundOnIsNotSupported", CALL(SoundOn(1, 0)), false, {}},
        CommandCase{"SetBPIsNotSupported", CALL(SetBP(120, 80)), false, {}}),
    CaseName());

TEST_F(PrimedVorm, SentTwiceIsTrueOnlyWhenBothSendsWere) {
  // First send succeeds, second fails. The sampling state still switches, so it follows the
  // request and not the outcome of the sends.
  vorm.results = {true, false};
  EXPECT_FALSE(vorm.CompSamplingOn());
  EXPECT_TRUE(vorm.Sampling());
  vorm.results = {false, true};
  EXPECT_FALSE(vorm.CompSamplingOff());
  EXPECT_FALSE(vorm.Sampling());
  // Both calls sent twice, which includes the second send after a failed first one. The fake lists
  // a payload even when it reports failure.
  EXPECT_EQ(vorm.sent.size(), 4u);
}

// Unlike the sampling commands, this one stops at a failure: the first request is listed as
// attempted and 0x72 does not follow. When the first succeeds and the second fails, both are
// listed and the result is still false.
TEST_F(PrimedVorm, AedStatusSendsTheSecondRequestOnlyAfterTheFirst) {
  vorm.results = {false};
  EXPECT_FALSE(vorm.AEDStatus());
  EXPECT_EQ(vorm.sent, (std::vector<Bytes>{{0x77}}));
  vorm.sent.clear();
  vorm.results = {true, false};
  EXPECT_FALSE(vorm.AEDStatus());
  EXPECT_EQ(vorm.sent.size(), 2u);
}

// These calls post their records directly, with no frame from the far end. O2Enriched passes its
// flag on as 1 or 0.
TEST_F(PrimedVorm, LocalChecklistRecords) {
  vorm.CirculationChecked();
  vorm.O2Enriched(true);
  vorm.O2Enriched(false);
  EXPECT_EQ(Records(vorm), (std::vector<Rec>{R(QX_CIRCULATION_CHECKED, 0), R(QX_O2_ENRICHED, 1),
                                             R(QX_O2_ENRICHED, 0)}));
}

TEST(VormCommands, TypeIsVorm) {
  FakeVorm vorm;
  EXPECT_STREQ(vorm.getType(), "VORM");
}

// ---- Log download ----

const Bytes kNextBlock = {0x9E, 0x22};

// Follows one download through three blocks. Bytes after the type are copied as raw records with
// time 1, and an interpreted record comes right after the copy of the byte that completes it. Log
// samples are 40 ms apart, twice the live spacing, and start at 0.
TEST_F(PrimedVorm, LogDownloadRunsOverBlocksUntilTheEndItem) {
  vorm.LogDownloadStart();
  // Drops the start request so that the list counts just the requests for further blocks.
  vorm.sent.clear();
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x20, 0x46, 0x5B});
  EXPECT_EQ(Records(vorm),
            (std::vector<Rec>{R(QX_LOG_RAW, 255), R(QX_LOG_RAW, 0x00, 1), R(QX_LOG_RAW, 0x01, 1),
                              R(QX_LOG_RAW, 0x00, 1), R(QX_LOG_RAW, 0x20, 1), R(QX_LOG_RAW, 0x46, 1),
                              L(QX_DEPTH, 38, 0), R(QX_LOG_RAW, 0x5B, 1), L(QX_VENT_LUNG1, 290, 40),
                              L(QX_VENT_LUNG2, 290, 40), L(QX_VENT, 590, 40)}));
  EXPECT_EQ(vorm.sent, std::vector<Bytes>{kNextBlock});

  // No item code here: the sample item from the first block is still open, so 0x47 and 0x5C
  // continue it, and log time goes on from 40.
  vorm.Feed({0xA0, 0x00, 0x02, 0x47, 0x5C});
  EXPECT_EQ(Records(vorm), (std::vector<Rec>{R(QX_LOG_RAW, 0x00, 1), R(QX_LOG_RAW, 0x02, 1), R(QX_LOG_RAW, 0x47, 1),
                                             L(QX_DEPTH, 39, 40), R(QX_LOG_RAW, 0x5C, 1), L(QX_VENT_LUNG1, 300, 80),
                                             L(QX_VENT_LUNG2, 300, 80), L(QX_VENT, 600, 80)}));
  EXPECT_EQ(vorm.sent.size(), 2u);

  // 0x00 announces an item code and 0xFF is the end item. The end record carries the log time
  // reached, 80, and a closing raw record of 240 with time 0 pairs with the 255 that opened the
  // download.
  vorm.Feed({0xA0, 0x00, 0x03, 0x00, 0xFF, 0x00});
  EXPECT_EQ(Records(vorm), (std::vector<Rec>{R(QX_LOG_RAW, 0x00, 1), R(QX_LOG_RAW, 0x03, 1), R(QX_LOG_RAW, 0x00, 1),
                                             R(QX_LOG_RAW, 0xFF, 1), R(QX_LOG_RAW, 0x00, 1), L(QX_LOG_END, 0, 80),
                                             R(QX_LOG_RAW, 240, 0)}));
  EXPECT_EQ(vorm.sent.size(), 2u);  // no request after the last block
}

struct LogItemCase {
  const char* name;
  Bytes block;  // a first block: A0 00 01 00 item data...
  std::vector<Rec> interpreted;  // the fromlog records only
};
// Each row is a download of one block, so items are tested from a fresh log state with time 0.
class LogItems : public PrimedVorm, public ::testing::WithParamInterface<LogItemCase> {};

TEST_P(LogItems, PostTheirRecords) {
  vorm.LogDownloadStart();
  vorm.Feed(GetParam().block);
  std::vector<Rec> interpreted;
  for (const Rec& r : Records(vorm)) {
    // Raw copies are left out; they would repeat the bytes of each block and hide what the row is
    // about.
    if (r.fromlog) interpreted.push_back(r);
  }
  EXPECT_EQ(interpreted, GetParam().interpreted);
}

// Adds the type, block number 1 and the 0x00 that announces an item, so rows list just the item
// code and its data.
Bytes Block(std::initializer_list<uint8_t> itemAndData) {
  Bytes b = {0xA0, 0x00, 0x01, 0x00};
  for (uint8_t x : itemAndData) b.push_back(x);
  return b;
}

// The pause row traces as follows: 0x05, 0x80 is 0x8005 little-endian, clearing the top bit leaves
// 5, and that gives 5000 ms. The pause record is stamped 0, then a zero sample is posted at 5000 -
// 40 = 4960. In ECG mode items 0x20 gives mode 2, 0x30 gives mode 1 and 0x21 gives 0. In the shock
// row the trailing 0x21 is not read as a hand position item, because no 0x00 comes before it.
INSTANTIATE_TEST_SUITE_P(
    Table, LogItems,
    ::testing::Values(
        LogItemCase{"HandPosition", Block({0x21, 0x35}), {L(QX_LOG_HAND_POSITION, 5, 0)}},
        LogItemCase{"EventShake", Block({0x22, 0x21}), {L(QX_SHAKE, 0, 0)}},
        LogItemCase{"EventAirway", Block({0x22, 0x22}), {L(QX_AIRWAY, 1, 0)}},
        LogItemCase{"EventPulse", Block({0x22, 0x23}), {L(QX_PULSE_CHECK, 1, 0)}},
        LogItemCase{"EventOther", Block({0x22, 0x24}), {}},
        // The shock's second byte is met again as a byte of no item.
        LogItemCase{"Shock", Block({0x23, 0x34, 0x12, 0x21}), {L(QX_DEFIB_SHOCK, 0x1234, 0)}},
        LogItemCase{"ShockNoValue", Block({0x23, 0xFF, 0xFF}), {L(QX_DEFIB_SHOCK, 0, 0)}},
        LogItemCase{"PauseClearsTopBit",
                    Block({0x24, 0x05, 0x80}),
                    {L(QX_LOG_PAUSED, 5000, 0), L(QX_DEPTH, 0, 4960), L(QX_VENT_LUNG1, 0, 4960),
                     L(QX_VENT_LUNG2, 0, 4960), L(QX_VENT, 0, 4960)}},
        LogItemCase{"MarkerCalledHelp", Block({0x25, 0x20}), {L(QX_CALLED_HELP, 0, 0)}},
        LogItemCase{"MarkerBreathChecked", Block({0x25, 0x21}), {L(QX_BREATH_CHECKED, 0, 0)}},
        LogItemCase{"MarkerDefibArrival", Block({0x25, 0x22}), {L(QX_DEFIB_ARRIVAL, 0, 0)}},
        LogItemCase{"MarkerAedOn", Block({0x25, 0x23}), {L(QX_AEDT_ON, 0, 0)}},
        LogItemCase{"MarkerElectrodesOff", Block({0x25, 0x24}), {L(QX_AEDT_ELECTRODES, 0, 0)}},
        LogItemCase{"MarkerAnalyzing", Block({0x25, 0x25}), {L(QX_AEDT_ANALYZING, 0, 0)}},
        LogItemCase{"MarkerNoShock", Block({0x25, 0x26}), {L(QX_AEDT_DEFIB_NO_SHOCK, 0, 0)}},
        LogItemCase{"MarkerThrust", Block({0x25, 0x27}), {L(QX_ABDOMINAL_THRUST, 0, 0)}},
        LogItemCase{"MarkerUnhandled", Block({0x25, 0x28}), {}},
        LogItemCase{"MarkerBatteryLow", Block({0x25, 0x29}), {L(QX_AEDT_BATTERY_LOW, 0, 0)}},
        LogItemCase{"MarkerPaused", Block({0x25, 0x2B}), {L(QX_AEDT_PAUSED, 0, 0)}},
        LogItemCase{"MarkerElectrodesOn", Block({0x25, 0x2C}), {L(QX_AEDT_ELECTRODES, 1, 0)}},
        LogItemCase{"Rhythm", Block({0x26, 0x2A, 0x25}), {L(QX_ECG_RUNNING, Ecg(146, 5, 0), 0)}},
        LogItemCase{"EcgModeWithoutRhythm", Block({0x27, 0x20}), {L(QX_ECG_RUNNING, Ecg(0, 0, 2), 0)}},
        LogItemCase{"EcgModeOther", Block({0x27, 0x21}), {L(QX_ECG_RUNNING, Ecg(0, 0, 0), 0)}},
        LogItemCase{"AedOnTimeTakesTheSecondByte", Block({0x28, 0x11, 0x37}), {L(QX_AEDT_ON_TIME, 0x37, 0)}},
        // After an item the next byte is of no item: skipped until a new block.
        LogItemCase{"ItemEndsAfterItsBytes", Block({0x21, 0x35, 0x36}), {L(QX_LOG_HAND_POSITION, 5, 0)}},
        LogItemCase{"F0PostsNothing", Block({0xF0, 0x21}), {}},
        LogItemCase{"UnknownItemIsSkipped", Block({0x77, 0x21, 0x22}), {}},
        LogItemCase{"OneEndRecordPerDownload", Block({0xFF, 0x00, 0x00, 0x00}), {L(QX_LOG_END, 0, 0)}},
        // Two-byte items cut off by the end of the block yield nothing.
        LogItemCase{"CutShock", Block({0x23, 0x34}), {}},
        LogItemCase{"CutPause", Block({0x24, 0x05}), {}},
        LogItemCase{"CutRhythm", Block({0x26, 0x2A}), {}},
        LogItemCase{"CutOnTime", Block({0x28, 0x11}), {}}),
    CaseName());

// A mode item holds no rhythm, so the last one seen is filled in. The qrs value is not carried
// over: 5 arrived with the rhythm, but the mode record has 0.
TEST_F(PrimedVorm, EcgModeItemCarriesTheRhythmOfTheLastRhythmItem) {
  vorm.LogDownloadStart();
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x26, 0x2A, 0x25});
  vorm.Feed({0xA0, 0x00, 0x02, 0x00, 0x27, 0x30});
  std::vector<Rec> records = Records(vorm);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), L(QX_ECG_RUNNING, Ecg(146, 0, 1), 0));
  // A new download forgets it.
  vorm.LogDownloadStart();
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x27, 0x30});
  records = Records(vorm);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back(), L(QX_ECG_RUNNING, Ecg(0, 0, 1), 0));
}

// A first block needs six bytes: type, two for the number, 0x00, item code and one data byte. Five
// are too few here, though a continuing block of five is accepted in the run above. An ignored
// block also triggers no request for the next one.
TEST_F(PrimedVorm, ShortLogBlocksAreIgnored) {
  vorm.LogDownloadStart();
  vorm.sent.clear();
  vorm.Feed({0xA0, 0x00, 0x01});
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x20});
  EXPECT_TRUE(Records(vorm).empty());
  EXPECT_TRUE(vorm.sent.empty());
}

TEST_F(PrimedVorm, NewDownloadStartsAfreshAfterOneThatNeverEnded) {
  vorm.LogDownloadStart();
  // Stops in the middle of a pair: 0x47 is a depth whose ventilation byte has not come.
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x20, 0x46, 0x5B, 0x47});
  DrainAll(vorm);
  vorm.LogDownloadStart();
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x20, 0x46});
  std::vector<Rec> records = Records(vorm);
  ASSERT_FALSE(records.empty());
  // The opening raw record is posted again and still has the live time 5000, so log samples do not
  // move the live clock.
  EXPECT_EQ(records.front(), R(QX_LOG_RAW, 255));
  // If the half pair had survived, 0x46 would be read as ventilation. If log time had, the stamp
  // would not be 0.
  EXPECT_EQ(records.back(), L(QX_DEPTH, 38, 0));
}

// A pause stops live timestamps, but log records have their own time and are still wanted. The raw
// copies, including the opening 255, count as live records and are dropped.
TEST_F(PrimedVorm, LogRecordsKeepTheirTimeWhilePausedButRawCopiesAreDropped) {
  vorm.LogDownloadStart();
  vorm.PauseTimeStamp();
  vorm.Feed({0xA0, 0x00, 0x01, 0x00, 0x21, 0x35});
  EXPECT_EQ(Records(vorm), std::vector<Rec>{L(QX_LOG_HAND_POSITION, 5, 0)});
}

TEST(AedCodeTable, StateWordsAreTestedLongestFirst) {
  // Prefix matching must meet a word before any shorter word it begins with.
  for (std::size_t i = 0; i < kAedStateWordCount; ++i) {
    for (std::size_t j = i + 1; j < kAedStateWordCount; ++j) {
      // Copied to std::string so that compare can look at the first characters of the later word.
      // A later word shorter than the earlier one cannot match, while a duplicate does and fails
      // too.
      std::string earlier = kAedStateWords[i].word, later = kAedStateWords[j].word;
      EXPECT_NE(later.compare(0, earlier.size(), earlier), 0) << earlier << " hides " << later;
    }
  }
  // Pins the table sizes, so adding or removing an entry has to be confirmed here.
  EXPECT_EQ(kAedStateWordCount, 12u);
  EXPECT_EQ(kAedPStatusKeywordCount, 7u);
}

TEST(AedCodeTable, RemoteReportsAreKeptWhilePaused) {
  AedRecords r = AedRemoteReportRecords(AedRemoteReport::ControlAll, 9);
  // Fatal on purpose: the next lines read items[0], which means something only if a record was
  // returned.
  ASSERT_EQ(r.count, 1u);
  EXPECT_EQ(r.items[0].msgid, QX_REM_CONTROLALL);
  EXPECT_TRUE(r.items[0].keepWhenPaused);
  // Item 0 is the 1092 record that precedes ON, so item 1 is the ON record itself. Its flag is
  // off, which matches state reports being lost during a pause.
  EXPECT_FALSE(AedStateRecords(AED_STATE_ON).items[1].keepWhenPaused);
}

}  // namespace
