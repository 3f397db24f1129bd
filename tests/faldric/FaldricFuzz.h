// What the skill-trainer family's fuzz targets share: a model on a scripted
// link with a clock of its own, its handshake against the input's bytes,
// and the drain each run ends with (the queue within its bound, every
// record out of it again).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/DetectContinue.h"
#include "core/ManikinData.h"
#include "core/Params.h"
#include "tests/faldric/FakeFaldricLink.h"

namespace faldric_fuzz {

constexpr uint32_t kQueueBound = 60000;
constexpr int32_t kPort = 7;

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A model as the targets drive it: past its first datagram at will, and
// marked ended before its base goes.
template <class Model>
class Fuzzed : public Model {
 public:
  ~Fuzzed() override { this->MarkTerminated(); }
  void Prime() { this->_firstDatagramDone = true; }
  void Attach(Params* params) { this->_parameters = params; }
};

template <class Model>
struct Rig {
  Rig() : model(std::make_unique<Model>()) {
    params._port = kPort;
    auto fake = std::make_unique<FakeFaldricLink>(clock);
    link = fake.get();
    model->SetLink(std::move(fake));
    model->SetClock(clock);
    model->Attach(&params);
  }
  // The input's bytes as the whole reply to the model's handshake.
  bool Handshake(const uint8_t* data, size_t size) {
    gDetectContinue = true;
    link->Arrive(1, std::vector<uint8_t>(data, data + size));
    const bool found = model->CheckVersion();
    gDetectContinue = false;
    return found;
  }
  void Drain() {
    Check(model->PendingCount() <= kQueueBound);
    ManikinData record;
    uint32_t drained = 0;
    while (model->PopRecord(&record)) ++drained;
    Check(model->PendingCount() == 0 && drained <= kQueueBound);
  }

  FakeClock clock;
  Params params;
  std::unique_ptr<Model> model;
  FakeFaldricLink* link = nullptr;  // owned by the model
};

}  // namespace faldric_fuzz
