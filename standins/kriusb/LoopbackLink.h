// One loopback TCP connection to a simulated device: a request (op,
// endpoint, length, data) and its reply (result, length, data) at a time.
// Every wait also watches a cancel event, so closing a pipe or device ends
// a blocked read at once, from any thread.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "standins/kriusb/LinkWire.h"

namespace kriusb {

constexpr uint32_t kNoTimeout = 0xFFFFFFFFu;
// A listed device must answer its hello within this bound.
constexpr uint32_t kHelloTimeoutMs = 1000;

class LoopbackLink {
 public:
  // Connects to 127.0.0.1:port and says hello for endpoint (0: the device).
  // Returns 0 and the link, or the error (the device's answer included).
  static uint32_t Open(uint16_t port, uint8_t endpoint, uint32_t timeoutMs, std::shared_ptr<LoopbackLink>* link);
  ~LoopbackLink();
  LoopbackLink(const LoopbackLink&) = delete;
  LoopbackLink& operator=(const LoopbackLink&) = delete;

  // One request and its reply; at most replyMax bytes of reply data land in
  // reply, their count in *replyLength. Returns the device's result or the
  // link's error. head and data are sent one after the other.
  uint32_t Transact(LinkOp op, const void* head, uint32_t headLength, const void* data, uint32_t dataLength,
                    void* reply, uint32_t replyMax, uint32_t* replyLength, uint32_t timeoutMs = kNoTimeout);
  // Ends a pending or later request at once; the link is dead afterwards.
  void Cancel();

 private:
  LoopbackLink();
  // 0, or the error of the wait (closed, lost, timed out).
  uint32_t Wait(long events, uint32_t deadline, uint32_t timeoutMs);
  uint32_t SendAll(const uint8_t* data, uint32_t size, uint32_t deadline, uint32_t timeoutMs);
  uint32_t RecvAll(uint8_t* data, uint32_t size, uint32_t deadline, uint32_t timeoutMs);
  uint32_t Fail(uint32_t error);

  SOCKET _socket = INVALID_SOCKET;
  WSAEVENT _socketEvent = WSA_INVALID_EVENT;
  HANDLE _cancel = nullptr;
  std::mutex _io;
  std::atomic<bool> _dead{false};
  uint8_t _endpoint = 0;
};

}  // namespace kriusb
