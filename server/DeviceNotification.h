// What a device-change notification asks of the hot-plug monitor: the
// device-interface header is read from its bytes (bounded by its own size
// field) and its name matched against the recognised USB serial adapters.
// Portable: the window procedure hands over the bytes the system sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hotplug {

// Event codes of WM_DEVICECHANGE and the device-interface header type.
constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDevTypeDeviceInterface = 5;

// Layout of DEV_BROADCAST_DEVICEINTERFACE_A: size, device type, reserved,
// the class GUID, then the NUL-terminated name.
constexpr std::size_t kSizeOffset = 0;
constexpr std::size_t kDeviceTypeOffset = 4;
constexpr std::size_t kClassGuidOffset = 12;
constexpr std::size_t kNameOffset = 28;
// The generic header (size, type, reserved) every notification starts with.
constexpr std::size_t kBroadcastHeaderSize = 12;
// Longest name read; real interface names are a few hundred bytes.
constexpr std::size_t kMaxNameBytes = 4096;

enum class Action { None, Reconnect, Disconnect };

// A recognised adapter: every part must appear in the upper-cased name.
struct Adapter {
  const char* kind;
  const char* parts[3];  // null-terminated list
};
extern const Adapter kAdapters[];
extern const std::size_t kAdapterCount;

// The adapter the upper-cased name names, or null.
const Adapter* MatchAdapter(const std::string& upperName);

// The device-interface name of the header at bytes, reading at most size
// bytes (the caller passes the header's own size field, bounded by what it
// may read). False for a header of another type or shorter than its fixed
// part. The name ends at its NUL or at the end of the header.
bool ReadDeviceInterfaceName(const uint8_t* bytes, std::size_t size, std::string* name);

// The header's own size field (bytes holds at least kBroadcastHeaderSize).
uint32_t HeaderSize(const uint8_t* bytes);

// What (event, header) asks for; upperName receives the upper-cased name of
// a device-interface header (empty otherwise).
Action Classify(uint32_t event, const uint8_t* bytes, std::size_t size, std::string* upperName);

}  // namespace hotplug
