// The message-protocol manikin's protocol side, fed bytes and read back
// through what it sends and the records it posts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "tests/nordak/FakeNordak.h"
#include "tests/nordak/NordakPayloads.h"
#include "tests/support/Bytes.h"
#include "tests/support/CaseName.h"

namespace {
using test_support::Bytes;
using test_support::Cat;
using Sent = std::vector<Bytes>;

// A reply payload: header for the id, then the body (bytes 1, 2, ... of it).
Bytes Reply(int id, const Bytes& body) { return Cat({{static_cast<uint8_t>(0x80 | id), 0, 0, 0}, body}); }

// Version reply: type, minor, major, variant, patch and build at their places.
Bytes Version(uint8_t type, uint8_t major, uint8_t minor, uint8_t patch, uint32_t build, uint8_t variant) {
  // Counted from 1 as the manikin's messages are, body byte k is b[k - 1]. The build goes in low
  // byte first, so 258 (0x102) becomes 02 01 00 00 in b[12] to b[15].
  Bytes b(16, 0);
  b[0] = type, b[5] = minor, b[6] = major, b[9] = variant, b[11] = patch;
  for (int i = 0; i < 4; ++i) b[static_cast<std::size_t>(12 + i)] = static_cast<uint8_t>(build >> (8 * i));
  return Reply(64, b);
}

// A value message with depth and ventilation.
Bytes Values(int16_t depth, int16_t vent) {
  // Eleven bytes: a four-byte header, three fixed bytes, then depth and ventilation as signed
  // 16-bit values, low byte first. A depth of -3050 is 0xF416 and goes out as 16 F4.
  return {0x05, 0, 0, 0, 0x00, 0x00, 0x30, static_cast<uint8_t>(depth & 0xFF), static_cast<uint8_t>((depth >> 8) & 0xFF),
          static_cast<uint8_t>(vent & 0xFF), static_cast<uint8_t>((vent >> 8) & 0xFF)};
}

using namespace nordak_test;

// Keeps the order in which the records were posted, so callers can compare whole sequences and not
// just counts.
std::vector<int32_t> DataOf(const std::vector<ManikinData>& records, int32_t msgid) {
  std::vector<int32_t> out;
  for (const ManikinData& d : records) {
    if (d.msgid == msgid) out.push_back(d.data);
  }
  return out;
}

// ---- Receiving ----

TEST(NordakReceive, GoodFramesAfterBadOnes) {
  FakeNordak n;
  // Each good ping reply makes one QX_PING record, so the three pings fed below must give three
  // records however the bytes before them were damaged.
  const Bytes ping = nordak_test::FrameOf(Reply(38, {0x00, 0x03}));
  n.FeedRaw(Cat({{0x00, 0x02, 0xAA, 0x01, 0x00}, ping}));  // a 3-byte frame
  n.FeedRaw(Cat({{0x00}, Bytes(132, 0x41), ping}));         // a 132-byte run
  // The tail left after cutting three bytes still ends in the 0x00 delimiter, so the receiver is
  // back in step when the whole ping follows it.
  n.FeedRaw(Cat({Bytes(ping.begin() + 3, ping.end()), ping}));  // entered mid-frame
  EXPECT_EQ(DataOf(n.Drain(), QX_PING).size(), 3u);
  EXPECT_TRUE(n.TakeSent().empty()) << "dropped frames get no answer";
}

TEST(NordakReceive, ShortValueMessageIsAnsweredWithItsEcho) {
  FakeNordak n;
  // The value message cut off after its depth (E8 03 is 1000), so nine bytes are left of eleven
  // and the ventilation is missing.
  const Bytes cut = {0x05, 0, 0, 0, 0x00, 0x00, 0x30, 0xE8, 0x03};
  n.Feed(cut);
  // 0xA2 is 0x80 | 34, the id of the error reply. Status 2, kind 4 and the received length 9
  // follow, then the nine bytes as they came.
  EXPECT_EQ(n.TakeSent(), (Sent{Cat({{0xA2, 0, 0, 0, 0x02, 0x04, 0x09}, cut})}));
}

// ---- Commands ----

struct FrameCase {
  const char* name;
  // Takes the manikin by reference to the base class, so a row can also run on a FrameRecorder and
  // reach its Send.
  std::function<bool(FakeNordak&)> call;
  // The bytes between the 0x00 delimiters are byte-stuffed, so that no zero appears inside. The
  // ping 02 AA 01 01 03 1D 06 unpacks to AA 00 00 00, its payload, and 1D 06, its CRC.
  Bytes frame;
};

class CommandFrames : public ::testing::TestWithParam<FrameCase> {};

// The frames as the link writes them, so that the CRCs are checked too.
class FrameRecorder : public FakeNordak {
 public:
  // Copies the bytes, because buf belongs to the caller. Returning true tells the driver that the
  // write succeeded, so the command under test reports success too.
  bool Send(const uint8_t* buf, uint32_t len) override {
    frames.emplace_back(buf, buf + len);
    return true;
  }
  std::vector<Bytes> frames;
};

TEST_P(CommandFrames, OnTheWire) {
  FrameRecorder n;
  ASSERT_TRUE(GetParam().call(n));
  // Stops the test before frames[0] is read if nothing was written, and also catches a command
  // that writes a second frame.
  ASSERT_EQ(n.frames.size(), 1u);
  EXPECT_EQ(n.frames[0], GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandFrames,
    ::testing::Values(
        FrameCase{"Version9", [](FakeNordak& n) { return n.RequestVersion(); }, {0x00, 0x02, 0x89, 0x01, 0x01, 0x03, 0x8F, 0xAA, 0x00}},
        FrameCase{"Ping42", [](FakeNordak& n) { return n.Ping(); }, {0x00, 0x02, 0xAA, 0x01, 0x01, 0x03, 0x1D, 0x06, 0x00}},
        FrameCase{"PollRequestPings", [](FakeNordak& n) { return n.PollRequest(); },
                  {0x00, 0x02, 0xAA, 0x01, 0x01, 0x03, 0x1D, 0x06, 0x00}},
        FrameCase{"LogPause117", [](FakeNordak& n) { return n.LogPause(); },
                  {0x00, 0x02, 0xF5, 0x01, 0x01, 0x03, 0xFF, 0xFF, 0x03, 0x6D, 0x6B, 0x00}}),
    CaseName());

struct SequenceCase {
  const char* name;
  // Fed in as a version reply before the call, because the order of some sequences depends on the
  // firmware the driver has seen.
  uint8_t fwMajor;
  std::function<bool(FakeNordak&)> call;
  Sent sent;
};

class CommandSequences : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(CommandSequences, PayloadsInOrder) {
  FakeNordak n;
  // Reports firmware fwMajor.1.0. The TakeSent after it drops whatever the reply itself caused to
  // be sent, so only the payloads of the call are compared.
  n.Feed(Version(16, GetParam().fwMajor, 1, 0, 1, 40));
  n.TakeSent();
  EXPECT_TRUE(GetParam().call(n));
  EXPECT_EQ(n.TakeSent(), GetParam().sent);
}

// All limits zero, which makes the limits block of a SetLimitsEx call easy to write out as 50 zero
// bytes.
const int32_t kNoLimits[kGuidelineValues] = {};

// On firmware 0 command 21 goes before the log control, which is then LogControl(0, 0); on
// firmware 2 the log control goes first and is LogControl(255, 0). In the SetLimitsEx row the
// characters of the id follow the block directly, with no terminating zero.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandSequences,
    ::testing::Values(
        SequenceCase{"CompSamplingOnFirmware0", 0, [](FakeNordak& n) { return n.CompSamplingOn(); },
                     {kCommand4, kMask3000, kWave13, kWave12, kCommand21, LogControl(0, 0)}},
        SequenceCase{"CompSamplingOnFirmware2", 2, [](FakeNordak& n) { return n.CompSamplingOn(); },
                     {kCommand4, kMask3000, kWave13, kWave12, LogControl(255, 0), kCommand21}},
        SequenceCase{"LogStartFirmware0", 0, [](FakeNordak& n) { return n.LogStart(); },
                     {kVersionRequest, kCommand21, LogControl(0, 0)}},
        SequenceCase{"LogStartFirmware2", 2, [](FakeNordak& n) { return n.LogStart(); },
                     {kVersionRequest, LogControl(255, 0), kCommand21}},
        SequenceCase{"LogStop", 2, [](FakeNordak& n) { return n.LogStop(); },
                     {LogControl(255, 1), Command39(5), Command39(0), Command39(3)}},
        SequenceCase{"LogContinue", 2, [](FakeNordak& n) { return n.LogContinue(); }, {LogControl(0, 0)}},
        SequenceCase{"CompSamplingOff", 2, [](FakeNordak& n) { return n.CompSamplingOff(); }, {LogControl(255, 0)}},
        SequenceCase{"RequestDeviceNameIsNotADriverCall", 2, [](FakeNordak& n) { return n.Ping(); }, {kPing}},
        SequenceCase{"SetLimitsExWritesTheBlock", 2,
                     [](FakeNordak& n) { return n.SetLimitsEx(kNoLimits, false, false, "ID"); },
                     {Cat({{0x96, 0, 0, 0, 0xFF, 0xFF}, Bytes(50, 0), {'I', 'D'}})}}),
    CaseName());

TEST(NordakCommands, TrainingModeAndCprProtocolType) {
  // First the argument, then the byte expected on the wire. The modes are translated, not passed
  // through, and the unlisted mode 9 gets the same byte as mode 2.
  const std::pair<uint8_t, uint8_t> modes[] = {{0, 0}, {1, 51}, {2, 85}, {3, 170}, {9, 85}};
  for (const auto& m : modes) {
    // A new manikin for each value, so that TakeSent holds the payload of this call alone.
    FakeNordak n;
    ASSERT_TRUE(n.SetTrainingMode(m.first));
    EXPECT_EQ(n.TakeSent(), (Sent{{0x8E, 0, 0, 0, m.second}})) << int(m.first);
  }
  // Types 0 to 2 go out unchanged, but 3 becomes 4, and 7, the value outside that range, becomes
  // 3.
  const std::pair<uint8_t, uint8_t> types[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {7, 3}};
  for (const auto& t : types) {
    FakeNordak n;
    ASSERT_TRUE(n.SetCprProtocolType(t.first));
    EXPECT_EQ(n.TakeSent(), (Sent{{0xF8, 0, 0, 0, 0xFF, t.second}})) << int(t.first);
  }
}

TEST(NordakCommands, GuidelinesFromTheLimits) {
  int32_t v[kGuidelineValues] = {};
  v[nordak::kMinCompRate] = 100;
  // An odd sum shows the rounding of the target rate: (100 + 121) / 2 is 110.5 and comes out as
  // 110.
  v[nordak::kMaxCompRate] = 121;
  // Too large for one byte: 300 is 0x12C, and the low byte 0x2C is the 44 expected below.
  v[nordak::kLowerCompDepth] = 300;
  // Too large for two bytes, so only the low 16 bits, 0x2345, are left.
  v[nordak::kVentAttemptLevel] = 0x12345;
  v[nordak::kCompInactivityLevel3Timeout] = 7;
  nordak::GuidelineSettings g = NordakProtocol::GuidelinesFrom(v, true, true, nullptr);
  EXPECT_EQ(g.target_comp_rate, 110);
  EXPECT_EQ(g.lower_comp_depth, 44);
  EXPECT_EQ(g.vent_attempt_level, 0x2345);
  EXPECT_EQ(g.comp_inactivity_level3_timeout, 7);
  EXPECT_EQ(g.useRelativeDepth, 1);
  EXPECT_EQ(g.isOfficial, 1);
  EXPECT_EQ(g.guidelineID, "") << "a null id is empty";
  // With minimum and maximum exchanged the target must stay 110, since it is the mean of the two
  // and does not depend on their order.
  v[nordak::kMinCompRate] = 120;
  v[nordak::kMaxCompRate] = 100;
  EXPECT_EQ(NordakProtocol::GuidelinesFrom(v, false, false, "x").target_comp_rate, 110);
}

TEST(NordakCommands, EveryLimitReachesItsBlockByte) {
  // Value i + 1 at index i: the block byte of each field tells where it went.
  int32_t v[kGuidelineValues];
  // Every index gets a different value, so two limits that changed places would show. The values
  // checked below are 30 or less, so narrowing to a byte cannot change them.
  for (std::size_t i = 0; i < kGuidelineValues; ++i) v[i] = static_cast<int32_t>(i + 1);
  nordak::GuidelineSettings g = NordakProtocol::GuidelinesFrom(v, false, false, "");
  EXPECT_EQ(g.vent_attempt_level, 1);
  EXPECT_EQ(g.vent_inflation_time_max, 5);
  EXPECT_EQ(g.vent_rate_low_cpr, 6);
  EXPECT_EQ(g.vent_rate_high_cpr_two_rescuer, 9);
  EXPECT_EQ(g.vent_rate_high_vents_only, 11);
  EXPECT_EQ(g.num_vents_in_cycle, 13);
  EXPECT_EQ(g.depth_limit_for_incomplete_release, 14);
  EXPECT_EQ(g.force_limit_for_incomplete_release, 15);
  EXPECT_EQ(g.attempt_depth, 16);
  EXPECT_EQ(g.lower_comp_depth, 17);
  EXPECT_EQ(g.upper_comp_depth, 18);
  EXPECT_EQ(g.min_comp_rate, 19);
  EXPECT_EQ(g.max_comp_rate, 20);
  EXPECT_EQ(g.num_comps_in_cycle_two_rescuer, 22);
  EXPECT_EQ(g.min_accepted_flowtime_percentage_cpr_two_rescuer, 25);
  EXPECT_EQ(g.comp_inactivity_level0_timeout, 26);
  EXPECT_EQ(g.comp_inactivity_level0_timeout_w_vents, 27);
  EXPECT_EQ(g.comp_inactivity_level3_timeout, 30);
}

// ---- A network manikin with another client connected ----

struct BusyCase {
  const char* name;
  std::function<bool(FakeNordak&)> call;
  // Empty for a call that is swallowed: it still returns true, but nothing reaches the manikin.
  Sent whenBusy;  // on port 2000 with the connection flag
};

class BusyRows : public ::testing::TestWithParam<BusyCase> {};

// Runs each call on three manikins: a busy one, a network one on port 2001 with the same
// connection flag, and one never made a network manikin. The last two must send the same payloads,
// which ties the busy rule to port 2000 without listing the normal payloads again.
TEST_P(BusyRows, BusyAnswersTrueAndSendsOnlyItsRow) {
  FakeNordak busy;
  busy.MakeTcp(2000, true);
  EXPECT_TRUE(GetParam().call(busy));
  EXPECT_EQ(busy.TakeSent(), GetParam().whenBusy);

  FakeNordak free2001;
  free2001.MakeTcp(2001, true);
  FakeNordak serial;
  EXPECT_TRUE(GetParam().call(free2001));
  EXPECT_TRUE(GetParam().call(serial));
  EXPECT_EQ(free2001.TakeSent(), serial.TakeSent()) << "port 2001 is never busy";
}

// Ping, version request and poll still go out while busy; the log commands and the settings do
// not. CompSamplingOn sends a shorter list with kMask3200 in place of the kMask3000 used
// otherwise, and leaves out the command and log payloads.
INSTANTIATE_TEST_SUITE_P(
    Table, BusyRows,
    ::testing::Values(BusyCase{"Ping", [](FakeNordak& n) { return n.Ping(); }, {kPing}},
                      BusyCase{"RequestVersion", [](FakeNordak& n) { return n.RequestVersion(); }, {kVersionRequest}},
                      BusyCase{"PollRequest", [](FakeNordak& n) { return n.PollRequest(); }, {kPing}},
                      BusyCase{"LogStart", [](FakeNordak& n) { return n.LogStart(); }, {}},
                      BusyCase{"LogStop", [](FakeNordak& n) { return n.LogStop(); }, {}},
                      BusyCase{"LogPause", [](FakeNordak& n) { return n.LogPause(); }, {}},
                      BusyCase{"LogContinue", [](FakeNordak& n) { return n.LogContinue(); }, {}},
                      BusyCase{"CompSamplingOn", [](FakeNordak& n) { return n.CompSamplingOn(); },
                               {kMask3200, kWave13, kWave12}},
                      BusyCase{"CompSamplingOff", [](FakeNordak& n) { return n.CompSamplingOff(); }, {}},
                      BusyCase{"SetCprProtocolType", [](FakeNordak& n) { return n.SetCprProtocolType(1); }, {}},
                      BusyCase{"SetTrainingMode", [](FakeNordak& n) { return n.SetTrainingMode(1); }, {}},
                      BusyCase{"SetLimitsEx", [](FakeNordak& n) { return n.SetLimitsEx(kNoLimits, false, false, "x"); }, {}}),
    CaseName());

TEST(NordakBusy, NotBusyWithoutTheConnectionFlag) {
  FakeNordak n;
  // The right port alone does not make the manikin busy; the flag must be set as well. LogPause
  // shows the difference, since it sends nothing when busy.
  n.MakeTcp(2000, false);
  EXPECT_TRUE(n.LogPause());
  EXPECT_EQ(n.TakeSent(), (Sent{LogControl(255, 0)}));
}

TEST(NordakBusy, LimitsAreNotStoredWhileBusy) {
  FakeNordak n;
  n.MakeTcp(2000, true);
  int32_t v[kGuidelineValues] = {};
  // Had this limit been stored, a depth of -3050 would be rounded up to 31, as the depth table
  // below shows. The expected 30 therefore proves that SetLimitsEx returned true without keeping
  // it.
  v[nordak::kDepthLimitForIncompleteRelease] = 30;
  ASSERT_TRUE(n.SetLimitsEx(v, false, false, "x"));
  // Sampling does switch on while busy, which the test needs: without it the value message would
  // make no record at all.
  ASSERT_TRUE(n.CompSamplingOn());
  n.Feed(Values(-3050, 0));
  EXPECT_EQ(DataOf(n.Drain(), QX_DEPTH), (std::vector<int32_t>{30})) << "the depth limit is still 255";
}

// ---- Sampling ----

TEST(NordakSampling, DepthsAndVentilationsBecomeRecords) {
  FakeNordak n;
  ASSERT_TRUE(n.CompSamplingOn());
  // Depths are hundredths and negative when pressed, so -5420 gives 54, while a positive depth
  // gives 0. Ventilation is passed on as it is, except that a negative one such as -5 becomes 0.
  const std::pair<int16_t, int16_t> samples[] = {{-3050, 0}, {-5420, 0}, {-3000, 250}, {1000, -5}};
  for (const auto& s : samples) n.Feed(Values(s.first, s.second));
  const std::vector<ManikinData> r = n.Drain();
  EXPECT_EQ(DataOf(r, QX_DEPTH), (std::vector<int32_t>{30, 54, 30, 0}));
  EXPECT_EQ(DataOf(r, QX_VENT), (std::vector<int32_t>{0, 0, 250, 0}));
  std::vector<int32_t> times;
  for (const ManikinData& d : r) {
    if (d.msgid == QX_DEPTH) times.push_back(d.timestamp);
  }
  // The clock runs by samples, not by elapsed time: the first is stamped 0 and each later one 20
  // more.
  EXPECT_EQ(times, (std::vector<int32_t>{0, 20, 40, 60}));
}

TEST(NordakSampling, NothingWhileSamplingIsOff) {
  FakeNordak n;
  n.Feed(Values(-3050, 100));
  EXPECT_TRUE(n.Drain().empty());
  // A value message that arrives while sampling is off must not move the clock either, or the
  // first real sample would not start at 0.
  EXPECT_EQ(n.Clock(), 0);
  ASSERT_TRUE(n.CompSamplingOn());
  ASSERT_TRUE(n.CompSamplingOff());
  n.Feed(Values(-3050, 100));
  EXPECT_TRUE(n.Drain().empty());
}

struct DepthCase {
  const char* name;
  // A depth is cut to whole units, but goes one up when its whole part equals a limit and a
  // remainder is left. With a limit of 30, 3050 is 30 remainder 50 and gives 31; without that step
  // a press just past the limit would look as if it were on it.
  int32_t releaseLimit, upperLimit;  // 0: not set (both start at 255)
  int16_t value;
  int32_t depth;
};

class DepthRounding : public ::testing::TestWithParam<DepthCase> {};

TEST_P(DepthRounding, Table) {
  const DepthCase& c = GetParam();
  FakeNordak n;
  // With both limits 0 SetLimitsEx is left out altogether, because sending zeros would store 0 in
  // place of the starting value 255.
  if (c.releaseLimit || c.upperLimit) {
    int32_t v[kGuidelineValues] = {};
    v[nordak::kDepthLimitForIncompleteRelease] = c.releaseLimit;
    v[nordak::kUpperCompDepth] = c.upperLimit;
    ASSERT_TRUE(n.SetLimitsEx(v, false, false, ""));
  }
  ASSERT_TRUE(n.CompSamplingOn());
  n.Feed(Values(c.value, 0));
  EXPECT_EQ(DataOf(n.Drain(), QX_DEPTH), (std::vector<int32_t>{c.depth}));
}

// The rows go around the limit: -3000 has no remainder and stays 30, -3099 goes up to 31, and
// -3150 is 31 by cutting alone, since 31 is not the limit. An upper limit of 60 takes -6020 to 61,
// while 255 leaves it at 60.
INSTANTIATE_TEST_SUITE_P(Table, DepthRounding,
                         ::testing::Values(DepthCase{"JustPastTheReleaseLimit", 30, 255, -3050, 31},
                                           DepthCase{"OnTheReleaseLimit", 30, 255, -3000, 30},
                                           DepthCase{"AlmostOnePast", 30, 255, -3099, 31},
                                           DepthCase{"PastTheNextWhole", 30, 255, -3150, 31},
                                           DepthCase{"JustPastTheUpperLimit", 30, 60, -6020, 61},
                                           DepthCase{"UpperLimit255IsNone", 30, 255, -6020, 60},
                                           DepthCase{"OneAboveTheLimitIsNotRounded", 30, 255, -3100, 31},
                                           DepthCase{"PositiveIsZero", 0, 0, 500, 0},
                                           DepthCase{"NoLimitsSet", 0, 0, -3050, 30}),
                         CaseName());

TEST(NordakSampling, VentSamplesKeepSamplingOnWhenSwitchedAgain) {
  FakeNordak n;
  n.Feed(Version(16, 2, 1, 3, 258, 40));
  ASSERT_TRUE(n.VentSamplesOn());
  // Must end the sampling that VentSamplesOn began. If the driver went on treating it as running,
  // the next CompSamplingOn would send nothing, as in the test after this one, and no samples
  // would come.
  ASSERT_TRUE(n.CompSamplingOff());
  // Drops the payloads sent so far, so that the check below sees only those of CompSamplingOn.
  n.TakeSent();
  ASSERT_TRUE(n.CompSamplingOn());
  EXPECT_FALSE(n.TakeSent().empty()) << "sampling was off: it is switched on again";
  EXPECT_TRUE(n.Sampling());
  n.Feed(Values(-3000, 0));
  EXPECT_EQ(DataOf(n.Drain(), QX_DEPTH).size(), 1u);
}

TEST(NordakSampling, VentSamplesOnThenCompSamplingOnSendsNothing) {
  FakeNordak n;
  n.Feed(Version(16, 1, 0, 0, 1, 40));
  // Counts as having sampling on already, which is why the CompSamplingOn below succeeds without
  // sending a payload.
  ASSERT_TRUE(n.VentSamplesOn());
  EXPECT_TRUE(n.VentSamples());
  n.TakeSent();
  EXPECT_TRUE(n.CompSamplingOn());
  EXPECT_TRUE(n.TakeSent().empty());
  ASSERT_TRUE(n.VentSamplesOff());
  EXPECT_FALSE(n.VentSamples());
}

TEST(NordakSampling, ClockOperationsSendTheirLogCommands) {
  FakeNordak n;
  n.Feed(Version(16, 2, 1, 3, 258, 40));
  n.TakeSent();
  n.Drain();
  ASSERT_TRUE(n.CompSamplingOn());
  n.Feed(Values(-3000, 0));
  n.PauseTimeStamp();
  n.ContinueTimeStamp();
  n.ReStartTimeStamp();
  EXPECT_EQ(n.Clock(), 0);
  const Sent sent = n.TakeSent();
  // Six of CompSamplingOn, one each of the pause and the continue, three of
  // the restart's LogStart.
  ASSERT_EQ(sent.size(), 11u);
  EXPECT_EQ(sent[sent.size() - 3], kVersionRequest);  // LogStart of the restart
  EXPECT_EQ(Sent(sent.begin() + 6, sent.begin() + 8), (Sent{LogControl(255, 0), LogControl(0, 0)}));
}

// ---- Replies ----

TEST(NordakReplies, VersionInfo) {
  // The device kind given here does not decide the type text: it reads adult until a version reply
  // of type 17 arrives.
  FakeNordak n(nordak::kDeviceInfant);
  EXPECT_STREQ(n.getType(), "Nordak_Adult");
  n.Feed(Version(17, 2, 1, 3, 258, 40));
  const std::vector<ManikinData> r = n.Drain();
  // One version reply makes seven records: major, minor, patch and build, then three zeros.
  EXPECT_EQ(DataOf(r, QX_VERSION), (std::vector<int32_t>{2, 1, 3, 258, 0, 0, 0}));
  EXPECT_STREQ(n.getVariant(), "Belvano Ysme Kvex");
  EXPECT_STREQ(n.getType(), "Nordak_Infant");
  n.Feed(Version(18, 2, 1, 3, 258, 21));
  EXPECT_STREQ(n.getVariant(), "Belvano Ysme Kvex") << "variant 21 is unknown: the name stays";
  EXPECT_STREQ(n.getType(), "Nordak_Infant") << "type 18 changes nothing";
  // The link changes only the adult's text, as the next test shows; the infant's has no network
  // form.
  n.tcp = true;
  EXPECT_STREQ(n.getType(), "Nordak_Infant");
}

TEST(NordakReplies, TypeTextOfTheAdultByLink) {
  FakeNordak n;
  EXPECT_STREQ(n.getType(), "Nordak_Adult");
  n.tcp = true;
  EXPECT_STREQ(n.getType(), "Nordak_Adult_TCP");
}

TEST(NordakReplies, BatterySequence) {
  FakeNordak n;
  const Bytes ping3 = Reply(38, {0, 3});
  // A ping reply always makes a ping record, but a battery record only when there is something new
  // to report. Byte 3 is reported as 1, and the second identical reply adds nothing.
  n.Feed(ping3);
  n.Feed(ping3);
  EXPECT_EQ(DataOf(n.Drain(), QX_BATTERY), (std::vector<int32_t>{1}));
  // Makes the driver report the battery again although the byte is the same, and reply 32 below
  // does so too. That gives the two 1s; the bytes 1, 0, 5, 1 after them add only two records, both
  // 0.
  n.PollRequest();
  n.Feed(ping3);
  n.Feed(Reply(32, {}));
  n.Feed(ping3);
  n.Feed(Reply(38, {0, 1}));
  n.Feed(Reply(38, {0, 0}));
  n.Feed(Reply(38, {0, 5}));
  n.Feed(Reply(38, {0, 1}));
  const std::vector<ManikinData> r = n.Drain();
  EXPECT_EQ(DataOf(r, QX_BATTERY), (std::vector<int32_t>{1, 1, 0, 0}));
  // Six, because reply 32 is not a ping and the two pings before the first Drain are already
  // taken.
  EXPECT_EQ(DataOf(r, QX_PING).size(), 6u);
  EXPECT_EQ(n.Battery(), 1);
}

TEST(NordakReplies, LimitsNeed76Bytes) {
  FakeNordak n;
  Bytes body(76, 0);
  // body[i] is byte i + 1 of the message, so the 16-bit limits begin at bytes 24, 26 and 28. They
  // arrive as tenths, low byte first, and the getter gives them in whole units.
  body[22] = 11;  // byte 23: compression attempt
  body[1] = 40, body[2] = 60;
  body[23] = 0x10, body[24] = 0x01;  // 272 -> 27
  body[25] = 0x20, body[26] = 0x03;  // 800 -> 80
  body[27] = 0xB0, body[28] = 0x04;  // 1200 -> 120
  n.Feed(Reply(75, Bytes(body.begin(), body.begin() + 75)));
  int32_t l[6] = {-1, -1, -1, -1, -1, -1};
  // GetLimits returns true even before any limits have arrived. It then writes zeros over the -1s,
  // so a caller tells the missing limits by the zeros and not by the result.
  ASSERT_TRUE(n.GetLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]));
  EXPECT_EQ(std::vector<int32_t>(l, l + 6), (std::vector<int32_t>{0, 0, 0, 0, 0, 0})) << "75 bytes: ignored";
  n.Feed(Reply(75, body));
  ASSERT_TRUE(n.GetLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]));
  EXPECT_EQ(std::vector<int32_t>(l, l + 6), (std::vector<int32_t>{27, 80, 120, 11, 40, 60}));
}

TEST(NordakReplies, CprScore) {
  FakeNordak n;
  CprScore s = {};
  ASSERT_TRUE(n.GetCPRScore(&s));
  // -1 in the first element marks that there is no score; the call itself succeeds all the same.
  EXPECT_EQ(s.element[0], -1);
  Bytes body(20);
  // Each byte holds 100 plus its position, so the expected list names its sources: 119 in element
  // 0 is byte 19, 106 in element 1 is byte 6. Only the 1 in element 3, byte 20, breaks the
  // pattern.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(100 + i + 1);  // byte k = 100 + k
  body[19] = 1;  // byte 20: AED scoring
  n.Feed(Reply(108, body));
  ASSERT_TRUE(n.GetCPRScore(&s));
  const std::vector<int32_t> want = {119, 106, 113, 1, 114, 118, 117, 101, 102, 116, 115, 103, 104, 105,
                                     107, 108, 109, 110, 111, 112};
  EXPECT_EQ(std::vector<int32_t>(s.element, s.element + 20), want);
  // Byte 19, the source of element 0, is still present here, yet the score reads -1: the length of
  // the reply decides, not the byte.
  n.Feed(Reply(108, Bytes(body.begin(), body.begin() + 19)));
  ASSERT_TRUE(n.GetCPRScore(&s));
  EXPECT_EQ(s.element[0], -1) << "19 bytes: no score";
  EXPECT_EQ(s.element[3], 0);
  EXPECT_EQ(s.element[1], 106);
}

TEST(NordakReplies, IndependentStatistics) {
  FakeNordak n;
  int32_t st[14] = {};
  ASSERT_TRUE(n.GetGuidelineIndependentStatistics(st));
  EXPECT_EQ(st[0], -1);
  Bytes body(48, 0);
  // Takes the position counted from 1 and stores the value low byte first, so put16(5, -2) writes
  // body[4] and body[5].
  auto put16 = [&](std::size_t at, int v) {
    body[at - 1] = static_cast<uint8_t>(v & 0xFF);
    body[at] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  put16(5, -2);
  // Does not fit a signed 16-bit value, so it comes back as 40000 only if this field is read as
  // unsigned, unlike the -2 before it.
  put16(13, 40000);
  put16(15, 12);
  put16(21, 3);
  put16(23, 5250);
  // Hundredths cut towards zero: -150 gives -1, not -2, just as 5250 gives 52.
  put16(27, -150);
  // This byte is unsigned and stays 200, while byte 39 is signed and turns 0xF6 into -10.
  body[30] = 200;  // byte 31
  body[38] = 0xF6;  // byte 39: -10
  put16(47, 33);
  put16(45, 44);
  put16(17, 55);
  put16(19, 66);
  put16(33, -520);
  body[36] = 12;
  n.Feed(Reply(109, body));
  ASSERT_TRUE(n.GetGuidelineIndependentStatistics(st));
  EXPECT_EQ(std::vector<int32_t>(st, st + 14),
            (std::vector<int32_t>{-2, 40000, 12, 3, 52, -1, 200, -10, 33, 44, 55, 66, -520, 12}));
}

TEST(NordakReplies, DependentStatisticsByFirmware) {
  const Bytes body = {90, 85, 80, 10, 75, 15, 70, 20, 65, 25, 60, 30, 0xF6};
  struct Case {
    uint8_t major, minor;
    int32_t seven, nine;
  };
  // Elements 7 and 9 are given from firmware 1.3 on and are -1 before it. The 2.0 row shows that
  // major and minor are compared together, since its minor number alone is below 3.
  for (const Case& c : {Case{1, 2, -1, -1}, Case{1, 3, 20, 25}, Case{2, 0, 20, 25}}) {
    FakeNordak n;
    int32_t st[13] = {};
    ASSERT_TRUE(n.GetGuidelineDependentStatistics(st));
    EXPECT_EQ(st[0], -1);
    EXPECT_EQ(st[4], -1);
    n.Feed(Version(16, c.major, c.minor, 0, 1, 40));
    n.Feed(Reply(111, body));
    ASSERT_TRUE(n.GetGuidelineDependentStatistics(st));
    EXPECT_EQ(st[0], 90);
    EXPECT_EQ(st[7], c.seven) << int(c.major) << "." << int(c.minor);
    EXPECT_EQ(st[9], c.nine);
    // The last byte is signed: 0xF6 is -10.
    EXPECT_EQ(st[12], -10);
  }
}

TEST(NordakReplies, LogStartForgetsTheScores) {
  FakeNordak n;
  n.Feed(Reply(108, Bytes(20, 7)));
  ASSERT_TRUE(n.LogStart());
  CprScore s = {};
  n.GetCPRScore(&s);
  EXPECT_EQ(s.element[0], -1);
  // Only element 0 is reset, and the others keep the old score. A reader has to look at element 0
  // before using the rest.
  EXPECT_EQ(s.element[1], 7);
}

TEST(NordakReplies, DeviceName) {
  FakeNordak n;
  EXPECT_STREQ(n.GetManikinUserDefinedName(), "");
  n.Feed(Reply(66, {'Q'}));
  EXPECT_STREQ(n.GetManikinUserDefinedName(), "Q");
  // Longer than the name buffer holds: 39 of the 60 characters are kept, and the rest is dropped.
  n.Feed(Reply(66, Bytes(60, 'n')));
  EXPECT_EQ(std::string(n.GetManikinUserDefinedName()), std::string(39, 'n'));
  // The name ends at the first zero byte, so the 'c' behind it is not taken.
  n.Feed(Reply(66, {'A', 'b', 0, 'c'}));
  EXPECT_STREQ(n.GetManikinUserDefinedName(), "Ab");
  n.Feed(Reply(66, {}));
  EXPECT_STREQ(n.GetManikinUserDefinedName(), "Ab") << "no text: the name stays";
}

TEST(NordakReplies, HandPosition) {
  FakeNordak n;
  // Six bytes are one too few, since the position is in the seventh, so this reply makes no
  // record.
  n.Feed(Reply(79, {0, 0, 0, 0, 0, 0}));
  n.Feed(Reply(79, {0, 0, 0, 0, 0, 0, 0x10}));
  // 0xEF has every bit except 0x10 set and gives 0, so 0x10 alone makes the position 2.
  n.Feed(Reply(79, {0, 0, 0, 0, 0, 0, 0xEF}));
  EXPECT_EQ(DataOf(n.Drain(), QX_HAND_POSITION), (std::vector<int32_t>{2, 0}));
}

}  // namespace
