#include "tests/support/FarManikin.h"

#include "core/Params.h"
#include "links/SerialIO.h"
#include "platform/Time.h"
#include "tests/support/FrameReader.h"
#include "tests/support/Framed.h"
#include "tests/support/WaitFor.h"

namespace {
constexpr uint32_t kBaud = 19200;
// Room for a whole wake-up burst or the longest frame in one read, so that
// the tick of a burst's end and of a frame's end come from one read each.
constexpr uint32_t kReadChunk = 4096;
constexpr uint32_t kPollMs = 5;
const FarManikin::Bytes kPing = {0x2A, 0x00, 0xFF}, kPingEcho = {0x2A};
}  // namespace

FarManikin::FarManikin(uint32_t port)
    : _port(std::make_unique<SerialIO>(port, "rw", kBaud, kRtsControlEnable, false)) {
  if (Open()) _thread = std::thread([this] { Run(); });
}

FarManikin::~FarManikin() {
  _stop = true;
  _port->Close();
  if (_thread.joinable()) _thread.join();
}

bool FarManikin::Open() const { return !_port->_error && _port->IsOpen(); }

void FarManikin::SetAnswer(const Bytes& request, const Bytes& reply) {
  std::lock_guard<std::mutex> hold(_lock);
  if (reply.empty()) {
    _answers.erase(request);
  } else {
    _answers[request] = reply;
  }
}

void FarManikin::SetEchoPings(bool echo) { SetAnswer(kPing, echo ? kPingEcho : Bytes{}); }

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
  for (const Frame& f : Frames()) out.push_back(f.payload);
  return out;
}

std::vector<FarManikin::RawByte> FarManikin::Raw() {
  std::lock_guard<std::mutex> hold(_lock);
  return _raw;
}

std::vector<FarManikin::RawByte> FarManikin::Unframed() {
  std::lock_guard<std::mutex> hold(_lock);
  return _unframed;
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
  return n >= 1 && n <= _zeroTicks.size() ? _zeroTicks[n - 1] : 0;
}

void FarManikin::Clear() {
  std::lock_guard<std::mutex> hold(_lock);
  _frames.clear();
  _raw.clear();
  _unframed.clear();
  _zeroTicks.clear();
  _badFrames = 0;
  _bytesRead = 0;
}

void FarManikin::Run() {
  FrameReader reader;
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
      FrameReader::Event e = reader.Feed(buf[i]);
      Bytes answer;
      {
        std::lock_guard<std::mutex> hold(_lock);
        _raw.push_back({buf[i], readAt});
        if (buf[i] == 0) _zeroTicks.push_back(readAt);
        if (e == FrameReader::Event::Raw) _unframed.push_back({buf[i], readAt});
        if (e == FrameReader::Event::Frame) {
          _frames.push_back({reader.Payload(), readAt});
          auto a = _answers.find(reader.Payload());
          if (a != _answers.end()) answer = a->second;
        }
      }
      if (e == FrameReader::Event::BadFrame) ++_badFrames;
      if (!answer.empty()) Write(answer);
    }
  }
}
