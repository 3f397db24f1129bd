// The ECG rhythm synthesizer: one sample byte per call for one of the 175
// rhythms of its library. A beat adds up to three waves sample by sample: a
// base wave (P, flutter or fibrillation waves) started with each beat, a
// QRS-T wave started at the beat's QRS position, and an ectopic wave started
// a fixed number of samples after a QRS with the record's probability.
// Premature beats restart the beat early; irregular rhythms and AV blocks
// take each beat's QRS position from a table; the ventricular fibrillations
// loop a recording. The markers 255 and 254 pass through to the output.
//
// Each synthesizer owns its library: a QRS shape or probability set for one
// rhythm stays with that rhythm id for the synthesizer's life.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <random>

#include "models/faldric/EcgSampleSource.h"
#include "models/faldric/EcgWaves.h"

constexpr uint16_t kEcgRhythmCount = 175;
constexpr uint16_t kEcgDefaultRhythm = 7;          // selected at construction
constexpr uint16_t kEcgQrsTypes = ecg_waves::kShapes;
constexpr uint16_t kEcgPlaybackQrsType = 255;      // the qrsType of recordings
constexpr std::size_t kEcgEctopicOffsets = ecg_waves::kFoci;
constexpr uint32_t kEcgMinExtrasysProb = 10;
constexpr uint32_t kEcgMaxExtrasysProb = 100;
constexpr uint16_t kEcgRandomMax = 32767;          // draws are 0..32767 / 32767

// Generator type codes of a record; several codes share one generator.
enum EcgGeneratorType : uint16_t {
  kEcgPlain = 0, kEcgUnifocal = 1, kEcgPremature = 2, kEcgPlainTable = 3,
  kEcgUnifocal4 = 4, kEcgMultifocal = 5, kEcgMultifocal6 = 6, kEcgCoupled = 7,
  kEcgCoupled8 = 8, kEcgPlain9 = 9, kEcgUnifocal10 = 10, kEcgCoupled11 = 11,
  kEcgPlayback = 12,
};
enum class EcgGenerator { Plain, Unifocal, Premature, Multifocal, Coupled, Playback };
EcgGenerator EcgGeneratorOf(uint16_t type);

// One library record.
struct EcgRhythm {
  const char* name;      // up to 30 characters
  const char* modifier;  // the ectopic kind, up to 20 characters, or ""
  uint16_t rate;         // nominal beats per minute
  uint16_t type;         // EcgGeneratorType
  uint16_t beatLength;   // samples per beat
  uint16_t qrsPos;       // sample of the beat at which the QRS-T starts
  const uint16_t* qrsPosTable;  // per-beat positions ending in 255, or null
  ecg_waves::Wave baseWave;
  const ecg_waves::Wave* qrsWaves;      // kEcgQrsTypes
  uint16_t qrsType;
  uint16_t extrasysProb;                // percent
  const ecg_waves::Wave* ectopicWaves;  // kEcgQrsTypes (x3 for multifocal)
  uint16_t ectopicOffset[kEcgEctopicOffsets];
  const ecg_waves::Wave* prematureWaves;  // kEcgQrsTypes
  uint16_t prematurePos;
  uint16_t prematureShift;
  ecg_waves::Wave playbackWave;
  uint16_t playbackLength;
};

using EcgLibrary = std::array<EcgRhythm, kEcgRhythmCount>;
// The built-in library, in id order.
EcgLibrary BuildEcgLibrary();

// Beats per minute <-> samples per beat at 100 samples per second.
int EcgRate(int x);
// Adds three wave bytes around the zero line; a marker among them (tested in
// order) wins. The sum is held within 1..253, so it can never pose as a
// marker or as the 0 that starts a marker in the streamed datagram.
uint8_t EcgMix(uint8_t a, uint8_t b, uint8_t c);
constexpr uint8_t kEcgMixLowest = 1;
constexpr uint8_t kEcgMixHighest = 253;

class EcgRhythmSynthesizer : public EcgSampleSource {
 public:
  // A source of draws 0..kEcgRandomMax (higher bits are ignored).
  using RandomSource = std::function<uint16_t()>;

  // Without a source the synthesizer draws from its own generator.
  explicit EcgRhythmSynthesizer(RandomSource random = {});

  void SelectRhythm(uint16_t id) override;
  void SetQrsType(uint16_t qrsType) override;
  void SetExtrasysProb(uint32_t percent) override;
  void NextSample() override;
  uint8_t Sample() const override { return _state.sample; }
  bool BeatDone() const override { return _state.beatDone != 0; }

  void SetRandomSource(RandomSource random) { _random = std::move(random); }

  uint16_t CurrentId() const { return _current; }
  const EcgRhythm& Record(uint16_t id) const { return _library.at(id); }

  // The generator's state, readable for tests and figures.
  enum QrsState : uint8_t {
    kIdle = 0, kEctopicEnded = 1, kCoupletGap = 14, kQrsRunning = 15, kCoupletBetween = 16,
    kEctopicPlaying = 17, kCoupletFirst = 19,
  };
  struct State {
    uint8_t sample = kEcgZeroLine;
    uint8_t beatDone = 0;
    uint16_t beatIndex = 0;
    uint16_t beatLength = 0;
    uint16_t sinceQrs = 0;
    uint16_t posIndex = 0;
    uint16_t qrsPos = 0;
    uint8_t qrsState = kIdle;
    uint8_t cycle = 0;
    uint8_t inPremature = 0;
    uint8_t baseByte = kEcgZeroLine;
    uint8_t qrsByte = kEcgZeroLine;
    uint8_t ectopicByte = kEcgZeroLine;
    double draw = 0.0;
    double ratio = 0.0;
  };
  const State& GetState() const { return _state; }

 private:
  // A read position in a wave: it stops on the wave's closing zero line.
  class Cursor {
   public:
    void Start(ecg_waves::Wave wave) { _at = wave ? wave : ecg_waves::kFlat; }
    uint8_t Read() {
      const uint8_t b = *_at;
      if (b != kEcgZeroLine) ++_at;
      return b;
    }

   private:
    ecg_waves::Wave _at = ecg_waves::kFlat;
  };

  void Restart();
  void BeginBeat();
  void EndOfSample();
  double Draw();
  void StepWaves(EcgGenerator g);  // plain, unifocal, multifocal, coupled
  void StepPremature();
  void StepPlayback();
  ecg_waves::Wave Shape(const ecg_waves::Wave* set, std::size_t index) const;

  EcgLibrary _library;
  const EcgRhythm* _rec = nullptr;
  uint16_t _current = 0;
  State _state;
  Cursor _base, _qrs, _ectopic;
  RandomSource _random;
  std::minstd_rand _engine;
};
