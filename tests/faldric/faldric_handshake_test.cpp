// The family's start-up on a scripted link with a clock the test owns: the
// reboot on COM1 to COM4 and the version handshake with the course model's
// probe, reply and decision.
#include <gtest/gtest.h>

#include <vector>

#include "core/RecordIds.h"
#include "tests/faldric/FaldricTestSupport.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace faldric_test;

const Bytes kProbe = {0xB2};
const Bytes kReplyFrame = {0x02, 0xB3, 0x20, 0x20, 0x20, 0x20, 0x23, 0x03, 0x90, 0x0D};
const Bytes kReply = {0xB3, 0x20, 0x20, 0x20, 0x20, 0x23};

template <uint32_t Port>
class Handshake : public OnFakeLink<FaldricQA> {
 protected:
  Handshake() : OnFakeLink<FaldricQA>(Port) {}
  // Answers every probe after delayMs with bytes.
  void AnswerProbes(uint32_t delayMs, const Bytes& bytes) {
    link->onFrame = [this, delayMs, bytes](const Bytes& payload) {
      if (payload == kProbe) link->Arrive(delayMs, bytes);
    };
  }
  std::size_t Probes() const {
    std::size_t n = 0;
    for (const Bytes& p : link->Payloads()) n += p == kProbe ? 1 : 0;
    return n;
  }
};
using QaHandshake = Handshake<7>;

TEST_F(QaHandshake, ProbeAndReplyAreAccepted) {
  AnswerProbes(5, kReplyFrame);
  ASSERT_TRUE(model->CheckVersion());
  EXPECT_EQ(link->purges, 1);
  // Framed on the wire as 02 B2 03 B2 0D.
  ASSERT_FALSE(link->writes.empty());
  EXPECT_EQ(link->writes[0].bytes, (Bytes{0x02, 0xB2, 0x03, 0xB2, 0x0D}));
  EXPECT_EQ(Probes(), 1u);
  // The reply is the first good datagram: marked, not dispatched.
  EXPECT_TRUE(model->FirstDone());
  EXPECT_EQ(model->Datagram(), kReply);
  EXPECT_TRUE(Records().empty());
}

TEST_F(QaHandshake, ReplyAmongOtherBytesIsFound) {
  AnswerProbes(5, {0x4B, 0x0D, 0x02, 0x4B, 0x03, 0x4B, 0x0D, 0x02, 0xB3, 0x20, 0x20, 0x20, 0x20, 0x23, 0x03, 0x90,
                   0x0D});
  EXPECT_TRUE(model->CheckVersion());
}

TEST_F(QaHandshake, ReplyWithoutTheMarkIsRetriedUntilSixSeconds) {
  AnswerProbes(5, {0x02, 0xB3, 0x20, 0x20, 0x20, 0x20, 0x20, 0x03, 0x93, 0x0D});
  const uint32_t start = clock.now;
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_GE(clock.now - start, 6000u);
  EXPECT_GT(Probes(), 10u);  // one a pass, each answered at once
  EXPECT_EQ(params._continue, false);
}

TEST_F(QaHandshake, ReplyWithABadCheckIsNotAccepted) {
  AnswerProbes(5, {0x02, 0xB3, 0x20, 0x20, 0x20, 0x20, 0x23, 0x03, 0x91, 0x0D});
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_FALSE(model->FirstDone());
}

TEST_F(QaHandshake, ShortReplyIsNotAccepted) {
  // B3 20 20 23: a good frame whose byte 5 is not there.
  AnswerProbes(5, {0x02, 0xB3, 0x20, 0x20, 0x23, 0x03, 0xB0, 0x0D});
  EXPECT_FALSE(model->CheckVersion());
}

TEST_F(QaHandshake, SilentPortTakesThreePassesOfTwoSeconds) {
  const uint32_t start = clock.now;
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_EQ(Probes(), 3u);
  EXPECT_GE(clock.now - start, 6000u);
  EXPECT_LT(clock.now - start, 6500u);
}

TEST_F(QaHandshake, ByteAcceptedTooLateIsTakenByTheNextPass) {
  ScopedTrace trace;
  // A stray byte shifts the reads, so the reply's first byte is read
  // 2500 ms after the probe, in a read that started before 2000 ms.
  link->Arrive(100 + 600, {0x4B});
  link->Arrive(100 + 2500, {0xB3, 0x20, 0x20, 0x20, 0x20, 0x23, 0x03, 0x90, 0x0D});
  ASSERT_TRUE(model->CheckVersion());
  EXPECT_EQ(trace.Count("FALDRIC::CV Returns false(2)..\n"), 1u);
  EXPECT_EQ(trace.Count("FALDRIC::CV: chcount:1  Ticks: 2500 \n"), 1u);
  EXPECT_EQ(Probes(), 2u);
  EXPECT_EQ(model->Datagram(), kReply);
}

TEST_F(QaHandshake, ReadFailureEndsItAndStopsTheLoop) {
  params._continue = true;
  link->failReads = true;
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_FALSE(params._continue);
  EXPECT_EQ(Probes(), 1u);
}

TEST_F(QaHandshake, CancelledDetectionEndsItAtOnce) {
  gDetectContinue = false;
  params._continue = true;
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_EQ(Probes(), 1u);
  EXPECT_TRUE(params._continue);
}

TEST_F(QaHandshake, ClosedLinkFailsBeforeAnyProbe) {
  link->open = false;
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_TRUE(link->writes.empty());
}

TEST_F(QaHandshake, AboveComFourNoRebootAndTheFirstProbeSoon) {
  AnswerProbes(5, kReplyFrame);
  const uint32_t start = clock.now;
  ASSERT_TRUE(model->InitManikinComm(true));
  EXPECT_TRUE(link->unframed.empty());
  EXPECT_EQ(link->breaks, (std::vector<std::pair<uint32_t, bool>>{{start, false}}));
  ASSERT_FALSE(link->frames.empty());
  EXPECT_LE(link->frames[0].tick - start, 100u);
}

TEST_F(QaHandshake, WithoutTheCheckNothingIsSent) {
  EXPECT_TRUE(model->InitManikinComm(false));
  EXPECT_TRUE(link->writes.empty());
}

using QaOnComFour = Handshake<4>;

TEST_F(QaOnComFour, RebootsWithBreakZeroAndPatternThenProbesThreeSecondsLater) {
  AnswerProbes(5, kReplyFrame);
  const uint32_t start = clock.now;
  ASSERT_TRUE(model->InitManikinComm(true));
  // Break cleared, set for 1000 ms, cleared.
  ASSERT_EQ(link->breaks.size(), 3u);
  EXPECT_FALSE(link->breaks[0].second);
  EXPECT_TRUE(link->breaks[1].second);
  EXPECT_FALSE(link->breaks[2].second);
  EXPECT_EQ(link->breaks[2].first - link->breaks[1].first, 1000u);
  // Then 00 alone and the 32-byte pattern ending in 28 zeros.
  ASSERT_EQ(link->unframed.size(), 2u);
  EXPECT_EQ(link->unframed[0].payload, Bytes{0x00});
  const Bytes& pattern = link->unframed[1].payload;
  ASSERT_EQ(pattern.size(), 32u);
  EXPECT_EQ(Bytes(pattern.begin() + 4, pattern.end()), Bytes(28, 0x00));
  ASSERT_FALSE(link->frames.empty());
  EXPECT_GE(link->frames[0].tick - link->unframed[1].tick, 3000u);
  EXPECT_GE(link->frames[0].tick - start, 4000u);
}

TEST_F(QaOnComFour, RebootRunsWithoutTheCheckToo) {
  EXPECT_TRUE(model->InitManikinComm(false));
  EXPECT_EQ(link->unframed.size(), 2u);
  EXPECT_TRUE(link->frames.empty());
}

TEST_F(QaOnComFour, CancelEndsTheBreakWaitEarlyAndFails) {
  clock.onSleep = [](uint32_t elapsed) {
    if (elapsed >= 200) gDetectContinue = false;
  };
  const uint32_t start = clock.now;
  EXPECT_FALSE(model->InitManikinComm(true));
  EXPECT_LT(clock.now - start, 1000u);
  EXPECT_TRUE(link->frames.empty());
}

TEST_F(QaOnComFour, CancelEndsTheBootWaitEarlyAndFails) {
  clock.onSleep = [](uint32_t elapsed) {
    if (elapsed >= 1500) gDetectContinue = false;
  };
  const uint32_t start = clock.now;
  EXPECT_FALSE(model->InitManikinComm(true));
  EXPECT_LT(clock.now - start, 2000u);
  EXPECT_TRUE(link->frames.empty());
}

using QaOnComZero = Handshake<0>;

TEST_F(QaOnComZero, PortZeroIsNoRebootPort) {
  EXPECT_TRUE(model->InitManikinComm(false));
  EXPECT_TRUE(link->unframed.empty());
  EXPECT_EQ(link->breaks.size(), 1u);
}

}  // namespace
