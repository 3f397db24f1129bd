#include "models/nordak/NordakManikin.h"

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/SocketSelector.hpp>
#include <SFML/Network/TcpSocket.hpp>

#include <algorithm>
#include <cstring>
#include <string>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "core/TestClassDlg.h"
#include "links/SerialIO.h"
#include "links/SfmlTrace.h"
#include "links/TcpConnect.h"
#include "models/nordak/NetworkAnnouncement.h"
#include "platform/Time.h"

using namespace nordak;

namespace {
constexpr uint32_t kAfterStartMs = 100;       // before the first ping
constexpr uint32_t kVersionWaitMs = 500;      // for a version reply
constexpr uint32_t kVersionWaitBusyMs = 1000; // once any byte has come
constexpr uint32_t kReadPauseMs = 10;
constexpr uint32_t kMaxSerialSend = 1024;
// TCP: a connect gives up after this (a listener that never accepts would
// otherwise hold the caller for 12 to 21 s); a receive waits in slices, so
// the loop sees a stop; a send that the peer does not take in time fails.
constexpr uint32_t kConnectLimitMs = 3000;
constexpr uint32_t kReceiveSliceMs = 100;
constexpr std::size_t kTcpReceiveSize = 1500;
constexpr uint32_t kSendLimitMs = 500;
constexpr uint32_t kSendRetryMs = 1;
// After a reconnection, before the sampling commands go out again.
constexpr uint32_t kResampleAfterMs = 1000;
constexpr uint32_t kPauseSliceMs = 50;
}  // namespace

NordakManikin::NordakManikin(int32_t expectedDeviceType) : NordakProtocol(expectedDeviceType) {}

NordakManikin::~NordakManikin() { SwapSocket(nullptr); }

bool NordakManikin::SerialOpen() const { return _parameters && _parameters->_sio && _parameters->_sio->IsOpen(); }

bool NordakManikin::Initialize(Params* params, int32_t id, bool checkVersion) {
  _parameters = params;
  if (!params) return false;
  // A network record has no port to open.
  if (params->_port != 0 && !params->Initialize()) return false;
  ResetReceiver();
  gDebugDlg.Trace("NordakManikin::Initialize : _parameters->Initialize() is done, and successful");
  // Numbered first: the version check's records stay queued for the client
  // when detection keeps the manikin open.
  const int32_t previous = _id;
  _id = id;
  if (!InitManikinComm(checkVersion)) {
    _id = previous;
    Terminate();
    return false;
  }
  gDebugDlg.Trace("NordakManikin::Initialize : InitManikinComm is true..");
  SleepMs(kAfterStartMs);
  Ping();
  PollRequest();
  Api().ReadGuidelines();
  return true;
}

bool NordakManikin::InitManikinComm(bool checkVersion) {
  if (!_parameters) return false;
  if (_parameters->_sio) {
    gDebugDlg.TraceF("NordakManikin on COM%d: About to check version from InitManikinCom",
                     static_cast<int>(_parameters->_port));
    return checkVersion ? CheckVersion() : true;
  }
  // A network record: a TCP link never runs the version check.
  return ConnectTcp();
}

bool NordakManikin::CheckVersion() {
  if (!SerialOpen()) return false;
  SerialIO* sio = _parameters->_sio;
  int32_t purged = 0;
  sio->Purge(&purged);
  Api().SendCommand4();
  Api().RequestDeviceName();
  ClearVersion();
  if (RequestVersion()) {
    const uint32_t start = TickCount();
    uint32_t limit = kVersionWaitMs;
    while (TicksSince(start) < limit && DeviceType() == 0) {
      if (!gDetectContinue) return false;
      int32_t ok = 0, got = 0;
      const uint8_t b = sio->ReadByte(&ok, &got);
      if (!ok) {
        gDebugDlg.TraceF("Nordak on COM%d: Checkversion sets continue to false, and returns false.",
                         static_cast<int>(_parameters->_port));
        _parameters->_continue = false;
        return false;
      }
      if (got) {
        HandleData(b, 0);
        limit = kVersionWaitBusyMs;
      } else {
        SleepMs(kReadPauseMs);
      }
    }
  }
  return DeviceType() == ExpectedDeviceType();
}

bool NordakManikin::Terminate() {
  if (_parameters) _parameters->_continue = false;
  ClearSamplingState();
  // The loop has left when the base returns: only then is its socket let go.
  const bool result = Manikin::Terminate();
  if (_tcpLink) SwapSocket(nullptr);
  return result;
}

bool NordakManikin::Send(const uint8_t* buf, uint32_t len) {
  if (!_parameters) return false;
  if (_parameters->_sio) {
    if (!buf || len == 0 || len > kMaxSerialSend) return false;
    return _parameters->_sio->WriteNoWait(buf, len);
  }
  return _tcpLink && SendTcp(buf, len);
}

// ---- TCP link ----

bool NordakManikin::Running() const { return _parameters && _parameters->_continue; }

bool NordakManikin::PauseWhileRunning(uint32_t ms) const {
  const uint32_t start = TickCount();
  while (TicksSince(start) < ms) {
    if (!Running()) return false;
    SleepMs(std::min(kPauseSliceMs, ms - TicksSince(start)));
  }
  return Running();
}

std::unique_ptr<sf::TcpSocket> NordakManikin::Connect() const {
  const NetworkedManikinInfo endpoint = _parameters->_endpoint;
  const sf::IpAddress address(endpoint.ipAddress);
  if (address == sf::IpAddress::None) return nullptr;
  auto socket = std::make_unique<TimedTcpSocket>();
  // Non-blocking from here: received through a selector, sent with a bound.
  if (socket->ConnectWithin(address, endpoint.listenPort, kConnectLimitMs) != sf::Socket::Done) return nullptr;
  return socket;
}

void NordakManikin::SwapSocket(std::unique_ptr<sf::TcpSocket> socket) {
  std::unique_ptr<sf::TcpSocket> old;
  {
    std::lock_guard<std::mutex> hold(_socketLock);
    old = std::move(_socket);
    _socket = std::move(socket);
  }
  if (old) old->disconnect();
}

bool NordakManikin::ConnectTcp() {
  RouteSfmlErrorsToTrace();
  _tcpLink = true;
  SwapSocket(nullptr);  // an earlier connection first
  const NetworkedManikinInfo endpoint = _parameters->_endpoint;
  std::unique_ptr<sf::TcpSocket> socket = Connect();
  const bool connected = socket != nullptr;
  SwapSocket(std::move(socket));
  _failedReconnects = 0;
  gDebugDlg.TraceF(connected ? "Connected to server %s on port %u" : "Failed to connect to server %s on port %u",
                   endpoint.ipAddress.c_str(), static_cast<unsigned>(endpoint.listenPort));
  return connected;
}

bool NordakManikin::ReconnectTcp() {
  std::unique_ptr<sf::TcpSocket> socket = Connect();
  const NetworkedManikinInfo& endpoint = _parameters->_endpoint;
  if (!socket) {
    // Refused connects fail within a millisecond: the retries every 10 ms
    // are traced once.
    if (_failedReconnects++ == 0) {
      gDebugDlg.TraceF("Failed to reconnect to server %s on port %u; trying again\n", endpoint.ipAddress.c_str(),
                       static_cast<unsigned>(endpoint.listenPort));
    }
    SleepMs(kReadPauseMs);
    return false;
  }
  _failedReconnects = 0;
  SwapSocket(std::move(socket));
  gDebugDlg.TraceF("Reconnected to server %s", endpoint.ipAddress.c_str());
  bool sampling = false;
  {
    std::lock_guard<std::recursive_mutex> hold(_lock);
    sampling = _compSampling;
  }
  if (!sampling) return true;
  if (!PauseWhileRunning(kResampleAfterMs)) return false;
  // So that the whole sampling sequence goes out, whatever the firmware:
  // the new connection starts without a stream.
  _ventSamples = false;
  return CompSamplingOn();
}

bool NordakManikin::ReadTcp() {
  // The loop is the only thread that replaces the socket while it runs.
  sf::TcpSocket* socket = _socket.get();
  if (!_tcpLink || (!socket && !Running())) {
    SleepMs(kReadPauseMs);
    return false;
  }
  if (!socket) return ReconnectTcp();
  sf::SocketSelector selector;
  selector.add(*socket);
  if (!selector.wait(sf::milliseconds(kReceiveSliceMs))) return false;
  uint8_t bytes[kTcpReceiveSize];
  std::size_t got = 0;
  const sf::Socket::Status status = socket->receive(bytes, sizeof bytes, got);
  if (status == sf::Socket::Done) {
    for (std::size_t i = 0; i < got; ++i) HandleData(bytes[i], 0);
    SleepMs(kReadPauseMs);
    return true;
  }
  if (status == sf::Socket::Disconnected && Running()) {
    gDebugDlg.TraceF("Server %s closed the connection\n", _parameters->_endpoint.ipAddress.c_str());
    SwapSocket(nullptr);  // from here a send fails at once
    return ReconnectTcp();
  }
  SleepMs(kReadPauseMs);
  return false;
}

bool NordakManikin::SendTcp(const uint8_t* buf, uint32_t len) {
  if (!buf || len == 0) return false;
  std::lock_guard<std::mutex> hold(_socketLock);
  if (!_socket) return false;  // the link is down
  const uint32_t start = TickCount();
  std::size_t done = 0;
  while (done < len) {
    std::size_t sent = 0;
    const sf::Socket::Status status = _socket->send(buf + done, len - done, sent);
    done += sent;
    if (status == sf::Socket::Done) return true;
    if (status != sf::Socket::Partial && status != sf::Socket::NotReady) return false;
    if (TicksSince(start) >= kSendLimitMs) {
      gDebugDlg.Trace("NordakManikin: the server takes no data; a frame was not sent\n");
      return false;
    }
    SleepMs(kSendRetryMs);
  }
  return true;
}

const char* NordakManikin::GetIpAddress() {
  std::lock_guard<std::mutex> hold(_socketLock);
  std::string address;
  if (_tcpLink) address = (_socket ? _socket->getRemoteAddress() : sf::IpAddress::None).toString();
  const std::size_t n = std::min(address.size(), sizeof _ipText - 1);
  std::memcpy(_ipText, address.data(), n);
  _ipText[n] = '\0';
  return _ipText;
}

const char* NordakManikin::GetManikinUserDefinedName() {
  if (_tcpLink && _parameters) {
    // A network manikin is named by the id it announces.
    const std::string id = IdText(_parameters->_endpoint);
    std::lock_guard<std::mutex> hold(_stateLock);
    const std::size_t n = std::min(id.size(), static_cast<std::size_t>(kUserNameMax));
    std::memcpy(_userDefinedName, id.data(), n);
    _userDefinedName[n] = '\0';
  }
  return NordakProtocol::GetManikinUserDefinedName();
}
