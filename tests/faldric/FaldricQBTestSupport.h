// The heart-sound trainer on a scripted link, for the native tests: access
// to its ECG state, a scripted sample source, and record helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "core/RecordIds.h"
#include "models/faldric/FaldricQB.h"
#include "tests/faldric/FaldricTestSupport.h"

namespace qb_test {
using Bytes = std::vector<uint8_t>;
using Pairs = std::vector<std::pair<int32_t, int32_t>>;

class TestableQB : public FaldricQB {
 public:
  const EcgRhythmSynthesizer& Synth() const { return _ecgSynth; }
  std::size_t QueueSize() {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    return _externalECG.size();
  }
  uint32_t ExternalCount() {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    return _externalCount;
  }
  uint16_t WriteIndex() const { return _ecgWriteIndex; }
  uint8_t Running() const { return _runningRhythm; }
  int32_t LastExternalTs() const { return _lastExternalTs; }
  bool SendExternalAs(uint8_t group, const std::function<void(const ExternalECG&)>& onTag) {
    std::lock_guard<std::recursive_mutex> hold(_ecgLock);
    return SendExternalDatagram(group, onTag);
  }
};

// Samples as a test writes them: each with whether it closes a beat.
class ScriptedSamples : public EcgSampleSource {
 public:
  struct Step {
    uint8_t sample;
    bool beatDone;
  };
  explicit ScriptedSamples(std::vector<Step> steps) : _steps(std::move(steps)) {}
  void SelectRhythm(uint16_t id) override { selected.push_back(id); }
  void SetQrsType(uint16_t q) override { qrsTypes.push_back(q); }
  void SetExtrasysProb(uint32_t p) override { probs.push_back(p); }
  void NextSample() override {
    _now = _steps[_next % _steps.size()];
    ++_next;
  }
  uint8_t Sample() const override { return _now.sample; }
  bool BeatDone() const override { return _now.beatDone; }
  std::size_t taken() const { return _next; }

  std::vector<uint16_t> selected, qrsTypes;
  std::vector<uint32_t> probs;

 private:
  std::vector<Step> _steps;
  std::size_t _next = 0;
  Step _now{kEcgZeroLine, false};
};

inline Pairs Ids(const std::vector<ManikinData>& records) {
  Pairs out;
  for (const ManikinData& d : records) out.emplace_back(d.msgid, d.data);
  return out;
}

// Only the records of the given ids, in order.
inline Pairs Only(const Pairs& all, std::initializer_list<int32_t> ids) {
  Pairs out;
  for (const auto& p : all) {
    for (int32_t id : ids) {
      if (p.first == id) out.push_back(p);
    }
  }
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Samples in a synthesized or external 'I' datagram's body (markers are a
// 0 and one character).
inline std::size_t SampleBytes(const Bytes& d, std::size_t from, std::size_t trailer = 4) {
  std::size_t n = 0;
  for (std::size_t i = from; i + trailer < d.size(); ++i) {
    if (d[i] == 0) {
      ++i;
    } else {
      ++n;
    }
  }
  return n;
}

class Qb : public faldric_test::OnFakeLink<TestableQB> {
 protected:
  Qb() { model->SetFirstDone(true); }
  Pairs Records() { return Ids(DrainAll(*model)); }
  // The first byte of each datagram written so far ('I' templates count as 'I').
  std::vector<Bytes> Sent() { return link->Payloads(); }
  void Ping() { model->Feed({'K'}); }
  void ClearSent() {
    link->frames.clear();
    link->writes.clear();
  }
};

}  // namespace qb_test
