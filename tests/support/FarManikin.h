// The manikin's end of a virtual cable, for tests of a framed link: it reads
// every frame the driver writes (with the tests' own FrameReader) and logs
// every raw byte with the tick it was read at, answers requests with
// replies of the test's choosing, and writes frames of its own on request.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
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
  struct RawByte {
    uint8_t byte;
    uint32_t tick;  // of the read that brought it
  };

  explicit FarManikin(uint32_t port);
  ~FarManikin();
  FarManikin(const FarManikin&) = delete;
  FarManikin& operator=(const FarManikin&) = delete;

  bool Open() const;
  // Each frame whose payload is request is answered with a frame of reply;
  // an empty reply removes the answer.
  void SetAnswer(const Bytes& request, const Bytes& reply);
  // The framed manikin's version request (B2) and ping echo (2A 00 FF).
  void SetVersionReply(const Bytes& payload) { SetAnswer({0xB2}, payload); }
  void SetEchoPings(bool echo);

  // Frames payload and writes it, waiting until it is written.
  bool Write(const Bytes& payload);
  bool WriteRaw(const Bytes& bytes);

  std::vector<Frame> Frames();
  std::vector<Bytes> Payloads();
  // Every byte read, frames included, in order.
  std::vector<RawByte> Raw();
  // Bytes read outside any frame.
  std::vector<RawByte> Unframed();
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
  std::atomic<std::size_t> _badFrames{0}, _bytesRead{0};
  std::mutex _lock;
  std::map<Bytes, Bytes> _answers;
  std::vector<Frame> _frames;
  std::vector<RawByte> _raw, _unframed;
  std::vector<uint32_t> _zeroTicks;
  std::thread _thread;
};
