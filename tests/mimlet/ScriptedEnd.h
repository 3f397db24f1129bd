// The device's end of a virtual cable, for tests of the start-up: it reads
// what the driver writes, byte by byte in arrival order with the tick each
// read came at, and writes back what the test's responder returns for each
// byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class SerialIO;

class ScriptedEnd {
 public:
  using Bytes = std::vector<uint8_t>;
  using Responder = std::function<Bytes(uint8_t received)>;
  struct Received {
    uint8_t byte;
    uint32_t tick;
  };

  ScriptedEnd(uint32_t port, uint32_t baud);
  ~ScriptedEnd();
  ScriptedEnd(const ScriptedEnd&) = delete;
  ScriptedEnd& operator=(const ScriptedEnd&) = delete;

  bool Open() const;
  void SetResponder(Responder responder);
  bool Write(const Bytes& bytes);
  std::vector<Received> Log();
  Bytes BytesReceived();
  void Clear();

 private:
  void Run();

  std::unique_ptr<SerialIO> _port;
  std::atomic<bool> _stop{false};
  std::mutex _lock;
  Responder _responder;
  std::vector<Received> _log;
  std::thread _thread;
};
