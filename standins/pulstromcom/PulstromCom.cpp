// Our stand-in for the bridge library: it reaches a simulated simulator over
// TCP (host and port from the [Simulator] section of the ini the driver
// names), reads its lines on a thread of its own into a bounded event queue,
// and sends the bridge object's requests as lines. Every function and
// bridge operation may be called from any thread.
#include <windows.h>
#include <oleauto.h>

#include <SFML/Network.hpp>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "models/pulstrom/PulstromCom.h"
#include "models/pulstrom/PulstromEvents.h"
#include "standins/pulstromcom/LineProtocol.h"

namespace {
constexpr char kSection[] = "Simulator";
constexpr char kHostKey[] = "Host";
constexpr char kPortKey[] = "Port";
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr DWORD kValueRoom = 256;
constexpr unsigned long kHighestPort = 65535;
constexpr int kStarted = 1;
constexpr int kNotStarted = 0;
constexpr int32_t kConnectMs = 1000;
// How often the reader looks at its stop flag while nothing arrives; also
// the bound of psb_exit's wait for it.
constexpr int32_t kReaderSliceMs = 50;
// A line that the socket does not take within this gives up (the link is
// then treated as gone).
constexpr DWORD kSendBoundMs = 1000;
constexpr DWORD kSendRetryMs = 1;
constexpr std::size_t kReceiveChunk = 4096;

constexpr char kHello[] = "HELLO 1\n";
constexpr char kPing[] = "PING\n";
constexpr char kVersion[] = "VERSION\n";
constexpr char kPoll[] = "POLL\n";
constexpr char kBye[] = "BYE\n";

pulstromcom::EventQueue& Events() {
  // Never destroyed: a reader thread may still use it while the process
  // ends.
  static auto* events = new pulstromcom::EventQueue();
  return *events;
}

pulstromcom::LineReader& Lines() {
  static auto* lines = new pulstromcom::LineReader(Events());
  return *lines;
}

// One connection to the simulator and its reader thread.
class Link {
 public:
  bool Connect(const sf::IpAddress& host, unsigned short port) {
    if (_socket.connect(host, port, sf::milliseconds(kConnectMs)) != sf::Socket::Done) return false;
    // Sends give up instead of waiting on a peer that does not read.
    _socket.setBlocking(false);
    _selector.add(_socket);
    return true;
  }

  void StartReader() {
    _reader = std::thread([this] { Read(); });
  }

  // A whole line, or false.
  bool SendLine(const char* line) {
    std::lock_guard<std::mutex> hold(_sendLock);
    if (_closed) return false;
    const std::size_t length = std::char_traits<char>::length(line);
    std::size_t done = 0;
    const DWORD start = GetTickCount();
    while (done < length) {
      std::size_t sent = 0;
      const sf::Socket::Status status = _socket.send(line + done, length - done, sent);
      done += sent;
      if (status == sf::Socket::Done) return true;
      if ((status != sf::Socket::Partial && status != sf::Socket::NotReady) || GetTickCount() - start > kSendBoundMs) {
        return false;
      }
      Sleep(kSendRetryMs);
    }
    return true;
  }

  // Says goodbye, stops the reader (within its slice) and closes.
  void Stop() {
    SendLine(kBye);
    _stop = true;
    if (_reader.joinable()) _reader.join();
    std::lock_guard<std::mutex> hold(_sendLock);
    _closed = true;
    _socket.disconnect();
  }

 private:
  void Read() {
    char buffer[kReceiveChunk];
    while (!_stop) {
      if (!_selector.wait(sf::milliseconds(kReaderSliceMs))) continue;
      std::size_t got = 0;
      const sf::Socket::Status status = _socket.receive(buffer, sizeof buffer, got);
      if (status == sf::Socket::Done) {
        Lines().Receive(buffer, got);
      } else if (status != sf::Socket::NotReady && status != sf::Socket::Partial) {
        {
          // Nothing more can reach the simulator: requests report failure.
          std::lock_guard<std::mutex> hold(_sendLock);
          _closed = true;
        }
        if (!_stop) Lines().Disconnected();
        return;
      }
    }
  }

  sf::TcpSocket _socket;
  sf::SocketSelector _selector;  // the reader thread's alone
  std::thread _reader;
  std::atomic<bool> _stop{false};
  std::mutex _sendLock;  // whole lines; guards _closed and the socket's end
  bool _closed = false;
};

std::mutex& LifecycleLock() {
  static auto* lock = new std::mutex();
  return *lock;
}

// The running link; shared with a bridge operation that is sending.
std::mutex& LinkLock() {
  static auto* lock = new std::mutex();
  return *lock;
}
std::shared_ptr<Link>& CurrentLink() {
  static auto* link = new std::shared_ptr<Link>();
  return *link;
}

std::shared_ptr<Link> TakeLink() {
  std::lock_guard<std::mutex> hold(LinkLock());
  std::shared_ptr<Link> link;
  link.swap(CurrentLink());
  return link;
}

bool SendToSimulator(const char* line) {
  std::shared_ptr<Link> link;
  {
    std::lock_guard<std::mutex> hold(LinkLock());
    link = CurrentLink();
  }
  return link && link->SendLine(line);
}

std::string IniValue(const char* path, const char* key, const char* fallback) {
  char value[kValueRoom] = {};
  GetPrivateProfileStringA(kSection, key, fallback, value, kValueRoom, path);
  return value;
}

// The ini's port: decimal, 1 to 65535; 0 when missing or not a port.
unsigned short IniPort(const char* path) {
  const std::string text = IniValue(path, kPortKey, "");
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) return 0;
  const unsigned long port = std::strtoul(text.c_str(), nullptr, 10);
  return port <= kHighestPort ? static_cast<unsigned short>(port) : 0;
}

void StopLocked() {
  std::shared_ptr<Link> link = TakeLink();
  if (link) link->Stop();
}

HRESULT Answer(VARIANT_BOOL* ret, bool ok) {
  if (ret == nullptr) return E_POINTER;
  *ret = ok ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT NotImplemented(VARIANT_BOOL* ret) {
  if (ret != nullptr) *ret = VARIANT_FALSE;
  return E_NOTIMPL;
}

class Bridge final : public IPulstromBridge {
 public:
  HRESULT __stdcall LogStart(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall LogPause(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall LogStop(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall Ping(VARIANT_BOOL* ret) override { return Answer(ret, ret && SendToSimulator(kPing)); }
  HRESULT __stdcall RequestVersion(VARIANT_BOOL* ret) override {
    return Answer(ret, ret && SendToSimulator(kVersion));
  }
  HRESULT __stdcall CompSamplingOn(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall CompSamplingOff(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall PowerOff(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall PowerOn(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall VentSamplesOn(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall VentSamplesOff(VARIANT_BOOL* ret) override { return NotImplemented(ret); }
  HRESULT __stdcall PollRequest(VARIANT_BOOL* ret) override { return Answer(ret, ret && SendToSimulator(kPoll)); }
  HRESULT __stdcall Terminate() override { return E_NOTIMPL; }
  HRESULT __stdcall getType(BSTR* type) override {
    if (type == nullptr) return E_POINTER;
    const std::string text = Lines().Type();  // printable ASCII only
    const std::wstring wide(text.begin(), text.end());
    *type = SysAllocString(wide.c_str());
    return *type != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};
}  // namespace

IPulstromBridge* COrlenspireImpersonator::get() {
  static auto* bridge = new Bridge();
  return bridge;
}

extern "C" {

int __cdecl psb_init(const char* iniPath) {
  std::lock_guard<std::mutex> hold(LifecycleLock());
  StopLocked();
  // What the last connection left is not this one's.
  Events().Clear();
  if (iniPath == nullptr) return kNotStarted;
  const DWORD attributes = GetFileAttributesA(iniPath);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return kNotStarted;
  const unsigned short port = IniPort(iniPath);
  if (port == 0) return kNotStarted;
  const sf::IpAddress host(IniValue(iniPath, kHostKey, kDefaultHost));
  if (host == sf::IpAddress::None) return kNotStarted;

  auto link = std::make_shared<Link>();
  if (!link->Connect(host, port)) return kNotStarted;
  Lines().Reset();
  link->StartReader();
  {
    std::lock_guard<std::mutex> holdLink(LinkLock());
    CurrentLink() = link;
  }
  if (!link->SendLine(kHello)) {
    StopLocked();
    return kNotStarted;
  }
  return kStarted;
}

void __cdecl psb_exit() {
  std::lock_guard<std::mutex> hold(LifecycleLock());
  StopLocked();
}

void __cdecl psb_flush() { Events().Clear(); }

long __cdecl psb_getEvent(long& value) {
  pulstromcom::Event event{};
  if (!Events().Pop(&event)) {
    value = 0;
    return Pulstrom1ComDefs::QX_NO_EVENT;
  }
  value = event.value;
  return event.code;
}

}  // extern "C"
