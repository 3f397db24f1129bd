// The infant manikin's and the airway head's streams, fed byte by byte:
// the message assembler, both decodings with their calibration laws, the
// calibration sets and the metric switch.
#include <gtest/gtest.h>

#include <string>

#include "core/RecordIds.h"
#include "models/mimlet/MimletProtocol.h"
#include "platform/Time.h"
#include "tests/mimlet/FedModel.h"
#include "tests/support/CaseName.h"

namespace {
using mimlet::MARK_CAL_SET_0;

// Until the tick count (which may move in steps of several ms) has moved on
// by ms since the clock was started.
void PassTicks(uint32_t ms) {
  const uint32_t start = TickCount();
  while (TicksSince(start) < ms) SleepMs(1);
}
using mimlet::MARK_CAL_SET_1;

struct ConversionCase {
  std::string name;
  bool garvel;
  bool metric;
  int32_t calibrationMark;  // 0: the constructor's set 0
  Bytes bytes;
  Records expected;
};

class Conversion : public ::testing::TestWithParam<ConversionCase> {};

Records FeedCase(const ConversionCase& c) {
  if (c.garvel) {
    Fed<GarvelProtocol> g;
    if (!c.metric) g.SetMetricConversion(false);
    g.Drain();
    return g.Feed(c.bytes);
  }
  Fed<MimletProtocol> m;
  if (c.calibrationMark) m.MarkEvent(c.calibrationMark);
  if (!c.metric) m.SetMetricConversion(false);
  m.Drain();
  return m.Feed(c.bytes);
}

TEST_P(Conversion, PostsTheConvertedValue) { EXPECT_EQ(FeedCase(GetParam()), GetParam().expected); }

const Records kNone;
Records Vent(int32_t lung, int32_t total) { return {{QX_VENT_LUNG1, lung}, {QX_VENT_LUNG2, lung}, {QX_VENT, total}}; }

INSTANTIATE_TEST_SUITE_P(
    Laws, Conversion,
    ::testing::Values(
        ConversionCase{"Set0Depth12IsBelow3", false, true, 0, {0x11, 12}, {{QX_DEPTH, 0}}},
        ConversionCase{"Set0Depth13", false, true, 0, {0x11, 13}, {{QX_DEPTH, 3}}},
        ConversionCase{"Set0Depth255", false, true, 0, {0x11, 255}, {{QX_DEPTH, 52}}},
        ConversionCase{"Set1Depth15", false, true, MARK_CAL_SET_1, {0x11, 15}, {{QX_DEPTH, 0}}},
        ConversionCase{"Set1Depth16", false, true, MARK_CAL_SET_1, {0x11, 16}, {{QX_DEPTH, 9}}},
        ConversionCase{"Set1Depth255", false, true, MARK_CAL_SET_1, {0x11, 255}, {{QX_DEPTH, 72}}},
        ConversionCase{"Set0Volume16IsBelow20", false, true, 0, {0x22, 16}, Vent(0, 0)},
        ConversionCase{"Set0Volume20", false, true, 0, {0x22, 20}, Vent(10, 20)},
        ConversionCase{"Set0Volume24", false, true, 0, {0x22, 24}, Vent(10, 21)},
        ConversionCase{"Set0Volume18IsNoVolume", false, true, 0, {0x22, 18}, kNone},
        ConversionCase{"Set1Volume68", false, true, MARK_CAL_SET_1, {0x22, 68}, Vent(0, 0)},
        ConversionCase{"Set1Volume72", false, true, MARK_CAL_SET_1, {0x22, 72}, Vent(13, 26)},
        ConversionCase{"MetricOffVolume36", false, false, 0, {0x22, 36}, Vent(18, 36)},
        ConversionCase{"MetricOffDepthIsRaw", false, false, 0, {0x11, 12}, {{QX_DEPTH, 12}}},
        ConversionCase{"MetricOffVolume21IsNoVolume", false, false, 0, {0x22, 21}, kNone},
        ConversionCase{"MimletVersion", false, true, 0, {0x77, 0x30}, {{QX_VERSION, 0x30}}},
        ConversionCase{"MimletIgnoresAirChannel", false, true, 0, {0x33, 9}, kNone},
        ConversionCase{"UnknownIdsTakeTheirValue", false, true, 0, {0x10, 0x11, 0x89, 0x22, 0x44, 5}, kNone},
        ConversionCase{"ZeroBetweenMessagesIsSkipped", false, true, 0, {0, 0, 0x11, 13, 0}, {{QX_DEPTH, 3}}},
        ConversionCase{"GarvelLung76", true, true, 0, {0x11, 76}, {{QX_VENT_LUNG1, 0}, {QX_VENT_LUNG2, 0}}},
        ConversionCase{"GarvelLung77", true, true, 0, {0x11, 77}, {{QX_VENT_LUNG1, 18}, {QX_VENT_LUNG2, 0}}},
        ConversionCase{"GarvelLung255", true, true, 0, {0x22, 255}, {{QX_VENT_LUNG1, 0}, {QX_VENT_LUNG2, 1576}}},
        ConversionCase{"GarvelMetricOffKeepsTheOtherLung",
                       true,
                       false,
                       0,
                       {0x11, 100, 0x22, 50, 0x11, 90},
                       {{QX_VENT_LUNG1, 100},
                        {QX_VENT_LUNG2, 0},
                        {QX_VENT_LUNG1, 100},
                        {QX_VENT_LUNG2, 50},
                        {QX_VENT_LUNG1, 90},
                        {QX_VENT_LUNG2, 50}}},
        ConversionCase{"GarvelAirChannelIsRaw", true, true, 0, {0x33, 200}, {{QX_MSG_1029, 200}}},
        ConversionCase{"GarvelVersion", true, true, 0, {0x77, 0x3F}, {{QX_VERSION, 0x3F}}}),
    CaseName());

TEST(MimletStream, TicksRepeatTheLastValues) {
  Fed<MimletProtocol> m;
  EXPECT_EQ(m.Feed({0x88, 0x11, 0x0D, 0x22, 0x14, 0x88, 0x00}),
            (Records{{QX_PING, 0},
                     {QX_DEPTH, 3},
                     {QX_VENT_LUNG1, 10},
                     {QX_VENT_LUNG2, 10},
                     {QX_VENT, 20},
                     {QX_PING, 0},
                     {QX_VENT_LUNG1, 10},
                     {QX_VENT_LUNG2, 10},
                     {QX_VENT, 20},
                     {QX_DEPTH, 3}}));
}

TEST(MimletStream, ATickIsDecodedWhenTheNextByteComes) {
  Fed<MimletProtocol> m;
  EXPECT_EQ(m.Feed({0x88}), kNone);
  EXPECT_EQ(m.Feed({0x11, 0x20}), (Records{{QX_PING, 0}, {QX_DEPTH, 7}}));
}

TEST(MimletStream, TicksAdvanceTheClockAndStampTheRepeats) {
  Fed<MimletProtocol> m;
  m.StartClock();
  PassTicks(30);
  m.FeedOnly({0x11, 0x0D});
  const std::vector<ManikinData> records = m.FeedRecords({0x88, 0x00});
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].timestamp, 0);  // the depth, before the first tick
  EXPECT_GE(records[1].timestamp, 30);  // the tick and its repeat
  EXPECT_EQ(records[2].timestamp, records[1].timestamp);
}

TEST(MimletStatus, PostsEachBitAndShakeOnChange) {
  Fed<MimletProtocol> m;
  // Before any status the shake bit counts as set: a first 00 clears it.
  EXPECT_EQ(m.Feed({0x55, 0x00}), (Records{{QX_MSG_1142, 1},
                                           {QX_MSG_1141, 1},
                                           {QX_HAND_POSITION, 1},
                                           {QX_PULSE_CHECK, 1},
                                           {QX_SHAKE, 1},
                                           {QX_AIRWAY, 1}}));
  EXPECT_EQ(m.Feed({0x55, 0xD7}), (Records{{QX_MSG_1142, 0},
                                           {QX_MSG_1141, 0},
                                           {QX_HAND_POSITION, 0},
                                           {QX_PULSE_CHECK, 0},
                                           {QX_SHAKE, 0},
                                           {QX_AIRWAY, 0}}));
  // Bit 6 set again: no shake record; bits 3 and 5 mean nothing.
  const Records again = m.Feed({0x55, 0x68});
  EXPECT_EQ(again.size(), 5u);
  for (const Record& r : again) EXPECT_NE(r.first, QX_SHAKE);
}

TEST(MimletStatus, AFirstStatusWithShakeSetPostsNoShake) {
  Fed<MimletProtocol> m;
  for (const Record& r : m.Feed({0x55, 0x40})) EXPECT_NE(r.first, QX_SHAKE);
}

TEST(MimletMarkEvent, ChoosesTheCalibrationSet) {
  Fed<MimletProtocol> m;
  m.Feed({0x11, 0x40, 0x22, 0x40});
  EXPECT_TRUE(m.MarkEvent(MARK_CAL_SET_1));
  EXPECT_EQ(m.Drain(), (Records{{QX_VENT_LUNG1, 0}, {QX_VENT_LUNG2, 0}, {QX_VENT, 0}, {QX_DEPTH, 0}}));
  EXPECT_TRUE(m.MarkEvent(MARK_CAL_SET_1));
  EXPECT_EQ(m.Drain(), kNone);
  EXPECT_FALSE(m.MarkEvent(0x4D02));
  EXPECT_EQ(m.Drain(), kNone);
  // The values were forgotten: a tick repeats nothing.
  EXPECT_EQ(m.Feed({0x88, 0x00}), (Records{{QX_PING, 0}}));
  // Set 1 converts from now on.
  EXPECT_EQ(m.Feed({0x11, 16}), (Records{{QX_DEPTH, 9}}));
  EXPECT_TRUE(m.MarkEvent(MARK_CAL_SET_0));
  m.Drain();
  EXPECT_EQ(m.Feed({0x11, 13}), (Records{{QX_DEPTH, 3}}));
}

TEST(MimletMarkEvent, ZeroRecordsOfTheResetAreStampedAsTheLawSays) {
  Fed<MimletProtocol> m;
  m.StartClock();
  PassTicks(20);
  m.Feed({0x88, 0x00});
  ASSERT_TRUE(m.MarkEvent(MARK_CAL_SET_1));
  const std::vector<ManikinData> records = DrainAll(m);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_GE(records[0].timestamp, 20);  // the lungs at the manikin clock
  EXPECT_EQ(records[1].timestamp, records[0].timestamp);
  EXPECT_EQ(records[2].timestamp, 0);  // volume and depth at 0
  EXPECT_EQ(records[3].timestamp, 0);
}

TEST(MimletMetric, SwitchingForgetsTheValuesButKeepsTheSet) {
  Fed<MimletProtocol> m;
  m.MarkEvent(MARK_CAL_SET_1);
  m.Feed({0x22, 0x40});
  m.SetMetricConversion(false);
  EXPECT_EQ(m.Drain(), (Records{{QX_VENT_LUNG1, 0}, {QX_VENT_LUNG2, 0}, {QX_VENT, 0}, {QX_DEPTH, 0}}));
  EXPECT_FALSE(m.GetMetric());
  EXPECT_EQ(m.Feed({0x88, 0x00}), (Records{{QX_PING, 0}}));
  m.SetMetricConversion(true);
  m.Drain();
  EXPECT_EQ(m.Feed({0x11, 16}), (Records{{QX_DEPTH, 9}}));
}

TEST(GarvelStream, LungsStatusAndTick) {
  Fed<GarvelProtocol> g;
  g.StartClock();
  const std::vector<ManikinData> records = g.FeedRecords({0x88, 0x11, 0x64, 0x22, 0x5A, 0x55, 0x08, 0x88, 0x00});
  EXPECT_EQ(Pairs(records), (Records{{QX_PING, 0},
                                     {QX_VENT_LUNG1, 220},
                                     {QX_VENT_LUNG2, 0},
                                     {QX_VENT_LUNG1, 220},
                                     {QX_VENT_LUNG2, 132},
                                     {QX_AIRWAY, 1},
                                     {QX_MSG_1026, 1},
                                     {QX_MSG_1029, -1},
                                     {QX_MSG_1042, 1},
                                     {QX_MSG_1041, 1},
                                     {QX_PING, 0}}));
}

TEST(GarvelStream, StatusAndVersionAreStampedSinceTheLastTick) {
  Fed<GarvelProtocol> g;
  g.StartClock();
  PassTicks(50);
  const uint32_t tick = TickCount();
  g.FeedOnly({0x88, 0x00});  // the clock is now at least 50 ms on
  const std::vector<ManikinData> records = g.FeedRecords({0x55, 0x37, 0x77, 0x3F});
  const int32_t sinceTick = static_cast<int32_t>(TicksSince(tick));
  ASSERT_EQ(Pairs(records), (Records{{QX_PING, 0},
                                     {QX_AIRWAY, 0},
                                     {QX_MSG_1026, 0},
                                     {QX_MSG_1042, 0},
                                     {QX_MSG_1041, 0},
                                     {QX_VERSION, 0x3F}}));
  EXPECT_GE(records[0].timestamp, 50);
  for (std::size_t i = 1; i < records.size(); ++i) EXPECT_LE(records[i].timestamp, sinceTick) << i;
}

TEST(GarvelMetric, PostsTwoZeroLungsAndKeepsTheLastValues) {
  Fed<GarvelProtocol> g;
  g.Feed({0x11, 100});
  g.SetMetricConversion(false);
  const std::vector<ManikinData> zeros = DrainAll(g);
  EXPECT_EQ(Pairs(zeros), (Records{{QX_VENT_LUNG1, 0}, {QX_VENT_LUNG2, 0}}));
  for (const ManikinData& d : zeros) EXPECT_EQ(d.timestamp, 0);
  // The first lung keeps its converted value; the second is raw now.
  EXPECT_EQ(g.Feed({0x22, 50}), (Records{{QX_VENT_LUNG1, 220}, {QX_VENT_LUNG2, 50}}));
  EXPECT_FALSE(g.MarkEvent(MARK_CAL_SET_1));
  EXPECT_FALSE(g.CompSamplingOn());
  EXPECT_TRUE(g.VentSamplesOn());
}

TEST(Types, NameTheModels) {
  Fed<MimletProtocol> m;
  Fed<GarvelProtocol> g;
  EXPECT_STREQ(m.getType(), "MIMLET");
  EXPECT_STREQ(g.getType(), "GARVEL");
  EXPECT_TRUE(m.CompSamplingOn());
  EXPECT_TRUE(m.VentSamplesOn());
}

}  // namespace
