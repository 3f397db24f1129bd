// The link box's model adapters on a recording owner: airway blocks and
// levels, sound channels and volumes, the baby model's lung-valve
// calibration, their groups and the calibrated ventilation.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "core/RecordIds.h"
#include "models/faldric/Dovrel.h"
#include "models/faldric/ModelAdapter.h"
#include "models/faldric/Pikkan.h"
#include "tests/support/CaseName.h"

namespace {
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

// Runs the two model adapters against an owner that keeps everything in memory, so a test can
// compare exact bytes and records. Two paths are covered: a command called on an adapter ends in
// the owner's sent list, while bytes placed in the owner's datagram and handed over by DispatchMsg
// end in its posted list. The owner also keeps a clock that the adapter may advance, which lets a
// test see whether records were posted before or after a step. Most checks are table rows run by
// one parameterized body each; the last table calls ScaleVentilation directly and needs no owner.
class RecordingOwner : public ModelAdapterOwner {
 public:
  // Accepts whatever it is given, so a false result in the command table comes from the adapter's
  // own refusal and not from a failed send.
  bool SendToModel(const uint8_t* bytes, uint32_t n) override {
    sent.emplace_back(bytes, bytes + n);
    return true;
  }
  // Stamps each record with the clock as it stands at that moment, so times runs parallel to
  // posted, one entry per record.
  void PostFromModel(int32_t msgid, int32_t data) override {
    posted.emplace_back(msgid, data);
    times.push_back(clock);
  }
  void AdvanceModelClock(int32_t ms) override { clock += ms; }
  // Points into the vector itself, so datagram has to be filled before DispatchMsg and left alone
  // until it returns.
  const uint8_t* ModelDatagram() const override { return datagram.data(); }
  uint32_t ModelDatagramLength() const override { return static_cast<uint32_t>(datagram.size()); }

  std::vector<Bytes> sent;
  Pairs posted;
  std::vector<int32_t> times;
  int32_t clock = 1000;
  Bytes datagram;
};

// Ties an adapter to an owner of its own. The adapter holds a plain pointer to its sibling member,
// so use an Owned in place: the pointer in a copy would still lead to the first one's owner.
template <class Adapter>
struct Owned {
  Owned() { adapter._owner = &owner; }
  RecordingOwner owner;
  Adapter adapter;
};

// ---- Commands ----

struct CommandCase {
  const char* name;
  // A plain function pointer is enough because the rows' lambdas capture nothing. Both adapters
  // are passed to each row, and the row leaves the one it does not use unnamed.
  bool (*run)(Pikkan*, Dovrel*);
  bool result;
  std::vector<Bytes> sent;
  Pairs posted;
};
class AdapterCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(AdapterCommands, SendWhatTheModelTakes) {
  const CommandCase& c = GetParam();
  Owned<Pikkan> baby;
  Owned<Dovrel> adult;
  EXPECT_EQ(c.run(&baby.adapter, &adult.adapter), c.result);
  // The baby model's bytes come first, then the adult's. Joining both lists means a row also fails
  // if the adapter it does not use sends something.
  std::vector<Bytes> sent = baby.owner.sent;
  sent.insert(sent.end(), adult.owner.sent.begin(), adult.owner.sent.end());
  EXPECT_EQ(sent, c.sent);
  EXPECT_EQ(baby.owner.posted, c.posted);
}

// Baby airway example: block 18 at level 40 sends 17 (0x11) and 140 (0x8C), but first block 11 at
// level 100, as 0x0A and 200 (0xC8); at level 0 only its own message goes out. Block 0 wraps to
// 0xFF. The channel byte depends on the model: channel 6 is 0x18 on the adult and 0x1A on the
// baby. Sound and volume have separate channel rules: the adult refuses a sound on channel 5 yet
// takes a volume there, and does the reverse on channel 8. A refused row sends nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterCommands,
    ::testing::Values(
        // Baby model airway: level + 100, block - 1.
        CommandCase{"PikkanBlock18OpensBlock11First", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(18, 40); },
                    true, {{'q', 0x0A, 0xC8}, {'q', 0x11, 0x8C}}, {}},
        CommandCase{"PikkanBlock18Closed", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(18, 0); }, true,
                    {{'q', 0x11, 0x64}}, {}},
        CommandCase{"PikkanBlock8ClosedPosts1029", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(8, 0); }, true,
                    {{'q', 0x07, 0x64}}, {{QX_MSG_1029, 0}}},
        CommandCase{"PikkanBlock0", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(0, 100); }, true,
                    {{'q', 0xFF, 0xC8}}, {}},
        CommandCase{"PikkanBlock1", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(1, 50); }, false, {}, {}},
        CommandCase{"PikkanBlock5", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(5, 50); }, false, {}, {}},
        CommandCase{"PikkanBlock25", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(25, 50); }, false, {}, {}},
        CommandCase{"PikkanLevel101", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(2, 101); }, false, {}, {}},
        CommandCase{"PikkanLevelNegative", [](Pikkan* p, Dovrel*) { return p->ChangeAirwayComplex(2, -1); }, false, {},
                    {}},
        // Adult model airway: open above 50.
        CommandCase{"DovrelOpen", [](Pikkan*, Dovrel* d) { return d->ChangeAirwayComplex(3, 51); }, true,
                    {{'q', 0x02, '!'}}, {}},
        CommandCase{"DovrelClosed", [](Pikkan*, Dovrel* d) { return d->ChangeAirwayComplex(3, 50); }, true,
                    {{'q', 0x02, ' '}}, {}},
        CommandCase{"DovrelBlock0", [](Pikkan*, Dovrel* d) { return d->ChangeAirwayComplex(0, 60); }, false, {}, {}},
        CommandCase{"DovrelBlock11", [](Pikkan*, Dovrel* d) { return d->ChangeAirwayComplex(11, 60); }, false, {}, {}},
        CommandCase{"DovrelLevel101", [](Pikkan*, Dovrel* d) { return d->ChangeAirwayComplex(10, 101); }, false, {}, {}},
        // Sounds.
        CommandCase{"DovrelSoundChannel6", [](Pikkan*, Dovrel* d) { return d->SoundOn(13, 6); }, true,
                    {{'k', 0x18, 0x0D}}, {}},
        CommandCase{"DovrelSoundChannel6Number14", [](Pikkan*, Dovrel* d) { return d->SoundOn(14, 6); }, false, {}, {}},
        CommandCase{"DovrelSoundChannel4", [](Pikkan*, Dovrel* d) { return d->SoundOn(1, 4); }, false, {}, {}},
        CommandCase{"DovrelSoundChannel5", [](Pikkan*, Dovrel* d) { return d->SoundOn(1, 5); }, false, {}, {}},
        CommandCase{"DovrelSoundChannel7", [](Pikkan*, Dovrel* d) { return d->SoundOn(7, 7); }, true, {{'k', 0x1B, 7}},
                    {}},
        CommandCase{"DovrelSoundChannel0Number8", [](Pikkan*, Dovrel* d) { return d->SoundOn(8, 0); }, false, {}, {}},
        CommandCase{"DovrelSoundChannel8Any", [](Pikkan*, Dovrel* d) { return d->SoundOn(200, 8); }, true,
                    {{'k', 0x1C, 200}}, {}},
        CommandCase{"DovrelSoundChannel9", [](Pikkan*, Dovrel* d) { return d->SoundOn(1, 9); }, false, {}, {}},
        CommandCase{"DovrelVolumeChannel6", [](Pikkan*, Dovrel* d) { return d->SoundVolume(10, 6); }, true,
                    {{'l', 0x18, 0x0A}}, {}},
        CommandCase{"DovrelVolumeChannel8", [](Pikkan*, Dovrel* d) { return d->SoundVolume(5, 8); }, false, {}, {}},
        CommandCase{"DovrelVolumeChannel4", [](Pikkan*, Dovrel* d) { return d->SoundVolume(5, 4); }, false, {}, {}},
        CommandCase{"DovrelVolumeChannel5", [](Pikkan*, Dovrel* d) { return d->SoundVolume(5, 5); }, true,
                    {{'l', 0x19, 5}}, {}},
        CommandCase{"DovrelVolumeNegative", [](Pikkan*, Dovrel* d) { return d->SoundVolume(-1, 0); }, false, {}, {}},
        CommandCase{"PikkanSoundChannel3", [](Pikkan* p, Dovrel*) { return p->SoundOn(15, 3); }, true,
                    {{'k', 0x17, 0x0F}}, {}},
        CommandCase{"PikkanSoundChannel0Number9", [](Pikkan* p, Dovrel*) { return p->SoundOn(9, 0); }, false, {}, {}},
        CommandCase{"PikkanSoundChannel5", [](Pikkan* p, Dovrel*) { return p->SoundOn(1, 5); }, false, {}, {}},
        CommandCase{"PikkanSoundChannel7", [](Pikkan* p, Dovrel*) { return p->SoundOn(1, 7); }, false, {}, {}},
        CommandCase{"PikkanSoundChannel6Any", [](Pikkan* p, Dovrel*) { return p->SoundOn(99, 6); }, true,
                    {{'k', 0x1A, 99}}, {}},
        CommandCase{"PikkanSoundNegativeNumber", [](Pikkan* p, Dovrel*) { return p->SoundOn(-1, 4); }, false, {}, {}},
        CommandCase{"PikkanVolume11", [](Pikkan* p, Dovrel*) { return p->SoundVolume(11, 0); }, false, {}, {}},
        CommandCase{"PikkanVolumeNegative", [](Pikkan* p, Dovrel*) { return p->SoundVolume(-1, 0); }, false, {}, {}},
        CommandCase{"PikkanVolumeChannel8", [](Pikkan* p, Dovrel*) { return p->SoundVolume(0, 8); }, true,
                    {{'l', 0x1C, 0}}, {}},
        CommandCase{"PikkanVolumeChannel9", [](Pikkan* p, Dovrel*) { return p->SoundVolume(0, 9); }, false, {}, {}},
        // Lung-valve calibration.
        CommandCase{"EnterLungValveCalibration", [](Pikkan* p, Dovrel*) { return p->EnterLungValveCalibration(); },
                    true, {{0xE8, 0x20}}, {}},
        CommandCase{"SaveLungValveCalibration", [](Pikkan* p, Dovrel*) { return p->SaveLungValveCalibration(); }, true,
                    {{0xE8, 0x21}}, {}},
        CommandCase{"LeftLungDownCalib", [](Pikkan* p, Dovrel*) { return p->LeftLungDownCalib(); }, true,
                    {{0xE8, 0x22}}, {}},
        CommandCase{"LeftLungUpCalib", [](Pikkan* p, Dovrel*) { return p->LeftLungUpCalib(); }, true, {{0xE8, 0x23}},
                    {}},
        CommandCase{"RightLungDownCalib", [](Pikkan* p, Dovrel*) { return p->RightLungDownCalib(); }, true,
                    {{0xE8, 0x24}}, {}},
        CommandCase{"RightLungUpCalib", [](Pikkan* p, Dovrel*) { return p->RightLungUpCalib(); }, true,
                    {{0xE8, 0x25}}, {}},
        CommandCase{"CancelLungValveCalibration", [](Pikkan* p, Dovrel*) { return p->CancelLungValveCalibration(); },
                    true, {{0xE8, 0x26}}, {}}),
    CaseName());

// The adapters are built directly, with no owner set. EnterLungValveCalibration takes no arguments
// and succeeds in the table above, so its false here can only come from the absent owner.
TEST(AdapterWithoutOwner, RefusesEverything) {
  Pikkan baby;
  Dovrel adult;
  EXPECT_FALSE(baby.ChangeAirwayComplex(2, 50));
  EXPECT_FALSE(baby.SoundOn(1, 0));
  EXPECT_FALSE(baby.SoundVolume(1, 0));
  EXPECT_FALSE(baby.EnterLungValveCalibration());
  EXPECT_FALSE(adult.ChangeAirwayComplex(2, 50));
  EXPECT_FALSE(adult.SoundOn(1, 0));
  EXPECT_FALSE(adult.SoundVolume(1, 0));
  // There is no result to compare for these two; the check is that they return without needing a
  // datagram.
  baby.DispatchMsg();
  adult.DispatchMsg();
}

// ---- Groups ----

Bytes PairsGroup() {
  // One type byte, two bytes left at zero, then ten 16-bit values for each lung, low byte first:
  // lung 1 at 3 to 22 and lung 2 at 23 to 42, which makes 43 bytes.
  Bytes z(43, 0);
  z[0] = 'Z';
  for (uint8_t k = 0; k < 10; ++k) {
    z[3 + 2 * k] = static_cast<uint8_t>(10 + k);          // lung 1: 10..19
    z[23 + 2 * k] = static_cast<uint8_t>(k % 2 ? 100 : 0);  // lung 2: 100 on odd pairs
    // Pair 9 is odd, so its low byte is 100 and this high byte makes it 356. A reader that dropped
    // the high byte would get 100 and fail on that pair.
    z[24 + 2 * k] = static_cast<uint8_t>(k == 9 ? 1 : 0);   // pair 9: 256 + 0
  }
  return z;
}

TEST(AdapterGroups, PairsGroupPostsTheLargerOfEachPairAtOneTime) {
  Owned<Dovrel> adult;
  adult.owner.datagram = PairsGroup();
  adult.adapter.DispatchMsg();
  Pairs expected;
  // Even pairs have 0 for lung 2, so lung 1 wins with 10, 12 and so on to 18. Odd pairs up to 7
  // give 100 against 11 to 17, and pair 9 gives 356 against 19.
  for (int32_t k = 0; k < 10; ++k) expected.emplace_back(QX_MSG_1125, k == 9 ? 256 + 100 : (k % 2 ? 100 : 10 + k));
  EXPECT_EQ(adult.owner.posted, expected);
  // This group leaves the clock where it was, unlike the ventilation group, so all ten records
  // share one time.
  EXPECT_EQ(adult.owner.clock, 1000);
  for (int32_t t : adult.owner.times) EXPECT_EQ(t, 1000);
}

struct GroupCase {
  const char* name;
  bool baby;
  Bytes datagram;
  Pairs posted;
};
class AdapterGroupTable : public ::testing::TestWithParam<GroupCase> {};

TEST_P(AdapterGroupTable, PostTheirRecords) {
  const GroupCase& c = GetParam();
  Owned<Pikkan> baby;
  Owned<Dovrel> adult;
  // Must be a reference: the datagram has to land in the owner that the chosen adapter points to,
  // and the records are read back from there.
  RecordingOwner& owner = c.baby ? baby.owner : adult.owner;
  owner.datagram = c.datagram;
  if (c.baby) {
    baby.adapter.DispatchMsg();
  } else {
    adult.adapter.DispatchMsg();
  }
  EXPECT_EQ(owner.posted, c.posted);
  // Incoming groups only post records; none of these rows may cause an answer to the model.
  EXPECT_TRUE(owner.sent.empty());
}

// Ventilation volumes are 16-bit, low byte first: 0x2C 0x01 is 300 and 0xC8 0x00 is 200, sum 500.
// The sum is kept to 16 bits too, so 65535 + 2 posts as 1 while the lungs keep their own values.
// Short groups post nothing: 42 bytes is one less than the pairs group needs, and 'w' with three
// bytes lacks the last high byte. The 0xE9 group needs four bytes when its second is a blank, but
// only two when it is '!'.
INSTANTIATE_TEST_SUITE_P(
    Table, AdapterGroupTable,
    ::testing::Values(
        GroupCase{"Pikkan8FOn", true, {0x8F, '!'}, {{QX_MSG_1029, 1}}},
        GroupCase{"Pikkan8FOff", true, {0x8F, ' '}, {{QX_MSG_1029, 0}}},
        GroupCase{"PikkanE9Blank", true, {0xE9, ' ', 7, 9}, {{QX_MSG_1131, 7}, {QX_MSG_1132, 9}}},
        GroupCase{"PikkanE9On", true, {0xE9, '!'}, {{QX_MSG_1134, 0}}},
        GroupCase{"PikkanE9Other", true, {0xE9, 'x', 7, 9}, {}},
        GroupCase{"PikkanE9BlankShort", true, {0xE9, ' ', 7}, {}},
        GroupCase{"PikkanIgnoresD7", true, {0xD7, '%'}, {}},
        GroupCase{"DovrelD7", false, {0xD7, '%'}, {{QX_MSG_1137, 1}}},
        GroupCase{"DovrelD7Other", false, {0xD7, '&'}, {}},
        GroupCase{"DovrelIgnores8F", false, {0x8F, '!'}, {}},
        GroupCase{"ShortPairsGroup", false, Bytes(42, 'Z'), {}},
        GroupCase{"ShortVentilation", true, {'w', 1, 2, 3}, {}},
        // Without factors (the native build reads none) the raw volumes.
        GroupCase{"VentilationRaw", false, {'w', 0x2C, 0x01, 0xC8, 0x00}, {{QX_VENT, 500}, {QX_VENT_LUNG1, 300}, {QX_VENT_LUNG2, 200}}},
        GroupCase{"VentilationSumWraps", true, {'w', 0xFF, 0xFF, 0x02, 0x00},
                  {{QX_VENT, 1}, {QX_VENT_LUNG1, 0xFFFF}, {QX_VENT_LUNG2, 2}}}),
    CaseName());

// All three records carry 1000 and the clock ends at 1032, so the step of 32 has to follow the
// last post. Advancing first would shift the records' times.
TEST(AdapterGroups, VentilationStepsTheClockAfterItsRecords) {
  Owned<Pikkan> baby;
  baby.owner.datagram = {'w', 0x2C, 0x01, 0xC8, 0x00};
  baby.adapter.DispatchMsg();
  EXPECT_EQ(baby.owner.clock, 1032);
  EXPECT_EQ(baby.owner.times, (std::vector<int32_t>{1000, 1000, 1000}));
}

// ---- Calibration ----

struct ScaleCase {
  const char* name;
  FactorList factors;
  model_adapter::Ventilation expected;
};
class VentilationScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(VentilationScale, TakesTheFirstFactorBelowTheSum) {
  const ScaleCase& c = GetParam();
  model_adapter::Ventilation v = model_adapter::ScaleVentilation(300, 200, c.factors);
  EXPECT_EQ(v.post, c.expected.post);
  // When post is false the volumes carry no meaning, so they are not compared.
  if (v.post) {
    EXPECT_EQ(v.total, c.expected.total);
    EXPECT_EQ(v.lung1, c.expected.lung1);
    EXPECT_EQ(v.lung2, c.expected.lung2);
  }
}

// Each row scales 300 and 200, sum 500. In SecondFactor the limit 600 is not below 500 but 400 is,
// so 1.2 gives 600, 360 and 240. An empty list posts the raw volumes, whereas a list with no limit
// below the sum posts nothing. With 0.333 the products 166.5, 99.9 and 66.6 become 166, 99 and 66:
// the total is scaled by itself, since adding the truncated lungs would give 165.
INSTANTIATE_TEST_SUITE_P(
    Table, VentilationScale,
    ::testing::Values(ScaleCase{"NoFactors", {}, {true, 500, 300, 200}},
                      ScaleCase{"SecondFactor", {{1.5, 0, 1200, 600}, {1.2, 0, 1100, 400}}, {true, 600, 360, 240}},
                      ScaleCase{"NoFactorBelow", {{1.5, 0, 1200, 600}}, {false, 0, 0, 0}},
                      // l equal to the sum is not below it; products truncate.
                      ScaleCase{"EqualIsNotBelow", {{2.0, 0, 1200, 500}, {0.333, 0, 300, 100}}, {true, 166, 99, 66}}),
    CaseName());

}  // namespace
