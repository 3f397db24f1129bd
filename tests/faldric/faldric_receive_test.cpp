// The family's receive state: which bytes make a dispatched datagram, in
// framed and in MultiDrop mode, and what the course model's datagrams turn
// into.
#include <gtest/gtest.h>

#include <vector>

#include "core/RecordIds.h"
#include "tests/faldric/FaldricTestSupport.h"
#include "tests/support/CaseName.h"

namespace {
using namespace faldric_test;

// Feeds wire bytes to the receive state and checks which datagrams come out, first with a
// recording model, then with the course model, whose records are compared. Bytes are gathered
// framed, with STX, ETX, a check and CR, or as MultiDrop character pairs up to CR, and a complete
// datagram goes to dispatch. The first good one after the handshake is only marked, so most tests
// set that flag beforehand. The later tests then follow the records, the sample clock, the limits
// and the probe sent on the fake clock.
struct ReceiveCase {
  const char* name;
  Bytes wire;
  std::vector<Bytes> dispatched;
};

class ReceiveVectors : public ::testing::TestWithParam<ReceiveCase> {};

Bytes Repeat(std::size_t n, uint8_t b) { return Bytes(n, b); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// A frame of n data bytes 'A', with its check (0x41 or 0) and nothing escaped.
Bytes FrameOfAs(std::size_t n) {
  // The check is the XOR of the data, so equal bytes cancel in pairs: an odd n leaves 0x41, an
  // even n leaves 0. Zero is a control byte and must travel escaped, as 10 40.
  return Join({{0x02}, Repeat(n, 0x41), n % 2 ? Bytes{0x03, 0x41, 0x0D} : Bytes{0x03, 0x10, 0x40, 0x0D}});
}

TEST_P(ReceiveVectors, DispatchesExactlyTheGoodDatagrams) {
  const ReceiveCase& c = GetParam();
  Testable<RecordingFaldric> f;
  // Otherwise the first good datagram of a row would only be marked and be absent from the result.
  f.SetFirstDone(true);
  f.FeedRaw(c.wire);
  EXPECT_EQ(f.dispatched, c.dispatched);
}

// An escaped byte is 10 and the byte plus 0x40: 10 4D is 0D, and 4B ^ 0D gives the check 46. After
// a raw 01 only 50 51 count, so the check must be 50 ^ 51 = 01; 02, the XOR of all four bytes,
// fails. MultiDrop takes 0x20 off each character: 2B 24 gives B and 4, low half first, so 4B. With
// 21 32 the high part is 0x12, which shifted and cut to a byte is 20, giving 21. Likewise 00 wraps
// to E0 and adds nothing to 0B.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveVectors,
    ::testing::Values(
        ReceiveCase{"Ping", {0x02, 0x4B, 0x03, 0x4B, 0x0D}, {{0x4B}}},
        ReceiveCase{"EscapedCrIsDataAndCounted", {0x02, 0x4B, 0x10, 0x4D, 0x03, 0x46, 0x0D}, {{0x4B, 0x0D}}},
        // 0x40 ^ 0x42 = 0x02: the check travels escaped as 10 42.
        ReceiveCase{"EscapedCheck", {0x02, 0x40, 0x42, 0x03, 0x10, 0x42, 0x0D}, {{0x40, 0x42}}},
        ReceiveCase{"RawControlByteRestartsTheData",
                    {0x02, 0x41, 0x42, 0x01, 0x50, 0x51, 0x03, 0x10, 0x42, 0x0D}, {}},
        ReceiveCase{"DataAfterRawControlByteFormTheDatagram",
                    {0x02, 0x41, 0x42, 0x01, 0x50, 0x51, 0x03, 0x10, 0x41, 0x0D}, {{0x50, 0x51}}},
        ReceiveCase{"ANewStxStartsAfresh", {0x02, 0x41, 0x42, 0x02, 0x4B, 0x03, 0x4B, 0x0D}, {{0x4B}}},
        ReceiveCase{"LastEtxCounts", {0x03, 0x02, 0x4B, 0x03, 0x4B, 0x0D}, {{0x4B}}},
        // What must not pass.
        ReceiveCase{"LostEtxDoesNotPassItsCheckAsData", {0x02, 0x4B, 0x4B, 0x0D}, {}},
        ReceiveCase{"EmptyFrame", {0x02, 0x0D}, {}},
        ReceiveCase{"NoDataWithAnEscapedZeroCheck", {0x02, 0x03, 0x10, 0x40, 0x0D}, {}},
        ReceiveCase{"WrongCheckThenStrayByte", {0x02, 0x4B, 0x03, 0x4C, 0x0D, 0x4B, 0x0D}, {}},
        ReceiveCase{"TwoCheckValues", {0x02, 0x4B, 0x03, 0x30, 0x4B, 0x0D}, {}},
        ReceiveCase{"NoCheck", {0x02, 0x4B, 0x03, 0x0D}, {}},
        ReceiveCase{"StxCrDoesNotRerunTheLastDatagram", {0x02, 0x4B, 0x03, 0x4B, 0x0D, 0x02, 0x0D}, {{0x4B}}},
        ReceiveCase{"CrWithoutFrame", {0x0D, 0x4B, 0x0D}, {}},
        // 1026 bytes whose two dropped ones XOR to 0: the kept 1024 would match.
        ReceiveCase{"OverlongDatagramIsDropped",
                    Join({{0x02}, Repeat(1026, 0x41), {0x03, 0x10, 0x40, 0x0D}}), {}},
        ReceiveCase{"LongestDatagramPasses", FrameOfAs(1024), {Repeat(1024, 0x41)}},
        // MultiDrop: pairs of characters, low half first, up to CR.
        ReceiveCase{"MultiDropK", {0x05, 0x41, 0x05, 0x75, 0x6D, 0x61, 0x2B, 0x24, 0x0D}, {{0x4B}}},
        // 'x' changes nothing of the entry sequence: still MultiDrop.
        ReceiveCase{"MultiDropEntryPastOtherBytes", {0x05, 0x05, 0x75, 0x78, 0x6D, 0x61, 0x2B, 0x24, 0x0D}, {{0x4B}}},
        ReceiveCase{"MultiDropBlankIsSkipped", {0x05, 0x05, 0x75, 0x6D, 0x61, 0x20, 0x21, 0x32, 0x0D}, {{0x21}}},
        ReceiveCase{"MultiDropIgnoresFfStxAndEtx",
                    {0x05, 0x05, 0x75, 0x6D, 0x61, 0xFF, 0x2B, 0x02, 0x03, 0x24, 0x0D}, {{0x4B}}},
        ReceiveCase{"MultiDropControlCharacterWrapsAsAByte", {0x05, 0x05, 0x75, 0x6D, 0x61, 0x2B, 0x00, 0x0D},
                    {{0x0B}}},
        ReceiveCase{"EmptyMultiDropDispatchesNothing", {0x05, 0x05, 0x75, 0x6D, 0x61, 0x0D}, {}},
        // A half latched by one MultiDrop datagram is not carried into the next.
        ReceiveCase{"MultiDropEntryClearsTheLatchedHalf",
                    {0x05, 0x05, 0x75, 0x6D, 0x61, 0x21, 0x0D, 0x05, 0x05, 0x75, 0x6D, 0x61, 0x2B, 0x24, 0x0D},
                    {{0x4B}}},
        ReceiveCase{"MultiDropAbandonsAnOpenFrame",
                    {0x02, 0x41, 0x05, 0x05, 0x75, 0x6D, 0x61, 0x2B, 0x24, 0x0D}, {{0x4B}}}),
    CaseName());

TEST(FaldricReceive, FirstGoodDatagramAfterTheHandshakeOnlyMarks) {
  Testable<RecordingFaldric> f;
  // The same frame is sent twice: the first sets the flag and is not dispatched, the second is.
  f.FeedRaw({0x02, 0x4B, 0x03, 0x4B, 0x0D});
  EXPECT_TRUE(f.dispatched.empty());
  EXPECT_TRUE(f.FirstDone());
  f.FeedRaw({0x02, 0x4B, 0x03, 0x4B, 0x0D});
  EXPECT_EQ(f.dispatched, (std::vector<Bytes>{{0x4B}}));
}

TEST(FaldricReceive, BadDatagramDoesNotCountAsTheFirst) {
  Testable<RecordingFaldric> f;
  // The check should be 4B. A damaged frame must not use up the mark, or the next good datagram
  // would be dispatched instead of being held as the first.
  f.FeedRaw({0x02, 0x4B, 0x03, 0x4C, 0x0D});
  EXPECT_FALSE(f.FirstDone());
}

// ---- What the course model makes of its datagrams ----

using QaReceive = OnFakeLink<FaldricQA>;

// Drops the timestamps so that tables can compare type and value alone; tests that care about time
// read the records themselves.
std::vector<std::pair<int32_t, int32_t>> Ids(const std::vector<ManikinData>& records) {
  std::vector<std::pair<int32_t, int32_t>> out;
  for (const ManikinData& d : records) out.emplace_back(d.msgid, d.data);
  return out;
}
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

TEST_F(QaReceive, PingAfterTheFirstPostsPing) {
  model->FeedRaw({0x02, 0x4B, 0x03, 0x4B, 0x0D});
  EXPECT_TRUE(Records().empty());
  model->FeedRaw({0x02, 0x4B, 0x03, 0x4B, 0x0D});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PING, 0}}));
}

TEST_F(QaReceive, DepthAdvancesTheClockOnlyWithCompressionSampling) {
  model->SetFirstDone(true);
  // The value is the third byte less 0x20: 0x45 gives 0x25, or 37. The check is 85 ^ 20 ^ 45 = E0.
  const Bytes depth = {0x02, 0x85, 0x20, 0x45, 0x03, 0xE0, 0x0D};
  model->FeedRaw(depth);
  EXPECT_EQ(model->ClockMs(), 0);
  ASSERT_TRUE(model->CompSamplingOn());
  model->FeedRaw(depth);
  EXPECT_EQ(model->ClockMs(), 20);
  std::vector<ManikinData> r = Records();
  EXPECT_EQ(Ids(r), (Pairs{{QX_DEPTH, 37}, {QX_DEPTH, 37}}));
  // A sample is stamped before the clock steps, so it carries 0 although the clock then stands at
  // 20. The first sample was posted as well, but without sampling it moved nothing.
  EXPECT_EQ(r[1].timestamp, 0);
}

TEST_F(QaReceive, VentilationPostsBothLungsAndTheSumAtOneTime) {
  model->SetFirstDone(true);
  model->SetClockMs(500);
  // A lung's value is a plain low byte and a high byte with 0x20 added: 2C 21 is 0x012C, or 300,
  // and F4 20 is 244. Their sum, 544, is the third record.
  model->FeedRaw({0x02, 0x86, 0x20, 0x2C, 0x21, 0xF4, 0x20, 0x03, 0x7F, 0x0D});
  std::vector<ManikinData> r = Records();
  EXPECT_EQ(Ids(r), (Pairs{{QX_VENT_LUNG1, 300}, {QX_VENT_LUNG2, 244}, {QX_VENT, 544}}));
  for (const ManikinData& d : r) EXPECT_EQ(d.timestamp, 500);
  // Without compression sampling each ventilation sample steps the clock.
  EXPECT_EQ(model->ClockMs(), 520);
  ASSERT_TRUE(model->CompSamplingOn());
  // With sampling on, depth steps the clock, so ventilation must not step it too, or time would
  // run double. 05 21 is 0x0105, or 261.
  model->Feed({0x86, 0x20, 0x10, 0x20, 0x05, 0x21});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_VENT_LUNG1, 16}, {QX_VENT_LUNG2, 261}, {QX_VENT, 277}}));
  EXPECT_EQ(model->ClockMs(), 520);
}

struct GroupCase {
  const char* name;
  Bytes payload;
  // Empty means the group is dispatched but posts nothing.
  Pairs records;
};
class QaGroups : public OnFakeLink<FaldricQA>, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(QaGroups, PostTheirRecords) {
  model->SetFirstDone(true);
  model->Feed(GetParam().payload);
  EXPECT_EQ(Ids(Records()), GetParam().records);
}

// Version groups post one record for each byte after the first, then a ping, so a bare 'G' gives
// the ping alone. 'M' gives one record per byte, with 0x20 taken off. 'P' knows just blank and
// '!'; 0x22 posts nothing rather than counting as closed. 'X' reads its fourth and fifth bytes and
// passes over the two before them, so a group of four bytes is too short.
INSTANTIATE_TEST_SUITE_P(
    Table, QaGroups,
    ::testing::Values(
        GroupCase{"Version3", {'3', 0x31, 0x32}, {{QX_VERSION, 0x31}, {QX_VERSION, 0x32}, {QX_PING, 0}}},
        GroupCase{"VersionGAlone", {'G'}, {{QX_PING, 0}}},
        GroupCase{"RemoteControl", {'4', 0x27}, {{QX_REM_CONTROL, 0x27}}},
        GroupCase{"Pulse", {'M', 0x20, 0x21, 0x20}, {{QX_PULSE_CHECK, 0}, {QX_PULSE_CHECK, 1}, {QX_PULSE_CHECK, 0}}},
        GroupCase{"StatusOOn", {'O', '!'}, {{QX_MSG_1026, 0}}},
        GroupCase{"StatusOOther", {'O', ' '}, {{QX_MSG_1026, 1}}},
        GroupCase{"AirwayOpen", {'P', ' '}, {{QX_AIRWAY, 1}}},
        GroupCase{"AirwayClosed", {'P', '!'}, {{QX_AIRWAY, 0}}},
        GroupCase{"AirwayOther", {'P', 0x22}, {}},
        GroupCase{"StatusWBlank", {'W', 0x30, ' ', 0x33}, {{QX_MSG_1115, 1}, {QX_MSG_1054, 0x33}}},
        GroupCase{"StatusW", {'W', 0x30, 0x41, 0x33}, {{QX_MSG_1053, 0x41}, {QX_MSG_1054, 0x33}}},
        GroupCase{"StatusX", {'X', 1, 2, 0x43, 0x44}, {{QX_MSG_1055, 0x43}, {QX_MSG_1056, 0x44}}},
        GroupCase{"Status87On", {0x87, '!'}, {{QX_MSG_1029, 52}}},
        GroupCase{"Status87Off", {0x87, ' '}, {{QX_MSG_1029, 0}}},
        GroupCase{"UnknownGroup", {0x40, 1, 2}, {}},
        // Shorter than the last byte the group reads: nothing.
        GroupCase{"ShortDepth", {0x85, 0x20}, {}},
        GroupCase{"ShortVentilation", {0x86, 0x20, 0x2C, 0x21, 0xF4}, {}},
        GroupCase{"ShortStatusW", {'W', 0x30, 0x41}, {}},
        GroupCase{"ShortStatusX", {'X', 1, 2, 0x43}, {}},
        GroupCase{"ShortRemoteControl", {'4'}, {}}),
    CaseName());

TEST_F(QaReceive, RemoteControlHasTimestampZero) {
  model->SetFirstDone(true);
  // Any clock value other than 0 will do; it makes a record stamped from the clock stand out.
  model->SetClockMs(700);
  model->Feed({'4', 0x27});
  std::vector<ManikinData> r = Records();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].timestamp, 0);
}

TEST_F(QaReceive, LimitsGroupFillsTheLimitsAndTheWordsSentBack) {
  model->SetFirstDone(true);
  Bytes group = {'_', 0x20};
  // Seventeen words, w0 to w16, low byte first. Their low bytes run from 0x30 to 0x40, so a value
  // read back tells which word it came from.
  for (uint8_t i = 0; i < 17; ++i) {
    group.push_back(static_cast<uint8_t>(0x30 + i));
    group.push_back(i == 2 ? 0xFF : 0x00);  // compression correct is -208 as a signed word
  }
  model->Feed(group);
  EXPECT_TRUE(Records().empty());
  int32_t v[6] = {};
  ASSERT_TRUE(model->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]));
  // The first three limits are w8 to w10 and the last three w1 to w3, so the order of the
  // arguments is not that of the wire.
  EXPECT_EQ(v[0], 0x38);
  EXPECT_EQ(v[1], 0x39);
  EXPECT_EQ(v[2], 0x3A);
  EXPECT_EQ(v[3], 0x31);
  // The words are signed: 0xFF32 comes back as -206, not as 65330.
  EXPECT_EQ(v[4], static_cast<int16_t>(0xFF32));
  EXPECT_EQ(v[5], 0x33);
  // SetLimits sends the words w0..w10 back as they came.
  ASSERT_TRUE(model->SetLimits(1, 2, 3, 1, 2, 3));
  // The six arguments replace w1 to w3 and w8 to w10. The other words, w0, w4 to w7 and w11 to
  // w16, have no argument and go back as received, so a limits group has to arrive before
  // SetLimits can return them.
  Bytes expected = {'U', '!', 0x30, 0x00, 1, 0, 2, 0, 3, 0, 0x34, 0, 0x35, 0, 0x36, 0, 0x37, 0,
                    1, 0, 2, 0, 3, 0, 0x3B, 0, 0x3C, 0, 0x3D, 0, 0x3E, 0, 0x3F, 0, 0x40, 0};
  ASSERT_FALSE(link->frames.empty());
  EXPECT_EQ(link->frames.back().payload, expected);
}

TEST_F(QaReceive, ShortLimitsGroupChangesNothing) {
  model->SetFirstDone(true);
  // One byte short of the full 36. The filler is not zero, so a group taken in part would show in
  // the limits.
  Bytes group(35, 0x31);
  group[0] = '_';
  model->Feed(group);
  // Starts at -1 so that the zeros found afterwards must have been written by GetLimits.
  int32_t v[6] = {-1, -1, -1, -1, -1, -1};
  model->GetLimits(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  for (int32_t x : v) EXPECT_EQ(x, 0);
}

TEST_F(QaReceive, UmaProbeGoesOutWhileDatagramsArriveAtMostOnceASecond) {
  model->SetFirstDone(true);
  model->Feed({'K'});
  EXPECT_TRUE(link->unframed.empty());
  // Exactly 1000 ms is not yet enough; the probe needs more than that, so it goes out at 1001.
  clock.now += 1000;
  model->Feed({'K'});
  EXPECT_TRUE(link->unframed.empty());
  clock.now += 1;
  model->Feed({'K'});
  // Arrives in the same millisecond as the probe, which must not be repeated.
  model->Feed({'K'});
  ASSERT_EQ(link->unframed.size(), 1u);
  // Opens with the 05 05 'u' 'm' 'a' that switches the receiver to MultiDrop in the table above,
  // and ends with CR after 35 bytes. It is sent without STX, ETX or a check.
  Bytes probe = {0x05, 0x05, 'u', 'm', 'a', 'i', 'i', 'i', 'i', 'i'};
  probe.insert(probe.end(), 24, 'x');
  probe.push_back(0x0D);
  EXPECT_EQ(link->unframed[0].payload, probe);
}

TEST_F(QaReceive, MultiDropPingAnswersLikeAFramedOne) {
  model->SetFirstDone(true);
  // After the entry sequence, 2B 24 joins to 4B, which is 'K'. From there dispatch is the same as
  // for a framed datagram.
  model->FeedRaw({0x05, 0x05, 0x75, 0x6D, 0x61, 0x2B, 0x24, 0x0D});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PING, 0}}));
}

}  // namespace
