// Arbitrary bytes from the wire into the link box: its receive state, its
// groups and its adapters' (mode bits: primed, a model attached first,
// external ECG on), or (mode bit 0x08) its handshake on a scripted link.
// Every record comes out of the queue again; a handshake that succeeds
// names the box by one of its three model names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/DetectContinue.h"
#include "core/ManikinData.h"
#include "core/Params.h"
#include "models/faldric/Tamsel.h"
#include "tests/faldric/FakeFaldricLink.h"

namespace {
constexpr uint8_t kPrimed = 0x01, kBaby = 0x02, kExternal = 0x04, kHandshake = 0x08, kAdult = 0x10;
constexpr uint32_t kQueueBound = 60000;

class FuzzedTamsel : public Tamsel {
 public:
  ~FuzzedTamsel() override { MarkTerminated(); }
  void Prime() { _firstDatagramDone = true; }
  void Attach(Params* params) { _parameters = params; }
};

bool NamedAsABox(const char* type) {
  for (const char* name : {"PIKKAN", "DOVREL", "HESTREL"}) {
    if (std::strcmp(type, name) == 0) return true;
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  FakeClock clock;
  Params params;
  params._port = 7;
  auto box = std::make_unique<FuzzedTamsel>();
  auto fake = std::make_unique<FakeFaldricLink>(clock);
  FakeFaldricLink* link = fake.get();
  box->SetLink(std::move(fake));
  box->SetClock(clock);
  box->Attach(&params);
  if (mode & kHandshake) {
    gDetectContinue = true;
    link->Arrive(1, std::vector<uint8_t>(data + 1, data + size));
    bool found = box->CheckVersion();
    gDetectContinue = false;
    if (found && !NamedAsABox(box->getType())) __builtin_trap();
    return 0;
  }
  if (mode & kPrimed) box->Prime();
  if (mode & (kBaby | kAdult)) box->CreateModelAdapter((mode & kBaby) ? '!' : ' ');
  if (mode & kExternal) box->UseExternalECG(true, 0, 255);
  for (size_t i = 1; i < size; ++i) {
    box->HandleData(data[i], 0);
    clock.now += 7;  // the timers' polls come and go
  }
  ManikinData record;
  uint32_t drained = 0;
  while (box->PopRecord(&record)) ++drained;
  if (box->PendingCount() != 0 || drained > kQueueBound) __builtin_trap();
  return 0;
}
