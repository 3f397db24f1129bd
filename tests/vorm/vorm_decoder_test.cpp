#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "models/vorm/VormDecoder.h"
#include "models/vorm/VormWire.h"

#include "tests/support/CaseName.h"
#include "tests/support/Framed.h"

namespace {
using Bytes = std::vector<uint8_t>;

struct DecodeCase {
  const char* name;
  Bytes wire;
  bool checksumOk;  // at the last CR
  Bytes payload;
};

// Feeds the bytes; returns how many CRs ended a frame.
int FeedAll(VormDecoder& d, const Bytes& wire) {
  int ends = 0;
  for (uint8_t b : wire) ends += d.Feed(b) ? 1 : 0;
  return ends;
}

class DecoderVectors : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecoderVectors, PayloadAndCheckAsReceived) {
  const DecodeCase& c = GetParam();
  VormDecoder d;
  EXPECT_EQ(FeedAll(d, c.wire), 1);
  EXPECT_EQ(d.ChecksumOk(), c.checksumOk);
  if (c.checksumOk) {
    EXPECT_EQ(Bytes(d.Payload(), d.Payload() + d.Length()), c.payload);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecoderVectors,
    ::testing::Values(
        DecodeCase{"PingEcho", {0x02, 0x2A, 0x03, 0x2A, 0x0D}, true, {0x2A}},
        DecodeCase{"EscapedCrIsStoredAsCr", {0x02, 0x41, 0x10, 0x4D, 0x03, 0x4C, 0x0D}, true, {0x41, 0x0D}},
        // 0x40 ^ 0x42 = 0x02: the check byte travels escaped as 10 42.
        DecodeCase{"EscapedCheckByte", {0x02, 0x40, 0x42, 0x03, 0x10, 0x42, 0x0D}, true, {0x40, 0x42}},
        DecodeCase{"RawControlByteRestartsThePayload",
                   {0x02, 0x41, 0x42, 0x01, 0x50, 0x51, 0x03, 0x10, 0x42, 0x0D}, false, {}},
        DecodeCase{"BytesAfterRawControlByteFormTheFrame",
                   {0x02, 0x41, 0x42, 0x01, 0x50, 0x51, 0x03, 0x10, 0x41, 0x0D}, true, {0x50, 0x51}},
        // Before ETX the received check is still 0 from STX: a payload
        // whose XOR is 0 passes.
        DecodeCase{"CrBeforeEtxWithZeroXorPasses", {0x02, 0x41, 0x41, 0x0D}, true, {0x41, 0x41}},
        DecodeCase{"CrBeforeEtxWithOtherXorFails", {0x02, 0x41, 0x0D}, false, {}},
        DecodeCase{"WrongCheck", {0x02, 0x2A, 0x03, 0x2B, 0x0D}, false, {}},
        DecodeCase{"LastCheckByteBeforeCrCounts", {0x02, 0x2A, 0x03, 0x30, 0x2A, 0x0D}, true, {0x2A}},
        // A second DLE after ETX keeps the escape: the next byte is unescaped.
        DecodeCase{"RepeatedDleInCheckEscapesOnce", {0x02, 0x2A, 0x03, 0x10, 0x10, 0x6A, 0x0D}, true, {0x2A}},
        DecodeCase{"BytesBeforeStxAreDroppedByIt", {0x55, 0x66, 0x02, 0x2A, 0x03, 0x2A, 0x0D}, true, {0x2A}},
        // The escape flag outlives STX: the first byte after it is unescaped.
        DecodeCase{"EscapeSurvivesStx", {0x02, 0x10, 0x02, 0x6A, 0x03, 0x2A, 0x0D}, true, {0x2A}}),
    CaseName());

TEST(VormDecoder, EveryEncodedPayloadDecodesToItself) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), length(1, 300);
  for (int round = 0; round < 500; ++round) {
    Bytes payload(static_cast<std::size_t>(length(rng)));
    for (uint8_t& b : payload) b = static_cast<uint8_t>(byte(rng));
    const Bytes wire = Framed(payload);
    VormDecoder d;
    ASSERT_EQ(FeedAll(d, wire), 1);
    ASSERT_TRUE(d.ChecksumOk());
    ASSERT_EQ(Bytes(d.Payload(), d.Payload() + d.Length()), payload);
  }
}

TEST(VormDecoder, PayloadBeyondCapacityIsDroppedAndFailsTheCheck) {
  Bytes wire = {vorm::STX};
  for (uint32_t i = 0; i < vorm::kFrameCapacity + 10; ++i) wire.push_back(i % 2 ? 0x41 : 0x42);
  // The sender's check over all its 4106 bytes is 0x41 ^ 0x42; the kept
  // 4096 bytes pair off to 0.
  wire.insert(wire.end(), {vorm::ETX, vorm::DLE, 0x43, vorm::CR});
  VormDecoder d;
  ASSERT_EQ(FeedAll(d, wire), 1);
  EXPECT_EQ(d.Length(), vorm::kFrameCapacity);
  EXPECT_FALSE(d.ChecksumOk());
}

TEST(VormDecoder, ByteReadsPastTheFrameGiveZero) {
  VormDecoder d;
  FeedAll(d, {0x02, 0x41, 0x42, 0x43, 0x03, 0x40, 0x0D});
  FeedAll(d, {0x02, 0x2A, 0x03, 0x2A, 0x0D});
  EXPECT_EQ(d.At(0), 0x2A);
  EXPECT_EQ(d.At(1), 0);  // the longer earlier frame left 0x42 there
}

}  // namespace
