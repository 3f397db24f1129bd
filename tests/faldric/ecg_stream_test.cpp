// The heart-sound trainer's ECG stream: the datagrams it builds from the
// synthesizer (or scripted samples where the waves are the implementer's),
// when it sends them, its state records, and the external ECG queue.
#include <gtest/gtest.h>

#include <vector>

#include "models/faldric/EcgDatagrams.h"
#include "tests/faldric/FaldricQBTestSupport.h"
#include "tests/support/CaseName.h"
#include "tests/support/ScopedTrace.h"

namespace {
using namespace qb_test;
using Step = ScriptedSamples::Step;

const Bytes kTemplates = {0x49, 0x46, 0x00, 0x00, 0x21, 0x00, 0x00, 0x4B, 0x4B, 0x64, 0x64, 0x64, 0x64, 0x5A, 0x50,
                          0x46, 0x3C, 0x2D, 0x1E, 0x14, 0x0A, 0x00, 0x00, 0x00, 0x24, 0x00, 0x22, 0x00, 0x00, 0x4B,
                          0x96, 0xC8, 0xC8, 0xC8, 0xC8, 0xB4, 0xA0, 0x8C, 0x78, 0x5A, 0x3C, 0x28, 0x14, 0x00, 0x00,
                          0x00, 0x24, 0x00, 0x23, 0x00, 0x00, 0x70, 0xE1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xD2,
                          0xB4, 0x87, 0x5A, 0x3C, 0x1E, 0x00, 0x00, 0x00, 0x24, 0x00, 0x24};
const Bytes kFastRate = {0x49, 0x3A, 0x00, 0x00, 0x21, 0x00, 0x00, 0x4B, 0x4B, 0x64, 0x64, 0x5A, 0x50, 0x3C, 0x1E,
                         0x14, 0x0A, 0x00, 0x00, 0x00, 0x24, 0x00, 0x22, 0x00, 0x00, 0x4B, 0x96, 0xB4, 0xC8, 0xC8,
                         0xB4, 0x8C, 0x6E, 0x46, 0x1E, 0x00, 0x00, 0x00, 0x24, 0x00, 0x23, 0x00, 0x00, 0x4B, 0x96,
                         0xB4, 0xC8, 0xC8, 0xB4, 0x8C, 0x6E, 0x46, 0x1E, 0x00, 0x00, 0x00, 0x24, 0x00, 0x24};

// Synthesizer samples a one-beat datagram covers: its sample bytes, and the
// QRS, T and end markers that stand for a sample of their own.
std::size_t SamplesCovered(const Bytes& d) {
  // Index 11 is the first body byte of a synthesized beat; the header before it has zero bytes and
  // tags of its own.
  std::size_t n = SampleBytes(d, 11);
  // The last i is size - 6, so the last pair looked at is the final two bytes of the body and the
  // four closing bytes stay out.
  for (std::size_t i = 11; i + 5 < d.size(); ++i) {
    // A pulse marker, ')' or '*', follows a QRS marker without a sample of its own and adds
    // nothing. Rhythm 1's beat comes to 300 this way: 297 sample bytes and three markers.
    if (d[i] == 0 && (d[i + 1] == '%' || d[i + 1] == '&' || d[i + 1] == '.')) ++n;
    // Steps over the second byte of a pair, which may itself be 0 and would otherwise be read as
    // the start of another pair.
    if (d[i] == 0) ++i;
  }
  return n;
}

// Bytes 1 and 2 hold a length, low byte first, but it is not counted alike everywhere: the 51-byte
// waveform table states 49, two less than its size, while a beat or an external datagram states
// three less.
TEST(EcgDatagrams, FixedDatagramsAndTheirLengthRules) {
  EXPECT_EQ(ecg_wire::QrsTemplates(1.0f), kTemplates);
  EXPECT_EQ(ecg_wire::FastRateQrsTemplates(), kFastRate);
  const Bytes table = ecg_wire::WaveformTable();
  ASSERT_EQ(table.size(), 51u);
  EXPECT_EQ((Bytes{table[0], table[1], table[2]}), (Bytes{'J', 49, 0}));
  // Scaled templates keep the low 8 bits of the second one's products.
  const Bytes scaled = ecg_wire::QrsTemplates(1.5f);
  // The product 75 x 1.5 is 112.5 and loses its fraction. The next one is not held at 255 but
  // wraps: 300 & 0xFF is 44.
  EXPECT_EQ(scaled[29], 0x70);          // 0x4B x 1.5 = 112
  EXPECT_EQ(scaled[31], (300 & 0xFF));  // 0xC8 x 1.5 = 300
}

// The datagram of rhythm 1's first beat, with the pulse markers of a systolic pressure.
Bytes RhythmOneBeat(const Bytes& pulse) {
  // Eleven P wave values, then the four zero line samples up to the QRS at 15. A zero line sample
  // goes out as a repeat of the last value, here 0x81; the 243 bytes of 0x80 at the end come about
  // the same way.
  Bytes body = {0x80, 0x83, 0x85, 0x87, 0x88, 0x89, 0x89, 0x88, 0x86, 0x84, 0x81, 0x81, 0x81, 0x81, 0x81};
  body = Concat({body, {0x00, 0x25}, pulse,
                 {0x7E, 0x78, 0x8C, 0x9C, 0xB8, 0x9E, 0x7E, 0x75}, Bytes(10, 0x7E),
                 {0x80, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x00, 0x26, 0x88, 0x88, 0x87, 0x86,
                  0x85, 0x84, 0x83, 0x82, 0x81, 0x81, 0x80, 0x00, 0x2E},
                 Bytes(243, 0x80)});
  Bytes d = Concat({{0x49, 0, 0, 0x00, 0x20, 0x00, 0x2D, 0x00, 0x26, 0x00, 0x25}, body, {0x00, 0x24, 0x00, 0x24}});
  // For systolic 80 the datagram has 320 bytes, so the field is 317, sent as 0x3D, 0x01. Without a
  // pulse marker it is 315.
  const std::size_t field = d.size() - 3;
  d[1] = static_cast<uint8_t>(field & 0xFF);
  d[2] = static_cast<uint8_t>(field >> 8);
  return d;
}

struct PulseCase {
  const char* name;
  int32_t systolic;
  Bytes pulse;
  uint32_t pauses;  // 50 ms each, beside the waveform table's
};
class RhythmOne : public Qb, public ::testing::WithParamInterface<PulseCase> {};

// The same call is made twice: the first finds a new rhythm and only sets it up, the second builds
// and sends the beat, with templates and waveform table ahead of it.
TEST_P(RhythmOne, FirstBeatWithThePulseMarkersOfTheSystolicPressure) {
  ASSERT_TRUE(model->SetBP(GetParam().systolic, 60));
  EXPECT_TRUE(model->ECGRunning(1, 0, 0));
  EXPECT_TRUE(Sent().empty()) << "a new rhythm only reconfigures";
  const uint32_t slept = clock.slept;
  EXPECT_TRUE(model->ECGRunning(1, 0, 0));
  const std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], kTemplates);
  EXPECT_EQ(sent[1], ecg_wire::WaveformTable());
  EXPECT_EQ(sent[2], RhythmOneBeat(GetParam().pulse));
  // The write index is that of the last byte, 319 for 320 bytes. Resend timing is worked out from
  // it, so an error of one shifts the next beat by 10 ms.
  EXPECT_EQ(model->WriteIndex(), sent[2].size() - 1);
  EXPECT_EQ(clock.slept - slept, 50 * (1 + GetParam().pauses));
  EXPECT_EQ(Records(), (Pairs{{QX_ECG_RUNNING, 1}, {QX_ECG_WAITING, 0}}));
}

INSTANTIATE_TEST_SUITE_P(Table, RhythmOne,
                         ::testing::Values(PulseCase{"Systolic80", 80, {0x00, 0x2A}, 1},
                                           PulseCase{"Systolic71", 71, {0x00, 0x2A}, 1},
                                           PulseCase{"Systolic65", 65, {0x00, 0x29}, 0},
                                           PulseCase{"Systolic61", 61, {0x00, 0x29}, 0},
                                           PulseCase{"Systolic50", 50, {}, 0}),
                         CaseName());

TEST_F(Qb, RhythmOneIsThreeHundredAndTwentyBytes) {
  ASSERT_TRUE(model->ECGRunning(1, 0, 0));
  ASSERT_TRUE(model->ECGRunning(1, 0, 0));
  const Bytes d = Sent().back();
  EXPECT_EQ(d.size(), 320u);
  EXPECT_EQ((Bytes(d.begin(), d.begin() + 11)),
            (Bytes{0x49, 0x3D, 0x01, 0x00, 0x20, 0x00, 0x2D, 0x00, 0x26, 0x00, 0x25}));
}

TEST_F(Qb, FreshManikinStartsARhythmAtTheNextDatagram) {
  Ping();  // the dispatch timers start
  clock.now += 10;
  EXPECT_TRUE(model->ECGRunning(7, 0, 0));
  EXPECT_TRUE(Sent().empty());
  Records();
  Ping();
  std::vector<Bytes> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], kTemplates);
  EXPECT_EQ(sent[1][0], 'J');
  EXPECT_EQ(sent[2][0], 'I');
  EXPECT_EQ(SamplesCovered(sent[2]), 75u) << "one beat of rhythm 7";
  EXPECT_EQ(Records(), (Pairs{{QX_ECG_RUNNING, 7}, {QX_ECG_WAITING, 0}, {QX_PING, 0}}));

  // The next one once this one has played: its write index x 10 ms.
  const uint32_t played = model->WriteIndex() * 10u;
  ClearSent();
  clock.now += played - 100;  // counted from the re-send's start; its pauses took 100 ms
  Ping();
  EXPECT_TRUE(Sent().empty());
  // The ping above came exactly at start + played and was still too early; the beat is due only
  // once that time has been passed, by 1 ms here.
  clock.now += 1;
  Ping();
  sent = Sent();
  ASSERT_EQ(sent.size(), 2u) << "templates only after a reconfigure";
  EXPECT_EQ(sent[0][0], 'J');
  EXPECT_EQ(sent[1][0], 'I');

  // Stopped: nothing more, however long the manikin talks.
  EXPECT_TRUE(model->ECGRunning(0, 0, 0));
  ClearSent();
  for (int i = 0; i < 5; ++i) {
    clock.now += 2000;
    Ping();
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(model->ECGRunning(0, 0, 0));
  EXPECT_TRUE(Sent().empty()) << "a stopped stream sends no beat";
}

// Incoming bytes drive the stream: 100 s go by with a rhythm set up, but without another ping
// nothing is sent.
TEST_F(Qb, NothingIsResentWhileTheManikinIsSilent) {
  Ping();
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  clock.now += 100000;
  EXPECT_TRUE(Sent().empty());
}

TEST_F(Qb, ReconfigureAppliesShapeAndProbabilityToTheSelectedRhythm) {
  ASSERT_TRUE(model->ECGRunning(5, 3, 0));
  ASSERT_TRUE(model->ECGRunning(16, 3, 0));
  EXPECT_EQ(model->Synth().CurrentId(), 16);
  EXPECT_EQ(model->Synth().Record(16).qrsType, 3);
  ASSERT_TRUE(model->ECGRunning(16, 3, 30));
  EXPECT_DOUBLE_EQ(model->Synth().GetState().ratio, 0.3) << "at once";
  EXPECT_EQ(model->Synth().Record(5).qrsType, 3);
}

TEST_F(Qb, ReconfigurePassesOnlyValidShapesAndTenPercentSteps) {
  ScriptedSamples script({{kEcgZeroLine, true}});
  model->SetEcgSource(script);
  // The shapes -1 and 7 are out of range; of the probabilities, 35 is no step of ten and 0 and -10
  // are too low. The call still succeeds each time.
  for (auto [q, p] : {std::pair<int32_t, int32_t>{2, 30}, {-1, 35}, {7, 0}, {6, -10}}) {
    ASSERT_TRUE(model->ECGRunning(20, q, p));
  }
  // Four calls, eight selections: each reconfigure selects the rhythm twice. The synthesizer takes
  // up a new probability only on a selection, so the second one makes it count at once.
  EXPECT_EQ(script.selected, (std::vector<uint16_t>(8, 20)));
  EXPECT_EQ(script.qrsTypes, (std::vector<uint16_t>{2, 6}));
  EXPECT_EQ(script.probs, (std::vector<uint32_t>{30}));
}

TEST_F(Qb, UnknownRhythmIsRefused) {
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  EXPECT_FALSE(model->ECGRunning(175, 0, 0));
  EXPECT_EQ(model->Running(), 7);
  EXPECT_TRUE(Sent().empty());
}

// Two complexes in one datagram: the pulse marker of the second one tells
// a premature ventricular rhythm from another.
struct PulseMarkerCase {
  const char* name;
  uint8_t rhythm;
  uint8_t secondPulse;
};
class SecondComplex : public Qb, public ::testing::WithParamInterface<PulseMarkerCase> {};

TEST_P(SecondComplex, GetsItsPulseMarker) {
  // The flag in each step ends the beat. It is set only on the last one, so both complexes fall
  // into one datagram.
  ScriptedSamples script({{255, false}, {130, false}, {254, false}, {130, false}, {127, false},
                          {255, false}, {130, false}, {127, true}});
  model->SetEcgSource(script);
  ASSERT_TRUE(model->ECGRunning(GetParam().rhythm, 0, 0));
  const uint32_t slept = clock.slept;
  ASSERT_TRUE(model->ECGRunning(GetParam().rhythm, 0, 0));
  // The second marker costs its 50 ms even where it is ')', in rhythms 20 and 60, unlike the ')'
  // that a systolic pressure of 65 gives the first complex in RhythmOne.
  EXPECT_EQ(clock.slept - slept, 150u) << "two pulse pauses and the table's";
  const Bytes body = {0x00, 0x25, 0x00, 0x2A, 0x82, 0x00, 0x26, 0x82, 0x00, 0x2E, 0x00, 0x2E, 0x00, 0x25,
                      0x00, GetParam().secondPulse, 0x82, 0x00, 0x2E};
  const Bytes d = Sent().back();
  EXPECT_EQ(Bytes(d.begin() + 11, d.end() - 4), body);
}

INSTANTIATE_TEST_SUITE_P(Table, SecondComplex,
                         ::testing::Values(PulseMarkerCase{"PvcRhythm20", 20, ')'},
                                           PulseMarkerCase{"Sinus5", 5, '*'},
                                           PulseMarkerCase{"Pvc60", 60, ')'}, PulseMarkerCase{"Pac61", 61, '*'}),
                         CaseName());

// A zero line otherwise repeats the value sent before it; the first sample of a datagram has
// nothing to repeat.
TEST_F(Qb, FirstZeroLineSampleGoesAsFF) {
  ScriptedSamples script({{kEcgZeroLine, true}});
  model->SetEcgSource(script);
  ASSERT_TRUE(model->ECGRunning(9, 0, 0));
  ASSERT_TRUE(model->ECGRunning(9, 0, 0));
  EXPECT_EQ(Sent().back(), (Bytes{0x49, 0x0D, 0x00, 0x00, 0x20, 0x00, 0x2D, 0x00, 0x26, 0x00, 0x25, 0xFF, 0x00,
                                  0x24, 0x00, 0x24}));
}

TEST_F(Qb, LongDatagramStopsPastIndexSevenHundred) {
  ScriptedSamples script({{0x90, false}});
  // No step ends the beat, so the size limit alone can close the datagram. The samples fill
  // indexes 11 to 701: the one at 700 does not end it yet, the one at 701 does.
  model->SetEcgSource(script);
  ASSERT_TRUE(model->ECGRunning(9, 0, 0));
  ASSERT_TRUE(model->ECGRunning(9, 0, 0));
  EXPECT_EQ(Sent().back().size(), 706u);  // 11 + 691 samples (index 701) + 4
  ScriptedSamples markers({{255, false}});
  model->SetEcgSource(markers);
  ASSERT_TRUE(model->ECGRunning(9, 0, 0));
  EXPECT_LE(Sent().back().size(), ecg_wire::kMaxSynthesizedSize);
}

TEST_F(Qb, StateRecordsCarryTheModeBit) {
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  ASSERT_TRUE(model->ECGWaiting(16, 0, 0));
  EXPECT_EQ(Records(), (Pairs{{QX_ECG_RUNNING, 7}, {QX_ECG_WAITING, 16}}));
  EXPECT_EQ(Sent(), (std::vector<Bytes>{ecg_wire::WaveformTable(), ecg_wire::WaveformTable()}));
  // The mode is reported as bit 24 beside the rhythm id: rhythm 7 becomes 0x01000007. Changing the
  // mode posts both records again.
  ASSERT_TRUE(model->ECGModeChange(3));
  EXPECT_EQ(Records(), (Pairs{{QX_ECG_RUNNING, 7 | 1 << 24}, {QX_ECG_WAITING, 16 | 1 << 24}}));
}

TEST_F(Qb, ShockStartsTheWaitingRhythm) {
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  ASSERT_TRUE(model->ECGWaiting(16, 0, 0));
  Records();
  model->Feed({'V', 0x21, 0x01});
  EXPECT_EQ(Records(), (Pairs{{QX_DEFIB_SHOCK, 0x121}}));
  EXPECT_EQ(model->Running(), 16);
}

TEST_F(Qb, ShockInEcgModeOnlyPostsAndEmptiesTheQueue) {
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  ASSERT_TRUE(model->ECGWaiting(16, 0, 0));
  ASSERT_TRUE(model->ECGModeChange(1));
  for (int i = 1; i <= 5; ++i) model->setExternalECGData(i, i, false);
  Records();
  model->Feed({'V', 0x21, 0x00});
  EXPECT_EQ(Records(), (Pairs{{QX_DEFIB_SHOCK, 0x21}}));
  EXPECT_EQ(model->Running(), 7);
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->ExternalCount(), 0u);
}

TEST_F(Qb, ShockWithoutAWaitingRhythmStopsTheStream) {
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  ClearSent();
  model->Feed({'V', 0x21, 0x00});
  EXPECT_EQ(model->Running(), 0);
  EXPECT_TRUE(Sent().empty());
}

// ---- External ECG ----

class External : public Qb {
 protected:
  External() {
    // EXPECT and not ASSERT, because a fatal assertion returns from its function and does not
    // compile in a constructor.
    EXPECT_TRUE(model->UseExternalECG(true, 0, 0));
    EXPECT_EQ(Sent(), (std::vector<Bytes>{kTemplates}));
    ClearSent();
  }
  // Sample i has the timestamp 1000 + i and the value i. Values must stay within 1 to 255, as a
  // low byte of 0 becomes a tag.
  void Samples(int from, int to) {
    for (int i = from; i <= to; ++i) model->setExternalECGData(1000 + i, i, false);
  }
  // An external datagram has a five-byte header, so its values begin at index 5, not at 11 as in a
  // beat. Forty samples make 5 + 40 + 4 = 49 bytes and a length field of 46.
  static Bytes Datagram(const Bytes& values) {
    Bytes d = Concat({{0x49, 0, 0, 0x00, 0x20}, values, {0x00, 0x24, 0x00, 0x24}});
    d[1] = static_cast<uint8_t>(d.size() - 3);
    d[2] = static_cast<uint8_t>((d.size() - 3) >> 8);
    return d;
  }
  static Bytes Range(int from, int to) {
    Bytes out;
    for (int i = from; i <= to; ++i) out.push_back(static_cast<uint8_t>(i));
    return out;
  }
};

TEST_F(External, FortySamplesMakeOneDatagramWithTheTagsAmongThem) {
  Samples(1, 10);
  model->setExternalECGData(2000, 0xFF02, true);
  Samples(11, 39);
  // Only samples count towards the forty: 39 samples and a tag are 40 entries, and nothing goes
  // out yet.
  EXPECT_TRUE(Sent().empty());
  Samples(40, 40);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Datagram(Concat({Range(1, 10), {0x00, '&'}, Range(11, 40)}))}));
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->ExternalCount(), 0u);
}

TEST_F(External, BatchesOfFortyAndTheRestWaits) {
  Samples(1, 100);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Datagram(Range(1, 40)), Datagram(Range(41, 80))}));
  EXPECT_EQ(model->QueueSize(), 20u);
  EXPECT_EQ(model->ExternalCount(), 20u);
}

TEST_F(External, ValuesAndTagsAsTheStreamCarriesThem) {
  ScopedTrace trace;
  model->setExternalECGData(1, 0, false);        // value 0: the zero tag
  model->setExternalECGData(2, 0x300, false);    // low byte 0: the zero tag too
  model->setExternalECGData(3, 0x1FF, false);    // a sample's low byte
  model->setExternalECGData(4, 0xFF01, true);
  model->setExternalECGData(5, 0xFF05, true);
  model->setExternalECGData(6, 0, true);
  for (int32_t dropped : {0xFF03, 0xFF04, 0xFF06, 0xFF07, 0xFF08}) model->setExternalECGData(7, dropped, true);
  model->setExternalECGData(8, -1, false);
  EXPECT_EQ(model->LastExternalTs(), 8);
  model->setExternalECGData(9, 0x1234, true);
  EXPECT_EQ(trace.Count("ECG sent a type that was not handled! \n"), 1u);
  EXPECT_EQ(model->QueueSize(), 6u);
  EXPECT_EQ(model->ExternalCount(), 1u);
  // One sample is enough here because tags count towards the five bytes a datagram needs: five
  // tags of two bytes and one sample make 11.
  EXPECT_TRUE(model->SendExternalECG());
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Datagram({0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, '%', 0x00, '*', 0x00, 0x00})}));
}

TEST_F(External, FewerThanFiveValueBytesWaitForMore) {
  Samples(1, 4);
  EXPECT_FALSE(model->ECGRunning(0, 0, 0));
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(model->QueueSize(), 4u) << "nothing is dropped";
  Samples(5, 5);
  EXPECT_TRUE(model->SendExternalECG());
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Datagram(Range(1, 5))}));
  EXPECT_EQ(model->ExternalCount(), 0u);
}

// The link box sends the same datagram under its own group and follows the tags it carried.
TEST_F(External, UnderAnotherGroupWithEachSentTagSeen) {
  std::vector<int32_t> tagTimes;
  auto seen = [&](const ExternalECG& e) { tagTimes.push_back(e.ts); };
  Samples(1, 2);
  model->setExternalECGData(77, 0xFF05, true);
  // Two samples and a two-byte tag make four bytes, one too few. The tag is passed to the callback
  // only by the call that sends it.
  EXPECT_FALSE(model->SendExternalAs(0x94, seen));
  EXPECT_TRUE(tagTimes.empty()) << "not sent, not seen";
  Samples(3, 4);
  EXPECT_TRUE(model->SendExternalAs(0x94, seen));
  Bytes expected = Datagram({1, 2, 0x00, '*', 3, 4});
  expected[0] = 0x94;
  EXPECT_EQ(Sent(), (std::vector<Bytes>{expected}));
  EXPECT_EQ(tagTimes, (std::vector<int32_t>{77}));
  EXPECT_EQ(model->QueueSize(), 0u);
}

TEST_F(External, DatagramEndsBeforeItPassesTheLimit) {
  // Tags do not count towards the forty, so 600 of them pile up without a send; the 40th sample
  // then triggers exactly one.
  for (int i = 0; i < 600; ++i) model->setExternalECGData(i, 0xFF01, true);
  Samples(1, 40);
  ASSERT_EQ(Sent().size(), 1u);
  EXPECT_GT(model->QueueSize(), 40u) << "tags wait for the next datagram";
  while (model->SendExternalECG()) {
  }
  std::size_t samples = 0;
  for (const Bytes& d : Sent()) {
    // 507 tags give 5 + 1014 + 4 = 1023 bytes, and one more would make 1025. Left over are 93 tags
    // and the 40 samples, 235 bytes.
    EXPECT_LE(d.size(), 1024u);
    EXPECT_EQ(d[1] | d[2] << 8, int(d.size()) - 3);
    samples += SampleBytes(d, 5);
  }
  EXPECT_EQ(Sent().size(), 2u);  // 507 tags, then the other 93 and the samples
  EXPECT_EQ(samples, 40u);
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->ExternalCount(), 0u);
}

TEST_F(External, FirstSampleAfterSwitchingOnEmptiesTheQueue) {
  ASSERT_TRUE(model->UseExternalECG(false, 0, 0));
  Samples(1, 50);
  EXPECT_EQ(model->QueueSize(), 50u) << "off: kept, not sent";
  ASSERT_TRUE(model->UseExternalECG(true, 0, 0));
  ClearSent();
  // This sample finds 50 old ones, enough to send a batch at once. They are thrown away first, so
  // it is alone in the queue.
  Samples(51, 51);
  EXPECT_EQ(model->QueueSize(), 1u);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(External, QueueIsCappedWhileExternalEcgIsOff) {
  ASSERT_TRUE(model->UseExternalECG(false, 0, 0));
  // 1 + i % 200 runs from 1 to 200 and never has a low byte of 0, so each entry is a sample and
  // both counts meet the same cap.
  for (int i = 0; i < 5000; ++i) model->setExternalECGData(i, 1 + i % 200, false);
  EXPECT_EQ(model->QueueSize(), FaldricQB::kExternalQueueCap);
  EXPECT_EQ(model->ExternalCount(), FaldricQB::kExternalQueueCap);
  ASSERT_TRUE(model->clearExternalECGData());
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->ExternalCount(), 0u);
}

TEST_F(External, RunningWhileExternalSendsTheQueue) {
  ASSERT_TRUE(model->UseExternalECG(false, 0, 0));
  ASSERT_TRUE(model->ECGRunning(7, 0, 0));
  ASSERT_TRUE(model->UseExternalECG(true, 0, 0));
  ClearSent();
  Samples(1, 6);
  EXPECT_TRUE(model->ECGRunning(7, 0, 0));
  EXPECT_EQ(model->Running(), 0);
  EXPECT_EQ(Sent(), (std::vector<Bytes>{Datagram(Range(1, 6))}));
}

TEST_F(External, ShockPostsTheStreamPositionAndEmptiesTheQueue) {
  Samples(1, 45);
  Records();
  model->Feed({'V', 0x10, 0x00});
  // Forty samples are sent and five wait. The position posted is 1001, the timestamp of the first
  // sample sent, not 1045 of the newest.
  EXPECT_EQ(Records(), (Pairs{{QX_DEFIB_SHOCK, 0x10}, {QX_EXTERNAL_ECG_SHOCK, 1001}}));
  EXPECT_EQ(model->QueueSize(), 0u);
  EXPECT_EQ(model->ExternalCount(), 0u);
}

}  // namespace
