// Native builds have no serial link: records never open a port there. This
// lets the portable manikin code (and model decoders built on it) link and
// run natively under the sanitizers.
#include "core/Params.h"

#include "core/Manikin.h"

Params::Params(const NetworkedManikinInfo& info, Manikin* manikin) : _endpoint(info), _manikin(manikin) {}

Params::~Params() {
  _continue = false;
  delete _manikin;
  _manikin = nullptr;
}

bool Params::Initialize() {
  _lost = false;
  return false;
}

void Params::Terminate() { _continue = false; }
