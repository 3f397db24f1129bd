#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/SerialFrameEncoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace serial_frame;

// Encodes into a buffer of exactly the documented worst-case size, so that
// AddressSanitizer catches any write past it.
Bytes Encode(const Bytes& payload, int32_t len) {
  std::vector<uint8_t> out(static_cast<size_t>(MaxFrameSize(len)));
  const int32_t n = EncodeSerialFrame(out.data(), payload.data(), len);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, static_cast<int32_t>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Encode(const Bytes& payload) { return Encode(payload, static_cast<int32_t>(payload.size())); }

struct FrameCase {
  const char* name;
  Bytes payload;
  Bytes frame;
};

class EncodeVectors : public ::testing::TestWithParam<FrameCase> {};

TEST_P(EncodeVectors, ProducesTheExactFrame) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(Encode(c.payload), c.frame);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EncodeVectors,
    ::testing::Values(
        FrameCase{"Empty", {}, {0x02, 0x03, 0x10, 0x40, 0x0D}},
        FrameCase{"Printable", {0x41}, {0x02, 0x41, 0x03, 0x41, 0x0D}},
        FrameCase{"ControlByte", {0x01}, {0x02, 0x10, 0x41, 0x03, 0x10, 0x41, 0x0D}},
        FrameCase{"AllFramingBytes",
                  {0x02, 0x03, 0x10, 0x0D},
                  {0x02, 0x10, 0x42, 0x10, 0x43, 0x10, 0x50, 0x10, 0x4D, 0x03, 0x10, 0x5C, 0x0D}},
        FrameCase{"HighBytes", {0xFF, 0x20}, {0x02, 0xFF, 0x20, 0x03, 0xDF, 0x0D}}),
    [](const ::testing::TestParamInfo<FrameCase>& param) { return param.param.name; });

TEST(EncodeSerialFrame, EscapesEveryByteBelowTheBoundAsPayloadAndCheck) {
  for (int b = 0; b < kEscapeBelow; ++b) {
    SCOPED_TRACE(b);
    const uint8_t esc = static_cast<uint8_t>(b + kEscapeOffset);
    // A one-byte payload's check equals the byte, so both are escaped.
    EXPECT_EQ(Encode({static_cast<uint8_t>(b)}), (Bytes{kStx, kDle, esc, kEtx, kDle, esc, kCr}));
  }
}

TEST(EncodeSerialFrame, PassesBytesFromTheBoundUpUnescaped) {
  for (int b = kEscapeBelow; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const uint8_t v = static_cast<uint8_t>(b);
    EXPECT_EQ(Encode({v}), (Bytes{kStx, v, kEtx, v, kCr}));
  }
}

TEST(EncodeSerialFrame, NonPositiveLengthEncodesAnEmptyPayload) {
  const Bytes payload{0x41, 0x42};
  const Bytes empty{0x02, 0x03, 0x10, 0x40, 0x0D};
  EXPECT_EQ(Encode(payload, 0), empty);
  EXPECT_EQ(Encode(payload, -1), empty);
  EXPECT_EQ(Encode(payload, INT32_MIN), empty);
}

TEST(EncodeSerialFrame, EncodesOnlyTheFirstLenBytes) {
  EXPECT_EQ(Encode({0x41, 0x01, 0x42}, 1), (Bytes{0x02, 0x41, 0x03, 0x41, 0x0D}));
}

struct Parsed {
  Bytes payload;
  uint8_t check = 0;
};

// Reads one escaped field from frame[pos] on, up to the end byte (payload)
// or for exactly one value (check); fails the test when a control byte
// appears unescaped inside it.
uint8_t ReadValue(const Bytes& frame, size_t& pos) {
  EXPECT_LT(pos, frame.size());
  if (pos >= frame.size()) return 0;
  uint8_t b = frame[pos++];
  if (b == kDle) {
    EXPECT_LT(pos, frame.size()) << "escape at the end of the frame";
    if (pos >= frame.size()) return 0;
    b = static_cast<uint8_t>(frame[pos++] - kEscapeOffset);
    EXPECT_LT(b, kEscapeBelow) << "needless escape at " << pos;
  } else {
    EXPECT_GE(b, kEscapeBelow) << "unescaped control byte at " << pos - 1;
  }
  return b;
}

Parsed Parse(const Bytes& frame) {
  Parsed p;
  EXPECT_GE(frame.size(), 5u);
  EXPECT_EQ(frame.front(), kStx);
  size_t pos = 1;
  while (pos < frame.size() && frame[pos] != kEtx) p.payload.push_back(ReadValue(frame, pos));
  EXPECT_LT(pos, frame.size()) << "no end byte";
  ++pos;
  p.check = ReadValue(frame, pos);
  EXPECT_EQ(pos + 1, frame.size()) << "terminator not last";
  EXPECT_EQ(frame.back(), kCr);
  return p;
}

TEST(EncodeSerialFrame, EveryByteValueRoundTripsWithinTheSizeBounds) {
  // All 256 values, then the largest payload the callers send, all escaped.
  Bytes all;
  for (int b = 0; b <= 0xFF; ++b) all.push_back(static_cast<uint8_t>(b));
  const Bytes worst(1024, 0x01);
  for (const Bytes& payload : {all, worst}) {
    const Bytes frame = Encode(payload);
    const size_t n = payload.size();
    EXPECT_GE(frame.size(), n + kOverhead);
    EXPECT_LE(frame.size(), 2 * n + 5);
    const Parsed parsed = Parse(frame);
    EXPECT_EQ(parsed.payload, payload);
    uint8_t check = 0;
    for (uint8_t b : payload) check = static_cast<uint8_t>(check ^ b);
    EXPECT_EQ(parsed.check, check);
  }
  EXPECT_EQ(MaxFrameSize(1024), 2053);
}

}  // namespace
