// A skill-trainer model on a serial port as detection leaves one: made
// here and owned by its Params, which deletes it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/Params.h"
#include "models/faldric/FaldricWire.h"
#include "tests/support/TestManikin.h"

namespace faldric_test {

template <class Model>
struct SerialModel {
  explicit SerialModel(uint32_t port, Model* made = new Model()) : model(made) {
    params._port = port;
    params._speed = faldric::kBaud;
    params._manikin = made;
  }
  // The process loop, started as detection starts it for a found model.
  bool Run() {
    params.setContinue();
    return model->StartComm(false);
  }

  Params params;
  Model* model;  // owned by params
};

// One running against a simulator, with the records it posted gathered
// while a test waits for them. Terminated at the end unless the test let go
// of it (model null).
template <class Model>
struct Running : SerialModel<Model> {
  static constexpr uint32_t kDrainPollMs = 20;

  Running(uint32_t port, uint32_t waitLimitMs) : SerialModel<Model>(port), waitMs(waitLimitMs) {}
  ~Running() {
    if (this->model) this->model->Terminate();
  }
  bool Initialize(int32_t id, bool check) { return this->model->Initialize(&this->params, id, check); }
  bool Open(int32_t id, bool check) { return Initialize(id, check) && this->Run(); }
  void Take() {
    for (const ManikinData& d : DrainAll(*this->model)) seen.push_back(d);
  }
  // Takes the records until pred holds, for waitMs at the most.
  bool Until(const std::function<bool()>& pred) { return DrainUntil(*this->model, seen, pred, waitMs, kDrainPollMs); }
  // The records of msgid taken so far (of any data when data is negative).
  std::size_t Count(int32_t msgid, int32_t data = -1) const {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), [&](const ManikinData& d) {
      return d.msgid == msgid && (data < 0 || d.data == data);
    }));
  }

  const uint32_t waitMs;
  std::vector<ManikinData> seen;
};

}  // namespace faldric_test
