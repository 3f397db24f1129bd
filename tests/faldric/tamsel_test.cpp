// The link box on a scripted link with a clock the test owns: its
// handshake (version bytes, the lone box's window, the model decision), its
// start-up without the check, polls, commands, received groups and the
// pacing history.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "core/RecordIds.h"
#include "models/faldric/Tamsel.h"
#include "tests/faldric/FaldricTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace faldric_test;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

class TestableTamsel : public Tamsel {
 public:
  using Tamsel::FindCaptureSpike;
  using Tamsel::PushPaceHistory;
  using Tamsel::ResetPaceHistory;
  std::vector<int32_t> History() {
    std::lock_guard<std::recursive_mutex> hold(_ecgLock);
    return std::vector<int32_t>(_paceHistory, _paceHistory + kPaceHistory);
  }
  bool Alone() const { return _linkBoxAlone; }
  void SetLastExternalTs(int32_t ts) { _lastExternalTs = ts; }
  void SetExternalOn(bool on) { _useExternalECG = on; }
  void SetEcgMode(uint8_t mode) { _ecgMode = mode; }
  std::size_t QueueSize() {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    return _externalECG.size();
  }
  void Queue(int32_t ts, int32_t data, bool tag) {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    _externalECG.push_back({data, ts, tag});
    if (!tag) ++_externalCount;
  }
};

Pairs Ids(const std::vector<ManikinData>& records) {
  Pairs out;
  for (const ManikinData& d : records) out.emplace_back(d.msgid, d.data);
  return out;
}

class Box : public OnFakeLink<TestableTamsel> {
 protected:
  Box() : OnFakeLink<TestableTamsel>(7) {}
  // The box answers the version request 'F' with 'G' 01 20 (0x40 + version)
  // 20, the model query with its model group (when it has a model).
  void Answer(int version, int modelByte) {
    link->onFrame = [this, version, modelByte](const Bytes& p) {
      if (p[0] == 'F') link->Arrive(5, Framed({'G', 0x01, 0x20, static_cast<uint8_t>(0x40 + version), 0x20}));
      if (p == Bytes{0x8D, 0x20} && modelByte >= 0) {
        link->Arrive(5, Framed({0x8E, 0x20, static_cast<uint8_t>(modelByte)}));
      }
    };
  }
  // Keep-alives every 250 ms for the next ms.
  void KeepAlives(uint32_t ms) {
    for (uint32_t t = 250; t <= ms; t += 250) link->Arrive(t, Framed({'K'}));
  }
  std::vector<Bytes> SentAfterThe(std::size_t index) {
    std::vector<Bytes> all = link->Payloads();
    return std::vector<Bytes>(all.begin() + static_cast<std::ptrdiff_t>(std::min(index, all.size())), all.end());
  }
  bool Sent(const Bytes& payload) {
    std::vector<Bytes> all = link->Payloads();
    return std::find(all.begin(), all.end(), payload) != all.end();
  }
  void Dispatched(const Bytes& payload) {
    model->SetFirstDone(true);
    model->Feed(payload);
  }
};

// ---- Handshake ----

TEST_F(Box, AfterConstructionItIsAHeartSoundTrainerWithDiastolicZero) {
  EXPECT_STREQ(model->getType(), "FALDRICQB");
  uint16_t syst = 0, diast = 1;
  ASSERT_TRUE(model->GetBP(&syst, &diast));
  EXPECT_EQ(syst, 80);
  EXPECT_EQ(diast, 0);
}

struct ModelCase {
  const char* name;
  int modelByte;
  const char* type;
  bool adapter;
};
class BoxModels : public Box, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(BoxModels, HandshakeNamesTheModelAndSendsTheStartDatagrams) {
  const ModelCase& c = GetParam();
  Answer(4, c.modelByte);
  KeepAlives(4000);
  ASSERT_TRUE(model->CheckVersion());
  EXPECT_STREQ(model->getType(), c.type);
  // The probe is the model query and 'F'.
  std::vector<Bytes> sent = link->Payloads();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(sent[0], (Bytes{0x8D, 0x20}));
  EXPECT_EQ(sent[1], Bytes{'F'});
  // Then the waveform table, the capture levels and the breath rate 0.
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[sent.size() - 3][0], 'J');
  EXPECT_EQ(sent[sent.size() - 2], (Bytes{'T', 0x50, 0x00, 0xE8, 0x03}));
  EXPECT_EQ(sent.back(), (Bytes{'j', 0x00}));
  std::vector<ManikinData> r = Records();
  EXPECT_EQ(std::count_if(r.begin(), r.end(), [](const ManikinData& d) { return d.msgid == QX_NEWMANIKINTYPE; }),
            c.adapter ? 1 : 0);
  // Forwarded commands reach the adapter only when there is one.
  EXPECT_EQ(model->SoundVolume(3, 1), c.adapter);
}

INSTANTIATE_TEST_SUITE_P(Table, BoxModels,
                         ::testing::Values(ModelCase{"Baby", '!', "PIKKAN", true},
                                           ModelCase{"Adult", ' ', "DOVREL", true},
                                           // No known model: a box alone, not "FALDRICQB".
                                           ModelCase{"UnknownModel", 0x22, "HESTREL", false},
                                           ModelCase{"NoModelGroup", -1, "HESTREL", false}),
                         CaseName());

TEST_F(Box, LoneBoxIsAcceptedOnTheFirstDatagramAfterItsWindow) {
  ScopedTrace trace;
  Answer(4, -1);
  KeepAlives(4000);
  const uint32_t start = clock.now;
  ASSERT_TRUE(model->CheckVersion());
  EXPECT_STREQ(model->getType(), "HESTREL");
  EXPECT_TRUE(model->Alone());
  EXPECT_EQ(model->Datagram(), Bytes{'K'});
  EXPECT_GT(clock.now - start, 1500u);
  EXPECT_LT(clock.now - start, 2500u);
  EXPECT_EQ(trace.Count("Tamsel::CharCheck:  Link box is ok!\n"), 1u);
}

struct VersionCase {
  const char* name;
  Bytes raw;  // after 'G'
  const char* trace;
};
class BoxVersionBytes : public Box, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(BoxVersionBytes, AreReadRawAfterTheVersionGroup) {
  ScopedTrace trace;
  link->Arrive(0, GetParam().raw);
  EXPECT_FALSE(model->CharCheck('G'));
  EXPECT_EQ(trace.Count(GetParam().trace), 1u);
  EXPECT_FALSE(link->Pending());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxVersionBytes,
    ::testing::Values(VersionCase{"VersionFour", {0x10, 0x41, 0x20, 0x44, 0x20}, "Tamsel::CharCheck:  Link box is ok!\n"},
                      VersionCase{"Old", {0x10, 0x41, 0x20, 0x43, 0x20}, "Tamsel::CharCheck:  Old Link box.\n"},
                      VersionCase{"Garbage", {0x11, 0x41, 0x20, 0x44, 0x20}, "Tamsel::CharCheck:  Garbage received.\n"},
                      VersionCase{"NoFifth", {0x10, 0x41, 0x20, 0x44}, "Tamsel::CharCheck:  Garbage received.\n"}),
    CaseName());

TEST_F(Box, WindowAcceptsAnyByteMoreThan1500msAfterItOpenedOnceTheVersionWasOk) {
  link->Arrive(0, {0x10, 0x41, 0x20, 0x44, 0x20});
  EXPECT_FALSE(model->CharCheck('G'));
  clock.now += 1500;
  EXPECT_FALSE(model->CharCheck('K'));
  EXPECT_TRUE(model->CharCheck(0x8E));
  clock.now += 1;
  EXPECT_TRUE(model->CharCheck('K'));
  EXPECT_STREQ(model->getType(), "HESTREL");
  // The window and the version start afresh.
  clock.now += 5000;
  EXPECT_FALSE(model->CharCheck('K'));
}

TEST_F(Box, OldBoxIsNotFound) {
  Answer(3, -1);
  KeepAlives(7000);
  EXPECT_FALSE(model->CheckVersion());
  EXPECT_STREQ(model->getType(), "FALDRICQB");
}

TEST_F(Box, SilentBoxIsNotFound) {
  EXPECT_FALSE(model->CheckVersion());
}

TEST_F(Box, ModelGroupWithABadCheckFailsTheDecision) {
  link->onFrame = [this](const Bytes& p) {
    if (p == Bytes{0x8D, 0x20}) link->Arrive(5, {0x02, 0x8E, 0x20, 0x21, 0x03, 0x00, 0x0D});
  };
  EXPECT_FALSE(model->CheckVersion());
}

// A keep-alive on a lone box: byte 2 of the buffer (left by an earlier,
// longer datagram) names no model.
TEST_F(Box, KeepAliveAfterALongerDatagramNamesNoModel) {
  model->SetFirstDone(true);
  model->Feed({'x', '!', '!', '!'});
  model->SetFirstDone(false);
  Answer(4, -1);
  KeepAlives(4000);
  ASSERT_TRUE(model->CheckVersion());
  EXPECT_STREQ(model->getType(), "HESTREL");
  EXPECT_FALSE(model->SoundVolume(1, 1));
}

TEST_F(Box, OpeningWithoutTheCheckSendsFThenX100msApart) {
  EXPECT_TRUE(model->InitManikinComm(false));
  ASSERT_EQ(link->frames.size(), 2u);
  EXPECT_EQ(link->frames[0].payload, (Bytes{'F', 0x00}));
  EXPECT_EQ(link->frames[1].payload, (Bytes{'x', 0x00}));
  EXPECT_EQ(link->frames[1].tick - link->frames[0].tick, 100u);
  link->writeResult = false;
  EXPECT_TRUE(model->InitManikinComm(false));
}

class BoxOnComTwo : public OnFakeLink<TestableTamsel> {
 protected:
  BoxOnComTwo() : OnFakeLink<TestableTamsel>(2) {}
};

TEST_F(BoxOnComTwo, RebootsWithOneSecondAfterTheBreak) {
  const uint32_t start = clock.now;
  EXPECT_TRUE(model->InitManikinComm(false));
  ASSERT_EQ(link->breaks.size(), 3u);
  ASSERT_EQ(link->unframed.size(), 2u);
  EXPECT_EQ(link->unframed[0].tick - link->breaks[2].first, 1000u);
  EXPECT_EQ(link->unframed[0].tick - start, 2000u);
  ASSERT_FALSE(link->frames.empty());
  EXPECT_GE(link->frames[0].tick - link->unframed[1].tick, 3000u);
}

// ---- Polls ----

TEST_F(Box, PollRequestStopsAtTheFirstFailedSend) {
  EXPECT_TRUE(model->PollRequest());
  Bytes ask(36, 0x00);
  ask[0] = 'U';
  ask[1] = ' ';
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x60}, ask, {'F'}, {':'}, {'F'}}));
  link->frames.clear();
  int sends = 0;
  link->onFrame = [&](const Bytes&) { link->writeResult = ++sends < 1; };
  EXPECT_FALSE(model->PollRequest());
  EXPECT_EQ(link->frames.size(), 1u);
}

TEST_F(Box, RequestVersionAndTheMonitorVersion) {
  EXPECT_TRUE(model->RequestVersion());
  EXPECT_TRUE(model->RequestOldMonitorVersion());
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x8D, 0x20}, {0xD6, 0x25}, {'x'}, {':'}}));
}

TEST_F(Box, PollsGoOutOnlyWhileDatagramsArriveEachAfterItsPeriod) {
  auto count = [this](const Bytes& p) {
    std::vector<Bytes> all = link->Payloads();
    return std::count(all.begin(), all.end(), p);
  };
  Dispatched({'O', ' '});  // starts the timers
  EXPECT_EQ(link->writes.size(), 0u);
  for (int i = 0; i < 160; ++i) {  // 16 s in steps of 100 ms
    clock.now += 100;
    Dispatched({'O', ' '});
  }
  EXPECT_EQ(link->unframed.size(), 14u);   // the UMA probe: more than 1 s apart
  EXPECT_EQ(count({0xD6, 0x25}), 7);       // version: more than 2 s apart
  EXPECT_EQ(count({':'}), 1);              // the monitor's: after 15 s
  // Silence sends nothing from here.
  const std::size_t before = link->writes.size();
  clock.now += 60000;
  EXPECT_EQ(link->writes.size(), before);
  // The next datagram runs the polls that are due, the monitor's too; once
  // the monitor answered, its poll stops.
  Dispatched({';'});
  EXPECT_EQ(count({':'}), 2);
  clock.now += 20000;
  Dispatched({'O', ' '});
  EXPECT_EQ(count({':'}), 2);
}

// ---- Commands ----

TEST_F(Box, HearthRateSwitchesTheTemplateSetsAtTheirBounds) {
  for (int32_t rate : {160, 170, 150, 80}) ASSERT_TRUE(model->SetHearthRate(rate));
  std::vector<Bytes> sent = link->Payloads();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[0][0], 'I');  // the fast-rate set
  EXPECT_EQ(sent[1], (Bytes{'u', 160, 0}));
  EXPECT_EQ(sent[2], (Bytes{'u', 170, 0}));
  EXPECT_EQ(sent[3], (Bytes{'u', 150, 0}));
  EXPECT_EQ(sent[4][0], 'I');  // the 1.0 set
  EXPECT_NE(sent[4], sent[0]);
  EXPECT_EQ(sent[5], (Bytes{'u', 80, 0}));
}

TEST_F(Box, BloodPressureIsStoredAndSent) {
  ASSERT_TRUE(model->SetBP(120, 80));
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{'c', 0x78, 0x00, 0x50, 0x00}}));
  uint16_t syst = 0, diast = 0;
  model->GetBP(&syst, &diast);
  EXPECT_EQ(syst, 120);
  EXPECT_EQ(diast, 80);
}

struct BoxCommandCase {
  const char* name;
  bool (*run)(Tamsel&);
  bool result;
  std::vector<Bytes> sent;
};
class BoxCommands : public Box, public ::testing::WithParamInterface<BoxCommandCase> {};

TEST_P(BoxCommands, Send) {
  EXPECT_EQ(GetParam().run(*model), GetParam().result);
  EXPECT_EQ(link->Payloads(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxCommands,
    ::testing::Values(
        BoxCommandCase{"PulseStrength", [](Tamsel& m) { return m.SetPulseStrength(16, 2); }, true,
                       {{0x91, 0x3E, 0x22, 0x00}}},
        BoxCommandCase{"PulseStrengthNoPulse", [](Tamsel& m) { return m.SetPulseStrength(0, 1); }, false, {}},
        BoxCommandCase{"PulseStrengthTooStrong", [](Tamsel& m) { return m.SetPulseStrength(1, 3); }, false, {}},
        BoxCommandCase{"LogTimeRunning", [](Tamsel& m) { return m.SetLogTime(false, 3725); }, true,
                       {{'z', 1, 2, 5, 0x7F}}},
        BoxCommandCase{"LogTimePaused", [](Tamsel& m) { return m.SetLogTime(true, 59); }, true, {{'z', 0, 0, 59, 0}}},
        BoxCommandCase{"SetTime", [](Tamsel& m) { return m.Monitor_SetTime(10, 20, 30, true); }, true,
                       {{'z', 10, 20, 30, 1}}},
        BoxCommandCase{"Breathing", [](Tamsel& m) { return m.Breathing(1); }, true, {{0x83, 0xFF}, {0x93, ' ', 0, 0}}},
        BoxCommandCase{"BreathingTwo", [](Tamsel& m) { return m.Breathing(2); }, false, {}},
        BoxCommandCase{"BreathingNegative", [](Tamsel& m) { return m.Breathing(-1); }, false, {}},
        BoxCommandCase{"SPO2Level", [](Tamsel& m) { return m.Monitor_SPO2Level(97); }, true, {{'t', 0x20, 97, 0}}},
        BoxCommandCase{"Celcius", [](Tamsel& m) { return m.Monitor_SetCelcius(true); }, true, {{'t', 0x36, 1, 0}}},
        BoxCommandCase{"NBP", [](Tamsel& m) { return m.Monitor_MakeNBPMeasurement(); }, true, {{'t', 0x82}}},
        BoxCommandCase{"ChestDrain", [](Tamsel& m) { return m.ChestDrainInstalled(true); }, true, {{0x82, ' '}}},
        BoxCommandCase{"SamplingIsNotALinkBoxCommand", [](Tamsel& m) { return m.CompSamplingOn(); }, false, {}},
        BoxCommandCase{"VentSamplingIsNot", [](Tamsel& m) { return m.VentSamplesOff(); }, false, {}},
        BoxCommandCase{"ObstructionIsNot", [](Tamsel& m) { return m.SetFullObstruction(1); }, false, {}},
        BoxCommandCase{"SoundOffWithoutModel", [](Tamsel& m) { return m.SoundOff(1); }, false, {}},
        BoxCommandCase{"AirwayWithoutModel", [](Tamsel& m) { return m.ChangeAirwayComplex(2, 50); }, false, {}},
        BoxCommandCase{"LungValveWithoutModel", [](Tamsel& m) { return m.EnterLungValveCalibration(); }, false, {}}),
    CaseName());

TEST_F(Box, ForwardedCommandsFollowTheAdapter) {
  Dispatched({0x8E, 0x20, '!'});
  ASSERT_STREQ(model->getType(), "PIKKAN");
  link->frames.clear();
  EXPECT_TRUE(model->SoundOff(2));
  EXPECT_TRUE(model->SoundContinous(15, 3));
  EXPECT_TRUE(model->EnterLungValveCalibration());
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{'l', 0x16, 0}, {'k', 0x17, 15}, {0xE8, 0x20}}));
  Dispatched({0x8E, 0x20, ' '});
  ASSERT_STREQ(model->getType(), "DOVREL");
  link->frames.clear();
  EXPECT_FALSE(model->EnterLungValveCalibration());
  EXPECT_TRUE(model->ChangeAirwayComplex(3, 51));
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{'q', 0x02, '!'}}));
}

// ---- Received groups ----

struct GroupCase {
  const char* name;
  Bytes payload;
  Pairs records;
  std::vector<Bytes> sent;
};
class BoxGroups : public Box, public ::testing::WithParamInterface<GroupCase> {};

TEST_P(BoxGroups, PostAndAnswer) {
  Dispatched(GetParam().payload);
  EXPECT_EQ(Ids(Records()), GetParam().records);
  EXPECT_EQ(link->Payloads(), GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxGroups,
    ::testing::Values(
        GroupCase{"RemoteControl", {'4', 3, 2}, {{QX_REM_CONTROL, 3 + 4096 * 2}}, {}},
        GroupCase{"Echo9", {'9', 1}, {}, {{'9', 1}}},
        GroupCase{"EchoV", {'v', 0x21}, {}, {{'v', 0x21}}},
        GroupCase{"Echo83", {0x83, 0xFF}, {}, {{0x83, 0xFF}}},
        GroupCase{"EchoCF", {0xCF}, {}, {{0xCF}}},
        GroupCase{"MonitorT5Echoed", {'t', '5', 7}, {}, {{'t', '5', 7}}},
        GroupCase{"MonitorTOther", {'t', '6', 7}, {}, {}},
        GroupCase{"LinkVersion", {'G', 0x01, 0x20, 0x44, 0x20}, {{QX_LINK_HW_VERSION, 0x44}}, {}},
        GroupCase{"KeepAlive", {'K'}, {{QX_PING, 0}}, {}},
        GroupCase{"StatusN", {'N', 0x10}, {{QX_MSG_1048, -16}}, {}},
        GroupCase{"StatusO", {'O', '!'}, {{QX_MSG_1098, 1}}, {}},
        GroupCase{"AirwayOpen", {'P', ' '}, {{QX_AIRWAY, 1}}, {}},
        GroupCase{"StatusW", {'W', 0, ' ', 5}, {{QX_MSG_1115, 1}, {QX_MSG_1054, 5}}, {{0xD5}}},
        GroupCase{"StatusX", {'X', 0, 0, 6, 7}, {{QX_MSG_1055, 6}, {QX_MSG_1056, 7}}, {}},
        GroupCase{"VersionOfLengthFour", {'y', '4', '.', '0'},
                  {{QX_VERSION, '4'}, {QX_VERSION, '.'}, {QX_VERSION, '0'}, {QX_INFO_BLOCK_END, 0}}, {}},
        GroupCase{"VersionOfLengthOne", {'y'}, {{QX_INFO_BLOCK_END, 0}}, {}},
        GroupCase{"SpO2", {'{', 0x21, 0x20}, {{QX_SPO2_EQUIPPED, 1}, {QX_SPO2_ON_FINGER, 0}}, {{'{', 0x21, 0x20}}},
        GroupCase{"Battery", {'|', 0x01, 0x2C}, {{QX_BATTERY, 300}, {QX_INFO_BLOCK_END, 0}}, {}},
        GroupCase{"Status80", {0x80, '!'}, {{QX_MSG_1133, 1}}, {}},
        GroupCase{"StatusD0", {0xD0, 0x34, 0x12}, {{QX_MSG_1099, 0x1234}}, {}},
        GroupCase{"PulsePoint5B", {0xD6, ' ', 0x21, 0x20}, {{QX_PULSE_5B, 1}, {QX_PULSE_CHECK, 1}}, {}},
        GroupCase{"PulsePoint5A", {0xD6, '!', 0x20, 0x21}, {{QX_PULSE_5A, 1}, {QX_PULSE_CHECK, 1}}, {}},
        GroupCase{"PulsePoint5Other", {0xD6, 'x', 0x21, 0x21}, {}, {}},
        GroupCase{"PulsePoint2", {'g', 0x21, 0x20}, {{QX_PULSE_2A, 1}, {QX_PULSE_CHECK, 1}}, {}},
        GroupCase{"PulsePoint4ReportsAFromB2", {'i', 0x20, 0x21}, {{QX_PULSE_4A, 1}, {QX_PULSE_CHECK, 1}}, {}},
        GroupCase{"PulseSet", {0x92}, {}, {}},
        GroupCase{"Unknown", {0x41, 1}, {}, {}},
        // Shorter than their layout: nothing, no echo.
        GroupCase{"ShortRemoteControl", {'4', 3}, {}, {}},
        GroupCase{"ShortCuff", {'d', 1}, {}, {}},
        GroupCase{"ShortBattery", {'|', 1}, {}, {}},
        GroupCase{"ShortPacing", {0x8B, ' ', 1, 0, 0, 0}, {}, {}},
        GroupCase{"ShortShock", {0x8C, 1}, {}, {}},
        GroupCase{"ShortModel", {0x8E, 0x20}, {}, {}},
        GroupCase{"ShortLinkVersion", {'G', 1, 2}, {}, {}}),
    CaseName());

TEST_F(Box, PulsePointsPostASensorOnChangeAndThePulseCheckAlways) {
  Dispatched({'M', 0x21, 0x20});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PULSE_1B, 1}, {QX_PULSE_CHECK, 1}}));
  Dispatched({'M', 0x21, 0x20});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PULSE_CHECK, 1}}));
  Dispatched({'M', 0x20, 0x20});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PULSE_1B, 0}, {QX_PULSE_CHECK, 0}}));
}

TEST_F(Box, CuffReportsOneMeasurementAfterPumpingUpAndLettingDown) {
  model->SetBP(120, 80);
  for (int32_t p : {100, 130, 90, 79}) Dispatched({'d', static_cast<uint8_t>(p), 0});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_BP_CUFF_PRESSURE, 100}, {QX_BP_CUFF_PRESSURE, 130},
                                   {QX_BP_CUFF_PRESSURE, 90}, {QX_BP_CUFF_PRESSURE, 79}, {QX_BP_MEASURED, 1}}));
}

TEST_F(Box, CuffWithTheConstructorsValuesEndsBelowTwenty) {
  for (int32_t p : {90, 19}) Dispatched({'d', static_cast<uint8_t>(p), 0});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_BP_CUFF_PRESSURE, 90}, {QX_BP_CUFF_PRESSURE, 19}, {QX_BP_MEASURED, 1}}));
}

TEST_F(Box, ShockWithExternalEcgPostsItsPositionAndEmptiesTheQueue) {
  model->SetExternalOn(true);
  model->SetLastExternalTs(1000);
  model->Queue(990, 50, false);
  Dispatched({0x8C, 0x96, 0x00});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_DEFIB_SHOCK, 150}, {QX_EXTERNAL_ECG_SHOCK, 9200}}));
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->History()[0], 920);
  EXPECT_EQ(model->History()[1], 0);
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x8C, 0x96, 0x00}}));
}

TEST_F(Box, ShockInEcgModeOneOnlyPostsTheShock) {
  model->SetEcgMode(1);
  model->SetExternalOn(true);
  Dispatched({0x8C, 0x96, 0x00});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_DEFIB_SHOCK, 150}}));
}

TEST_F(Box, ShockPositionWrapsAsA32BitValue) {
  model->SetExternalOn(true);
  model->SetLastExternalTs(10);
  Dispatched({0x8C, 0x01, 0x00});
  std::vector<ManikinData> r = Records();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].data, -700);
}

TEST_F(Box, CaptureSpikeIsFoundInTheHistory) {
  model->ResetPaceHistory(500);
  model->SetLastExternalTs(1000);
  EXPECT_EQ(model->FindCaptureSpike(100), 600u);
  model->SetLastExternalTs(650);
  EXPECT_EQ(model->FindCaptureSpike(100), 600u);
  // An older spike that fits better: the walk goes on while the candidate
  // is not behind the stream.
  model->PushPaceHistory(700);
  model->SetLastExternalTs(750);
  EXPECT_EQ(model->FindCaptureSpike(100), 600u);
}

TEST_F(Box, CapturedSpikePostsItsTimeAndResetsTheHistory) {
  model->ResetPaceHistory(500);
  model->SetLastExternalTs(1000);
  model->Queue(990, 50, false);
  Dispatched({0x8B, ' ', 100, 0, 0, 0, '!'});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PACING_SPIKE_CAPTURED, 6000}}));
  EXPECT_EQ(model->History()[0], 600);
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x8B, ' ', 100, 0, 0, 0, '!'}}));
  Dispatched({0x8B, ' ', 100, 0, 0, 0, ' '});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PACING_SPIKE_NOT_CAPTURED, 7000}}));
}

TEST_F(Box, UnknownPacingSubgroupIsReportedAndStillEvaluated) {
  ScopedTrace trace;
  model->ResetPaceHistory(500);
  model->SetLastExternalTs(1000);
  Dispatched({0x8B, 'x', 100, 0, 0, 0, '!'});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_PACING_SPIKE_CAPTURED, 6000}}));
}

TEST_F(Box, ExternalDatagramGoesAs0x94AndPushesMarkerTimes) {
  model->ResetPaceHistory(100);
  for (int32_t i = 0; i < 10; ++i) model->Queue(200 + i, 60 + i, false);
  model->Queue(215, '*', true);
  ASSERT_TRUE(model->SendExternalECG());
  ASSERT_EQ(link->Payloads().size(), 1u);
  EXPECT_EQ(link->Payloads()[0][0], 0x94);
  EXPECT_EQ(model->History()[0], 215);
  EXPECT_EQ(model->History()[1], 100);
}

TEST_F(Box, FirstExternalSampleResetsTheHistory) {
  model->PushPaceHistory(5);
  model->PushPaceHistory(6);
  ASSERT_TRUE(model->UseExternalECG(true, 0, 255));
  model->setExternalECGData(4321, 100, false);
  EXPECT_EQ(model->History()[0], 4321);
  EXPECT_EQ(model->History()[1], 0);
  model->setExternalECGData(4322, 100, false);
  EXPECT_EQ(model->History()[0], 4321);
}

TEST_F(Box, ModelGroupReplacesTheAdapterAndTheNewOneSeesTheDatagram) {
  Dispatched({0x8E, 0x20, ' '});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_NEWMANIKINTYPE, 0}}));
  EXPECT_STREQ(model->getType(), "DOVREL");
  // The same model again keeps its adapter and posts nothing.
  Dispatched({0x8E, 0x20, ' '});
  EXPECT_TRUE(Records().empty());
  Dispatched({0x8E, 0x20, '!'});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_NEWMANIKINTYPE, 0}}));
  EXPECT_STREQ(model->getType(), "PIKKAN");
  // No model: the adapter goes, the name stays.
  Dispatched({0x8E, 0x20, 0x22});
  EXPECT_TRUE(Records().empty());
  EXPECT_STREQ(model->getType(), "PIKKAN");
  EXPECT_FALSE(model->SoundVolume(1, 1));
}

TEST_F(Box, AdapterDecodesTheModelsGroups) {
  Dispatched({0x8E, 0x20, '!'});
  Records();
  Dispatched({0x8F, '!'});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_MSG_1029, 1}}));
  model->SetClockMs(100);
  Dispatched({'w', 0x2C, 0x01, 0xC8, 0x00});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_VENT, 500}, {QX_VENT_LUNG1, 300}, {QX_VENT_LUNG2, 200}}));
  EXPECT_EQ(model->ClockMs(), 132);
}

TEST_F(Box, LoneBoxAsksAgainWithEveryKeepAlive) {
  Answer(4, -1);
  KeepAlives(4000);
  ASSERT_TRUE(model->CheckVersion());
  link->frames.clear();
  link->onFrame = nullptr;
  Dispatched({'K'});
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x8D, 0x20}, {'F'}}));
}

TEST_F(Box, MonitorAnswersSendTheTableAndThePoll) {
  Dispatched({'5'});
  std::vector<ManikinData> r = Records();
  ASSERT_EQ(Ids(r), (Pairs{{QX_MONITOR_PRESENT, 0}}));
  EXPECT_EQ(r[0].timestamp, 0);
  std::vector<Bytes> sent = link->Payloads();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0][0], 'J');
  EXPECT_EQ(sent[1], Bytes{0x60});
  Dispatched({'5'});
  EXPECT_EQ(link->Payloads().size(), 4u);
  // ';' sends the poll only before the first answer.
  Dispatched({';'});
  EXPECT_EQ(link->Payloads().size(), 4u);
}

TEST_F(Box, OldMonitorAnswerPollsOnce) {
  Dispatched({';'});
  Dispatched({';'});
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x60}}));
}

TEST_F(Box, WaveformAskIsAnswered) {
  Dispatched({'a'});
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_WAVEFORM_TABLE_SENT, 0}}));
  ASSERT_EQ(link->Payloads().size(), 1u);
  EXPECT_EQ(link->Payloads()[0][0], 'J');
}

TEST_F(Box, SilenceAsksForTheLinkBoxVersion) {
  model->OnNoData();
  EXPECT_EQ(link->Payloads(), (std::vector<Bytes>{{0x8D, 0x20}, {0xD6, 0x25}, {'x'}}));
  model->OnNoData();
  EXPECT_EQ(Ids(Records()), (Pairs{{QX_DISCONNECTED, 0}}));
}

// Commands forwarded on the caller's thread while the loop keeps replacing
// the adapter (under ASan natively).
TEST_F(Box, ForwardedCommandsWhileTheLoopAlternatesModels) {
  model->SetFirstDone(true);
  std::atomic<bool> stop{false};
  std::thread caller([&] {
    while (!stop) {
      model->SoundOn(1, 0);
      model->ChangeAirwayComplex(3, 60);
      model->EnterLungValveCalibration();
      model->SoundOff(1);
      (void)model->getType();
    }
  });
  for (int i = 0; i < 2000; ++i) {
    model->Feed({0x8E, 0x20, static_cast<uint8_t>(i % 3 == 0 ? '!' : i % 3 == 1 ? ' ' : 0x22)});
    model->Feed({'w', 0x2C, 0x01, 0xC8, 0x00});
  }
  stop = true;
  caller.join();
  SUCCEED();
}

}  // namespace
