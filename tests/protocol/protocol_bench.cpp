// Figures of the engine: frames per second through SendFrame and the frame
// receiver, messages per second through ProcessFrame and the command
// sender, and heap allocations per message once warmed up. Prints them;
// never fails for being slow (only an allocation where none belongs fails).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "protocol/CommandSender.h"
#include "protocol/FrameParser.h"
#include "protocol/ProtocolContext.h"
#include "tests/protocol/AllocationCounter.h"
#include "tests/protocol/RecordingController.h"

namespace {
using nordak_test::Bytes;
using nordak_test::FrameOf;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 200;
constexpr double kMeasureSeconds = 0.3;
constexpr double kLineBytesPerSecond = 11520;  // 115200 baud, 10 bits a byte

class NullController : public nordak::ICommController {
 public:
  bool Transmit(const Bytes& frame) override {
    bytes += frame.size();
    return true;
  }
  void OnValue(int, int value) override { sum += value; }
  void OnReply(const nordak::RMessage& r) override { sum += r.id; }
  void OnCommand(const nordak::CMessage& c) override { sum += c.id; }
  uint64_t bytes = 0;
  int64_t sum = 0;
};

struct Figure {
  double perSecond;
  double allocationsPerOp;
};

// Runs op (one message each) after a warm-up for about kMeasureSeconds.
Figure Measure(const std::function<void()>& op) {
  for (int i = 0; i < kWarmUp; ++i) op();
  const uint64_t allocationsBefore = AllocationCount();
  uint64_t n = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 100; ++i) op();
    n += 100;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kMeasureSeconds);
  return {static_cast<double>(n) / elapsed, static_cast<double>(AllocationCount() - allocationsBefore) / static_cast<double>(n)};
}

void Print(const char* what, const Figure& f, const char* unit) {
  std::printf("%-52s %12.0f %s/s  %6.3f allocations each\n", what, f.perSecond, unit, f.allocationsPerOp);
}

const Bytes kValueMessage = {0x05, 0, 0, 0, 0x01, 0x00, 0x30, 0xE8, 0x03, 0x2C, 0x01};
const Bytes kVersionReply = {0xC0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0x28, 0, 0x03, 0x02, 0x01, 0, 0};
Bytes WiFiCommand() {
  Bytes b = {0xB5, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5};
  for (const char* t : {"training-room", "secret pass phrase", "192.168.1.10", "255.255.255.0"}) {
    b.insert(b.end(), t, t + std::char_traits<char>::length(t));
    b.push_back(0);
  }
  return b;
}
Bytes FullPayload() {
  Bytes b(128);
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
  return b;
}

TEST(ProtocolBench, Figures) {
  std::printf("anchor: 115200 baud = %.0f bytes/s = %d value-message frames (16 bytes) or %d full frames "
              "(133 bytes) per second; a streaming manikin sends 50\n",
              kLineBytesPerSecond, static_cast<int>(kLineBytesPerSecond / 16), static_cast<int>(kLineBytesPerSecond / 133));
  NullController controller;

  const Bytes full = FullPayload();
  for (const Bytes* payload : {&kValueMessage, &full}) {
    Bytes p;
    p.reserve(nordak::kMaxPayload + nordak::kCrcBytes);
    const Figure send = Measure([&] {
      p.assign(payload->begin(), payload->end());
      nordak::SendFrame(p, &controller);
    });
    const std::string what = "SendFrame, " + std::to_string(payload->size()) + "-byte payload";
    Print(what.c_str(), send, "frames");
    EXPECT_EQ(send.allocationsPerOp, 0.0);

    const Bytes frame = FrameOf(*payload);
    nordak::FrameReceiver rx;
    uint64_t got = 0;
    const Figure receive = Measure([&] {
      for (uint8_t b : frame) got += rx.Feed(b) ? 1 : 0;
    });
    const std::string rwhat = "FrameReceiver, " + std::to_string(frame.size()) + "-byte frame";
    Print(rwhat.c_str(), receive, "frames");
    std::printf("%-52s %12.0f bytes/s\n", "", receive.perSecond * static_cast<double>(frame.size()));
    EXPECT_EQ(receive.allocationsPerOp, 0.0);
    EXPECT_GT(got, 0u);
  }

  nordak::ProtocolHandle handle;
  handle.Init(&controller);
  nordak::ProtocolContext* context = handle.GetContext();
  context->Start();
  struct Inbound {
    const char* what;
    Bytes payload;
    bool allocates;
  };
  const Inbound inbound[] = {
      {"ProcessFrame, value message (depth, ventilation)", kValueMessage, false},
      {"ProcessFrame, reply 64 (version)", kVersionReply, false},
      // Five numbers where the pool keeps two, a pass phrase past its room.
      {"ProcessFrame, command 53 (network settings)", WiFiCommand(), true},
  };
  for (const Inbound& in : inbound) {
    const Figure f = Measure([&] { nordak::ProcessFrame(context, in.payload); });
    Print(in.what, f, "messages");
    if (!in.allocates) {
      EXPECT_EQ(f.allocationsPerOp, 0.0);
    }
  }

  nordak::CommandApi& api = *handle.GetCommandApi();
  nordak::GuidelineSettings guidelines;
  guidelines.guidelineID = "ERC 2021";
  const Figure mask = Measure([&] { api.SetStreamMask(0x3000); });
  Print("CommandApi::SetStreamMask", mask, "commands");
  EXPECT_EQ(mask.allocationsPerOp, 0.0);
  const Figure write = Measure([&] { api.WriteGuidelines(guidelines); });
  Print("CommandApi::WriteGuidelines", write, "commands");
  EXPECT_EQ(write.allocationsPerOp, 0.0);
  context->InboundCommand().Clear();
  EXPECT_TRUE(context->PoolsFull());
}

}  // namespace
