// The heart-sound trainer's commands, its side of the version handshake and
// what its datagrams turn into.
#include <gtest/gtest.h>

#include <vector>

#include "tests/faldric/FaldricQBTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace qb_test;

// Drives the model over a fake link and a fake clock: commands are checked by the payloads they
// send, arriving groups by the records they post. The tables hold one case per row, and the single
// tests cover what needs state across datagrams, such as the depth phase, the sample clock and the
// trace. For the version decision the first-datagram flag must be cleared before the reply is fed.
// The waveform table here is expected twice, from its own command and after an accepted reply.
const Bytes kWaveformTable = {0x4A, 0x31, 0x00, 0x00, 0x26, 0x00, 0x2A, 0x97, 0x8D, 0xA1, 0xBC, 0xDE, 0xF7,
                              0xFC, 0xF8, 0xDE, 0xBF, 0xA7, 0x9B, 0x92, 0x8E, 0x8E, 0x90, 0x90, 0x90, 0x92,
                              0x94, 0x94, 0x97, 0x9B, 0x9C, 0x9F, 0xA2, 0xA3, 0xA6, 0xA8, 0xA9, 0xAA, 0x00,
                              0x25, 0xA9, 0xA5, 0xA3, 0x9F, 0x9B, 0x97, 0x95, 0x94, 0x93, 0x00, 0x24};

struct CommandCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can't capture; they get the model as
  // their argument.
  bool (*run)(FaldricQB&);
  bool result;
  // In sending order. Empty means that the command must send nothing, as with the refused capture
  // levels.
  std::vector<Bytes> payloads;
};
class QbCommands : public Qb, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(QbCommands, SendTheirDatagrams) {
  const CommandCase& c = GetParam();
  EXPECT_EQ(c.run(*model), c.result);
  EXPECT_EQ(Sent(), c.payloads);
}

// Capture levels travel as two words, low byte first: 80 is 50 00 and 1000, or 0x03E8, is E8 03.
// The limits are 0 and 0xFFFF; -1 and 0x10000 return false and nothing is sent, rather than being
// cut to a word. A version request is three datagrams in a fixed order, the 'F' one last, and the
// handshake tests below rely on that order.
INSTANTIATE_TEST_SUITE_P(
    Table, QbCommands,
    ::testing::Values(
        CommandCase{"CompSamplingOn", [](FaldricQB& m) { return m.CompSamplingOn(); }, true, {{'R', '!'}}},
        CommandCase{"CompSamplingOff", [](FaldricQB& m) { return m.CompSamplingOff(); }, true, {{'R', ' '}}},
        CommandCase{"VentSamplesOn", [](FaldricQB& m) { return m.VentSamplesOn(); }, true, {{'S', '!'}}},
        CommandCase{"VentSamplesOff", [](FaldricQB& m) { return m.VentSamplesOff(); }, true, {{'S', ' '}}},
        CommandCase{"PacingCapture", [](FaldricQB& m) { return m.SetPacingCaptureLevel(80, 1000); }, true,
                    {{'T', 0x50, 0x00, 0xE8, 0x03}}},
        CommandCase{"PacingCaptureTopLevels", [](FaldricQB& m) { return m.SetPacingCaptureLevel(0, 0xFFFF); }, true,
                    {{'T', 0x00, 0x00, 0xFF, 0xFF}}},
        CommandCase{"PacingCaptureNegative", [](FaldricQB& m) { return m.SetPacingCaptureLevel(-1, 5); }, false, {}},
        CommandCase{"PacingCaptureAboveAWord", [](FaldricQB& m) { return m.SetPacingCaptureLevel(1, 0x10000); },
                    false, {}},
        CommandCase{"RequestVersionInfo", [](FaldricQB& m) { return m.RequestVersionInfo(); }, true,
                    {{0xB2, 0xFF}, {0x78, 0xFF}, {'F', 0x00}}},
        CommandCase{"VersionProbeIsTheRequest", [](FaldricQB& m) { return m.SendVersionProbe(); }, true,
                    {{0xB2, 0xFF}, {0x78, 0xFF}, {'F', 0x00}}},
        CommandCase{"WaveformTable", [](FaldricQB& m) { m.SendWaveformTable(); return true; }, true, {kWaveformTable}}),
    CaseName());

TEST_F(Qb, BloodPressureStartsAt80Over100AndKeepsTheLow16Bits) {
  uint16_t syst = 0, diast = 0;
  EXPECT_TRUE(model->GetBP(&syst, &diast));
  EXPECT_EQ(syst, 80);
  EXPECT_EQ(diast, 100);
  // Larger values are not refused but cut to 16 bits: 0x10078 is kept as 0x78 (120) and 0x20050 as
  // 0x50 (80).
  EXPECT_TRUE(model->SetBP(0x10078, 0x20050));
  EXPECT_TRUE(model->GetBP(&syst, &diast));
  EXPECT_EQ(syst, 0x78);
  EXPECT_EQ(diast, 0x50);
  // The pressures stay in the model; neither setting nor reading them puts a datagram on the link.
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Qb, TypeAndTerminationDatagrams) {
  EXPECT_STREQ(model->getType(), "FALDRICQB");
  // The two checks split the replies by their first byte: 'G' belongs to this model, while 0xB3
  // opens the course model's reply and is what ends the handshake early.
  EXPECT_TRUE(model->CharCheck('G'));
  EXPECT_FALSE(model->CharCheck(0xB3));
  EXPECT_TRUE(model->IsOtherModelReply(0xB3));
  EXPECT_FALSE(model->IsOtherModelReply('G'));
}

// ---- Decision on the version reply ----

struct DecisionCase {
  const char* name;
  Bytes reply;
  bool accepted;
};
class QbDecision : public Qb, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(QbDecision, AcceptsVersionThreeOrLowerInAFourByteReply) {
  // With the flag clear, the reply counts as the first datagram after the request, which is the
  // one DecisionCode judges.
  model->SetFirstDone(false);
  model->Feed(GetParam().reply);
  EXPECT_EQ(model->DecisionCode(clock.now), GetParam().accepted);
  if (GetParam().accepted) {
    // Acceptance has a side effect: the waveform table goes out, then the capture levels 80 and
    // 1000. A refused reply must leave the link silent, since another model may be on the port.
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kWaveformTable, {'T', 0x50, 0x00, 0xE8, 0x03}}));
  } else {
    EXPECT_TRUE(Sent().empty());
  }
}

// The third byte carries the version, and 3 is the highest one accepted. Length and group count as
// well: version 2 is refused when the reply has three or five bytes, or begins with 'K'.
INSTANTIATE_TEST_SUITE_P(Table, QbDecision,
                         ::testing::Values(DecisionCase{"Version2", {'G', 0x20, 0x02, 0x20}, true},
                                           DecisionCase{"Version3", {'G', 0x20, 0x03, 0x20}, true},
                                           DecisionCase{"Version5", {'G', 0x20, 0x05, 0x20}, false},
                                           DecisionCase{"ThreeBytes", {'G', 0x20, 0x02}, false},
                                           DecisionCase{"FiveBytes", {'G', 0x20, 0x02, 0x20, 0x20}, false},
                                           DecisionCase{"OtherGroup", {'K', 0x20, 0x02, 0x20}, false}),
                         CaseName());

TEST_F(Qb, DecisionNeedsAGoodReply) {
  model->SetFirstDone(false);
  model->FeedRaw({0x02, 'G', 0x20, 0x02, 0x20, 0x03, 0x00, 0x0D});  // wrong check
  EXPECT_FALSE(model->DecisionCode(clock.now));
}

// The handshake against a scripted manikin of either model.
TEST_F(Qb, HandshakeFindsTheHeartSoundTrainer) {
  // The scripted manikin stays silent on the first two datagrams of the request and answers the
  // third, so the whole request has to go out before it is found.
  link->onFrame = [this](const Bytes& payload) {
    if (payload == Bytes{'F', 0x00}) link->Arrive(5, Framed({'G', 0x20, 0x02, 0x20}));
  };
  EXPECT_TRUE(model->CheckVersion());
}

TEST_F(Qb, HandshakeGivesUpAtOnceOnTheCourseModelsReply) {
  // Here the answer comes on the first datagram of the request. The handshake must stop on it and
  // not wait for a 'G' reply.
  link->onFrame = [this](const Bytes& payload) {
    if (payload == Bytes{0xB2, 0xFF}) link->Arrive(5, Framed({0xB3, 0x20, 0x20, 0x20, 0x20, 0x23}));
  };
  const uint32_t start = clock.now;
  EXPECT_FALSE(model->CheckVersion());
  // Measured on the fake clock, so the limit covers the time the handshake waits, not the speed of
  // the machine.
  EXPECT_LT(clock.now - start, 1000u);
}

// ---- Received groups ----

struct GroupCase {
  const char* name;
  Bytes payload;
  Pairs records;
};
class QbGroups : public Qb, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(QbGroups, PostTheirRecords) {
  model->Feed(GetParam().payload);
  EXPECT_EQ(Records(), GetParam().records);
}

// Two leading bytes and 17 words make 36 bytes, the full length of the group. The ShortLimits row
// has four and posts nothing.
Bytes LimitsGroup() {
  Bytes g = {'_', 0x20};
  for (int i = 0; i < 34; ++i) g.push_back(static_cast<uint8_t>(i));
  return g;
}

// Status bytes often carry an offset of 0x20: in 'N', 0x25 gives 5 and 0x1F gives -1, so the
// result is signed. In 'M', 0x20 means no pulse, while 0x21 and 0x23 both give 1; the check record
// is 1 when either side has a pulse. 0xD0 holds a word, low byte first, so 34 12 is 0x1234. A
// blank as the third byte of 'W' posts QX_MSG_1115 instead of QX_MSG_1053. Groups too short for
// the bytes they need post nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, QbGroups,
    ::testing::Values(
        GroupCase{"VersionG", {'G', 0x20, 0x02, 0x20},
                  {{QX_VERSION, 0x20}, {QX_VERSION, 0x02}, {QX_VERSION, 0x20}, {QX_INFO_BLOCK_END, 0}, {QX_PING, 0}}},
        GroupCase{"Version3", {'3', 0x31}, {{QX_VERSION, 0x31}, {QX_INFO_BLOCK_END, 0}, {QX_PING, 0}}},
        GroupCase{"RemoteControl", {'4', 0x27}, {{QX_REM_CONTROL, 0x27}}},
        GroupCase{"Ping", {'K'}, {{QX_PING, 0}}},
        GroupCase{"PulseNone", {'M', 0x20, 0x20}, {{QX_PULSE_1B, 0}, {QX_PULSE_1A, 0}, {QX_PULSE_CHECK, 0}}},
        GroupCase{"PulseB", {'M', 0x21, 0x20}, {{QX_PULSE_1B, 1}, {QX_PULSE_1A, 0}, {QX_PULSE_CHECK, 1}}},
        GroupCase{"PulseA", {'M', 0x20, 0x23}, {{QX_PULSE_1B, 0}, {QX_PULSE_1A, 1}, {QX_PULSE_CHECK, 1}}},
        GroupCase{"StatusN", {'N', 0x25}, {{QX_MSG_1048, 5}}},
        GroupCase{"StatusNBelowOffset", {'N', 0x1F}, {{QX_MSG_1048, -1}}},
        GroupCase{"StatusOOn", {'O', '!'}, {{QX_MSG_1098, 1}}},
        GroupCase{"StatusOOff", {'O', ' '}, {{QX_MSG_1098, 0}}},
        GroupCase{"AirwayOpen", {'P', ' '}, {{QX_AIRWAY, 1}}},
        GroupCase{"AirwayClosed", {'P', '!'}, {{QX_AIRWAY, 0}}},
        GroupCase{"StatusWBlank", {'W', 0x30, ' ', 0x33}, {{QX_MSG_1115, 1}, {QX_MSG_1054, 0x33}}},
        GroupCase{"StatusW", {'W', 0x30, 0x41, 0x33}, {{QX_MSG_1053, 0x41}, {QX_MSG_1054, 0x33}}},
        GroupCase{"StatusX", {'X', 1, 2, 0x43, 0x44}, {{QX_MSG_1055, 0x43}, {QX_MSG_1056, 0x44}}},
        GroupCase{"Limits", LimitsGroup(), {{QX_INFO_BLOCK_END, 0}}},
        GroupCase{"StatusD0", {0xD0, 0x34, 0x12}, {{QX_MSG_1099, 0x1234}}},
        GroupCase{"StatusD1", {0xD1, 1, 2}, {}},
        GroupCase{"Unknown", {0x40, 1}, {}},
        GroupCase{"ShortPulse", {'M', 0x21}, {}},
        GroupCase{"ShortShock", {'V', 0x21}, {}},
        GroupCase{"ShortD0", {0xD0, 0x34}, {}},
        GroupCase{"ShortLimits", {'_', 0x20, 1, 2}, {}}),
    CaseName());

TEST_F(Qb, DepthBytesAlternateAcrossDatagrams) {
  // Every second sample is posted, and the phase carries over to the next datagram. Four samples
  // leave it as it was, so 10 and 12 come out again.
  model->Feed({'Y', 0x20, 0x20, 10, 11, 12, 13});
  EXPECT_EQ(Records(), (Pairs{{QX_DEPTH, 10}, {QX_DEPTH, 12}}));
  EXPECT_EQ(model->ClockMs(), 64);
  model->Feed({'Y', 0x20, 0x20, 10, 11, 12, 13});
  EXPECT_EQ(Records(), (Pairs{{QX_DEPTH, 10}, {QX_DEPTH, 12}}));
  // Three samples flip the phase: 10 and 12 are posted, so in the next datagram 20 is skipped, 21
  // is posted and 22 is skipped.
  model->Feed({'Y', 0x20, 0x20, 10, 11, 12});
  EXPECT_EQ(Records(), (Pairs{{QX_DEPTH, 10}, {QX_DEPTH, 12}}));
  model->Feed({'Y', 0x20, 0x20, 20, 21, 22});
  EXPECT_EQ(Records(), (Pairs{{QX_DEPTH, 21}}));
  // Only posted samples move the clock, 32 ms apiece: 2 + 2 + 2 + 1 = 7 of them.
  EXPECT_EQ(model->ClockMs(), 32 * 7);
}

TEST_F(Qb, VentilationGroupPostsTenPairs) {
  // Ten words for the first lung come before the ten for the second, so a pair's halves lie 20
  // bytes apart. Words are low byte first.
  Bytes z = {'Z', 0x20, 0x20};
  for (int k = 0; k < 10; ++k) z.insert(z.end(), {static_cast<uint8_t>(k), 0x01});        // 256 + k
  for (int k = 0; k < 10; ++k) z.insert(z.end(), {static_cast<uint8_t>(0xF0 + k), 0xFF});  // 0xFFF0 + k
  model->Feed(z);
  const std::vector<ManikinData> r = DrainAll(*model);
  ASSERT_EQ(r.size(), 30u);
  for (int k = 0; k < 10; ++k) {
    // The sum wraps at 16 bits: for k = 0, 256 + 0xFFF0 is 65776, which is posted as 240. A pair's
    // three records share one time, and the next pair is 32 ms later.
    EXPECT_EQ(Ids({r[3 * k], r[3 * k + 1], r[3 * k + 2]}),
              (Pairs{{QX_VENT_LUNG1, 256 + k}, {QX_VENT_LUNG2, 0xFFF0 + k}, {QX_VENT, (256 + 0xFFF0 + 2 * k) & 0xFFFF}}));
    for (int j = 0; j < 3; ++j) EXPECT_EQ(r[3 * k + j].timestamp, 32 * k);
  }
  ASSERT_TRUE(model->CompSamplingOn());
  model->Feed(z);
  EXPECT_EQ(model->ClockMs(), 320) << "with compression sampling on the depth samples keep the clock";
  z.pop_back();
  model->Feed(z);
  // The records of the full group fed before are still queued. Ten sums therefore mean that all
  // came from that group and none from the one lacking its last byte.
  EXPECT_TRUE(Only(Records(), {QX_VENT}).size() == 10u) << "a short group posts nothing";
}

TEST_F(Qb, UnknownGroupIsTracedButD1IsSilent) {
  ScopedTrace trace;
  model->Feed({0x40});
  model->Feed({0xD1});
  EXPECT_EQ(trace.Count("FaldricQB::DispatchMsg ID:64 \n"), 1u);
  // The shorter text matches the trace of any group, so a count of one shows that 0xD1 added no
  // line.
  EXPECT_EQ(trace.Count("FaldricQB::DispatchMsg ID:"), 1u);
  EXPECT_TRUE(Records().empty());
}

TEST_F(Qb, VersionTooHighIsTraced) {
  ScopedTrace trace;
  model->SetFirstDone(false);
  // Well formed in length and group, so the version, 5, is the only reason for the refusal and the
  // trace.
  model->Feed({'G', 0x20, 0x05, 0x20});
  EXPECT_FALSE(model->DecisionCode(clock.now));
  EXPECT_EQ(trace.Count("Version number too high on manikin board. This is not a kt7100 manikin..\n"), 1u);
}

}  // namespace
