// Our KRIUSB.dll: the calls of the USB access library as a pure transport
// to a simulated device over loopback TCP. The devices are the ports listed
// in KRIUSB_SIM (comma-separated, on 127.0.0.1); nothing else is reached.
//
// Handles are numbers looked up in a table of reference-counted objects, so
// a stale or closed handle is an error, never a crash. Every call leaves its
// result as the thread's last error.
#include <winsock2.h>
#include <windows.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "links/KriUsb.h"
#include "standins/kriusb/KriUsbErrors.h"
#include "standins/kriusb/LoopbackLink.h"

using kriusb::FindInConfiguration;
using kriusb::kDescriptorConfiguration;
using kriusb::kDescriptorDevice;
using kriusb::kDescriptorString;
using kriusb::LinkOp;
using kriusb::LoopbackLink;

namespace {

constexpr const char* kSimulatorVariable = "KRIUSB_SIM";
constexpr DWORD kVariableRoom = 1024;

// ---- The handle table. ----
enum class Kind { List, Device, Pipe };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  const Kind kind;
};

struct DeviceList : Object {
  DeviceList() : Object(Kind::List) {}
  std::vector<uint16_t> ports;
};

struct Pipe;

struct Device : Object {
  Device() : Object(Kind::Device) {}
  uint16_t port = 0;
  std::shared_ptr<LoopbackLink> link;
  // The pipes' links, ended with the device.
  std::mutex pipesLock;
  std::vector<std::weak_ptr<LoopbackLink>> pipeLinks;
  // The device lock: recursive, owned by one thread.
  std::mutex lockState;
  std::condition_variable lockFree;
  DWORD owner = 0;
  uint32_t depth = 0;
  bool closed = false;
};

struct Pipe : Object {
  Pipe() : Object(Kind::Pipe) {}
  std::shared_ptr<LoopbackLink> link;
};

std::mutex gTableLock;
std::map<uintptr_t, std::shared_ptr<Object>> gTable;
uintptr_t gNextHandle = 1;  // handles are never reused

uintptr_t Insert(std::shared_ptr<Object> object) {
  std::lock_guard<std::mutex> hold(gTableLock);
  const uintptr_t id = gNextHandle++;
  gTable[id] = std::move(object);
  return id;
}

template <typename T>
std::shared_ptr<T> Find(const void* handle, Kind kind) {
  std::lock_guard<std::mutex> hold(gTableLock);
  const auto it = gTable.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gTable.end() || it->second->kind != kind) return nullptr;
  return std::static_pointer_cast<T>(it->second);
}

template <typename T>
std::shared_ptr<T> Remove(const void* handle, Kind kind) {
  std::lock_guard<std::mutex> hold(gTableLock);
  const auto it = gTable.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gTable.end() || it->second->kind != kind) return nullptr;
  auto object = std::static_pointer_cast<T>(it->second);
  gTable.erase(it);
  return object;
}

uint32_t Done(uint32_t result) {
  SetLastError(result);
  return result;
}

std::vector<uint16_t> ListedPorts() {
  std::vector<uint16_t> ports;
  char text[kVariableRoom] = {};
  const DWORD n = GetEnvironmentVariableA(kSimulatorVariable, text, kVariableRoom);
  if (n == 0 || n >= kVariableRoom) return ports;
  return kriusb::ParsePortList(text, n);
}

// A request on the device's own link.
uint32_t DeviceRequest(KRIUSB_DEVICE handle, LinkOp op, const void* head, uint32_t headLength, const void* data,
                       uint32_t dataLength, void* reply, uint32_t replyMax, uint32_t* replyLength) {
  uint32_t ignored = 0;
  if (replyLength == nullptr) replyLength = &ignored;
  *replyLength = 0;
  auto device = Find<Device>(handle, Kind::Device);
  if (!device) return KRIUSB_ERROR_BAD_HANDLE;
  return device->link->Transact(op, head, headLength, data, dataLength, reply, replyMax, replyLength);
}

uint32_t GetDescriptor(KRIUSB_DEVICE device, uint8_t type, uint8_t index, uint16_t language, void* buffer,
                       uint32_t max, uint32_t* got) {
  uint8_t head[kriusb::kDescriptorHeadSize];
  const uint16_t capped = kriusb::PutDescriptorHead(type, index, language, max, head);
  return DeviceRequest(device, LinkOp::Descriptor, head, sizeof head, nullptr, 0, buffer, capped, got);
}

// The configuration descriptor with all that follows it (interfaces and
// endpoints), asked with its total length.
uint32_t GetWholeConfiguration(KRIUSB_DEVICE device, uint8_t config, std::vector<uint8_t>* whole) {
  uint8_t header[KRIUSB_CONFIG_DESC_HEADER_SIZE] = {};
  uint32_t got = 0;
  uint32_t rc = GetDescriptor(device, kDescriptorConfiguration, config, 0, header, sizeof header, &got);
  if (rc != 0) return rc;
  const uint32_t total = kriusb::ConfigurationTotalLength(header, got);
  if (total == 0) return KRIUSB_ERROR_BAD_REPLY;
  whole->assign(total, 0);
  rc = GetDescriptor(device, kDescriptorConfiguration, config, 0, whole->data(), total, &got);
  if (rc != 0) return rc;
  whole->resize(got);
  return 0;
}

void EndDevice(const std::shared_ptr<Device>& device) {
  {
    std::lock_guard<std::mutex> hold(device->lockState);
    device->closed = true;
  }
  device->lockFree.notify_all();
  device->link->Cancel();
  std::lock_guard<std::mutex> hold(device->pipesLock);
  for (auto& weak : device->pipeLinks)
    if (auto link = weak.lock()) link->Cancel();
  device->pipeLinks.clear();
}

}  // namespace

extern "C" {

KRIUSB_LIST KRIUSB_CALL USBGetDeviceList() {
  auto list = std::make_shared<DeviceList>();
  for (uint16_t port : ListedPorts()) {
    std::shared_ptr<LoopbackLink> probe;
    if (LoopbackLink::Open(port, 0, kriusb::kHelloTimeoutMs, &probe) == 0) list->ports.push_back(port);
  }
  if (list->ports.empty()) {
    Done(KRIUSB_ERROR_NO_DEVICES);
    return nullptr;
  }
  const uintptr_t id = Insert(list);
  Done(KRIUSB_OK);
  return reinterpret_cast<KRIUSB_LIST>(id);
}

uint32_t KRIUSB_CALL USBOpenDevice(KRIUSB_LIST listHandle, uint32_t index,
                                                          KRIUSB_DEVICE* out) {
  if (out == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  *out = nullptr;
  auto list = Find<DeviceList>(listHandle, Kind::List);
  if (!list) return Done(KRIUSB_ERROR_BAD_HANDLE);
  if (index >= list->ports.size()) return Done(KRIUSB_ERROR_NO_SUCH_DEVICE);
  auto device = std::make_shared<Device>();
  device->port = list->ports[index];
  const uint32_t rc = LoopbackLink::Open(device->port, 0, kriusb::kHelloTimeoutMs, &device->link);
  if (rc != 0) return Done(rc);
  *out = reinterpret_cast<KRIUSB_DEVICE>(Insert(device));
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBReleaseDeviceList(KRIUSB_LIST list) {
  return Done(Remove<DeviceList>(list, Kind::List) ? KRIUSB_OK : KRIUSB_ERROR_BAD_HANDLE);
}

const char* KRIUSB_CALL USBGetErrorText(uint32_t code) {
  SetLastError(KRIUSB_OK);
  for (const auto& e : kKriUsbErrorTexts)
    if (e.code == code) return e.text;
  return kKriUsbUnknownError;
}

uint32_t KRIUSB_CALL USBGetDeviceDesc(KRIUSB_DEVICE device, void* descriptor, uint32_t) {
  if (descriptor == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  uint8_t bytes[KRIUSB_DEVICE_DESC_SIZE] = {};
  uint32_t got = 0;
  const uint32_t rc = GetDescriptor(device, kDescriptorDevice, 0, 0, bytes, sizeof bytes, &got);
  if (rc != 0) return Done(rc);
  if (got != sizeof bytes) return Done(KRIUSB_ERROR_BAD_REPLY);
  std::memcpy(descriptor, bytes, sizeof bytes);
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBGetStringDesc(KRIUSB_DEVICE device, uint8_t index, uint16_t language,
                                                             void* buffer, uint32_t* length, uint32_t) {
  if (buffer == nullptr || length == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  const uint32_t max = *length;
  *length = 0;
  return Done(GetDescriptor(device, kDescriptorString, index, language, buffer, max, length));
}

uint32_t KRIUSB_CALL USBResetDevice(KRIUSB_DEVICE device, uint32_t) {
  return Done(DeviceRequest(device, LinkOp::Reset, nullptr, 0, nullptr, 0, nullptr, 0, nullptr));
}

uint32_t KRIUSB_CALL USBCloseDevice(KRIUSB_DEVICE* handle) {
  if (handle == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  auto device = Remove<Device>(*handle, Kind::Device);
  if (!device) return Done(KRIUSB_ERROR_BAD_HANDLE);
  EndDevice(device);
  *handle = nullptr;
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBGetConfiguration(KRIUSB_DEVICE device, uint8_t* value, uint32_t) {
  if (value == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  *value = 0;
  uint8_t reply = 0;
  uint32_t got = 0;
  const uint32_t rc = DeviceRequest(device, LinkOp::GetConfiguration, nullptr, 0, nullptr, 0, &reply, 1, &got);
  if (rc != 0) return Done(rc);
  if (got != 1) return Done(KRIUSB_ERROR_BAD_REPLY);
  *value = reply;
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBSetConfiguration(KRIUSB_DEVICE device, uint32_t, uint8_t value,
                                                                const void* record, uint32_t) {
  if (record == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  uint8_t data[1 + KRIUSB_CONFIG_RECORD_SIZE] = {value};
  std::memcpy(data + 1, record, KRIUSB_CONFIG_RECORD_SIZE);
  return Done(DeviceRequest(device, LinkOp::SetConfiguration, data, sizeof data, nullptr, 0, nullptr, 0, nullptr));
}

uint32_t KRIUSB_CALL USBGetConfigDesc(KRIUSB_DEVICE device, uint8_t index, void* buffer,
                                                             uint32_t* length, uint32_t) {
  if (buffer == nullptr || length == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  const uint32_t max = *length;
  *length = 0;
  return Done(GetDescriptor(device, kDescriptorConfiguration, index, 0, buffer, max, length));
}

uint32_t KRIUSB_CALL USBGetInterfaceDesc(KRIUSB_DEVICE device, uint8_t config,
                                                                uint8_t interfaceIndex, uint8_t alternate,
                                                                void* descriptor, uint32_t) {
  if (descriptor == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  std::vector<uint8_t> whole;
  const uint32_t rc = GetWholeConfiguration(device, config, &whole);
  if (rc != 0) return Done(rc);
  return Done(FindInConfiguration(whole, interfaceIndex, alternate, -1, descriptor, KRIUSB_INTERFACE_DESC_SIZE));
}

uint32_t KRIUSB_CALL USBGetEndpointDesc(KRIUSB_DEVICE device, uint8_t config,
                                                               uint8_t interfaceIndex, uint8_t alternate,
                                                               uint8_t endpointIndex, void* descriptor, uint32_t) {
  if (descriptor == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  std::vector<uint8_t> whole;
  const uint32_t rc = GetWholeConfiguration(device, config, &whole);
  if (rc != 0) return Done(rc);
  return Done(
      FindInConfiguration(whole, interfaceIndex, alternate, endpointIndex, descriptor, KRIUSB_ENDPOINT_DESC_SIZE));
}

uint32_t KRIUSB_CALL USBOpenPipe(KRIUSB_DEVICE handle, uint8_t endpoint, KRIUSB_PIPE* out) {
  if (out == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  *out = nullptr;
  auto device = Find<Device>(handle, Kind::Device);
  if (!device) return Done(KRIUSB_ERROR_BAD_HANDLE);
  auto pipe = std::make_shared<Pipe>();
  const uint32_t rc = LoopbackLink::Open(device->port, endpoint, kriusb::kHelloTimeoutMs, &pipe->link);
  if (rc != 0) return Done(rc);
  {
    std::lock_guard<std::mutex> hold(device->pipesLock);
    device->pipeLinks.push_back(pipe->link);
  }
  // A close of the device that came meanwhile ends this pipe as well.
  if (!Find<Device>(handle, Kind::Device)) pipe->link->Cancel();
  *out = reinterpret_cast<KRIUSB_PIPE>(Insert(pipe));
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBClosePipe(KRIUSB_PIPE* handle) {
  if (handle == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  auto pipe = Remove<Pipe>(*handle, Kind::Pipe);
  if (!pipe) return Done(KRIUSB_ERROR_BAD_HANDLE);
  pipe->link->Cancel();
  *handle = nullptr;
  return Done(KRIUSB_OK);
}

uint32_t KRIUSB_CALL USBReadPipe(KRIUSB_PIPE handle, void* buffer, uint32_t* length, uint32_t) {
  if (buffer == nullptr || length == nullptr) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  const uint32_t max = *length;
  *length = 0;
  auto pipe = Find<Pipe>(handle, Kind::Pipe);
  if (!pipe) return Done(KRIUSB_ERROR_BAD_HANDLE);
  uint8_t head[kriusb::kReadHeadSize];
  kriusb::PutU32(head, max);
  return Done(pipe->link->Transact(LinkOp::Read, head, sizeof head, nullptr, 0, buffer, max, length));
}

uint32_t KRIUSB_CALL USBWritePipe(KRIUSB_PIPE handle, const void* buffer, uint32_t length,
                                                         uint32_t) {
  if (buffer == nullptr && length > 0) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  auto pipe = Find<Pipe>(handle, Kind::Pipe);
  if (!pipe) return Done(KRIUSB_ERROR_BAD_HANDLE);
  uint32_t got = 0;
  return Done(pipe->link->Transact(LinkOp::Write, nullptr, 0, buffer, length, nullptr, 0, &got));
}

uint32_t KRIUSB_CALL USBClassOrVendorRequest(KRIUSB_DEVICE device, const void* record,
                                                                    const void* data, uint32_t length, uint32_t) {
  if (record == nullptr || (data == nullptr && length > 0)) return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  return Done(DeviceRequest(device, LinkOp::ClassOrVendorRequest, record, KRIUSB_REQUEST_RECORD_SIZE, data, length,
                            nullptr, 0, nullptr));
}

uint32_t KRIUSB_CALL USBLockDevice(KRIUSB_DEVICE handle, uint32_t mode) {
  auto device = Find<Device>(handle, Kind::Device);
  if (!device) return Done(KRIUSB_ERROR_BAD_HANDLE);
  const DWORD me = GetCurrentThreadId();
  std::unique_lock<std::mutex> hold(device->lockState);
  switch (mode) {
    case KRIUSB_LOCK_ACQUIRE:
      device->lockFree.wait(hold, [&] { return device->closed || device->depth == 0 || device->owner == me; });
      if (device->closed) return Done(KRIUSB_ERROR_BAD_HANDLE);
      device->owner = me;
      ++device->depth;
      return Done(KRIUSB_OK);
    case KRIUSB_LOCK_RELEASE:
      if (device->depth == 0 || device->owner != me) return Done(KRIUSB_ERROR_LOCK_NOT_HELD);
      if (--device->depth == 0) {
        device->owner = 0;
        hold.unlock();
        device->lockFree.notify_all();
      }
      return Done(KRIUSB_OK);
    case KRIUSB_LOCK_CLOSING:
      return Done(KRIUSB_OK);
    default:
      return Done(KRIUSB_ERROR_BAD_ARGUMENT);
  }
}

}  // extern "C"
