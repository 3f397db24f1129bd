#include "standins/kriusb/LoopbackLink.h"

#include <windows.h>
#include <ws2tcpip.h>

#include <mutex>

#include "standins/kriusb/KriUsbErrors.h"

namespace kriusb {

namespace {

constexpr const char* kLoopback = "127.0.0.1";
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
// An error of our own for a wait that ran out (not a result a caller sees).
constexpr uint32_t kTimedOut = KRIUSB_ERROR_CONNECT;

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(kWinsockVersion, &data) == 0;
  }();
  return started;
}

uint32_t Remaining(uint32_t deadline, uint32_t timeoutMs) {
  if (timeoutMs == kNoTimeout) return INFINITE;
  const int32_t left = static_cast<int32_t>(deadline - GetTickCount());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

}  // namespace

LoopbackLink::LoopbackLink() = default;

LoopbackLink::~LoopbackLink() {
  if (_socket != INVALID_SOCKET) closesocket(_socket);
  if (_socketEvent != WSA_INVALID_EVENT) WSACloseEvent(_socketEvent);
  if (_cancel != nullptr) CloseHandle(_cancel);
}

uint32_t LoopbackLink::Open(uint16_t port, uint8_t endpoint, uint32_t timeoutMs, std::shared_ptr<LoopbackLink>* out) {
  out->reset();
  if (!StartWinsock()) return KRIUSB_ERROR_CONNECT;
  std::shared_ptr<LoopbackLink> link(new LoopbackLink);
  link->_endpoint = endpoint;
  link->_cancel = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  link->_socketEvent = WSACreateEvent();
  link->_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (link->_cancel == nullptr || link->_socketEvent == WSA_INVALID_EVENT || link->_socket == INVALID_SOCKET)
    return KRIUSB_ERROR_CONNECT;
  BOOL noDelay = TRUE;
  setsockopt(link->_socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
  // The event makes the socket non-blocking; every wait watches it and the
  // cancel event together.
  if (WSAEventSelect(link->_socket, link->_socketEvent, FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE) != 0)
    return KRIUSB_ERROR_CONNECT;
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  inet_pton(AF_INET, kLoopback, &address.sin_addr);
  const uint32_t deadline = GetTickCount() + timeoutMs;
  if (connect(link->_socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (WSAGetLastError() != WSAEWOULDBLOCK) return KRIUSB_ERROR_CONNECT;
    if (link->Wait(FD_CONNECT, deadline, timeoutMs) != 0) return KRIUSB_ERROR_CONNECT;
  }
  char reply[sizeof kHello] = {};
  uint32_t got = 0;
  const uint32_t rc = link->Transact(LinkOp::Hello, kHello, sizeof kHello, nullptr, 0, reply, sizeof reply, &got,
                                     timeoutMs);
  if (rc != 0) return rc == kTimedOut || rc == KRIUSB_ERROR_CONNECTION_LOST ? KRIUSB_ERROR_CONNECT : rc;
  if (!IsHelloReply(reply, got)) return KRIUSB_ERROR_BAD_REPLY;
  *out = link;
  return 0;
}

void LoopbackLink::Cancel() {
  _dead = true;
  SetEvent(_cancel);
}

uint32_t LoopbackLink::Fail(uint32_t error) {
  // After a broken exchange the stream is out of step: nothing more on it.
  _dead = true;
  return error;
}

uint32_t LoopbackLink::Wait(long events, uint32_t deadline, uint32_t timeoutMs) {
  for (;;) {
    WSANETWORKEVENTS happened = {};
    if (WSAEnumNetworkEvents(_socket, _socketEvent, &happened) != 0) return KRIUSB_ERROR_CONNECTION_LOST;
    if (happened.lNetworkEvents & FD_CONNECT) return happened.iErrorCode[FD_CONNECT_BIT] == 0 ? 0 : KRIUSB_ERROR_CONNECT;
    // A close still leaves the bytes that came before it to be read.
    if (happened.lNetworkEvents & (events | FD_CLOSE)) return 0;
    const HANDLE handles[2] = {_cancel, _socketEvent};
    const DWORD r = WaitForMultipleObjects(2, handles, FALSE, Remaining(deadline, timeoutMs));
    if (r == WAIT_OBJECT_0) return KRIUSB_ERROR_CLOSED;
    if (r == WAIT_TIMEOUT) return kTimedOut;
    if (r != WAIT_OBJECT_0 + 1) return KRIUSB_ERROR_CONNECTION_LOST;
  }
}

uint32_t LoopbackLink::SendAll(const uint8_t* data, uint32_t size, uint32_t deadline, uint32_t timeoutMs) {
  uint32_t done = 0;
  while (done < size) {
    if (_dead) return KRIUSB_ERROR_CLOSED;
    const int n = send(_socket, reinterpret_cast<const char*>(data + done), static_cast<int>(size - done), 0);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (WSAGetLastError() != WSAEWOULDBLOCK) return KRIUSB_ERROR_CONNECTION_LOST;
    const uint32_t rc = Wait(FD_WRITE, deadline, timeoutMs);
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t LoopbackLink::RecvAll(uint8_t* data, uint32_t size, uint32_t deadline, uint32_t timeoutMs) {
  uint32_t done = 0;
  while (done < size) {
    if (_dead) return KRIUSB_ERROR_CLOSED;
    const int n = recv(_socket, reinterpret_cast<char*>(data + done), static_cast<int>(size - done), 0);
    if (n > 0) {
      done += static_cast<uint32_t>(n);
      continue;
    }
    if (n == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return KRIUSB_ERROR_CONNECTION_LOST;
    const uint32_t rc = Wait(FD_READ, deadline, timeoutMs);
    if (rc != 0) return rc;
  }
  return 0;
}

uint32_t LoopbackLink::Transact(LinkOp op, const void* head, uint32_t headLength, const void* data,
                                uint32_t dataLength, void* reply, uint32_t replyMax, uint32_t* replyLength,
                                uint32_t timeoutMs) {
  *replyLength = 0;
  std::lock_guard<std::mutex> hold(_io);
  if (_dead) return KRIUSB_ERROR_CLOSED;
  const uint32_t deadline = GetTickCount() + timeoutMs;
  uint8_t header[kRequestHeaderSize];
  PutRequestHeader(op, _endpoint, headLength + dataLength, header);
  uint32_t rc = SendAll(header, sizeof header, deadline, timeoutMs);
  if (rc == 0 && headLength > 0) rc = SendAll(static_cast<const uint8_t*>(head), headLength, deadline, timeoutMs);
  if (rc == 0 && dataLength > 0) rc = SendAll(static_cast<const uint8_t*>(data), dataLength, deadline, timeoutMs);
  uint8_t answer[kReplyHeaderSize] = {};
  if (rc == 0) rc = RecvAll(answer, sizeof answer, deadline, timeoutMs);
  if (rc != 0) return Fail(rc);
  const ReplyHeader got = GetReplyHeader(answer);
  // More than was asked for cannot be stored, and cannot be skipped
  // safely either: the link is given up.
  if (got.length > replyMax) return Fail(KRIUSB_ERROR_BAD_REPLY);
  rc = RecvAll(static_cast<uint8_t*>(reply), got.length, deadline, timeoutMs);
  if (rc != 0) return Fail(rc);
  if (got.result != 0) return got.result;
  *replyLength = got.length;
  return 0;
}

}  // namespace kriusb
