#include "tests/detection/CableProbe.h"

#include <string>

#include "core/DetectContinue.h"
#include "core/SerialFrameEncoder.h"
#include "core/Params.h"
#include "server/ManikinFactory.h"

namespace {
constexpr uint32_t kResponderReadMs = 50;
constexpr DWORD kBaud = 19200;
constexpr char kLineEnd = '\n';
constexpr uint8_t kVormVersionRequest = 0xB2;
// Reply id, version 1.4, and byte 5 = 0x20 as a good reply has it.
constexpr uint8_t kVormVersionReply[] = {0xB3, 0x01, 0x04, 0x20, 0x20, 0x20};

std::mutex gCallsLock;
std::vector<ProbeCall> gCalls;

void Log(const char* slot, int32_t port, int32_t id, int32_t progress) {
  std::lock_guard<std::mutex> hold(gCallsLock);
  gCalls.push_back({slot, port, id, progress});
}

bool ReadByte(HANDLE h, uint8_t* out) {
  DWORD got = 0;
  return ReadFile(h, out, 1, &got, nullptr) && got == 1;
}
}  // namespace

HANDLE OpenTestPort(uint32_t port, uint32_t readTimeoutMs) {
  std::wstring name = L"\\\\.\\COM" + std::to_wstring(port);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  GetCommState(h, &dcb);
  dcb.BaudRate = kBaud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  SetCommState(h, &dcb);
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = readTimeoutMs;
  SetCommTimeouts(h, &timeouts);
  PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  return h;
}

CableTestManikin::~CableTestManikin() { ClosePort(); }

void CableTestManikin::ClosePort() {
  if (_port) CloseHandle(_port);
  _port = nullptr;
}

bool CableTestManikin::Initialize(Params* params, int32_t id, bool checkVersion) {
  TestManikin::Initialize(params, id, checkVersion);
  if (!gDetectContinue || params == nullptr) return false;
  ClosePort();
  _port = OpenTestPort(params->_port, kAnswerWaitMs);
  if (!_port) return false;
  std::string hello = std::string(getType()) + kLineEnd;
  DWORD written = 0;
  uint8_t answer = 0;
  if (WriteFile(_port, hello.data(), static_cast<DWORD>(hello.size()), &written, nullptr) && ReadByte(_port, &answer) &&
      answer == kHandshakeAnswer) {
    return true;
  }
  ClosePort();
  return false;
}

bool CableTestManikin::Terminate() {
  ClosePort();
  return Manikin::Terminate();
}

Responder::Responder(uint32_t port, const std::string& model)
    : Responder(port, [model, line = std::string()](uint8_t received) mutable {
        std::string answer;
        if (received != kLineEnd) {
          line += static_cast<char>(received);
          return answer;
        }
        if (line == model) answer = std::string(1, static_cast<char>(CableTestManikin::kHandshakeAnswer));
        line.clear();
        return answer;
      }) {}

Responder::Responder(uint32_t port, Handler handler)
    : _handle(OpenTestPort(port, kResponderReadMs)), _handler(std::move(handler)) {
  if (_handle) _thread = std::thread([this] { Run(); });
}

Responder::~Responder() {
  _stop = true;
  if (_thread.joinable()) _thread.join();
  if (_handle) CloseHandle(_handle);
}

void Responder::Run() {
  while (!_stop) {
    uint8_t received;
    if (!ReadByte(_handle, &received)) continue;
    std::string answer = _handler(received);
    DWORD written = 0;
    if (!answer.empty()) WriteFile(_handle, answer.data(), static_cast<DWORD>(answer.size()), &written, nullptr);
  }
}

Responder::Handler VormVersionAnswerer() {
  struct State {
    bool inPayload = false;
    bool escape = false;
    std::string payload;
  };
  return [state = State()](uint8_t b) mutable {
    std::string answer;
    if (b == serial_frame::kStx) {
      state = State();
      state.inPayload = true;
    } else if (b == serial_frame::kEtx) {
      state.inPayload = false;
    } else if (b == serial_frame::kCr) {
      if (!state.payload.empty() && static_cast<uint8_t>(state.payload[0]) == kVormVersionRequest) {
        uint8_t frame[serial_frame::MaxFrameSize(sizeof kVormVersionReply)];
        int32_t n = EncodeSerialFrame(frame, kVormVersionReply, sizeof kVormVersionReply);
        answer.assign(reinterpret_cast<const char*>(frame), static_cast<std::size_t>(n));
      }
      state = State();
    } else if (state.inPayload) {
      if (b == serial_frame::kDle) {
        state.escape = true;
      } else {
        state.payload += static_cast<char>(state.escape ? b - serial_frame::kEscapeOffset : b);
        state.escape = false;
      }
    }
    return answer;
  };
}

std::vector<ProbeCall> ProbeCalls() {
  std::lock_guard<std::mutex> hold(gCallsLock);
  return gCalls;
}

void ClearProbeCalls() {
  std::lock_guard<std::mutex> hold(gCallsLock);
  gCalls.clear();
}

bool RunTestProbe(CManikinFactory& factory, const char* model, int32_t port, int32_t id) {
  Log(model, port, id, factory._progress);
  auto* manikin = new CableTestManikin(model);
  auto* params = new Params();
  params->_port = static_cast<uint32_t>(port);
  params->_manikin = manikin;
  return factory.CheckManikin(id, manikin, params);
}

ScopedTestProbes::ScopedTestProbes(const std::vector<std::string>& models) : _saved(DetectionProbeTable()) {
  DetectionProbes probes;
  for (const std::string& m : models) {
    if (m == "VORM") {
      probes.vorm = [](CManikinFactory& f, int32_t port, int32_t number) { return RunTestProbe(f, "VORM", port, number); };
    } else if (m == "Nordak_Adult" || m == "Nordak_Infant") {
      probes.nordakSerial = [](CManikinFactory& f, int32_t port, int32_t number, uint8_t infant) {
        return RunTestProbe(f, infant ? "Nordak_Infant" : "Nordak_Adult", port, number);
      };
    } else if (m == "GARVEL") {
      probes.garvel = [](CManikinFactory& f, int32_t port, int32_t id) { return RunTestProbe(f, "GARVEL", port, id); };
    } else if (m == "MIMLET") {
      probes.mimlet = [](CManikinFactory& f, int32_t port, int32_t id) { return RunTestProbe(f, "MIMLET", port, id); };
    } else if (m == "DOVREL") {
      probes.tamsel = [](CManikinFactory& f, int32_t port, int32_t id) { return RunTestProbe(f, "DOVREL", port, id); };
    }
  }
  DetectionProbeTable() = probes;
  ClearProbeCalls();
}

ScopedTestProbes::~ScopedTestProbes() { DetectionProbeTable() = _saved; }
