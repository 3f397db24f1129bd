// Figures of the serial process loop on a virtual cable: the bytes per
// second one loop hands to HandleData while the far end writes as fast as
// it can, the same for one ReadByte per byte, and the CPU an idle loop
// uses. It prints them and fails only when the set-up fails or bytes come
// out of order; a slow machine gives low figures, not a failure.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "core/Manikin.h"
#include "core/Params.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

namespace {
constexpr uint32_t kPort = 15, kFarEnd = 16;  // one cable
constexpr uint32_t kBaud = 115200;
constexpr double kLineBytesPerSecond = kBaud / 10.0;  // 8 data bits, start and stop
constexpr uint32_t kChunk = 4096;
constexpr uint32_t kWarmUpMs = 300;
constexpr uint32_t kMeasureMs = 3000;
constexpr uint32_t kDrainMs = 1500;
constexpr uint32_t kIdleMs = 5000;
constexpr double kHundredNs = 1e-7;

uint8_t PatternByte(uint64_t i) { return static_cast<uint8_t>((i * 7) ^ (i >> 8)); }

// Checks that bytes come in the order written and counts them.
class CountingManikin : public Manikin {
 public:
  bool Initialize(Params* params, int32_t id, bool) override {
    _parameters = params;
    _id = id;
    return params->Initialize();
  }
  bool HandleData(uint8_t byte, int32_t) override {
    if (byte != PatternByte(_count)) _disorder = true;
    ++_count;
    return true;
  }
  bool Send(const uint8_t*, uint32_t) override { return false; }
  const char* getType() override { return "BENCH"; }
  bool InitManikinComm(bool) override { return true; }
  void OnNoData() override {}
  uint64_t Count() const { return _count; }
  bool Disorder() const { return _disorder; }

 private:
  std::atomic<uint64_t> _count{0};
  std::atomic<bool> _disorder{false};
};

// The far end writes the pattern as fast as the cable takes it.
class Flood {
 public:
  explicit Flood(SerialIO& port)
      : _thread([this, &port] {
          uint8_t chunk[kChunk];
          while (!_stop) {
            for (uint32_t i = 0; i < kChunk; ++i) chunk[i] = PatternByte(_written + i);
            if (!port.Write(chunk, kChunk)) {
              _failed = true;
              return;
            }
            _written += kChunk;
          }
        }) {}
  ~Flood() { Stop(); }
  void Stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }
  uint64_t Written() const { return _written; }
  bool Failed() const { return _failed; }

 private:
  std::atomic<bool> _stop{false}, _failed{false};
  std::atomic<uint64_t> _written{0};
  std::thread _thread;
};

double CpuSeconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0;
  auto value = [](const FILETIME& t) { return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return static_cast<double>(value(kernel) + value(user)) * kHundredNs;
}

double PerSecond(uint64_t n, uint32_t ms) { return ms ? n * 1000.0 / ms : 0; }
}  // namespace

int main() {
  SerialIO remote(kFarEnd, "rw", kBaud, kRtsControlEnable, false);
  if (remote._error) {
    std::printf("serial bench: cannot open COM%u (error %u)\n", kFarEnd, remote.ErrorCode());
    return 1;
  }

  // One ReadByte per byte, for comparison.
  double perByte = 0;
  {
    SerialIO port(kPort, "rw", kBaud, kRtsControlEnable, false);
    if (port._error) {
      std::printf("serial bench: cannot open COM%u (error %u)\n", kPort, port.ErrorCode());
      return 1;
    }
    Flood flood(remote);
    uint64_t n = 0;
    const uint32_t start = TickCount();
    while (TicksSince(start) < kMeasureMs) {
      int32_t ok = 0, got = 0;
      port.ReadByte(&ok, &got);
      n += got;
    }
    perByte = PerSecond(n, TicksSince(start));
    flood.Stop();
  }
  SleepMs(kDrainMs);

  Params params;
  params._port = kPort;
  params._speed = kBaud;
  auto* manikin = new CountingManikin;
  params._manikin = manikin;
  if (!manikin->Initialize(&params, 1, false)) {
    std::printf("serial bench: cannot open COM%u (error %u)\n", kPort, params._lastError);
    return 1;
  }
  int32_t done = 0;
  params._sio->Purge(&done);  // what the comparison left behind
  params.setContinue();
  manikin->StartComm(false);

  double handed = 0, written = 0;
  {
    Flood flood(remote);
    SleepMs(kWarmUpMs);
    const uint64_t handedBefore = manikin->Count(), writtenBefore = flood.Written();
    const uint32_t start = TickCount();
    SleepMs(kMeasureMs);
    const uint32_t took = TicksSince(start);
    handed = PerSecond(manikin->Count() - handedBefore, took);
    written = PerSecond(flood.Written() - writtenBefore, took);
    flood.Stop();
    if (flood.Failed()) std::printf("serial bench: the far end's write failed\n");
  }
  SleepMs(kDrainMs);

  const double cpuBefore = CpuSeconds();
  const uint32_t idleStart = TickCount();
  SleepMs(kIdleMs);
  const double idleCpu = (CpuSeconds() - cpuBefore) / (TicksSince(idleStart) / 1000.0) * 100.0;
  params.Terminate();

  std::printf("serial bench: process loop into HandleData: %.0f bytes/s (far end wrote %.0f bytes/s; "
              "the line at %u baud carries %.0f bytes/s)\n",
              handed, written, kBaud, kLineBytesPerSecond);
  std::printf("serial bench: one ReadByte per byte: %.0f bytes/s\n", perByte);
  std::printf("serial bench: idle loop CPU: %.2f%% of one core over %u ms\n", idleCpu, kIdleMs);
  if (manikin->Disorder()) {
    std::printf("serial bench: bytes reached HandleData out of order\n");
    return 1;
  }
  return 0;
}
