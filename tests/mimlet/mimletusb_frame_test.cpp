// The USB infant manikin's frame side, fed byte by byte: unpacking, the
// handshake's transforms, calibrated and filtered depth and volume, the
// frames not to be evaluated, the device information, the sticky error
// state and calibration words that give a law no value.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "models/mimletusb/MimletUsbProtocol.h"
#include "platform/Time.h"
#include "tests/mimlet/FedModel.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace mimletusb;
using Words = uint16_t[kInfoWords];

class FedUsb : public Fed<MimletUsbProtocol> {
 public:
  // Start-up done with these words: streaming, the next frame primes.
  void Stream(const Words& words) {
    SetDeviceInfo(words);
    EnterState(kCommand);
    EnterState(kStreaming);
    MarkStreamingBegun();
  }
  bool Fail(const char* text) { return SetError(text); }
  std::vector<uint8_t> written;
  bool failWrites = false;

 protected:
  void writeByte(uint8_t b) override {
    if (State() == kError) return;
    if (failWrites) {
      SetError(". writeByte: Write failed.");
      return;
    }
    written.push_back(b);
  }
};

// w0 = 0x0100, rest readings equal to the references less 127: B = D = 15.3426.
constexpr Words kWords100 = {0x0100, 600, 600, 700, 700, 473, 473, 573, 0};
const Bytes kF0 = {0xFF, 0x03, 0xB2, 0x03, 0xB2, 0x04, 0x7A, 0x04, 0x7A, 0x08, 0x00};
const Bytes kF1 = {0xFF, 0x04, 0x60, 0x04, 0x88, 0x04, 0x7A, 0x04, 0x7A, 0x00, 0x00};
const Bytes kF2 = {0xFF, 0x03, 0xB2, 0x03, 0xB2, 0x05, 0x50, 0x03, 0xE8, 0x08, 0x00};

// Values of one record id, in order.
std::vector<int32_t> ValuesOf(const Records& records, int32_t msgid) {
  std::vector<int32_t> out;
  for (const Record& r : records) {
    if (r.first == msgid) out.push_back(r.second);
  }
  return out;
}

Bytes Frame(uint16_t a0, uint16_t a1, uint16_t a2, uint16_t a3, uint8_t s8 = 0, uint8_t s9 = 0) {
  Bytes b = {SYNC};
  for (uint16_t a : {a0, a1, a2, a3}) {
    b.push_back(static_cast<uint8_t>(a >> 7));
    b.push_back(static_cast<uint8_t>((a & 0x7F) << 1));
  }
  b.push_back(s8);
  b.push_back(s9);
  return b;
}

TEST(MimletUsbWire, UnpacksTenBitValues) {
  const uint8_t bytes[kFrameBytes] = {0x03, 0xFE, 0x00, 0x10, 0x02, 0x00, 0x00, 0x40, 0x08, 0x00};
  const MimletUsbFrame f = MimletUsbProtocol::UnpackFrame(bytes);
  EXPECT_EQ(f.a[0], 0x1FF);
  EXPECT_EQ(f.a[1], 8);
  EXPECT_EQ(f.a[2], 0x100);
  EXPECT_EQ(f.a[3], 0x20);
  EXPECT_EQ(f.s8, 0x08);
  EXPECT_EQ(f.s9, 0x00);
}

TEST(MimletUsbWire, HandshakeTransforms) {
  struct Vector {
    uint32_t tick;
    uint8_t challenge, answer, response;
  };
  for (const Vector& v : {Vector{0x4512, 0x12, 0x35, 0x56}, Vector{0x80, 0x80, 0xA1, 0x7F},
                          Vector{0x311, 0x5B, 0x7F, 0xC2}}) {
    SCOPED_TRACE(v.tick);
    EXPECT_EQ(Challenge(v.tick), v.challenge);
    EXPECT_EQ(ExpectedAnswer(v.challenge), v.answer);
    EXPECT_EQ(Response(v.answer), v.response);
  }
  for (uint8_t reserved : {0x00, 0x10, 0x11, 0x20, 0x21, 0x22, 0x23, 0xFF}) {
    EXPECT_EQ(Challenge(reserved), kChallengeSubstitute) << int(reserved);
  }
}

TEST(MovingAverageTest, PrimedFillsThenSlides) {
  MovingAverage m;
  EXPECT_DOUBLE_EQ(m.Add(22.0), 22.0);
  EXPECT_DOUBLE_EQ(m.Add(0.0), 20.0);
  for (int i = 0; i < 10; ++i) m.Add(0.0);
  EXPECT_DOUBLE_EQ(m.Add(11.0), 1.0);
  m.Prime();
  EXPECT_DOUBLE_EQ(m.Add(5.0), 5.0);
}

TEST(MimletUsbFrames, CalibratedDepthVolumeAndHandPosition) {
  FedUsb m;
  m.Stream(kWords100);
  EXPECT_EQ(m.Feed(kF0), (Records{{QX_PING, 0}, {QX_DEPTH, 0}, {QX_VENT, 0}, {QX_HAND_POSITION, 0}}));
  Records f1;
  for (int i = 0; i < 11; ++i) {
    const Records r = m.Feed(kF1);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], (Record{QX_PING, 0}));
    EXPECT_EQ(r[1].first, QX_DEPTH);  // depth first while metric
    EXPECT_EQ(r[2].first, QX_VENT);
    f1.insert(f1.end(), r.begin(), r.end());
  }
  EXPECT_EQ(ValuesOf(f1, QX_DEPTH), (std::vector<int32_t>{0, 1, 1, 2, 3, 4, 5, 7, 11, 17, 46}));
  EXPECT_EQ(ValuesOf(f1, QX_VENT), std::vector<int32_t>(11, 0));
  EXPECT_EQ(ValuesOf(f1, QX_HAND_POSITION), (std::vector<int32_t>{1}));
  EXPECT_EQ(f1[3], (Record{QX_HAND_POSITION, 1}));  // at the first F1
  Records f2;
  for (int i = 0; i < 11; ++i) {
    const Records r = m.Feed(kF2);
    f2.insert(f2.end(), r.begin(), r.end());
  }
  EXPECT_EQ(ValuesOf(f2, QX_DEPTH), (std::vector<int32_t>{17, 11, 7, 5, 4, 3, 2, 1, 1, 0, 0}));
  EXPECT_EQ(ValuesOf(f2, QX_VENT), (std::vector<int32_t>{0, 0, 1, 1, 2, 3, 4, 5, 7, 9, 13}));
  EXPECT_EQ(ValuesOf(f2, QX_HAND_POSITION), (std::vector<int32_t>{0}));
  EXPECT_EQ(f2[3], (Record{QX_HAND_POSITION, 0}));
}

TEST(MimletUsbFrames, RecordsCarryTheTickOfTheSyncByte) {
  FedUsb m;
  m.Stream(kWords100);
  const uint32_t before = TickCount();
  const std::vector<ManikinData> records = m.FeedRecords(kF0);
  ASSERT_FALSE(records.empty());
  for (const ManikinData& d : records) {
    EXPECT_GE(static_cast<uint32_t>(d.timestamp) - before, 0u);
    EXPECT_LT(static_cast<uint32_t>(d.timestamp) - before, 1000u);
    EXPECT_EQ(d.timestamp, records[0].timestamp);
  }
}

TEST(MimletUsbFrames, MetricOffPostsRawFilteredValuesVolumeFirst) {
  FedUsb m;
  m.Stream(kWords100);
  m.SetMetricConversion(false);
  EXPECT_FALSE(m.GetMetric());
  EXPECT_EQ(m.Feed(kF0), (Records{{QX_PING, 0}, {QX_VENT, 127}, {QX_DEPTH, 127}, {QX_HAND_POSITION, 0}}));
  // d1 = 40 is below T: the second sensor's 20 / 10.1 counts.
  const Records r = m.Feed(kF1);
  EXPECT_EQ(ValuesOf(r, QX_DEPTH), (std::vector<int32_t>{115}));  // (10 * 127 + 1.98) / 11
}

TEST(MimletUsbFrames, AFrameNotToBeEvaluatedPostsOnlyItsMark) {
  FedUsb m;
  m.Stream(kWords100);
  EXPECT_EQ(m.Feed(Frame(0, 0, 0, 0, 0x08, S9_NO_EVALUATION)), (Records{{QX_PING, 0}, {QX_MSG_1152, 1}}));
  // The next frame still primes the filters and compares with the start.
  EXPECT_EQ(m.Feed(kF0), (Records{{QX_PING, 0}, {QX_DEPTH, 0}, {QX_VENT, 0}, {QX_HAND_POSITION, 0}}));
}

TEST(MimletUsbFrames, ASyncByteRestartsTheFrame) {
  FedUsb m;
  m.Stream(kWords100);
  EXPECT_EQ(m.Feed({0x12, 0x34}), Records{});  // before any sync
  Bytes broken = {SYNC, 0x01, 0x02, 0x03};
  broken.insert(broken.end(), kF0.begin(), kF0.end());
  EXPECT_EQ(m.Feed(broken), (Records{{QX_PING, 0}, {QX_DEPTH, 0}, {QX_VENT, 0}, {QX_HAND_POSITION, 0}}));
  // A lost byte is absorbed by the next sync.
  const Bytes lost(kF1.begin(), kF1.end() - 1);
  EXPECT_EQ(m.Feed(lost), Records{});
  EXPECT_EQ(m.Feed(kF1).front(), (Record{QX_PING, 0}));
}

TEST(MimletUsbFrames, NothingOutsideTheStreamingStates) {
  FedUsb m;
  EXPECT_EQ(m.Feed(kF0), Records{});
  EXPECT_EQ(m.State(), MimletUsbProtocol::kInit);
}

TEST(MimletUsbMarkEvent, DeviceInformationAndCommands) {
  FedUsb m;
  m.Stream(kWords100);
  ASSERT_TRUE(m.MarkEvent(MARK_DEVICE_INFO));
  const std::vector<ManikinData> info = DrainAll(m);
  ASSERT_EQ(info.size(), kInfoWords);
  for (std::size_t i = 0; i < kInfoWords; ++i) {
    EXPECT_EQ(info[i].msgid, QX_DEVICE_INFO_BASE + static_cast<int32_t>(i));
    EXPECT_EQ(info[i].data, kWords100[i]);
    EXPECT_EQ(info[i].timestamp, 0);
  }
  for (int32_t i = 0; i < 4; ++i) EXPECT_TRUE(m.MarkEvent(MARK_DEVICE_COMMAND_FIRST + i));
  EXPECT_EQ(m.written, (std::vector<uint8_t>{0x20, 0x21, 0x22, 0x23}));
  EXPECT_TRUE(m.MarkEvent(0x4D14));
  EXPECT_TRUE(m.MarkEvent(0));
  EXPECT_EQ(m.written.size(), 4u);
  EXPECT_TRUE(m.RequestVersion());
  EXPECT_EQ(m.Drain(), (Records{{QX_VERSION, 0x0100}}));
}

TEST(MimletUsbErrors, AFailedWriteStopsEvaluationAndSaysSoOnce) {
  FedUsb m;
  m.Stream(kWords100);
  m.Feed(kF0);
  m.failWrites = true;
  EXPECT_FALSE(m.MarkEvent(MARK_DEVICE_COMMAND_FIRST));
  EXPECT_EQ(m.State(), MimletUsbProtocol::kError);
  EXPECT_EQ(m.ErrorText(), "MIMLETUSB. writeByte: Write failed.");
  EXPECT_EQ(m.Drain(), (Records{{QX_DISCONNECTED, 0}}));
  // Sticky and silent from here on: later errors keep the first text.
  EXPECT_FALSE(m.Fail(".  Send: No serial connection."));
  EXPECT_EQ(m.ErrorText(), "MIMLETUSB. writeByte: Write failed.");
  EXPECT_EQ(m.Feed(kF0), Records{});
  EXPECT_FALSE(m.MarkEvent(MARK_DEVICE_INFO));
  EXPECT_FALSE(m.MarkEvent(MARK_DEVICE_COMMAND_FIRST + 1));
  EXPECT_EQ(m.Drain(), Records{});
  EXPECT_TRUE(m.written.empty());
}

TEST(MimletUsbErrors, BeforeStreamingAnErrorPostsNoNoDataRecord) {
  FedUsb m;
  EXPECT_FALSE(m.Fail(". readByte: Read failed."));
  EXPECT_FALSE(m.Fail(""));  // an empty text changes nothing: still state 5
  EXPECT_EQ(m.Drain(), Records{});
}

struct LawCase {
  const char* name;
  Words words;
  Bytes frame;
  bool depthPosted, volumePosted;
};

class NoLaw : public ::testing::TestWithParam<LawCase> {};

TEST_P(NoLaw, TheChannelWithoutAValuePostsNothingAndOneTraceNamesTheWords) {
  ScopedTrace trace;
  FedUsb m;
  m.Stream(GetParam().words);
  for (int i = 0; i < 3; ++i) {
    const Records r = m.Feed(GetParam().frame);
    EXPECT_EQ(r.front(), (Record{QX_PING, 0}));
    EXPECT_EQ(ValuesOf(r, QX_DEPTH).size(), GetParam().depthPosted ? 1u : 0u);
    EXPECT_EQ(ValuesOf(r, QX_VENT).size(), GetParam().volumePosted ? 1u : 0u);
  }
  const std::string text = trace.Text();
  EXPECT_EQ(CountOf(text, "MIMLETUSB: no "), 1u) << text;
  EXPECT_NE(text.find("w1=0258"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Words, NoLaw,
    ::testing::Values(
        // w1 = w5: B divides by a root of 0.
        LawCase{"DepthDifferenceZero", {0x0100, 600, 600, 700, 700, 600, 473, 573, 0}, Frame(473, 473, 573, 573),
                false, true},
        // w3 < w7: no root of a negative difference.
        LawCase{"VolumeDifferenceNegative", {0x0100, 600, 600, 700, 700, 473, 473, 800, 0},
                Frame(473, 473, 573, 573), true, false},
        // Calibrated at the first frame, whose reading equals the rest: D0 = 0.
        LawCase{"FirstFrameAtRest", {0x0200, 600, 600, 700, 700, 400, 400, 573, 0}, Frame(400, 400, 573, 573),
                false, true}),
    [](const ::testing::TestParamInfo<LawCase>& p) { return std::string(p.param.name); });

TEST(MimletUsbCalibration, OtherVersionsGiveZeroAtTheFirstFrameAnd33AtRest) {
  FedUsb m;
  m.Stream({0x0200, 600, 600, 700, 700, 500, 500, 573, 0});
  // First frame: 200 below the reference; rest reading is 100 below it.
  EXPECT_EQ(ValuesOf(m.Feed(Frame(400, 400, 573, 573)), QX_DEPTH), (std::vector<int32_t>{0}));
  std::vector<int32_t> depths;
  for (int i = 0; i < 11; ++i) depths = ValuesOf(m.Feed(Frame(500, 500, 573, 573)), QX_DEPTH);
  ASSERT_EQ(depths.size(), 1u);
  // 33 up to rounding: the baseline is the first frame's raw depth, 0 up to
  // rounding, whichever side of 0 that rounding falls.
  EXPECT_GE(depths[0], 32);
  EXPECT_LE(depths[0], 33);
}

TEST(MimletUsbCalibration, Version103InvertsTheDifferences) {
  FedUsb m;
  // Inverted: the readings rise above the references.
  m.Stream({0x0103, 400, 400, 500, 500, 527, 527, 627, 0});
  const Records first = m.Feed(Frame(527, 527, 627, 627, 0x08));
  // At rest: depth 0, volume O = 25.
  EXPECT_EQ(ValuesOf(first, QX_DEPTH), (std::vector<int32_t>{0}));
  EXPECT_EQ(ValuesOf(first, QX_VENT), (std::vector<int32_t>{25}));
  std::vector<int32_t> depths;
  for (int i = 0; i < 11; ++i) depths = ValuesOf(m.Feed(Frame(420, 420, 627, 627, 0x08)), QX_DEPTH);
  ASSERT_EQ(depths.size(), 1u);
  EXPECT_GT(depths[0], 0);
}

}  // namespace
