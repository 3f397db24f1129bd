// The manikin's end of a virtual cable, for tests of the link: it decodes
// every frame the driver writes, counts the raw zero bytes of the wake-up
// burst, answers the version request with a reply of the test's choosing
// and echoes pings, and writes frames of its own on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SerialIO;

class FarManikin {
 public:
  using Bytes = std::vector<uint8_t>;
  struct Frame {
    Bytes payload;
    uint32_t tick;  // when its CR was read
  };

  explicit FarManikin(uint32_t port);
  ~FarManikin();
  FarManikin(const FarManikin&) = delete;
  FarManikin& operator=(const FarManikin&) = delete;

  bool Open() const;
  // The payload that answers a version request; empty: no answer.
  void SetVersionReply(const Bytes& payload);
  void SetEchoPings(bool echo) { _echoPings = echo; }

  // Frames payload and writes it, waiting until it is written.
  bool Write(const Bytes& payload);
  bool WriteRaw(const Bytes& bytes);

  std::vector<Frame> Frames();
  std::vector<Bytes> Payloads();
  std::size_t BadFrames() const { return _badFrames; }
  std::size_t Zeros();
  // The tick at which the n-th zero byte was read (1 is the first), or 0
  // while fewer have come: taken by the reader as the bytes arrive, so a
  // test that polls late still measures from the wire.
  uint32_t ZeroTick(std::size_t n);
  std::size_t BytesRead() const { return _bytesRead; }
  // Waits until at least n good frames have come, or ms pass.
  bool WaitForFrames(std::size_t n, uint32_t ms);
  void Clear();

 private:
  void Run();

  std::unique_ptr<SerialIO> _port;
  std::atomic<bool> _stop{false};
  std::atomic<bool> _echoPings{false};
  std::atomic<std::size_t> _badFrames{0}, _bytesRead{0};
  std::mutex _lock;
  Bytes _versionReply;
  std::vector<Frame> _frames;
  std::vector<uint32_t> _zeroTicks;
  std::thread _thread;
};
