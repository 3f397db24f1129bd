/*
 * Checks the rhythm library as data and the synthesizer as a player of it. The first tests compare
 * library records and wave tables with figures written out by hand, including the marker and range
 * rules the generators lean on. The later ones run EcgRhythmSynthesizer sample by sample and look
 * at where QRS markers and beat ends fall. Most tests of ectopic and premature beats use a random
 * source with a fixed draw, so these beats come at known indexes. Settings live in the
 * synthesizer's own records, which is why the order of selecting, setting and selecting again
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "models/faldric/EcgRhythmSynthesizer.h"
#include "tests/faldric/EcgTestSupport.h"

namespace {
using namespace ecg_waves;

// A beat gets its extra complex when the draw, as a fraction of kEcgRandomMax, is below the
// rhythm's ratio. 0.0 is below the ratios used here and 1.0 below none, not even a ratio of 1.0.
constexpr uint16_t kAlwaysEctopic = 0;          // draw 0.0
constexpr uint16_t kNeverEctopic = kEcgRandomMax;  // draw 1.0

// A minute holds 6000 samples, and rate and beat length are each 6000 divided by the other,
// rounded to the nearest: 6000 / 86 is 69.8 and gives 70. Zero and negative input give 0 instead
// of a division.
TEST(EcgRate, BothWaysBetweenRateAndBeat) {
  struct Case { int x, rate; };
  for (const Case c : {Case{75, 80}, {80, 75}, {0, 0}, {-3, 0}, {300, 20}, {86, 70}, {43, 140}, {19, 316},
                       {1, 6000}}) {
    EXPECT_EQ(EcgRate(c.x), c.rate) << c.x;
  }
}

// The mix is a + b + c - 2 x 127, so that a part on the zero line adds nothing: 130 + 140 + 127 -
// 254 = 143. A marker, 254 or 255, replaces the sum, and the first one found from a to c wins. The
// sum is held within 1 to 253, because 254 and 255 would read as markers.
TEST(EcgMix, MarkersWinInOrderAndSumsStayInRange) {
  struct Case { uint8_t a, b, c, out; };
  for (const Case c : {Case{255, 130, 127, 255}, {130, 140, 127, 143}, {127, 254, 255, 254},
                       {100, 127, 255, 255}, {127, 127, 127, 127}, {120, 127, 130, 123},
                       // Beyond the range the sum is held at its edge (a plain
                       // modulo would give 17, 0 and a false 254).
                       {200, 200, 127, 253}, {27, 27, 127, 1}, {0, 127, 127, 1}, {253, 254, 127, 254},
                       {253, 128, 127, 253}, {253, 253, 253, 253}, {1, 1, 1, 1}}) {
    EXPECT_EQ(EcgMix(c.a, c.b, c.c), c.out) << int(c.a) << " " << int(c.b) << " " << int(c.c);
  }
}

// ---- The library against the rhythm table ----

struct Row {
  // The entry at index k of each list below belongs to id first + k.
  uint16_t first;
  std::vector<const char*> names;  // one, or one per id
  const char* modifier;
  uint16_t type;
  std::vector<uint16_t> rates, beats, qrsPos;  // qrsPos empty: a position table
  uint16_t qrsPosAll = 0;                      // when qrsPos has one entry for all
};

const std::vector<uint16_t> kRates15 = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 140, 160, 180, 200};
// Beat lengths in samples, 6000 / rate rounded: 70 per minute gives 86. This does not hold for the
// whole library; Atrial Fib. at 60 has 103, not 100.
const std::vector<uint16_t> kBeats15 = {300, 200, 150, 120, 100, 86, 75, 67, 60, 55, 50, 43, 38, 33, 30};
const std::vector<uint16_t> kPos15 = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 13, 12, 11, 10};
const std::vector<const char*> kNames15 = {
    "Sinus Brad.", "Sinus Brad.", "Sinus Brad.", "Sinus Brad.", "Normal Sinus", "Normal Sinus", "Normal Sinus",
    "Normal Sinus", "Normal Sinus", "Sinus Tach.", "Sinus Tach.", "Sinus Tach.", "Sinus Tach.", "Sinus Tach.",
    "Sinus Tach."};

// The rows follow one another without gaps from id 0 to 174. An empty qrsPos marks rhythms that
// take the QRS position from a table, one entry per beat.
std::vector<Row> LibraryRows() {
  return {
      {0, {"No Rhythm"}, "", 0, {0}, {0}, {0}},
      {1, kNames15, "", 0, kRates15, kBeats15, kPos15},
      {16, kNames15, "Unifocal PVC", 1, kRates15, kBeats15, kPos15},
      {31, kNames15, "Coupled PVC", 7, kRates15, kBeats15, kPos15},
      {46, kNames15, "Multifocal PVC", 5, kRates15, kBeats15, kPos15},
      {61, kNames15, "PAC", 2, kRates15, kBeats15, kPos15},
      {76, kNames15, "PJC", 2, kRates15, kBeats15, kPos15},
      {91, {"Atrial Tach."}, "", 0, {140, 150, 160, 170, 180, 200, 220, 240, 260, 280, 320},
       {43, 39, 38, 35, 33, 30, 27, 25, 23, 21, 19}, {15, 15, 15, 14, 13, 12, 10, 10, 10, 9, 9}},
      {102, {"Atrial Flutter"}, "", 0, {75, 100, 150}, {80, 60, 40}, {20, 20, 20}},
      {105, {"Atrial Fib."}, "", 3, {60, 70, 80, 90, 100, 110, 120, 140, 160, 180, 200, 240, 280, 320},
       {103, 88, 76, 68, 60, 55, 50, 43, 38, 33, 30, 25, 22, 19}, {}},
      {119, {"Junctional"}, "", 0, {30, 50, 60, 70, 80, 100, 110, 120, 140, 160},
       {200, 120, 100, 86, 75, 60, 55, 50, 43, 38}, {1, 9, 1, 1, 1, 1, 1, 1, 1, 1}},
      {129, {"Idioventricular"}, "", 0, {10, 20, 30, 40, 50, 60}, {600, 300, 200, 150, 120, 100},
       {1, 1, 1, 1, 1, 1}},
      {135, {"Ventr.Tach."}, "", 0, {120, 140, 160, 180, 200, 220, 240, 280, 320},
       {50, 43, 37, 33, 30, 27, 25, 21, 19}, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {144, {"Ventr.Fib. Very Coarse", "Ventr.Fib. Coarse", "Ventr.Fib.", "Ventr.Fib. Fine", "Ventr.Fib. Very Fine"},
       "", 12, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
      {149, {"Asystole"}, "", 0, {0}, {168}, {1}},
      {150, {"1.deg.AV-Block"}, "", 0, kRates15, kBeats15,
       {33, 33, 33, 32, 30, 29, 27, 25, 25, 24, 23, 22, 21, 20, 19}},
      {165, {"2.deg.AV-Block type 1"}, "", 3, {50, 60, 70}, {100, 75, 55}, {}},
      {168, {"2.deg.AV-Block type 2"}, "", 3, {44, 55, 54}, {100, 75, 55}, {}},
      {171, {"3.deg.AV-Block"}, "", 3, {30, 50, 60}, {85, 72, 55}, {}},
      {174, {"Pacemaker"}, "", 0, {80}, {75}, {16}},
  };
}

TEST(EcgLibrary, RecordsFollowTheRhythmTable) {
  const EcgLibrary lib = BuildEcgLibrary();
  std::size_t covered = 0;
  for (const Row& row : LibraryRows()) {
    for (std::size_t k = 0; k < row.rates.size(); ++k) {
      const uint16_t id = static_cast<uint16_t>(row.first + k);
      SCOPED_TRACE("id " + std::to_string(id));
      const EcgRhythm& r = lib[id];
      EXPECT_STREQ(r.name, row.names.size() == 1 ? row.names[0] : row.names[k]);
      EXPECT_STREQ(r.modifier, row.modifier);
      EXPECT_EQ(r.type, row.type);
      EXPECT_EQ(r.rate, row.rates[k]);
      EXPECT_EQ(r.beatLength, row.beats[k]);
      if (row.qrsPos.empty()) {
        EXPECT_NE(r.qrsPosTable, nullptr);
      } else {
        EXPECT_EQ(r.qrsPosTable, nullptr);
        EXPECT_EQ(r.qrsPos, row.qrsPos[k]);
      }
      EXPECT_EQ(r.qrsType, row.type == kEcgPlayback ? kEcgPlaybackQrsType : 0);
      EXPECT_LE(std::strlen(r.name), 30u);
      EXPECT_LE(std::strlen(r.modifier), 20u);
      ++covered;
    }
  }
  // The loop checks only ids that have a row, so this count is what notices a missing row or a
  // longer library.
  EXPECT_EQ(covered, kEcgRhythmCount);
}

TEST(EcgLibrary, EctopicAndPrematureParameters) {
  const EcgLibrary lib = BuildEcgLibrary();
  const uint16_t offsets[] = {100, 85, 65, 60, 57, 51, 45, 43, 42, 40, 35, 30, 28, 26, 22};
  const uint16_t multifocal[][3] = {{100, 110, 90}, {85, 95, 75}, {65, 57, 73}, {65, 60, 70}, {55, 65, 60},
                                    {50, 60, 56},   {45, 48, 52}, {42, 46, 50}, {40, 44, 48}, {36, 40, 44},
                                    {30, 32, 34},   {30, 32, 34}, {28, 30, 32}, {28, 28, 28}, {20, 22, 21}};
  const uint16_t pvcProb[] = {50, 50, 50, 50, 50, 40, 40, 40, 30, 30, 30, 20, 20, 20, 20};
  const uint16_t pos[] = {200, 100, 90, 80, 70, 60, 50, 45, 40, 37, 35, 30, 29, 25, 22};
  const uint16_t shift[] = {30, 25, 20, 18, 15, 13, 12, 11, 10, 9, 8, 6, 6, 6, 6};
  const uint16_t pacProb[] = {50, 50, 50, 50, 40, 40, 40, 40, 30, 30, 30, 20, 20, 20, 20};
  for (uint16_t i = 0; i < 15; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(lib[16 + i].ectopicOffset[0], offsets[i]);
    EXPECT_EQ(lib[16 + i].extrasysProb, pvcProb[i]);
    EXPECT_EQ(lib[31 + i].ectopicOffset[0], offsets[i]);
    EXPECT_EQ(lib[31 + i].extrasysProb, pvcProb[i]);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(lib[46 + i].ectopicOffset[k], multifocal[i][k]);
    EXPECT_EQ(lib[46 + i].extrasysProb, pvcProb[i]);
    for (uint16_t base : {61, 76}) {
      EXPECT_EQ(lib[base + i].prematurePos, pos[i]);
      EXPECT_EQ(lib[base + i].prematureShift, shift[i]);
      EXPECT_EQ(lib[base + i].extrasysProb, pacProb[i]);
    }
    EXPECT_EQ(lib[61 + i].prematureWaves, kPrematureAtrial);
    EXPECT_EQ(lib[76 + i].prematureWaves, kPrematureJunctional);
    EXPECT_EQ(lib[46 + i].ectopicWaves, kEctopicMultifocal);
  }
  const uint16_t lengths[] = {257, 411, 404, 251, 402};
  for (uint16_t k = 0; k < 5; ++k) EXPECT_EQ(lib[144 + k].playbackLength, lengths[k]);
  // The open choices the library fixes.
  for (uint16_t id : {1, 2, 3, 4, 16, 19, 31, 34, 46, 49, 61, 64, 76, 79, 150, 153}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(lib[id].qrsWaves, kQrsSlow);
    EXPECT_EQ(lib[id].baseWave, kPSinus);
  }
  const std::vector<uint16_t> af105 = {1, 40, 10, 20, 50, 30, 10, 0, 20, 10, 50, 40, 30, 10, 40, 20, 255};
  EXPECT_EQ(std::vector<uint16_t>(lib[105].qrsPosTable, lib[105].qrsPosTable + af105.size()), af105);
  // The beat is 100 samples long, so position 119 is never reached and each fourth beat has no
  // QRS. 255 ends the table and is compared too.
  const std::vector<uint16_t> av168 = {15, 15, 15, 119, 255};
  EXPECT_EQ(std::vector<uint16_t>(lib[168].qrsPosTable, lib[168].qrsPosTable + av168.size()), av168);
}

// ---- The wave tables' conventions ----

TEST(EcgWaves, QuotedRowsAreTheTables) {
  const Bytes slow0 = {0xFF, 0x7E, 0x78, 0x8C, 0x9C, 0xB8, 0x9E, 0x7E, 0x75, 0x7E, 0x7E, 0x7E, 0x7E, 0x7E,
                       0x7E, 0x7E, 0x7E, 0x7E, 0x7E, 0x80, 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
                       0x88, 0xFE, 0x88, 0x88, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81, 0x81, 0x80, 0x7F};
  EXPECT_EQ(WaveBytes(kQrsSlow[0]), slow0);
  EXPECT_EQ(WaveBytes(kPSinus), (Bytes{0x80, 0x83, 0x85, 0x87, 0x88, 0x89, 0x89, 0x88, 0x86, 0x84, 0x81, 0x7F}));
}

TEST(EcgWaves, EveryWaveKeepsTheMarkerConventions) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < kAllWavesCount; ++i) {
    const WaveInfo& w = kAllWaves[i];
    SCOPED_TRACE(w.name);
    total += w.length;
    const Bytes b(w.bytes, w.bytes + w.length);
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(b.back(), kEcgZeroLine);
    EXPECT_EQ(IndexesOf(b, kEcgZeroLine).size(), 1u) << "one zero line, at the end";
    // Index of the first byte held to the value range; an opening marker lies outside it and is
    // skipped.
    std::size_t firstValue = 0;
    if (w.kind == WaveKind::QrsT || w.kind == WaveKind::Ectopic) {
      EXPECT_EQ(b.front(), kEcgQrsMarker);
      EXPECT_EQ(IndexesOf(b, kEcgQrsMarker).size(), 1u);
      EXPECT_EQ(IndexesOf(b, kEcgTMarker).size(), 1u);
      firstValue = 1;
    } else if (w.kind == WaveKind::Line) {
      EXPECT_EQ(b.front(), kEcgTMarker);
      firstValue = 1;
    }
    for (std::size_t k = firstValue; k + 1 < b.size(); ++k) {
      // A T marker may stand inside a wave, but not in base waves or playbacks, where it has to
      // fail the range check.
      if (b[k] == kEcgTMarker && w.kind != WaveKind::Base && w.kind != WaveKind::Playback) continue;
      EXPECT_GE(b[k], kEcgMixLowest) << k;
      EXPECT_LE(b[k], kEcgMixHighest) << k;
    }
  }
  // The loop would also pass on a list that had lost most of its waves; the five playbacks alone
  // come to 1725 bytes.
  EXPECT_GT(total, 4000u);
  const std::pair<const uint8_t*, std::size_t> playbacks[] = {
      {kVfVeryCoarse, 257}, {kVfCoarse, 411}, {kVf, 404}, {kVfFine, 251}, {kVfVeryFine, 402}};
  for (auto [wave, length] : playbacks) EXPECT_EQ(WaveBytes(wave).size(), length);
}

// A record's QRS-T complexes end within its beat, wherever the beat puts
// them; the third-degree blocks alone let them run on into the next beat.
TEST(EcgWaves, QrsTEndsWithinItsBeat) {
  const EcgLibrary lib = BuildEcgLibrary();
  for (uint16_t id = 1; id < kEcgRhythmCount; ++id) {
    const EcgRhythm& r = lib[id];
    if (r.type == kEcgPlayback || (id >= 171 && id <= 173)) continue;
    SCOPED_TRACE(id);
    std::vector<uint16_t> positions = {r.qrsPos};
    if (r.qrsPosTable) {
      positions.clear();
      for (const uint16_t* p = r.qrsPosTable; *p != kPositionsEnd; ++p) {
        // A position at or past the beat's end means a beat without QRS, such as 119 in rhythm
        // 168's beat of 100, so there is nothing to fit in.
        if (*p < r.beatLength) positions.push_back(*p);
      }
      EXPECT_FALSE(positions.empty());
    }
    for (uint16_t shape = 0; shape < kEcgQrsTypes; ++shape) {
      // The size includes the closing zero line. Rhythm 1 with shape 0 ends at 15 + 42 = 57 of
      // 300.
      for (uint16_t p : positions) EXPECT_LE(p + WaveBytes(r.qrsWaves[shape]).size(), r.beatLength) << shape;
    }
  }
}

// ---- The generators ----

TEST(EcgSynth, SlowSinusBeatIsPWaveThenQrsT) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(1);
  const SampleRun run = Samples(s, 600);
  // Rhythm 1 has its QRS at 15 and a beat of 300. Eleven P wave values without the closing zero
  // line, 4 zero lines, 42 bytes of QRS-T and 243 zero lines make up the beat.
  Bytes expected(kPSinus, kPSinus + 11);
  expected.insert(expected.end(), 4, kEcgZeroLine);
  const Bytes qrst = WaveBytes(kQrsSlow[0]);
  ASSERT_EQ(qrst.size(), 42u);
  expected.insert(expected.end(), qrst.begin(), qrst.end());
  expected.insert(expected.end(), 243, kEcgZeroLine);
  ASSERT_EQ(expected.size(), 300u);
  EXPECT_EQ(Bytes(run.samples.begin(), run.samples.begin() + 300), expected);
  EXPECT_EQ(Bytes(run.samples.begin() + 300, run.samples.end()), expected);
  EXPECT_EQ(IndexesOf(run.beatDone), (std::vector<std::size_t>{299, 599}));
}

TEST(EcgSynth, FreshSynthesizerPlaysRhythmSeven) {
  EcgRhythmSynthesizer s;
  EXPECT_EQ(s.CurrentId(), 7);
  const SampleRun run = Samples(s, 150);
  EXPECT_EQ(IndexesOf(run.beatDone), (std::vector<std::size_t>{74, 149}));
  EXPECT_EQ(IndexesOf(run.samples, kEcgQrsMarker), (std::vector<std::size_t>{15, 90}));
}

// The rhythm has a beat length of 0. It still reports an end on each sample, so a caller that
// samples until the beat is done gets out of its loop.
TEST(EcgSynth, NoRhythmClosesABeatOnEverySample) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(0);
  for (int i = 0; i < 50; ++i) {
    s.NextSample();
    ASSERT_EQ(s.Sample(), kEcgZeroLine) << i;
    ASSERT_TRUE(s.BeatDone()) << i;
  }
}

TEST(EcgSynth, PositionTablesPlaceEachBeatsQrs) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(105);
  const uint16_t* table = s.Record(105).qrsPosTable;
  // 32 beats of 103 samples go twice through the 16 positions, which shows that the table starts
  // over at its end mark.
  const SampleRun af = Samples(s, 32 * 103);
  std::vector<std::size_t> expected;
  for (std::size_t beat = 0; beat < 32; ++beat) expected.push_back(beat * 103 + table[beat % 16]);
  EXPECT_EQ(IndexesOf(af.samples, kEcgQrsMarker), expected);

  s.SelectRhythm(168);
  const SampleRun block = Samples(s, 8 * 100);
  // Positions 15, 15, 15, 119 repeat over beats of 100: the fourth and the eighth beat have no
  // QRS, hence no marker at 315 or 715.
  EXPECT_EQ(IndexesOf(block.samples, kEcgQrsMarker),
            (std::vector<std::size_t>{15, 115, 215, 415, 515, 615}));
}

TEST(EcgSynth, PlaybacksLoopTheirRecordings) {
  EcgRhythmSynthesizer s;
  const std::size_t lengths[] = {257, 411, 404, 251, 402};
  for (uint16_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    s.SelectRhythm(144 + k);
    const SampleRun run = Samples(s, 2 * lengths[k]);
    EXPECT_EQ(IndexesOf(run.beatDone), (std::vector<std::size_t>{lengths[k] - 1, 2 * lengths[k] - 1}));
    const Bytes rec(s.Record(144 + k).playbackWave, s.Record(144 + k).playbackWave + lengths[k]);
    EXPECT_EQ(Bytes(run.samples.begin(), run.samples.begin() + lengths[k]), rec);
  }
}

TEST(EcgSynth, UnifocalEctopicStartsOffsetMinusOneAfterItsQrs) {
  EcgRhythmSynthesizer s(Fixed(kAlwaysEctopic));
  s.SelectRhythm(16);
  const SampleRun run = Samples(s, 600);
  // The offset of rhythm 16 is 100 and counts the QRS marker itself, so the ectopic complex starts
  // at 15 + 100 - 1 = 114. The regular QRS still comes at 315.
  EXPECT_EQ(IndexesOf(run.samples, kEcgQrsMarker), (std::vector<std::size_t>{15, 114, 315, 414}));
  const Bytes ectopic = WaveBytes(kEctopicUnifocal[0]);
  EXPECT_EQ(Bytes(run.samples.begin() + 114, run.samples.begin() + 114 + ectopic.size()), ectopic);

  EcgRhythmSynthesizer never(Fixed(kNeverEctopic));
  never.SelectRhythm(16);
  EXPECT_EQ(IndexesOf(Samples(never, 600).samples, kEcgQrsMarker), (std::vector<std::size_t>{15, 315}));
}

TEST(EcgSynth, ProbabilityHundredMissesOnlyADrawOfOne) {
  // The largest draw below 1.0. The test for an extra beat is a strict less-than, so at a ratio of
  // 1.0 this draw passes and only 1.0 itself fails.
  EcgRhythmSynthesizer s(Fixed(kNeverEctopic - 1));
  s.SelectRhythm(16);
  s.SetExtrasysProb(100);
  s.SelectRhythm(16);
  EXPECT_EQ(s.GetState().ratio, 1.0);
  EXPECT_EQ(IndexesOf(Samples(s, 300).samples, kEcgQrsMarker).size(), 2u);
  s.SetRandomSource(Fixed(kNeverEctopic));
  EXPECT_EQ(IndexesOf(Samples(s, 300).samples, kEcgQrsMarker).size(), 1u);
}

TEST(EcgSynth, CoupletsSecondComplexFollowsTheFirst) {
  EcgRhythmSynthesizer s(Fixed(kAlwaysEctopic));
  s.SelectRhythm(31);
  const SampleRun run = Samples(s, 300);
  const std::size_t length = WaveBytes(kEctopicCoupled[0]).size();
  // The second complex starts on the sample after the first one's closing zero line, with no
  // offset of its own.
  EXPECT_EQ(IndexesOf(run.samples, kEcgQrsMarker), (std::vector<std::size_t>{15, 114, 114 + length}));
  // After the couplet no third complex is pending, though the draw would allow one each time.
  EXPECT_EQ(s.GetState().qrsState, EcgRhythmSynthesizer::kIdle);
}

TEST(EcgSynth, MultifocalRotatesOffsetsAndFoci) {
  for (uint16_t shape : {0, 2}) {
    SCOPED_TRACE(shape);
    EcgRhythmSynthesizer s(Fixed(kAlwaysEctopic));
    s.SelectRhythm(46);
    // Unlike the probability, a shape set after the selection counts without selecting again.
    s.SetQrsType(shape);
    const SampleRun run = Samples(s, 1200);
    // Offsets 100, 110, 90 after QRSs at 15, 315, 615, then 100 again.
    const std::vector<std::size_t> starts = {114, 315 + 109, 615 + 89, 915 + 99};
    // Offsets and foci rotate separately. The first ectopic beat takes the first offset but the
    // second focus, so the two lists must not be indexed alike.
    const std::size_t foci[] = {1, 2, 0, 1};  // sets 2, 3, 1, 2
    EXPECT_EQ(IndexesOf(run.samples, kEcgQrsMarker),
              (std::vector<std::size_t>{15, starts[0], 315, starts[1], 615, starts[2], 915, starts[3]}));
    for (std::size_t k = 0; k < starts.size(); ++k) {
      // The table holds seven shapes for each focus, one focus after the other: shape 2 of focus
      // index 1 is entry 9.
      const Bytes wave = WaveBytes(kEctopicMultifocal[shape + 7 * foci[k]]);
      EXPECT_EQ(Bytes(run.samples.begin() + starts[k], run.samples.begin() + starts[k] + wave.size()), wave) << k;
    }
  }
}

// Rhythm 50's second ectopic complex (offset 65, 36 samples) ends at 214,
// just before the QRS due at 215: that beat has no QRS.
TEST(EcgSynth, QrsDueRightAfterAnEctopicIsDropped) {
  EcgRhythmSynthesizer s(Fixed(kAlwaysEctopic));
  s.SelectRhythm(50);
  ASSERT_EQ(WaveBytes(kEctopicMultifocal[14]).size(), 36u);
  // The offsets 55, 65 and 60 give 15 + 54 = 69, 115 + 64 = 179 and 315 + 59 = 374. The dropped
  // QRS at 215 starts no ectopic beat, so the rotation goes on at 315.
  EXPECT_EQ(IndexesOf(Samples(s, 420).samples, kEcgQrsMarker),
            (std::vector<std::size_t>{15, 69, 115, 179, 315, 374, 415}));
}

TEST(EcgSynth, PrematureBeatRestartsEarlyAndLastsLonger) {
  EcgRhythmSynthesizer s(Fixed(kAlwaysEctopic));
  s.SelectRhythm(61);
  const SampleRun run = Samples(s, 560);
  // The beat restarts at 200 with the premature P wave; it then runs
  // 300 + 30 samples.
  const Bytes p = WaveBytes(kPrematureAtrial[0]);
  EXPECT_EQ(Bytes(run.samples.begin() + 200, run.samples.begin() + 200 + p.size() - 1),
            Bytes(p.begin(), p.end() - 1));
  // 200 + 15 = 215 is the premature QRS. The restarted beat ends at 200 + 330 - 1 = 529 and the
  // next QRS comes at 530 + 15 = 545. It is not cut short again at its own position 200, even with
  // a draw that would allow it.
  EXPECT_EQ(IndexesOf(run.samples, kEcgQrsMarker), (std::vector<std::size_t>{15, 215, 545}));
  // The beat cut off at 200 reports no end; only the premature one does.
  EXPECT_EQ(IndexesOf(run.beatDone), (std::vector<std::size_t>{529}));

  EcgRhythmSynthesizer never(Fixed(kNeverEctopic));
  never.SelectRhythm(76);
  EXPECT_EQ(IndexesOf(Samples(never, 600).beatDone), (std::vector<std::size_t>{299, 599}));
}

TEST(EcgSynth, ProbabilityAppliesFromTheRhythmsNextSelection) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(16);
  EXPECT_DOUBLE_EQ(s.GetState().ratio, 0.5);
  s.SetExtrasysProb(30);
  EXPECT_DOUBLE_EQ(s.GetState().ratio, 0.5);
  s.SelectRhythm(16);
  EXPECT_DOUBLE_EQ(s.GetState().ratio, 0.3);
  for (uint32_t refused : {0u, 9u, 101u}) s.SetExtrasysProb(refused);
  // Rhythm 17 in between shows that the value is kept in rhythm 16's record and outlasts another
  // selection, and that 0, 9 and 101 changed nothing.
  s.SelectRhythm(17);
  s.SelectRhythm(16);
  EXPECT_DOUBLE_EQ(s.GetState().ratio, 0.3) << "stays with rhythm 16";
  EXPECT_EQ(s.Record(16).extrasysProb, 30);
}

TEST(EcgSynth, QrsTypeStaysWithItsRhythm) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(5);
  s.SetQrsType(3);
  s.SetQrsType(7);  // refused
  s.SelectRhythm(6);
  s.SelectRhythm(5);
  const SampleRun run = Samples(s, 100);
  // Shape 3 is still there after the change to rhythm 6 and back, and the refused 7 has not
  // replaced it.
  const Bytes qrst = WaveBytes(kQrsNormal[3]);
  EXPECT_EQ(Bytes(run.samples.begin() + 15, run.samples.begin() + 15 + qrst.size()), qrst);
  EXPECT_EQ(s.Record(6).qrsType, 0);
}

TEST(EcgSynth, UnknownRhythmIsIgnored) {
  EcgRhythmSynthesizer s;
  s.SelectRhythm(1);
  Samples(s, 20);
  s.SelectRhythm(kEcgRhythmCount);
  EXPECT_EQ(s.CurrentId(), 1);
  // Index 20 shows that the refused selection did not even restart the beat in progress.
  EXPECT_EQ(s.GetState().beatIndex, 20);
}

// Every rhythm, every QRS shape, with ectopic and premature beats as often as
// they can come and at random: the waves never add up beyond the sample range.
TEST(EcgSynth, NoRhythmMeetsTheMixLimits) {
  std::mt19937 rng(5);
  for (int draws = 0; draws < 2; ++draws) {
    EcgRhythmSynthesizer s(draws == 0 ? Fixed(kAlwaysEctopic)
                                      : EcgRhythmSynthesizer::RandomSource([&rng] { return uint16_t(rng()); }));
    for (uint16_t id = 0; id < kEcgRhythmCount; ++id) {
      for (uint16_t shape = 0; shape < kEcgQrsTypes; ++shape) {
        s.SelectRhythm(id);
        s.SetQrsType(shape);
        const bool playback = s.Record(id).type == kEcgPlayback;
        const bool premature = s.Record(id).type == kEcgPremature;  // mixes no ectopic wave
        // The longest beat has 600 samples, so 2000 cover at least three beats of each rhythm.
        for (int i = 0; i < 2000; ++i) {
          s.NextSample();
          const auto& st = s.GetState();
          if (playback) continue;
          bool marker = false;
          const uint8_t ectopic = premature ? kEcgZeroLine : st.ectopicByte;
          for (uint8_t b : {st.baseByte, st.qrsByte, ectopic}) {
            marker = marker || b == kEcgQrsMarker || b == kEcgTMarker;
          }
          if (marker) continue;
          // The sum is worked out from the parts, because Sample() has already been held within
          // the range and would hide an overflow.
          const int sum = st.baseByte + st.qrsByte + ectopic - 2 * kEcgZeroLine;
          ASSERT_GE(sum, kEcgMixLowest) << "id " << id << " shape " << shape << " sample " << i;
          ASSERT_LE(sum, kEcgMixHighest) << "id " << id << " shape " << shape << " sample " << i;
        }
      }
    }
  }
}

}  // namespace
