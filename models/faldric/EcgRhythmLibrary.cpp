// The synthesizer's rhythm library: 175 records in id order. Rows built on
// the fifteen sinus rates (ids 1..15) take that rate's beat, QRS position,
// P wave and QRS-T band.
#include <cstddef>

#include "models/faldric/EcgRhythmSynthesizer.h"

using namespace ecg_waves;

namespace {

// Length of the sinus columns below. One index reads across all of them: index 4 is 60 per minute,
// a beat of 100 samples, the QRS at sample 15 and the kQrsNormal band. An entry left out at the
// end of a column still compiles and becomes 0 or null, so a new rate needs a value in each
// column.
constexpr std::size_t kSinusRates = 15;

// Ids 1..15 and every row built on them.
constexpr uint16_t kSinusRate[kSinusRates] = {20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 140, 160, 180, 200};
// Beat lengths in samples at 100 per second, about 6000 divided by the rate: 70 per minute gives
// 85.7, stored as 86. Restart works its rate out from this length, not from the rate column.
constexpr uint16_t kSinusBeat[kSinusRates] = {300, 200, 150, 120, 100, 86, 75, 67, 60, 55, 50, 43, 38, 33, 30};
constexpr uint16_t kSinusQrsPos[kSinusRates] = {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 13, 12, 11, 10};
const Wave* const kSinusBand[kSinusRates] = {
    kQrsSlow, kQrsSlow, kQrsSlow, kQrsSlow, kQrsNormal, kQrsNormal, kQrsNormal, kQrsNormal,
    kQrsNormal, kQrsFast, kQrsFast, kQrsFast, kQrsFaster, kQrsFaster, kQrsFaster};
// The long sinus P wave fits before a QRS at 12 or later.
const Wave kSinusP[kSinusRates] = {kPSinus, kPSinus, kPSinus, kPSinus, kPSinus, kPSinus, kPSinus, kPSinus,
                                   kPSinus, kPSinus, kPSinus, kPSinus, kPSinus, kPShort, kPShort};

// Unifocal and coupled PVCs (ids 16..30, 31..45).
constexpr uint16_t kPvcOffset[kSinusRates] = {100, 85, 65, 60, 57, 51, 45, 43, 42, 40, 35, 30, 28, 26, 22};
// Percent of complexes that are followed by an ectopic one. Restart turns it into the ratio that
// is compared with a random draw at the offset above.
constexpr uint16_t kPvcProb[kSinusRates] = {50, 50, 50, 50, 50, 40, 40, 40, 30, 30, 30, 20, 20, 20, 20};
// Multifocal PVCs (ids 46..60).
constexpr uint16_t kMultifocalOffset[kSinusRates][kEcgEctopicOffsets] = {
    {100, 110, 90}, {85, 95, 75}, {65, 57, 73}, {65, 60, 70}, {55, 65, 60}, {50, 60, 56}, {45, 48, 52},
    {42, 46, 50}, {40, 44, 48}, {36, 40, 44}, {30, 32, 34}, {30, 32, 34}, {28, 30, 32}, {28, 28, 28},
    {20, 22, 21}};
// Premature atrial and junctional beats (ids 61..75, 76..90).
constexpr uint16_t kPrematurePos[kSinusRates] = {200, 100, 90, 80, 70, 60, 50, 45, 40, 37, 35, 30, 29, 25, 22};
// Samples by which the premature beat is lengthened. The synthesizer steps back from the beat's
// last sample by this much, and that must land beyond both the QRS position and the premature
// position, or the beat would play its QRS again. At 200 per minute it steps from 29 back to 23,
// just past position 22.
constexpr uint16_t kPrematureShift[kSinusRates] = {30, 25, 20, 18, 15, 13, 12, 11, 10, 9, 8, 6, 6, 6, 6};
// Percent of beats cut short by a premature one, used in the same way as kPvcProb.
constexpr uint16_t kPrematureProb[kSinusRates] = {50, 50, 50, 50, 40, 40, 40, 40, 30, 30, 30, 20, 20, 20, 20};
// First-degree AV block (ids 150..164): the QRS later in the beat, so the
// faster rows take shorter complexes.
constexpr uint16_t kAvBlock1QrsPos[kSinusRates] = {33, 33, 33, 32, 30, 29, 27, 25, 25, 24, 23, 22, 21, 20, 19};
const Wave* const kAvBlock1Band[kSinusRates] = {
    kQrsSlow, kQrsSlow, kQrsSlow, kQrsSlow, kQrsNormal, kQrsNormal, kQrsNormal, kQrsNormal,
    kQrsFast, kQrsFast, kQrsFaster, kQrsFaster, kQrsRapid, kQrsFastest, kQrsFastest};

constexpr std::size_t kAtrialTachRows = 11;
constexpr uint16_t kAtrialTachRate[kAtrialTachRows] = {140, 150, 160, 170, 180, 200, 220, 240, 260, 280, 320};
// Close to 6000 divided by the rate but not exact in each row: 150 per minute has 39 samples, not
// 40.
constexpr uint16_t kAtrialTachBeat[kAtrialTachRows] = {43, 39, 38, 35, 33, 30, 27, 25, 23, 21, 19};
constexpr uint16_t kAtrialTachQrsPos[kAtrialTachRows] = {15, 15, 15, 14, 13, 12, 10, 10, 10, 9, 9};
const Wave* const kAtrialTachBand[kAtrialTachRows] = {
    kQrsFast, kQrsFaster, kQrsFaster, kQrsFaster, kQrsFaster, kQrsRapid, kQrsRapid, kQrsRapid,
    kQrsFastest, kQrsFastest, kQrsFastest};

constexpr std::size_t kFlutterRows = 3;
constexpr uint16_t kFlutterRate[kFlutterRows] = {75, 100, 150};
// Exactly 6000 divided by the rate: 75 per minute gives 80 samples.
constexpr uint16_t kFlutterBeat[kFlutterRows] = {80, 60, 40};
constexpr uint16_t kFlutterQrsPos = 20;
const Wave* const kFlutterBand[kFlutterRows] = {kQrsNormal, kQrsNormal, kQrsFaster};

constexpr uint16_t kAtrialFibRate[kAtrialFibRecords] = {60, 70, 80, 90, 100, 110, 120, 140, 160, 180, 200, 240, 280, 320};
// The QRS position changes from beat to beat through the tables in kAtrialFibPositions, so these
// lengths set the average spacing and the tables the irregularity.
constexpr uint16_t kAtrialFibBeat[kAtrialFibRecords] = {103, 88, 76, 68, 60, 55, 50, 43, 38, 33, 30, 25, 22, 19};
const Wave* const kAtrialFibBand[kAtrialFibRecords] = {
    kQrsNormal, kQrsNormal, kQrsNormal, kQrsNormal, kQrsFast, kQrsFast, kQrsFast, kQrsFaster, kQrsFaster,
    kQrsRapid, kQrsRapid, kQrsFastest, kQrsFastest, kQrsFastest};

constexpr std::size_t kJunctionalRows = 10;
constexpr uint16_t kJunctionalRate[kJunctionalRows] = {30, 50, 60, 70, 80, 100, 110, 120, 140, 160};
constexpr uint16_t kJunctionalBeat[kJunctionalRows] = {200, 120, 100, 86, 75, 60, 55, 50, 43, 38};
constexpr uint16_t kJunctionalQrsPos[kJunctionalRows] = {1, 9, 1, 1, 1, 1, 1, 1, 1, 1};

constexpr std::size_t kIdioRows = 6;
constexpr uint16_t kIdioRate[kIdioRows] = {10, 20, 30, 40, 50, 60};
constexpr uint16_t kIdioBeat[kIdioRows] = {600, 300, 200, 150, 120, 100};

constexpr std::size_t kVentTachRows = 9;
constexpr uint16_t kVentTachRate[kVentTachRows] = {120, 140, 160, 180, 200, 220, 240, 280, 320};
constexpr uint16_t kVentTachBeat[kVentTachRows] = {50, 43, 37, 33, 30, 27, 25, 21, 19};
// The beats from 50 down to 33, rates 120 to 180, fall on the wide side; 30 and shorter take the
// fast set.
constexpr uint16_t kVentTachWide = 33;  // beats of this length and longer take the longer complexes

constexpr std::size_t kPlaybacks = 5;
const char* const kPlaybackName[kPlaybacks] = {"Ventr.Fib. Very Coarse", "Ventr.Fib. Coarse", "Ventr.Fib.",
                                               "Ventr.Fib. Fine", "Ventr.Fib. Very Fine"};
const Wave kPlaybackWave[kPlaybacks] = {kVfVeryCoarse, kVfCoarse, kVf, kVfFine, kVfVeryFine};
// Must stay in step with kPlaybackWave. StepPlayback reads the wave up to this length, so a length
// paired with a shorter wave would read past its end.
constexpr uint16_t kPlaybackLength[kPlaybacks] = {kVfVeryCoarseLength, kVfCoarseLength, kVfLength,
                                                  kVfFineLength, kVfVeryFineLength};

constexpr std::size_t kBlockRows = 3;
constexpr uint16_t kAvBlock2Type1Rate[kBlockRows] = {50, 60, 70};
// Lower than the beat length alone would give: a beat of 100 samples is 60 P waves a minute, while
// this row is listed at 44. The complexes are placed by the position table, not by the beat.
constexpr uint16_t kAvBlock2Type2Rate[kBlockRows] = {44, 55, 54};
// Shared by both second-degree types. It spaces the P waves, and each row must go with the
// position table made for the same length.
constexpr uint16_t kAvBlock2Beat[kBlockRows] = {100, 75, 55};
const uint16_t* const kAvBlock2Type1Table[kBlockRows] = {kAvBlock2Type1Positions100, kAvBlock2Type1Positions75,
                                                         kAvBlock2Type1Positions55};
const uint16_t* const kAvBlock2Type2Table[kBlockRows] = {kAvBlock2Type2Positions100, kAvBlock2Type2Positions75,
                                                         kAvBlock2Type2Positions55};
const Wave* const kAvBlock2Band[kBlockRows] = {kQrsNormal, kQrsNormal, kQrsFast};
constexpr uint16_t kAvBlock3Rate[kBlockRows] = {30, 50, 60};
// Again the spacing of the P waves, not of the complexes: 85 samples is about 71 a minute beside a
// listed rate of 30.
constexpr uint16_t kAvBlock3Beat[kBlockRows] = {85, 72, 55};
const uint16_t* const kAvBlock3Table[kBlockRows] = {kAvBlock3Positions85, kAvBlock3Positions72,
                                                    kAvBlock3Positions55};
// The slowest escape rhythm is ventricular, the others junctional.
const Wave* const kAvBlock3Band[kBlockRows] = {kQrsIdioventricular, kQrsNormal, kQrsNormal};

// Gives asystole a real beat length, so beats still open and close although the listed rate is 0.
constexpr uint16_t kAsystoleBeat = 168;
constexpr uint16_t kPacemakerRate = 80;
// 6000 divided by 80.
constexpr uint16_t kPacemakerBeat = 75;
constexpr uint16_t kPacemakerQrsPos = 16;
// A beat counts from index 0, so the complex starts on its second sample and leaves no room for a
// P wave.
constexpr uint16_t kEscapeQrsPos = 1;

// A record with every wave flat and every number 0.
EcgRhythm Blank(const char* name, uint16_t type) {
  // The braces also set the pointers not named below to null. A null qrsPosTable makes BeginBeat
  // keep the record's fixed qrsPos.
  EcgRhythm r{};
  r.name = name;
  r.modifier = "";
  r.type = type;
  r.baseWave = kFlat;
  r.qrsWaves = kFlatSet;
  r.ectopicWaves = kFlatSet;
  r.prematureWaves = kFlatSet;
  return r;
}

// The extrasystole fields stay at 0 and the type at kEcgPlain; callers that need another generator
// change the copy they get back.
EcgRhythm Plain(const char* name, uint16_t rate, uint16_t beat, uint16_t qrsPos, Wave base, const Wave* qrs) {
  EcgRhythm r = Blank(name, kEcgPlain);
  r.rate = rate;
  r.beatLength = beat;
  r.qrsPos = qrsPos;
  r.baseWave = base;
  r.qrsWaves = qrs;
  return r;
}

EcgRhythm Tabled(const char* name, uint16_t rate, uint16_t beat, const uint16_t* table, Wave base,
                 const Wave* qrs) {
  // The position 0 is only a placeholder: BeginBeat takes the first table entry before a sample is
  // produced.
  EcgRhythm r = Plain(name, rate, beat, 0, base, qrs);
  r.type = kEcgPlainTable;
  r.qrsPosTable = table;
  return r;
}

// Ids 1..15 as plain sinus rhythms: the base of every row built on them.
EcgRhythm Sinus(const char* name, std::size_t i) {
  return Plain(name, kSinusRate[i], kSinusBeat[i], kSinusQrsPos[i], kSinusP[i], kSinusBand[i]);
}

const char* SinusName(std::size_t i) {
  // The limits follow the rate column: indexes 0 to 3 are 20 to 50 per minute, 4 to 8 are 60 to
  // 100, and from 9 on 110 and more.
  return i < 4 ? "Sinus Brad." : i < 9 ? "Normal Sinus" : "Sinus Tach.";
}

// A sinus row with premature ventricular complexes of sinus rate i.
EcgRhythm WithPvcs(EcgRhythm r, const char* modifier, uint16_t type, const Wave* ectopic, std::size_t i) {
  r.modifier = modifier;
  r.type = type;
  r.ectopicWaves = ectopic;
  // Only slot 0 is filled, the one the unifocal and coupled generators read.
  r.ectopicOffset[0] = kPvcOffset[i];
  r.extrasysProb = kPvcProb[i];
  return r;
}

}  // namespace

// The place of a row is its id, so the order of these blocks is part of the interface: a row added
// in the middle would move all later ids. IsPvcRhythm, for one, relies on the three PVC blocks
// filling 16 to 60. After the premature beats end at 90, atrial tachycardia takes 91 to 101,
// flutter 102 to 104, fibrillation 105 to 118, junctional 119 to 128, idioventricular 129 to 134,
// ventricular tachycardia 135 to 143, the playbacks 144 to 148 and asystole 149.
EcgLibrary BuildEcgLibrary() {
  EcgLibrary lib{};
  std::size_t id = 0;
  // Its beat length is 0, so each sample closes a beat and the rate comes out as 0.
  lib[id++] = Blank("No Rhythm", kEcgPlain);
  for (std::size_t i = 0; i < kSinusRates; ++i) lib[id++] = Sinus(SinusName(i), i);
  for (std::size_t i = 0; i < kSinusRates; ++i) {
    lib[id++] = WithPvcs(Sinus(SinusName(i), i), "Unifocal PVC", kEcgUnifocal, kEctopicUnifocal, i);
  }
  for (std::size_t i = 0; i < kSinusRates; ++i) {
    lib[id++] = WithPvcs(Sinus(SinusName(i), i), "Coupled PVC", kEcgCoupled, kEctopicCoupled, i);
  }
  for (std::size_t i = 0; i < kSinusRates; ++i) {
    EcgRhythm r = WithPvcs(Sinus(SinusName(i), i), "Multifocal PVC", kEcgMultifocal, kEctopicMultifocal, i);
    // Replaces the single offset from WithPvcs, so that each step of the cycle has its own
    // distance from the QRS.
    for (std::size_t k = 0; k < kEcgEctopicOffsets; ++k) r.ectopicOffset[k] = kMultifocalOffset[i][k];
    lib[id++] = r;
  }
  for (const char* modifier : {"PAC", "PJC"}) {
    for (std::size_t i = 0; i < kSinusRates; ++i) {
      EcgRhythm r = Sinus(SinusName(i), i);
      r.modifier = modifier;
      r.type = kEcgPremature;
      // The second letter is what tells "PAC" from "PJC".
      r.prematureWaves = modifier[1] == 'A' ? kPrematureAtrial : kPrematureJunctional;
      r.prematurePos = kPrematurePos[i];
      r.prematureShift = kPrematureShift[i];
      r.extrasysProb = kPrematureProb[i];
      lib[id++] = r;
    }
  }
  for (std::size_t i = 0; i < kAtrialTachRows; ++i) {
    lib[id++] = Plain("Atrial Tach.", kAtrialTachRate[i], kAtrialTachBeat[i], kAtrialTachQrsPos[i], kPShort,
                      kAtrialTachBand[i]);
  }
  for (std::size_t i = 0; i < kFlutterRows; ++i) {
    lib[id++] = Plain("Atrial Flutter", kFlutterRate[i], kFlutterBeat[i], kFlutterQrsPos, kFlutterWave,
                      kFlutterBand[i]);
  }
  for (std::size_t i = 0; i < kAtrialFibRecords; ++i) {
    lib[id++] = Tabled("Atrial Fib.", kAtrialFibRate[i], kAtrialFibBeat[i], kAtrialFibPositions[i],
                       kFibrillationWave, kAtrialFibBand[i]);
  }
  for (std::size_t i = 0; i < kJunctionalRows; ++i) {
    // At 140 per minute the beat of 43 still has room for the normal complex; only 160, with 38,
    // takes the fast one.
    lib[id++] = Plain("Junctional", kJunctionalRate[i], kJunctionalBeat[i], kJunctionalQrsPos[i], kFlat,
                      kJunctionalBeat[i] > 40 ? kQrsNormal : kQrsFast);
  }
  for (std::size_t i = 0; i < kIdioRows; ++i) {
    lib[id++] = Plain("Idioventricular", kIdioRate[i], kIdioBeat[i], kEscapeQrsPos, kFlat, kQrsIdioventricular);
  }
  for (std::size_t i = 0; i < kVentTachRows; ++i) {
    lib[id++] = Plain("Ventr.Tach.", kVentTachRate[i], kVentTachBeat[i], kEscapeQrsPos, kFlat,
                      kVentTachBeat[i] >= kVentTachWide ? kQrsVentTach : kQrsVentTachFast);
  }
  for (std::size_t i = 0; i < kPlaybacks; ++i) {
    // The beat length stays 0 here because StepPlayback wraps at playbackLength instead.
    EcgRhythm r = Blank(kPlaybackName[i], kEcgPlayback);
    r.qrsType = kEcgPlaybackQrsType;
    r.playbackWave = kPlaybackWave[i];
    r.playbackLength = kPlaybackLength[i];
    lib[id++] = r;
  }
  lib[id++] = Plain("Asystole", 0, kAsystoleBeat, kEscapeQrsPos, kFlat, kQrsAsystole);
  for (std::size_t i = 0; i < kSinusRates; ++i) {
    // Same rates and beats as the sinus rows, with only the QRS moved: at 60 per minute it starts
    // at sample 30 instead of 15, which is 0.15 seconds later.
    lib[id++] = Plain("1.deg.AV-Block", kSinusRate[i], kSinusBeat[i], kAvBlock1QrsPos[i], kPSinus,
                      kAvBlock1Band[i]);
  }
  for (std::size_t i = 0; i < kBlockRows; ++i) {
    lib[id++] = Tabled("2.deg.AV-Block type 1", kAvBlock2Type1Rate[i], kAvBlock2Beat[i], kAvBlock2Type1Table[i],
                       kPSinus, kAvBlock2Band[i]);
  }
  for (std::size_t i = 0; i < kBlockRows; ++i) {
    lib[id++] = Tabled("2.deg.AV-Block type 2", kAvBlock2Type2Rate[i], kAvBlock2Beat[i], kAvBlock2Type2Table[i],
                       kPSinus, kAvBlock2Band[i]);
  }
  for (std::size_t i = 0; i < kBlockRows; ++i) {
    lib[id++] = Tabled("3.deg.AV-Block", kAvBlock3Rate[i], kAvBlock3Beat[i], kAvBlock3Table[i], kPSinus,
                       kAvBlock3Band[i]);
  }
  // The last row, id 174. The base is flat, so the paced complexes come without a P wave.
  lib[id++] = Plain("Pacemaker", kPacemakerRate, kPacemakerBeat, kPacemakerQrsPos, kFlat, kQrsPaced);
  return lib;
}
