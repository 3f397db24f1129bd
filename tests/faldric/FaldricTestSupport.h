// Skill-trainer models without a port, for the native tests: each one on a
// scripted link with a clock the test owns, its receive state fed bytes as
// they would arrive on the wire.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "models/faldric/FaldricQA.h"
#include "tests/faldric/FakeFaldricLink.h"
#include "tests/support/Framed.h"
#include "tests/support/TestManikin.h"

namespace faldric_test {
using Bytes = std::vector<uint8_t>;

// Test access to what the receive state and the models keep; destroyed
// without the termination's waits (the link is a script).
template <class Model>
class Testable : public Model {
 public:
  ~Testable() override { this->MarkTerminated(); }
  void Attach(Params* params) { this->_parameters = params; }
  void SetFirstDone(bool done) { this->_firstDatagramDone = done; }
  bool FirstDone() const { return this->_firstDatagramDone; }
  Bytes Datagram() const { return Bytes(this->_datagram, this->_datagram + this->_imsgcounter); }
  int32_t ClockMs() const { return this->_timestamp; }
  void SetClockMs(int32_t ms) { this->_timestamp = ms; }
  uint16_t NoDataCount() const { return this->_noDataCount; }
  void FeedRaw(const Bytes& bytes) {
    for (uint8_t b : bytes) this->HandleData(b, 0);
  }
  void Feed(const Bytes& payload) { FeedRaw(Framed(payload)); }
};

// A family member that only records the datagrams it is given.
class RecordingFaldric : public Faldric {
 public:
  void DispatchMsg() override { dispatched.emplace_back(_datagram, _datagram + _imsgcounter); }
  bool RequestVersionInfo() override { return true; }
  bool CharCheck(uint8_t) override { return false; }
  bool DecisionCode(uint32_t) override { return false; }
  bool SendVersionProbe() override { return true; }
  std::vector<Bytes> dispatched;
};

// A model on a scripted link, attached to a Params for the given port.
template <class Model>
class OnFakeLink : public ::testing::Test {
 protected:
  explicit OnFakeLink(uint32_t port = 7) {
    params._port = port;
    params._speed = 19200;
    auto fake = std::make_unique<FakeFaldricLink>(clock);
    link = fake.get();
    model = std::make_unique<Testable<Model>>();
    model->SetLink(std::move(fake));
    model->SetClock(clock);
    model->Attach(&params);
    gDetectContinue = true;
  }
  ~OnFakeLink() override { gDetectContinue = false; }

  std::vector<ManikinData> Records() { return DrainAll(*model); }

  FakeClock clock;
  Params params;  // outlives the model, which points at it
  FakeFaldricLink* link;  // owned by the model
  std::unique_ptr<Testable<Model>> model;
};

}  // namespace faldric_test
