// A stand-in model for the detection tests: it answers its handshake only
// when a Responder on the far end of a virtual serial cable plays that
// model. Probes of it go into the detection's probe slots and log every
// call, so a test sees which ports each phase touched, with which ids.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/DetectionProbes.h"
#include "tests/support/TestManikin.h"

class CManikinFactory;

// Opens a COM port raw for the tests (null handle when it cannot).
HANDLE OpenTestPort(uint32_t port, uint32_t readTimeoutMs);

// Initialize sends the model's type text and a line feed, and succeeds when
// the far end answers kHandshakeAnswer in time.
class CableTestManikin : public TestManikin {
 public:
  static constexpr uint8_t kHandshakeAnswer = 0x06;
  static constexpr uint32_t kAnswerWaitMs = 300;

  explicit CableTestManikin(const char* type) : TestManikin(type) {}
  ~CableTestManikin() override;
  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool Terminate() override;
  bool LinkOpen() const { return _port != nullptr; }

 private:
  void ClosePort();
  HANDLE _port = nullptr;
};

// Plays a device on a cable end: every byte read goes to the handler, and
// what the handler returns is written back.
class Responder {
 public:
  using Handler = std::function<std::string(uint8_t received)>;
  // Answers a CableTestManikin handshake that names model.
  Responder(uint32_t port, const std::string& model);
  Responder(uint32_t port, Handler handler);
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  bool Open() const { return _handle != nullptr; }

 private:
  void Run();
  HANDLE _handle;
  Handler _handler;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

// A Vorm as far as detection needs one: it answers each version request
// with a version 1.4 reply.
Responder::Handler VormVersionAnswerer();

struct ProbeCall {
  std::string slot;  // the model identifier the slot stands for
  int32_t port;
  int32_t id;
  int32_t progress = 0;  // the factory's progress when the probe ran; not compared
  bool operator==(const ProbeCall& o) const { return slot == o.slot && port == o.port && id == o.id; }
};

// Every probe call of the test probes, in call order.
std::vector<ProbeCall> ProbeCalls();
void ClearProbeCalls();

// The probe table with test probes in the slots of the given identifiers
// (the others empty); restores the table when it goes.
class ScopedTestProbes {
 public:
  explicit ScopedTestProbes(const std::vector<std::string>& models);
  ~ScopedTestProbes();
  ScopedTestProbes(const ScopedTestProbes&) = delete;
  ScopedTestProbes& operator=(const ScopedTestProbes&) = delete;

 private:
  DetectionProbes _saved;
};

// The test probe of one model on one port: logs the call, then runs
// CheckManikin with a CableTestManikin.
bool RunTestProbe(CManikinFactory& factory, const char* model, int32_t port, int32_t id);
