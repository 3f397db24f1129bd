// Decoding alone, fed from memory: two-byte messages per second through the
// infant manikin's HandleData and 11-byte frames per second through the USB
// manikin's. The line carries 480 messages or 87 frames a second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "models/mimlet/MimletProtocol.h"
#include "models/mimletusb/MimletUsbProtocol.h"
#include "tests/mimlet/FedModel.h"

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kRounds = 200;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

class BenchUsb : public Fed<MimletUsbProtocol> {
 public:
  void Stream() {
    const uint16_t words[mimletusb::kInfoWords] = {0x0100, 600, 600, 700, 700, 473, 473, 573, 0};
    SetDeviceInfo(words);
    EnterState(kCommand);
    EnterState(kStreaming);
  }

 protected:
  void writeByte(uint8_t) override {}
};

TEST(MimletDecodeBench, MessagesPerSecond) {
  Bytes chunk;
  for (int i = 0; i < 5000; ++i) {
    const uint8_t v = static_cast<uint8_t>(i % 64 * 4);
    chunk.insert(chunk.end(), {0x11, v, 0x22, v});
    if (i % 10 == 0) chunk.push_back(0x88);
  }
  const std::size_t messages = 10000 + 500;
  Fed<MimletProtocol> m;
  uint64_t records = 0;
  const auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    m.FeedOnly(chunk);
    records += DrainAll(m).size();
  }
  const double s = Seconds(start);
  std::printf("  infant manikin: %.0f messages/s through HandleData (%.0f records/s)\n",
              static_cast<double>(messages) * kRounds / s, static_cast<double>(records) / s);
  EXPECT_GT(records, 0u);
}

TEST(MimletDecodeBench, FramesPerSecond) {
  Bytes chunk;
  for (int i = 0; i < 2000; ++i) {
    chunk.insert(chunk.end(), {0xFF, 0x03, 0xB2, 0x04, static_cast<uint8_t>(0x60 + 2 * (i % 16)), 0x04, 0x7A,
                               0x04, 0x7A, static_cast<uint8_t>(i % 32 < 16 ? 0x08 : 0x00), 0x00});
  }
  BenchUsb u;
  u.Stream();
  uint64_t records = 0;
  const auto start = Clock::now();
  for (int r = 0; r < kRounds / 4; ++r) {
    u.FeedOnly(chunk);
    records += DrainAll(u).size();
  }
  const double s = Seconds(start);
  std::printf("  USB infant manikin: %.0f frames/s through HandleData (%.0f records/s)\n",
              2000.0 * (kRounds / 4) / s, static_cast<double>(records) / s);
  EXPECT_GT(records, 0u);
}

}  // namespace
