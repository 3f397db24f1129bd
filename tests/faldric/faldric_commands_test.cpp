// What the family's commands and the course model's sampling commands put
// on the wire, what they refuse, and the no-data hook.
#include <gtest/gtest.h>

#include <vector>

#include "core/RecordIds.h"
#include "tests/faldric/FaldricTestSupport.h"
#include "tests/support/CaseName.h"

namespace {
using namespace faldric_test;

using QaCommands = OnFakeLink<FaldricQA>;

struct CommandCase {
  const char* name;
  bool (*run)(FaldricQA&);
  bool result;
  std::vector<Bytes> payloads;
};
class QaCommandTable : public OnFakeLink<FaldricQA>, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(QaCommandTable, SendsItsDatagrams) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(c.run(*model), c.result);
  EXPECT_EQ(link->Payloads(), c.payloads);
  EXPECT_TRUE(link->unframed.empty());
}

Bytes PollAsk() {
  Bytes ask(36, 0x00);
  ask[0] = 'U';
  ask[1] = ' ';
  return ask;
}

INSTANTIATE_TEST_SUITE_P(
    Table, QaCommandTable,
    ::testing::Values(
        CommandCase{"RequestVersion", [](FaldricQA& m) { return m.RequestVersion(); }, true, {{'F'}, {'2'}}},
        CommandCase{"PollRequest", [](FaldricQA& m) { return m.PollRequest(); }, true, {{0x60}, PollAsk()}},
        CommandCase{"SoundOn", [](FaldricQA& m) { return m.SoundOn(2, 5); }, true, {{0x5C, 0x20, 0x02}}},
        CommandCase{"SoundOnOtherChannel", [](FaldricQA& m) { return m.SoundOn(2, 0); }, false, {}},
        CommandCase{"SoundOnIdZero", [](FaldricQA& m) { return m.SoundOn(0, 5); }, false, {}},
        CommandCase{"SoundOnIdFour", [](FaldricQA& m) { return m.SoundOn(4, 5); }, false, {}},
        CommandCase{"SoundContinous", [](FaldricQA& m) { return m.SoundContinous(3, 5); }, true, {{0x5C, 0x22, 0x03}}},
        CommandCase{"SoundOff", [](FaldricQA& m) { return m.SoundOff(5); }, true, {{0x5C, 0x21, 0x00}}},
        CommandCase{"SoundOffOtherChannel", [](FaldricQA& m) { return m.SoundOff(4); }, false, {}},
        CommandCase{"RightObstruction", [](FaldricQA& m) { return m.SetRightObstruction(1); }, true, {{'Q', 0x22, 1}}},
        CommandCase{"LeftObstruction", [](FaldricQA& m) { return m.SetLeftObstruction(0); }, true, {{'Q', 0x21, 0}}},
        CommandCase{"FullObstruction", [](FaldricQA& m) { return m.SetFullObstruction(1); }, true, {{'Q', 0x23, 1}}},
        CommandCase{"ClearObstruction", [](FaldricQA& m) { return m.ClearObstruction(0); }, true, {{'Q', 0x24, 0}}},
        CommandCase{"ObstructionBadMode", [](FaldricQA& m) { return m.SetFullObstruction(2); }, false, {}},
        CommandCase{"CompSamplingOn", [](FaldricQA& m) { return m.CompSamplingOn(); }, true,
                    {{0x84, '!', '!', 0x01, 0x14}}},
        CommandCase{"CompSamplingOff", [](FaldricQA& m) { return m.CompSamplingOff(); }, true,
                    {{0x84, '!', ' ', 0x01, 0x14}}},
        CommandCase{"VentSamplesOn", [](FaldricQA& m) { return m.VentSamplesOn(); }, true,
                    {{0x84, ' ', '!', 0x01, 0x14}}},
        CommandCase{"VentSamplesOff", [](FaldricQA& m) { return m.VentSamplesOff(); }, true,
                    {{0x84, ' ', ' ', 0x01, 0x14}}},
        CommandCase{"SetLimitsBeforeAnyLimitsGroup", [](FaldricQA& m) { return m.SetLimits(1, 2, 3, 1, 2, 3); }, true,
                    {{'U', '!', 0, 0, 1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      1, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        CommandCase{"SetLimitsLowWordFirst", [](FaldricQA& m) { return m.SetLimits(10, 300, 0xFFFF, 7, 8, 9); }, true,
                    {{'U', '!', 0, 0, 7, 0, 8, 0, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      10, 0, 0x2C, 0x01, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}},
        CommandCase{"SetLimitsNotIncreasing", [](FaldricQA& m) { return m.SetLimits(1, 1, 3, 1, 2, 3); }, false, {}},
        CommandCase{"SetLimitsCompressionNotIncreasing", [](FaldricQA& m) { return m.SetLimits(1, 2, 3, 1, 3, 3); },
                    false, {}},
        CommandCase{"SetLimitsZero", [](FaldricQA& m) { return m.SetLimits(0, 2, 3, 1, 2, 3); }, false, {}},
        CommandCase{"SetLimitsAboveAWord", [](FaldricQA& m) { return m.SetLimits(1, 2, 0x10000, 1, 2, 3); }, false,
                    {}},
        CommandCase{"SetLimitsCompressionAboveAWord", [](FaldricQA& m) { return m.SetLimits(1, 2, 3, 1, 2, 0x10003); },
                    false, {}}),
    CaseName());

TEST_F(QaCommands, SendFramesEveryByteAndRefusesBadLengths) {
  Bytes payload(1024, 0x01);
  ASSERT_TRUE(model->Send(payload.data(), 1024));
  ASSERT_EQ(link->writes.size(), 1u);
  EXPECT_EQ(link->writes[0].bytes.size(), 2053u);
  EXPECT_EQ(link->Payloads(), std::vector<Bytes>{payload});
  Bytes longer(1025, 0x41);
  EXPECT_FALSE(model->Send(longer.data(), 1025));
  EXPECT_FALSE(model->Send(longer.data(), 0));
  EXPECT_EQ(link->writes.size(), 1u);
}

TEST_F(QaCommands, SendReportsAWriteThatDidNotStart) {
  link->writeResult = false;
  EXPECT_FALSE(model->SoundOn(1, 5));
  // RequestVersion sends its second datagram only after the first went.
  EXPECT_FALSE(model->RequestVersion());
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x5C, 0x20, 0x01}, {'F'}}));
}

TEST_F(QaCommands, NothingIsSentWithoutAnOpenLink) {
  link->open = false;
  EXPECT_FALSE(model->RequestVersion());
  EXPECT_FALSE(model->SendUMAProbe() && !link->writes.empty());
  EXPECT_TRUE(link->writes.empty());
}

TEST(FaldricCommandsWithoutParams, SendAndTheProbeFail) {
  FakeClock clock;
  Testable<FaldricQA> qa;
  qa.SetLink(std::make_unique<FakeFaldricLink>(clock));
  qa.SetClock(clock);
  EXPECT_FALSE(qa.RequestVersion());
  EXPECT_FALSE(qa.SendUMAProbe());
}

TEST_F(QaCommands, FirstSilenceAsksForTheVersionLaterOnesPostNoData) {
  model->OnNoData();
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{'F'}, {'2'}}));
  EXPECT_TRUE(Records().empty());
  model->OnNoData();
  model->OnNoData();
  std::vector<ManikinData> r = Records();
  ASSERT_EQ(r.size(), 2u);
  for (const ManikinData& d : r) {
    EXPECT_EQ(d.msgid, QX_DISCONNECTED);
    EXPECT_EQ(d.data, 0);
    EXPECT_EQ(d.timestamp, 0);
  }
  EXPECT_EQ(link->Payloads().size(), 2u);
  // A keep-alive starts the count again.
  model->SetFirstDone(true);
  model->Feed({'K'});
  Records();
  model->OnNoData();
  EXPECT_EQ(link->Payloads().size(), 4u);
  EXPECT_TRUE(Records().empty());
}

TEST_F(QaCommands, VersionGroupClearsTheNoDataCount) {
  model->OnNoData();
  model->OnNoData();
  model->SetFirstDone(true);
  model->Feed({'3', 0x31});
  EXPECT_EQ(model->NoDataCount(), 0);
}

TEST_F(QaCommands, NoDataCountWrapsAndAsksAgain) {
  for (int i = 0; i < 65536; ++i) model->OnNoData();
  EXPECT_EQ(model->NoDataCount(), 0);
  Records();
  const std::size_t before = link->Payloads().size();
  model->OnNoData();
  EXPECT_EQ(link->Payloads().size(), before + 2);
}

TEST(FaldricDestruction, CourseModelSendsItsSamplingOffOnce) {
  FakeClock clock;
  Params params;
  params._port = 7;
  auto fake = std::make_unique<FakeFaldricLink>(clock);
  FakeFaldricLink* link = fake.get();
  std::vector<Bytes> sent;
  link->onFrame = [&](const Bytes& payload) { sent.push_back(payload); };
  // Terminated by its destructor as any course model is.
  struct Attached : FaldricQA {
    explicit Attached(Params* p) { _parameters = p; }
  };
  {
    auto* qa = new Attached(&params);
    qa->SetLink(std::move(fake));
    qa->SetClock(clock);
    delete qa;
  }
  EXPECT_EQ(sent, (std::vector<Bytes>{{0x84, ' ', ' ', 0x01, 0x14}, {0x84, '!', ' ', 0x01, 0x14}}));
}

}  // namespace
