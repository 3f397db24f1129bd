// The bytes of the loopback link between our KRIUSB.dll and a simulated
// device, and what the library reads out of a device's answers. No Windows
// header: the decoding builds natively, where its tests and fuzzer run.
//
// A request is an 8-byte header (op, endpoint, two zero bytes, the length
// of what follows as little-endian u32) and its data; a reply is an 8-byte
// header (result, length, both little-endian u32) and its data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kriusb {

enum class LinkOp : uint8_t {
  Hello = 1,
  Descriptor = 2,
  GetConfiguration = 3,
  SetConfiguration = 4,
  ClassOrVendorRequest = 5,
  Reset = 6,
  Read = 7,
  Write = 8,
};

constexpr uint32_t kRequestHeaderSize = 8;
constexpr uint32_t kReplyHeaderSize = 8;
constexpr char kHello[4] = {'K', 'U', 'S', 'B'};
constexpr std::size_t kDescriptorHeadSize = 6;
constexpr std::size_t kReadHeadSize = 4;

// Descriptor types.
constexpr uint8_t kDescriptorDevice = 1;
constexpr uint8_t kDescriptorConfiguration = 2;
constexpr uint8_t kDescriptorString = 3;
constexpr uint8_t kDescriptorInterface = 4;
constexpr uint8_t kDescriptorEndpoint = 5;
// A descriptor request asks for at most this many bytes.
constexpr uint32_t kMaxDescriptor = 0xFFFF;

void PutU32(uint8_t* p, uint32_t v);
uint32_t GetU32(const uint8_t* p);

void PutRequestHeader(LinkOp op, uint8_t endpoint, uint32_t length, uint8_t* header);

struct ReplyHeader {
  uint32_t result = 0;
  uint32_t length = 0;
};
ReplyHeader GetReplyHeader(const uint8_t* header);

// True when a device answered the hello with the hello.
bool IsHelloReply(const void* reply, uint32_t length);

// The head of a descriptor request; the length asked is capped at
// kMaxDescriptor and returned.
uint16_t PutDescriptorHead(uint8_t type, uint8_t index, uint16_t language, uint32_t max, uint8_t* head);

// The length a configuration descriptor's header (got bytes of it) claims
// for the configuration with all that follows it, or 0 when the header is
// short or claims less than itself.
uint32_t ConfigurationTotalLength(const uint8_t* header, uint32_t got);

// Copies outSize bytes of the interfaceIndex-th interface descriptor of the
// alternate setting (endpointIndex < 0), or of that interface's
// endpointIndex-th endpoint descriptor, out of a whole configuration.
// Returns 0, or KRIUSB_ERROR_NO_DESCRIPTOR when there is none.
uint32_t FindInConfiguration(const std::vector<uint8_t>& configuration, uint8_t interfaceIndex, uint8_t alternate,
                             int endpointIndex, void* out, uint32_t outSize);

// The ports of a comma-separated list of decimal numbers (spaces ignored);
// items that are not a port from 1 to 65535 are left out.
std::vector<uint16_t> ParsePortList(const char* text, std::size_t size);

}  // namespace kriusb
