/*
 * Produces an ECG trace one byte at a time by adding up a base wave, a QRS wave and an ectopic
 * wave that run side by side. SelectRhythm points _rec at a library record and restarts the state;
 * NextSample then picks the step for the record's generator, which leaves its byte in
 * _state.sample. Each step ends by moving beatIndex on, and BeginBeat starts the next beat when
 * the current one is used up. The waves hold marker bytes among their samples, and these pass
 * through the mix unchanged.
 */
#include "models/faldric/EcgRhythmSynthesizer.h"

#include <algorithm>

using ecg_waves::Wave;

namespace {
constexpr double kSamplesPerSecondScale = 0.01;  // 100 samples per second
constexpr double kSecondsPerMinute = 60.0;
constexpr uint8_t kBeatStartBase = 128;  // any byte but 127: read the wave's first byte
constexpr int kPercent = 100;
}  // namespace

// Beats per minute for a beat of x samples, rounded: 86 gives 69.8 and returns 70. Lengths below 1
// return 0, which also avoids the division by zero.
int EcgRate(int x) {
  if (x < 1) return 0;
  return static_cast<int>(kSecondsPerMinute / (x * kSamplesPerSecondScale) + 0.5);
}

// A marker wins over the samples, the first one found if there are several. Otherwise, with the
// zero line at 127, the bytes 150, 100 and 127 deviate by +23, -27 and 0 and give 123. The clamp
// keeps a large sum from wrapping in the cast.
uint8_t EcgMix(uint8_t a, uint8_t b, uint8_t c) {
  for (uint8_t v : {a, b, c}) {
    if (v == kEcgQrsMarker || v == kEcgTMarker) return v;
  }
  // The three deviations from the zero line, added to the zero line.
  const int sum = int(a) + int(b) + int(c) - 2 * int(kEcgZeroLine);
  return static_cast<uint8_t>(std::clamp(sum, int(kEcgMixLowest), int(kEcgMixHighest)));
}

EcgGenerator EcgGeneratorOf(uint16_t type) {
  switch (type) {
    case kEcgUnifocal: case kEcgUnifocal4: case kEcgUnifocal10: return EcgGenerator::Unifocal;
    case kEcgPremature: return EcgGenerator::Premature;
    case kEcgMultifocal: case kEcgMultifocal6: return EcgGenerator::Multifocal;
    case kEcgCoupled: case kEcgCoupled8: case kEcgCoupled11: return EcgGenerator::Coupled;
    case kEcgPlayback: return EcgGenerator::Playback;
    // Also takes in the tabled rhythms, whose changing QRS position is handled in BeginBeat.
    default: return EcgGenerator::Plain;
  }
}

EcgRhythmSynthesizer::EcgRhythmSynthesizer(RandomSource random)
    : _library(BuildEcgLibrary()), _random(std::move(random)) {
  // With the QRS byte at the zero line, _qrs is not read before a first complex has started it.
  _state.qrsByte = kEcgZeroLine;
  SelectRhythm(kEcgDefaultRhythm);
}

void EcgRhythmSynthesizer::SelectRhythm(uint16_t id) {
  // An unknown id leaves the current rhythm running.
  if (id >= kEcgRhythmCount) return;
  _current = id;
  _rec = &_library[id];
  Restart();
}

void EcgRhythmSynthesizer::SetQrsType(uint16_t qrsType) {
  // Changes the library record itself, so the choice is kept when the rhythm is selected again. It
  // shows from the next complex on, as the shape is looked up at its start.
  if (qrsType < kEcgQrsTypes) _library[_current].qrsType = qrsType;
}

void EcgRhythmSynthesizer::SetExtrasysProb(uint32_t percent) {
  if (percent >= kEcgMinExtrasysProb && percent <= kEcgMaxExtrasysProb) {
    // Takes effect at the next restart, where the ratio is worked out.
    _library[_current].extrasysProb = static_cast<uint16_t>(percent);
  }
}

void EcgRhythmSynthesizer::Restart() {
  _state.beatLength = _rec->beatLength;
  _state.qrsPos = _rec->qrsPos;
  const int rate = EcgRate(_state.beatLength);
  if (rate == 0) {
    _state.ratio = 0.0;
  } else {
    // Whole-number arithmetic: a beat of 55 gives rate 109, and 30 percent of that is 32, so the
    // ratio is 32/109, slightly under 0.3.
    const int n = rate * _rec->extrasysProb / kPercent;
    _state.ratio = n <= rate ? double(n) / rate : 1.0;
  }
  _state.posIndex = 0;
  _state.qrsState = kIdle;
  _state.cycle = 0;
  _state.inPremature = 0;
  // Must come last, since it reads the position table at the posIndex reset above.
  BeginBeat();
}

void EcgRhythmSynthesizer::BeginBeat() {
  if (const uint16_t* table = _rec->qrsPosTable) {
    _state.qrsPos = table[_state.posIndex];
    ++_state.posIndex;
    // Looks ahead to the end mark and wraps at once, so the next beat never takes the mark as a
    // position. A table needs at least one entry before it.
    if (table[_state.posIndex] == ecg_waves::kPositionsEnd) _state.posIndex = 0;
  }
  if (_rec->type != kEcgPlayback) _base.Start(_rec->baseWave);
  _state.beatIndex = 0;
  _state.baseByte = kBeatStartBase;
  _state.beatDone = 1;
}

double EcgRhythmSynthesizer::Draw() {
  const unsigned raw = _random ? _random() : static_cast<unsigned>(_engine());
  // Runs from 0 to 1 with both ends included. Callers test ratio > draw, so a ratio of 0 never
  // fires.
  return double(raw & kEcgRandomMax) / kEcgRandomMax;
}

Wave EcgRhythmSynthesizer::Shape(const Wave* set, std::size_t index) const {
  // Only the multifocal ectopic set holds one block of shapes per focus; an index beyond the set
  // gives the flat wave.
  const std::size_t count = EcgGeneratorOf(_rec->type) == EcgGenerator::Multifocal && set == _rec->ectopicWaves
                                ? kEcgQrsTypes * ecg_waves::kFoci
                                : kEcgQrsTypes;
  return set && index < count ? set[index] : ecg_waves::kFlat;
}

void EcgRhythmSynthesizer::NextSample() {
  const EcgGenerator g = EcgGeneratorOf(_rec->type);
  switch (g) {
    case EcgGenerator::Premature: StepPremature(); break;
    case EcgGenerator::Playback: StepPlayback(); break;
    default: StepWaves(g); break;
  }
  // BeginBeat has just put beatIndex back to 0 if this sample closed a beat, so the flag stays up
  // exactly until the next sample that does not.
  if (_state.beatIndex != 0) _state.beatDone = 0;
}

void EcgRhythmSynthesizer::EndOfSample() {
  ++_state.beatIndex;
  // Also a beat of length 0 closes on every sample.
  if (_state.beatIndex >= _state.beatLength) BeginBeat();
}

void EcgRhythmSynthesizer::StepWaves(EcgGenerator g) {
  State& s = _state;
  // The zero-line byte ends a wave: once it has been read, the wave is not read again until a new
  // start sets another value.
  if (s.baseByte != kEcgZeroLine) s.baseByte = _base.Read();

  // While an ectopic complex plays, a QRS that falls due is left out, which makes the pause after
  // it.
  if (s.beatIndex == s.qrsPos && (s.qrsState == kIdle || s.qrsState == kQrsRunning)) {
    _qrs.Start(Shape(_rec->qrsWaves, _rec->qrsType));
    s.qrsByte = 0;
    s.sinceQrs = 0;
    s.qrsState = kQrsRunning;
    if (g != EcgGenerator::Plain) s.draw = Draw();
  }

  // Counted before the comparison, so the QRS's first sample is number 1. Offset 57 with the QRS
  // at 15 is therefore reached at beat index 71, and the offset 0 of a plain record does not
  // match.
  ++s.sinceQrs;
  if (s.qrsByte != kEcgZeroLine) s.qrsByte = _qrs.Read();

  if (s.qrsState == kQrsRunning) {
    const uint16_t offset = _rec->ectopicOffset[g == EcgGenerator::Multifocal ? s.cycle : 0];
    if (s.sinceQrs == offset) {
      s.qrsState = kIdle;
      if (g != EcgGenerator::Plain && s.ratio > s.draw) {
        std::size_t wave = _rec->qrsType;
        if (g == EcgGenerator::Multifocal) {
          // The offset came from the old cycle value, the shape comes from the new one. The cycle
          // moves only when an ectopic complex really starts.
          s.cycle = static_cast<uint8_t>((s.cycle + 1) % ecg_waves::kFoci);
          wave += kEcgQrsTypes * s.cycle;
        }
        _ectopic.Start(Shape(_rec->ectopicWaves, wave));
        s.qrsState = g == EcgGenerator::Coupled ? kCoupletFirst : kEctopicPlaying;
      }
    }
  }

  if (g == EcgGenerator::Coupled && s.qrsState == kCoupletBetween) {
    s.qrsState = kCoupletGap;
    // No new draw is made between the two complexes, so this repeats the test the first one
    // passed.
    if (s.ratio > s.draw) {
      _ectopic.Start(Shape(_rec->ectopicWaves, _rec->qrsType));
      s.qrsState = kEctopicPlaying;
    }
  } else if (s.qrsState < kQrsRunning) {
    // Comes after the QRS test above, so the sample right after an ectopic complex cannot start a
    // QRS yet.
    s.qrsState = kIdle;
  }

  s.ectopicByte = kEcgZeroLine;
  if (s.qrsState == kEctopicPlaying || s.qrsState == kCoupletFirst) {
    s.ectopicByte = _ectopic.Read();
    if (s.ectopicByte == kEcgZeroLine) {
      // A couplet's first complex leaves 16 (the second may follow), its
      // second 14; a lone complex leaves 1. Neither lets a QRS start at once.
      constexpr uint8_t kCoupletStep = kCoupletFirst - kCoupletBetween;  // 19 -> 16, 17 -> 14
      s.qrsState = g == EcgGenerator::Coupled ? uint8_t(s.qrsState - kCoupletStep) : uint8_t(kEctopicEnded);
    } else if (s.ectopicByte == kEcgQrsMarker) {
      // The distance is now counted from the ectopic complex.
      s.sinceQrs = 0;
    }
  }

  s.sample = EcgMix(s.baseByte, s.qrsByte, s.ectopicByte);
  EndOfSample();
}

void EcgRhythmSynthesizer::StepPremature() {
  State& s = _state;
  // Uses the draw made at the last QRS. At 60 per minute the beat is cut at sample 70 of 100 and
  // starts over with the premature wave as its base.
  if (!s.inPremature && s.beatIndex == _rec->prematurePos && s.ratio > s.draw) {
    s.beatIndex = 0;
    s.baseByte = 0;
    s.inPremature = 1;
    _base.Start(Shape(_rec->prematureWaves, _rec->qrsType));
    s.sinceQrs = 0;
  }
  if (s.inPremature && s.beatIndex + 1 == s.beatLength) {
    // The premature beat lasts prematureShift samples longer.
    s.beatIndex = s.beatIndex > _rec->prematureShift ? static_cast<uint16_t>(s.beatIndex - _rec->prematureShift) : 0;
    s.inPremature = 0;
  }
  if (s.baseByte != kEcgZeroLine) s.baseByte = _base.Read();
  if (s.beatIndex == s.qrsPos) {
    _qrs.Start(Shape(_rec->qrsWaves, _rec->qrsType));
    s.qrsByte = 0;
    s.sinceQrs = 0;
    s.draw = Draw();
  }
  ++s.sinceQrs;
  if (s.qrsByte != kEcgZeroLine) s.qrsByte = _qrs.Read();
  s.sample = EcgMix(s.baseByte, s.qrsByte, kEcgZeroLine);
  EndOfSample();
}

void EcgRhythmSynthesizer::StepPlayback() {
  State& s = _state;
  // Past the end, or without a wave, the zero line is played.
  const uint8_t b = _rec->playbackWave && s.beatIndex < _rec->playbackLength ? _rec->playbackWave[s.beatIndex]
                                                                              : kEcgZeroLine;
  s.sample = EcgMix(b, kEcgZeroLine, kEcgZeroLine);
  ++s.beatIndex;
  // Wraps here instead of in EndOfSample, because the playback records have a beatLength of 0.
  if (s.beatIndex >= _rec->playbackLength) BeginBeat();
}
