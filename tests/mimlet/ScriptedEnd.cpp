#include "tests/mimlet/ScriptedEnd.h"

#include "core/Params.h"
#include "links/SerialIO.h"
#include "platform/Time.h"

namespace {
constexpr uint32_t kReadChunk = 256;
}  // namespace

ScriptedEnd::ScriptedEnd(uint32_t port, uint32_t baud)
    : _port(std::make_unique<SerialIO>(port, "rw", baud, kRtsControlEnable, false)) {
  if (Open()) _thread = std::thread([this] { Run(); });
}

ScriptedEnd::~ScriptedEnd() {
  _stop = true;
  _port->Close();
  if (_thread.joinable()) _thread.join();
}

bool ScriptedEnd::Open() const { return !_port->_error && _port->IsOpen(); }

void ScriptedEnd::SetResponder(Responder responder) {
  std::lock_guard<std::mutex> hold(_lock);
  _responder = std::move(responder);
}

bool ScriptedEnd::Write(const Bytes& bytes) {
  return _port->Write(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::vector<ScriptedEnd::Received> ScriptedEnd::Log() {
  std::lock_guard<std::mutex> hold(_lock);
  return _log;
}

ScriptedEnd::Bytes ScriptedEnd::BytesReceived() {
  Bytes out;
  for (const Received& r : Log()) out.push_back(r.byte);
  return out;
}

void ScriptedEnd::Clear() {
  std::lock_guard<std::mutex> hold(_lock);
  _log.clear();
}

void ScriptedEnd::Run() {
  uint8_t buf[kReadChunk];
  while (!_stop) {
    int32_t ok = 0;
    const uint32_t n = _port->ReadAvailable(buf, kReadChunk, &ok);
    if (!ok) {
      if (_stop) return;
      SleepMs(1);
      continue;
    }
    const uint32_t tick = TickCount();
    for (uint32_t i = 0; i < n; ++i) {
      Bytes reply;
      {
        std::lock_guard<std::mutex> hold(_lock);
        _log.push_back({buf[i], tick});
        if (_responder) reply = _responder(buf[i]);
      }
      if (!reply.empty()) Write(reply);
    }
  }
}
