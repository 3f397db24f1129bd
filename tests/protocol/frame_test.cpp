// The frame layer: CRC and COBS vectors, what SendFrame hands the link, and
// what a receiver cuts out of a byte stream.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frame.h"
#include "tests/protocol/RecordingController.h"
#include "tests/support/Bytes.h"
#include "tests/support/CaseName.h"

namespace {
using nordak_test::Bytes;
using nordak_test::FrameOf;
using nordak_test::RecordingController;
using test_support::Cat;

// Checks the frame layer in both directions. To send, a payload gets its CRC appended, is
// COBS-encoded so that no zero is left in it, and goes to the controller between two 0x00
// delimiters. To receive, bytes enter a FrameReceiver one at a time; it yields the payload of each
// good frame and counts the frames it drops. Fixed vectors pin the exact bytes, and seeded random
// data shows that encoding and decoding agree.
TEST(Crc16, CheckValueAndEmptyInput) {
  const std::string digits = "123456789";
  EXPECT_EQ(nordak::Crc16(reinterpret_cast<const uint8_t*>(digits.data()), digits.size()), 0x29B1);
  // With no bytes to read, the result is the CRC's starting value, and the null pointer is never
  // used.
  EXPECT_EQ(nordak::Crc16(nullptr, 0), 0xFFFF);
  const Bytes ping = {0xAA, 0x00, 0x00, 0x00};
  EXPECT_EQ(nordak::Crc16(ping.data(), ping.size()), 0x061D);
}

struct CobsCase {
  const char* name;
  Bytes input;
  Bytes encoded;
};

class CobsVectors : public ::testing::TestWithParam<CobsCase> {};

TEST_P(CobsVectors, EncodeAndDecode) {
  const CobsCase& c = GetParam();
  // The encoder appends to an output that already holds the leading delimiter, and refuses an
  // empty one. The comparison below therefore skips the first byte.
  Bytes out = {0x00};
  ASSERT_TRUE(nordak::CobsEncode(c.input, out));
  EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.encoded);
  Bytes decoded;
  ASSERT_TRUE(nordak::CobsDecode(c.encoded, decoded));
  EXPECT_EQ(decoded, c.input);
}

Bytes Run(std::size_t n, uint8_t first = 1) {
  Bytes b(n);
  // The values repeat after 250 bytes so that none is zero: with first = 1 they run from 1 to 250
  // and start again. A first above 6 would wrap round to zero.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i % 250);
  return b;
}

// Each code byte is one more than the number of nonzero bytes after it, and stands for a zero
// unless it is 0xFF or the last. So 11 22 00 33 becomes 03 11 22 and 02 33. In FullBlockAndMore
// the 255th byte is 5, since 254 % 250 = 4.
INSTANTIATE_TEST_SUITE_P(
    Table, CobsVectors,
    ::testing::Values(CobsCase{"ZeroInTheMiddle", {0x11, 0x22, 0x00, 0x33}, {0x03, 0x11, 0x22, 0x02, 0x33}},
                      CobsCase{"OneZero", {0x00}, {0x01, 0x01}},
                      CobsCase{"TwoZeros", {0x00, 0x00}, {0x01, 0x01, 0x01}},
                      CobsCase{"TrailingZero", {0x11, 0x00}, {0x02, 0x11, 0x01}},
                      CobsCase{"PingWithCrc", {0xAA, 0x00, 0x00, 0x00, 0x1D, 0x06}, {0x02, 0xAA, 0x01, 0x01, 0x03, 0x1D, 0x06}},
                      // A full block of 254 bytes is followed by a block of code 1.
                      CobsCase{"FullBlock", Run(254), Cat({{0xFF}, Run(254), {0x01}})},
                      CobsCase{"FullBlockAndMore", Run(255), Cat({{0xFF}, Run(254), {0x02}, {Run(255)[254]}})}),
    CaseName());

TEST(Cobs, RefusesEmptyInputOrOutput) {
  Bytes out = {0x00};
  EXPECT_FALSE(nordak::CobsEncode({}, out));
  // A refused call leaves the output as it was.
  EXPECT_EQ(out.size(), 1u);
  Bytes empty;
  EXPECT_FALSE(nordak::CobsEncode({0x11}, empty));
  EXPECT_TRUE(empty.empty());
  Bytes decoded;
  // The code promises one byte and none follows, so nothing is decoded and the call fails.
  EXPECT_FALSE(nordak::CobsDecode(Bytes{0x02}, decoded));
  EXPECT_FALSE(nordak::CobsDecode(Bytes{}, decoded));
  EXPECT_TRUE(decoded.empty());
}

TEST(Cobs, CodePastTheEndGivesTheBytesThere) {
  Bytes decoded;
  // The code 0x05 promises four bytes but only two are there; those two are kept and the call
  // still succeeds.
  ASSERT_TRUE(nordak::CobsDecode(Bytes{0x05, 0x11, 0x22}, decoded));
  EXPECT_EQ(decoded, (Bytes{0x11, 0x22}));
}

TEST(Cobs, RandomPayloadsRoundTrip) {
  // A fixed seed makes a failing round repeatable.
  std::mt19937 rng(11);
  // Lengths up to 600 cross the 254-byte block limit, and roughly a quarter of the bytes are
  // forced to zero so that short blocks occur as well.
  std::uniform_int_distribution<int> byte(0, 255), zeroOrNot(0, 3), length(1, 600);
  for (int round = 0; round < 500; ++round) {
    Bytes in(static_cast<std::size_t>(length(rng)));
    for (uint8_t& b : in) b = zeroOrNot(rng) == 0 ? 0 : static_cast<uint8_t>(byte(rng));
    Bytes enc = {0x00};
    ASSERT_TRUE(nordak::CobsEncode(in, enc));
    // A zero inside the body would be taken for a delimiter and cut the frame in two. Index 0 is
    // the delimiter itself.
    for (std::size_t i = 1; i < enc.size(); ++i) ASSERT_NE(enc[i], 0) << "round " << round;
    Bytes dec;
    ASSERT_TRUE(nordak::CobsDecode(enc.data() + 1, enc.size() - 1, dec));
    ASSERT_EQ(dec, in) << "round " << round;
  }
}

struct SendCase {
  const char* name;
  Bytes payload;
  Bytes frame;
};

class SendVectors : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendVectors, FrameAtTheController) {
  RecordingController c;
  // A copy is needed because SendFrame appends the CRC to the vector it is given.
  Bytes payload = GetParam().payload;
  ASSERT_TRUE(nordak::SendFrame(payload, &c));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_EQ(c.frames[0], GetParam().frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SendVectors,
    ::testing::Values(SendCase{"Ping", {0xAA, 0, 0, 0}, {0x00, 0x02, 0xAA, 0x01, 0x01, 0x03, 0x1D, 0x06, 0x00}},
                      SendCase{"RequestVersion", {0x89, 0, 0, 0}, {0x00, 0x02, 0x89, 0x01, 0x01, 0x03, 0x8F, 0xAA, 0x00}}),
    CaseName());

TEST(SendFrame, SendsUpTo128BytesAndRefusesMoreOrNone) {
  RecordingController c;
  Bytes full(128, 0x5A);
  full[7] = 0;
  ASSERT_TRUE(nordak::SendFrame(full, &c));
  ASSERT_EQ(c.frames.size(), 1u);
  EXPECT_LE(c.frames[0].size(), nordak::kMaxFrame);
  // The vector now holds 130 bytes with its CRC, so only the first 128 are compared.
  EXPECT_EQ(nordak_test::PayloadOf(c.frames[0]), Bytes(full.begin(), full.begin() + 128));

  Bytes over(129, 0x5A);
  EXPECT_FALSE(nordak::SendFrame(over, &c));
  EXPECT_EQ(over.size(), 129u) << "no CRC appended to a refused payload";
  Bytes none;
  EXPECT_FALSE(nordak::SendFrame(none, &c));
  EXPECT_EQ(c.frames.size(), 1u);
}

TEST(SendFrame, WithoutControllerStillSucceeds) {
  Bytes p = {0xAA, 0, 0, 0};
  EXPECT_TRUE(nordak::SendFrame(p, nullptr));
  // Four payload bytes and two of CRC: the frame is prepared even when there is nobody to take it.
  EXPECT_EQ(p.size(), 6u);
}

TEST(SendFrame, ALinkThatRefusesStillCountsAsSent) {
  RecordingController c;
  c.transmitResult = false;
  Bytes p = {0xAA, 0, 0, 0};
  // The result tells that the payload could be framed, not that the link accepted it.
  EXPECT_TRUE(nordak::SendFrame(p, &c));
  EXPECT_EQ(c.frames.size(), 1u);
}

TEST(SendFrame, TwoThreadsSendWholeFramesOneAfterTheOther) {
  RecordingController c;
  constexpr int kEach = 300;
  auto sender = [&](uint8_t fill) {
    for (int i = 0; i < kEach; ++i) {
      // Built anew each time, because SendFrame would lengthen a reused payload by two bytes per
      // call.
      Bytes p(100, fill);
      nordak::SendFrame(p, &c);
    }
  };
  std::thread a(sender, 0x11), b(sender, 0x22);
  a.join();
  b.join();
  ASSERT_EQ(c.frames.size(), 2u * kEach);
  for (const Bytes& f : c.frames) {
    // If the bytes of two frames were mixed, this would be empty or hold both fill values.
    const Bytes p = nordak_test::PayloadOf(f);
    ASSERT_EQ(p.size(), 100u);
    EXPECT_TRUE(p == Bytes(100, 0x11) || p == Bytes(100, 0x22));
  }
}

// ---- Receiving ----

struct Received {
  std::vector<Bytes> payloads;
  uint32_t dropped = 0;
};

Received Receive(const Bytes& stream) {
  nordak::FrameReceiver rx;
  Received r;
  for (uint8_t b : stream) {
    if (rx.Feed(b)) r.payloads.push_back(rx.Payload());
  }
  r.dropped = rx.Dropped();
  return r;
}

const Bytes kPing = {0xAA, 0, 0, 0};
const Bytes kVersion = {0x89, 0, 0, 0};
// Objects at namespace scope in one file are initialised in order of declaration, so the frames
// must stay below the payloads they are built from and above the table that uses them.
const Bytes kPingFrame = FrameOf(kPing);
const Bytes kVersionFrame = FrameOf(kVersion);
// A frame's body, without its delimiters.
Bytes Body(const Bytes& frame) { return Bytes(frame.begin() + 1, frame.end() - 1); }

struct ReceiveCase {
  const char* name;
  Bytes stream;
  std::vector<Bytes> payloads;
  // Counts only what was cut after a first delimiter: bytes ahead of it are discarded without
  // being counted.
  uint32_t dropped;
};

class ReceiveVectors : public ::testing::TestWithParam<ReceiveCase> {};

TEST_P(ReceiveVectors, PayloadsAndDrops) {
  const ReceiveCase& c = GetParam();
  const Received r = Receive(c.stream);
  EXPECT_EQ(r.payloads, c.payloads);
  EXPECT_EQ(r.dropped, c.dropped);
}

Bytes ChangedBodyByte() {
  Bytes f = kPingFrame;
  // Byte 2 is the 0xAA after the delimiter and the code byte. It becomes 0xAB, which is not zero,
  // so the framing stays intact and only the CRC can fail.
  f[2] ^= 0x01;
  return f;
}

// The limits traced: 02 AA 01 decodes to two bytes, too few for a CRC and a payload. The longest
// body is 133 - 2 = 131 bytes, so a run of 132 is one too many. A run of 5000 still counts as one
// drop, and empty frames count as none.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveVectors,
    ::testing::Values(
        ReceiveCase{"OneFrame", kPingFrame, {kPing}, 0},
        ReceiveCase{"ChangedBodyByteFailsTheCrc", ChangedBodyByte(), {}, 1},
        ReceiveCase{"BackToBackFrames", Cat({kPingFrame, kVersionFrame}), {kPing, kVersion}, 0},
        // One 0x00 between frames ends the first and opens the second.
        ReceiveCase{"SharedDelimiterLosesNothing", Cat({{0x00}, Body(kPingFrame), {0x00}, Body(kVersionFrame), {0x00}}),
                    {kPing, kVersion}, 0},
        ReceiveCase{"BytesBeforeTheFirstDelimiterAreDropped", Cat({{0x11, 0x22}, kPingFrame}), {kPing}, 0},
        // Entered mid-frame (a port opened while the device streams): the
        // tail up to the next 0x00 is dropped, the next frame arrives.
        ReceiveCase{"EnteredMidFrame", Cat({Bytes(kPingFrame.begin() + 4, kPingFrame.end()), kVersionFrame}), {kVersion}, 0},
        ReceiveCase{"ThreeByteFrameIsDropped", Cat({{0x00, 0x02, 0xAA, 0x01, 0x00}, kPingFrame}), {kPing}, 1},
        ReceiveCase{"RunOf132WithoutDelimiterIsDropped", Cat({{0x00}, Bytes(132, 0x33), kPingFrame}), {kPing}, 1},
        ReceiveCase{"LongRunDropped", Cat({{0x00}, Bytes(5000, 0x33), {0x00}, Body(kPingFrame), {0x00}}), {kPing}, 1},
        ReceiveCase{"EmptyFramesBetweenDelimiters", Cat({Bytes(5, 0x00), kPingFrame, Bytes(3, 0x00)}), {kPing}, 0}),
    CaseName());

TEST(FrameReceiver, TakesTheLargestFrame) {
  Bytes full(128);
  for (std::size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint8_t>(i);
  const Bytes frame = FrameOf(full);
  // 128 payload bytes, 2 of CRC, 1 code byte and 2 delimiters make 133. One code byte of overhead
  // is enough because 130 is below the 254-byte block limit.
  ASSERT_EQ(frame.size(), nordak::kMaxFrame);
  const Received r = Receive(frame);
  ASSERT_EQ(r.payloads.size(), 1u);
  EXPECT_EQ(r.payloads[0], full);
}

TEST(FrameReceiver, RandomFramesInNoiseAllArrive) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 128);
  Bytes stream;
  std::vector<Bytes> sent;
  for (int i = 0; i < 200; ++i) {
    Bytes p(static_cast<std::size_t>(length(rng)));
    for (uint8_t& b : p) b = static_cast<uint8_t>(byte(rng));
    const Bytes f = FrameOf(p);
    stream.insert(stream.end(), f.begin(), f.end());
    sent.push_back(p);
  }
  // Comparing the whole list checks order and number as well as content. Random payloads contain
  // zeros and delimiters must still be found only at the frame ends.
  EXPECT_EQ(Receive(stream).payloads, sent);
}

}  // namespace
