// The course model on a virtual cable against a scripted far end: start-up
// with and without the handshake, the frames on the wire, the process loop
// turning frames into records, the no-data hook and termination.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/RecordIds.h"
#include "models/faldric/FaldricQA.h"
#include "platform/Time.h"
#include "tests/faldric/SerialModel.h"
#include "tests/support/FarManikin.h"
#include "tests/support/TestManikin.h"
#include "tests/support/WaitFor.h"

namespace {
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDriverPort = 49, kFarPort = 50;
constexpr uint32_t kFrameWaitMs = 5000;
const Bytes kProbe = {0xB2}, kReply = {0xB3, 0x20, 0x20, 0x20, 0x20, 0x23};

Bytes PollAsk() {
  Bytes ask(36, 0x00);
  ask[0] = 'U';
  ask[1] = ' ';
  return ask;
}

class FaldricLink : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(far.Open());
    gDetectContinue = true;
  }
  void TearDown() override { gDetectContinue = false; }

  FarManikin far{kFarPort};
  faldric_test::SerialModel<FaldricQA> link{kDriverPort};
  Params& params = link.params;
  FaldricQA* qa = link.model;
};

TEST_F(FaldricLink, StartWithoutTheCheckPollsAndWritesNothingRaw) {
  ASSERT_TRUE(qa->Initialize(&params, 4, false));
  ASSERT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{{0x60}, PollAsk()}));
  EXPECT_TRUE(far.Unframed().empty());
  EXPECT_EQ(qa->getId(), 4);
}

TEST_F(FaldricLink, HandshakeProbesWithB2AndTakesTheReply) {
  far.SetAnswer(kProbe, kReply);
  const uint32_t start = TickCount();
  ASSERT_TRUE(qa->Initialize(&params, 2, true));
  EXPECT_LT(TicksSince(start), 3000u);
  ASSERT_TRUE(far.WaitForFrames(3, kFrameWaitMs));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{kProbe, {0x60}, PollAsk()}));
  std::vector<FarManikin::RawByte> raw = far.Raw();
  ASSERT_GE(raw.size(), 5u);
  Bytes first;
  for (std::size_t i = 0; i < 5; ++i) first.push_back(raw[i].byte);
  EXPECT_EQ(first, (Bytes{0x02, 0xB2, 0x03, 0xB2, 0x0D}));
  // No reboot above COM4.
  EXPECT_TRUE(far.Unframed().empty());
}

TEST_F(FaldricLink, SilentFarEndFailsTheHandshakeAfterSixSeconds) {
  const uint32_t start = TickCount();
  EXPECT_FALSE(qa->Initialize(&params, 2, true));
  const uint32_t took = TicksSince(start);
  EXPECT_GE(took, 6000u);
  EXPECT_LT(took, 9000u);
  std::size_t probes = 0;
  for (const Bytes& p : far.Payloads()) probes += p == kProbe ? 1 : 0;
  EXPECT_EQ(probes, 3u);
}

TEST_F(FaldricLink, LongestDatagramGoesOutAsOneWholeFrame) {
  ASSERT_TRUE(qa->Initialize(&params, 1, false));
  ASSERT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  far.Clear();
  Bytes payload(1024, 0x01);
  ASSERT_TRUE(qa->Send(payload.data(), 1024));
  ASSERT_TRUE(far.WaitForFrames(1, kFrameWaitMs));
  EXPECT_EQ(far.BytesRead(), 2053u);
  EXPECT_EQ(far.Payloads(), std::vector<Bytes>{payload});
}

TEST_F(FaldricLink, LoopTurnsFramesIntoRecordsAndSilenceIntoVersionRequestThenNoData) {
  far.SetAnswer(kProbe, kReply);
  ASSERT_TRUE(qa->Initialize(&params, 3, true));
  params.setContinue();
  ASSERT_TRUE(qa->StartComm(false));
  ASSERT_TRUE(far.Write({0x85, 0x20, 0x45}));
  std::vector<ManikinData> seen;
  auto until = [&](const std::function<bool()>& pred, uint32_t ms) { return DrainUntil(*qa, seen, pred, ms, 20); };
  ASSERT_TRUE(until([&] { return !seen.empty(); }, kFrameWaitMs));
  EXPECT_EQ(seen[0].msgid, QX_DEPTH);
  EXPECT_EQ(seen[0].data, 37);
  EXPECT_EQ(seen[0].manikinid, 3);

  // Silence: the first no-data call asks for the version, later ones post 1058.
  far.Clear();
  seen.clear();
  auto count = [&](int32_t id) {
    std::size_t n = 0;
    for (const ManikinData& d : seen) n += d.msgid == id ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(until([&] { return count(QX_DISCONNECTED) >= 2; }, 12000));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{{'F'}, {'2'}}));
  const std::vector<ManikinData> silent = seen;
  ASSERT_GE(silent.size(), 2u);
  EXPECT_EQ(silent[0].timestamp, 0);
  // A keep-alive ends it; the next silence asks again.
  seen.clear();
  ASSERT_TRUE(far.Write({'K'}));
  ASSERT_TRUE(until([&] { return count(QX_PING) == 1; }, kFrameWaitMs));
  far.Clear();
  ASSERT_TRUE(far.WaitForFrames(2, 8000));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{{'F'}, {'2'}}));
  qa->Terminate();
  EXPECT_FALSE(params._threadActive);
}

TEST_F(FaldricLink, TerminateSendsSamplingOffAndClosesThePort) {
  ASSERT_TRUE(qa->Initialize(&params, 1, false));
  ASSERT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  far.Clear();
  EXPECT_TRUE(qa->Terminate());
  EXPECT_EQ(params._sio, nullptr);
  ASSERT_TRUE(far.WaitForFrames(2, kFrameWaitMs));
  EXPECT_EQ(far.Payloads(), (std::vector<Bytes>{{0x84, ' ', ' ', 0x01, 0x14}, {0x84, '!', ' ', 0x01, 0x14}}));
  EXPECT_FALSE(qa->RequestVersion());
}

}  // namespace
