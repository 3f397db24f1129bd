// The heart-sound trainer under arbitrary input: wire bytes into its receive
// state and dispatch while an ECG plays (mode bit 0x01 clear), or (bit set)
// a run of the application's ECG calls: external values and tags, switching
// external ECG on and off, clearing, rhythms, shocks, datagrams arriving.
// Every datagram it writes is a well-formed ECG datagram of at most 1024
// bytes, the count of queued samples always matches the queue, the queue
// stays within its bound, and every record comes out of the queue again.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "models/faldric/FaldricQB.h"
#include "models/faldric/FaldricQBWire.h"
#include "tests/faldric/FaldricFuzz.h"
#include "tests/support/Framed.h"

using namespace faldric_fuzz;

namespace {
using Bytes = std::vector<uint8_t>;
constexpr uint8_t kApiMode = 0x01;
constexpr uint32_t kStepMs = 40;

class FuzzedQB : public Fuzzed<FaldricQB> {
 public:
  void Feed(const Bytes& bytes) {
    for (uint8_t b : bytes) HandleData(b, 0);
  }
  void CheckQueue() {
    std::lock_guard<std::recursive_mutex> hold(_externalECGLock);
    uint32_t samples = 0;
    for (const ExternalECG& e : _externalECG) samples += e.dataIsTag ? 0 : 1;
    if (samples != _externalCount || _externalECG.size() > kExternalQueueCap) __builtin_trap();
  }
};

uint16_t Field(const Bytes& d) { return static_cast<uint16_t>(d[1] | d[2] << 8); }

// What the manikin may be sent: ECG datagrams by their length rules, the
// waveform table, and the short commands.
void CheckWritten(const std::vector<FakeFaldricLink::Sent>& frames) {
  for (const auto& f : frames) {
    const Bytes& d = f.payload;
    if (d.empty() || d.size() > 1024) __builtin_trap();
    if (d[0] == faldric_qb::CMD_WAVEFORM_TABLE && (d.size() != 51 || Field(d) != 49)) __builtin_trap();
    if (d[0] != faldric_qb::CMD_ECG) continue;
    if (d.size() < 9) __builtin_trap();
    const bool templates = d[4] == '!';
    if (Field(d) != d.size() - (templates ? 1 : 3)) __builtin_trap();
    const Bytes trailer(d.end() - 4, d.end());
    if (trailer != Bytes{0x00, '$', 0x00, '$'}) __builtin_trap();
    if (templates) continue;
    // A marker is 00 and a character; no marker runs into the trailer.
    std::size_t i = 3;
    while (i + 4 < d.size()) i += d[i] == 0 ? 2 : 1;
    if (i + 4 != d.size()) __builtin_trap();
  }
}

void RunApi(FuzzedQB& qb, FakeClock& clock, const uint8_t* data, size_t size) {
  std::size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  while (i < size) {
    const uint8_t op = next();
    clock.now += kStepMs;
    switch (op % 8) {
      case 0:
      case 1:
      case 2: {
        const int32_t value = static_cast<int16_t>(next() | next() << 8);
        qb.setExternalECGData(static_cast<int32_t>(clock.now), op & 0x80 ? 0xFF00 | (value & 0xFF) : value,
                              (op & 0x40) != 0);
        break;
      }
      case 3:
        qb.UseExternalECG((op & 0x10) != 0, 0, 0);
        break;
      case 4:
        qb.clearExternalECGData();
        break;
      case 5:
        qb.Feed(Framed({faldric_qb::GRP_SHOCK, next(), next()}));
        break;
      case 6:
        qb.ECGRunning(next(), static_cast<int8_t>(next()), static_cast<int8_t>(next()));
        break;
      default:
        if (op & 0x10) qb.ECGWaiting(next(), 0, 0);
        if (op & 0x20) qb.ECGModeChange(next());
        if (op & 0x40) qb.SendExternalECG();
        qb.Feed(Framed({'K'}));
        break;
    }
    qb.CheckQueue();
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Rig<FuzzedQB> rig;
  FuzzedQB& qb = *rig.model;
  qb.Prime();
  if (data[0] & kApiMode) {
    RunApi(qb, rig.clock, data + 1, size - 1);
  } else {
    // A rhythm plays; the clock moves with the bytes, so re-sends happen.
    qb.ECGRunning(static_cast<uint8_t>(data[0] >> 1), 0, 0);
    qb.ECGWaiting(static_cast<uint8_t>(data[0] >> 2), 0, 0);
    for (size_t i = 1; i < size; ++i) {
      rig.clock.now += data[i] & 0x0F;
      qb.HandleData(data[i], 0);
    }
    qb.CheckQueue();
  }
  CheckWritten(rig.link->frames);
  rig.Drain();
  return 0;
}
