/*
 * A reader thread decodes what arrives on the port, records good frames and the ticks of zero
 * bytes, and writes the scripted answers, while the test's thread queries the results. The two
 * share the frame list, the zero ticks and the version reply under one mutex; the counters and
 * flags are atomics. Queries return copies, so a test can walk a result while more frames arrive.
 */
#include "tests/vorm/FarManikin.h"

#include "core/Params.h"
#include "links/SerialIO.h"
#include "models/vorm/VormDecoder.h"
#include "platform/Time.h"
#include "tests/support/WaitFor.h"
#include "tests/vorm/Framed.h"

namespace {
constexpr uint32_t kBaud = 19200;
// Room for a whole wake-up burst or the longest frame in one read, so that
// the tick of a burst's end and of a frame's end come from one read each.
constexpr uint32_t kReadChunk = 4096;
constexpr uint32_t kPollMs = 5;
}  // namespace

FarManikin::FarManikin(uint32_t port)
    : _port(std::make_unique<SerialIO>(port, "rw", kBaud, kRtsControlEnable, false)) {
  // Without an open port no thread is started, which is why the destructor asks joinable() before
  // joining.
  if (Open()) _thread = std::thread([this] { Run(); });
}

FarManikin::~FarManikin() {
  // Set before the port closes, so that a read failing because of the close ends Run instead of
  // being retried.
  _stop = true;
  _port->Close();
  if (_thread.joinable()) _thread.join();
}

bool FarManikin::Open() const { return !_port->_error && _port->IsOpen(); }

void FarManikin::SetVersionReply(const Bytes& payload) {
  std::lock_guard<std::mutex> hold(_lock);
  _versionReply = payload;
}

bool FarManikin::Write(const Bytes& payload) { return WriteRaw(Framed(payload)); }

bool FarManikin::WriteRaw(const Bytes& bytes) {
  return _port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<FarManikin::Frame> FarManikin::Frames() {
  std::lock_guard<std::mutex> hold(_lock);
  return _frames;
}

std::vector<FarManikin::Bytes> FarManikin::Payloads() {
  std::vector<Bytes> out;
  // Frames() takes the lock itself; holding it here as well would deadlock, as std::mutex is not
  // recursive.
  for (const Frame& f : Frames()) out.push_back(f.payload);
  return out;
}

bool FarManikin::WaitForFrames(std::size_t n, uint32_t ms) {
  return WaitFor([this, n] { return Frames().size() >= n; }, ms, kPollMs);
}

std::size_t FarManikin::Zeros() {
  std::lock_guard<std::mutex> hold(_lock);
  return _zeroTicks.size();
}

uint32_t FarManikin::ZeroTick(std::size_t n) {
  std::lock_guard<std::mutex> hold(_lock);
  // With ticks {100, 105}, n = 2 gives 105, while 0 and 3 give 0.
  return n >= 1 && n <= _zeroTicks.size() ? _zeroTicks[n - 1] : 0;
}

void FarManikin::Clear() {
  std::lock_guard<std::mutex> hold(_lock);
  _frames.clear();
  _zeroTicks.clear();
  _badFrames = 0;
  _bytesRead = 0;
}

void FarManikin::Run() {
  VormDecoder decoder;
  uint8_t buf[kReadChunk];
  while (!_stop) {
    int32_t ok = 0;
    uint32_t n = _port->ReadAvailable(buf, kReadChunk, &ok);
    if (!ok) {
      if (_stop) return;
      SleepMs(kPollMs);
      continue;
    }
    _bytesRead += n;
    const uint32_t readAt = TickCount();
    for (uint32_t i = 0; i < n; ++i) {
      // Zeros are counted on the raw bytes, in or out of a frame, and still go on to the decoder.
      if (buf[i] == 0) {
        std::lock_guard<std::mutex> hold(_lock);
        _zeroTicks.push_back(readAt);
      }
      if (!decoder.Feed(buf[i])) continue;
      if (!decoder.ChecksumOk()) {
        ++_badFrames;
        continue;
      }
      Bytes payload(decoder.Payload(), decoder.Payload() + decoder.Length());
      // Filled under the lock but written after its release, so a slow write does not hold up the
      // test's queries.
      Bytes answer;
      {
        std::lock_guard<std::mutex> hold(_lock);
        _frames.push_back({payload, readAt});
        if (payload == Bytes{0xB2}) answer = _versionReply;
      }
      if (payload == Bytes{0x2A, 0x00, 0xFF} && _echoPings) answer = {0x2A};
      if (!answer.empty()) Write(answer);
    }
  }
}
