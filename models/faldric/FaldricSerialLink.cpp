// The skill-trainer link over a Win32 serial port.
#include "core/Manikin.h"
#include "core/Params.h"
#include "links/SerialIO.h"
#include "models/faldric/FaldricLink.h"

namespace {

class SerialFaldricLink : public FaldricLink {
 public:
  explicit SerialFaldricLink(const Manikin& owner) : _owner(owner) {}

  bool IsOpen() const override { return Port() != nullptr; }

  Read ReadByte(uint8_t* byte) override {
    SerialIO* sio = Port();
    if (!sio) return Read::Failed;
    int32_t ok = 0, got = 0;
    *byte = sio->ReadByte(&ok, &got);
    if (!ok) return Read::Failed;
    return got ? Read::Byte : Read::Nothing;
  }

  void Purge() override {
    if (SerialIO* sio = Port()) {
      int32_t done = 0;
      sio->Purge(&done);
    }
  }

  void SetBreak(bool on) override {
    if (SerialIO* sio = Port()) sio->SetBreak(on);
  }

  bool Write(const uint8_t* bytes, uint32_t n) override {
    SerialIO* sio = Port();
    return sio != nullptr && sio->WriteNoWait(bytes, n);
  }

 private:
  SerialIO* Port() const {
    Params* params = _owner.GetParams();
    if (!params || !params->_sio || !params->_sio->IsOpen()) return nullptr;
    return params->_sio;
  }

  const Manikin& _owner;
};

}  // namespace

std::unique_ptr<FaldricLink> MakeSerialFaldricLink(const Manikin& owner) {
  return std::make_unique<SerialFaldricLink>(owner);
}
