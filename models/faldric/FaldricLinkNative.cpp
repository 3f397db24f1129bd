// Native builds have no serial port: a skill trainer's link is never open
// there unless a test gives it one.
#include "models/faldric/FaldricLink.h"

namespace {

class NoFaldricLink : public FaldricLink {
 public:
  bool IsOpen() const override { return false; }
  Read ReadByte(uint8_t*) override { return Read::Failed; }
  void Purge() override {}
  void SetBreak(bool) override {}
  bool Write(const uint8_t*, uint32_t) override { return false; }
};

}  // namespace

std::unique_ptr<FaldricLink> MakeSerialFaldricLink(const Manikin&) { return std::make_unique<NoFaldricLink>(); }
