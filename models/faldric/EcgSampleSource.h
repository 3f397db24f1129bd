// Where the streamed ECG takes its samples from: the rhythm synthesizer, or
// in tests a scripted list. One sample per NextSample, at a notional 100
// samples per second; Sample() and BeatDone() tell the last one.
#pragma once

#include <cstdint>

class EcgSampleSource {
 public:
  virtual ~EcgSampleSource() = default;
  virtual void SelectRhythm(uint16_t id) = 0;
  virtual void SetQrsType(uint16_t qrsType) = 0;
  virtual void SetExtrasysProb(uint32_t percent) = 0;
  virtual void NextSample() = 0;
  // The last sample: a wave byte (127 is the zero line), or a marker.
  virtual uint8_t Sample() const = 0;
  // The last sample closed a beat.
  virtual bool BeatDone() const = 0;
};

// Sample values with a meaning of their own.
constexpr uint8_t kEcgZeroLine = 127;
constexpr uint8_t kEcgQrsMarker = 255;  // start of a QRS (or ectopic) complex
constexpr uint8_t kEcgTMarker = 254;    // peak of the T wave
