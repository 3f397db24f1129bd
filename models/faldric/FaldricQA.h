// The course-variant skill trainer ("FALDRICQA"): its sampling commands,
// its side of the version handshake (probe 0xB2, reply 0xB3 whose byte 5
// is '#') and what its datagrams turn into.
#pragma once

#include <cstdint>

#include "models/faldric/Faldric.h"

class FaldricQA : public Faldric {
 public:
  FaldricQA();
  ~FaldricQA() override;

  void DispatchMsg() override;
  bool RequestVersionInfo() override;
  bool CharCheck(uint8_t byte) override;
  bool DecisionCode(uint32_t startTicks) override;
  bool SendVersionProbe() override;

 protected:
  bool SendSampling(SampleStream stream, uint8_t state) override;

 private:
  void OnVentilation();
};
