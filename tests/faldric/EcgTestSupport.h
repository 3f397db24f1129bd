// Helpers of the synthesizer's tests: waves as byte vectors, runs of samples.
#pragma once

#include <cstdint>
#include <vector>

#include "models/faldric/EcgRhythmSynthesizer.h"

using Bytes = std::vector<uint8_t>;

// A wave's bytes up to and including its closing zero line.
inline Bytes WaveBytes(ecg_waves::Wave w) {
  Bytes out;
  do out.push_back(*w); while (*w++ != kEcgZeroLine);
  return out;
}

struct SampleRun {
  Bytes samples;
  std::vector<bool> beatDone;
};

inline SampleRun Samples(EcgSampleSource& s, std::size_t n) {
  SampleRun r;
  for (std::size_t i = 0; i < n; ++i) {
    s.NextSample();
    r.samples.push_back(s.Sample());
    r.beatDone.push_back(s.BeatDone());
  }
  return r;
}

inline std::vector<std::size_t> IndexesOf(const std::vector<bool>& v) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < v.size(); ++i) if (v[i]) out.push_back(i);
  return out;
}

inline std::vector<std::size_t> IndexesOf(const Bytes& v, uint8_t value) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < v.size(); ++i) if (v[i] == value) out.push_back(i);
  return out;
}

// A draw source that always gives the same value.
inline EcgRhythmSynthesizer::RandomSource Fixed(uint16_t value) {
  return [value] { return value; };
}
