// The stand-in library's wire bytes natively: the headers it writes and
// reads, the hello, a configuration's total length and the walk to an
// interface or endpoint descriptor, and the list of simulated devices.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standins/kriusb/KriUsbErrors.h"
#include "standins/kriusb/LinkWire.h"

using namespace kriusb;

namespace {

using Bytes = std::vector<uint8_t>;

// Numbers travel low byte first whatever the host's order, and the tests compare single bytes to
// pin that down.
TEST(KriUsbWire, RequestAndReplyHeaders) {
  uint8_t header[kRequestHeaderSize];
  PutRequestHeader(LinkOp::Descriptor, 0x83, 0x01020304u, header);
  // Operation, its argument, two zero bytes, then the length: 0x01020304 becomes 4, 3, 2, 1.
  EXPECT_EQ(Bytes(header, header + sizeof header), (Bytes{2, 0x83, 0, 0, 4, 3, 2, 1}));

  // The first four bytes read low byte first give 0xE01F0007, the reset-and-retry code; the last
  // four are the length.
  const uint8_t answer[kReplyHeaderSize] = {0x07, 0x00, 0x1F, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
  const ReplyHeader h = GetReplyHeader(answer);
  EXPECT_EQ(h.result, KRIUSB_ERROR_RESET_AND_RETRY);
  // The header is only decoded: even the largest length comes through unchanged, so limiting it is
  // left to the caller.
  EXPECT_EQ(h.length, 0xFFFFFFFFu);

  uint8_t readHead[kReadHeadSize];
  PutU32(readHead, 0x00ABCDEFu);
  EXPECT_EQ(GetU32(readHead), 0x00ABCDEFu);
  EXPECT_EQ(readHead[0], 0xEF);
}

// The reply must match in length and in case: a prefix, an extra byte, a lower-case letter and an
// empty reply all fail.
TEST(KriUsbWire, OnlyTheHelloItselfAnswersTheHello) {
  struct Case {
    std::string reply;
    bool hello;
  } cases[] = {{"KUSB", true}, {"KUS", false}, {"KUSBx", false}, {"KUSb", false}, {"", false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsHelloReply(c.reply.data(), static_cast<uint32_t>(c.reply.size())), c.hello) << c.reply;
}

// The length field has 16 bits. Plain truncation would turn 0x10000 into 0, so larger sizes become
// 0xFFFF, and the value returned is the one written.
TEST(KriUsbWire, DescriptorHeadCapsTheLengthAsked) {
  struct Case {
    uint32_t max;
    uint16_t capped;
  } cases[] = {{0, 0}, {9, 9}, {0xFFFF, 0xFFFF}, {0x10000, 0xFFFF}, {0xFFFFFFFFu, 0xFFFF}};
  for (const Case& c : cases) {
    uint8_t head[kDescriptorHeadSize];
    EXPECT_EQ(PutDescriptorHead(kDescriptorString, 2, 0x0409, c.max, head), c.capped);
    EXPECT_EQ(Bytes(head, head + sizeof head),
              (Bytes{kDescriptorString, 2, 0x09, 0x04, static_cast<uint8_t>(c.capped), static_cast<uint8_t>(c.capped >> 8)}));
  }
}

// The total is in bytes 2 and 3, low byte first: 0x20, 0x01 gives 0x120. A result of 0 means
// unusable, either because fewer than 9 bytes came or because the total is below 9.
TEST(KriUsbWire, ConfigurationTotalLength) {
  struct Case {
    Bytes header;
    uint32_t total;
  } cases[] = {
      {{9, 2, 32, 0, 1, 1, 0, 0x80, 50}, 32},
      {{9, 2, 0x20, 0x01, 1, 1, 0, 0x80, 50}, 0x120},
      {{9, 2, 9, 0, 0, 1, 0, 0x80, 50}, 9},
      {{9, 2, 8, 0, 0, 1, 0, 0x80, 50}, 0},  // less than its own header
      {{9, 2, 32, 0, 1, 1, 0, 0x80}, 0},     // a short header
      {{}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ConfigurationTotalLength(c.header.data(), static_cast<uint32_t>(c.header.size())), c.total);
}

// A configuration with two interfaces, the first with an alternate
// setting, and a class descriptor among them.
const Bytes kConfiguration = {
    9, 2, 62, 0, 2, 1, 0, 0x80, 50,       // configuration
    9, 4, 0, 0, 2, 0xFF, 0, 0, 0,         // interface 0, alternate 0
    9, 0x21, 1, 1, 0, 1, 0x22, 0, 0,      // a class descriptor, skipped
    7, 5, 0x81, 2, 64, 0, 0,              // its endpoints
    7, 5, 0x02, 2, 64, 0, 0,
    9, 4, 0, 1, 1, 0xFF, 0, 0, 0,         // interface 0, alternate 1
    7, 5, 0x83, 3, 8, 0, 10,
    9, 4, 1, 0, 1, 0xFF, 0, 0, 0,         // interface 1, alternate 0
    7, 5, 0x84, 2, 64, 0, 0,
};
// An endpoint index below 0 asks for the interface descriptor itself.
constexpr int kInterface = -1;

// Endpoints are counted from 0 within one alternate setting, not across the configuration: index 0
// is 0x81 in alternate 0 of interface 0 but 0x83 in alternate 1. The class descriptor in between
// takes no index.
TEST(KriUsbWire, FindsTheInterfaceOrEndpointAsked) {
  struct Case {
    uint8_t interfaceIndex, alternate;
    int endpointIndex;
    uint8_t secondByte, thirdByte;  // type, and the number or the address
  } cases[] = {
      {0, 0, kInterface, kDescriptorInterface, 0}, {1, 0, kInterface, kDescriptorInterface, 1},
      {0, 1, kInterface, kDescriptorInterface, 0}, {0, 0, 0, kDescriptorEndpoint, 0x81},
      {0, 0, 1, kDescriptorEndpoint, 0x02},        {0, 1, 0, kDescriptorEndpoint, 0x83},
      {1, 0, 0, kDescriptorEndpoint, 0x84},
  };
  for (const Case& c : cases) {
    const uint32_t size = c.endpointIndex < 0 ? KRIUSB_INTERFACE_DESC_SIZE : KRIUSB_ENDPOINT_DESC_SIZE;
    // The filler differs from the expected bytes, so a call that returns 0 without copying is
    // noticed.
    Bytes out(size, 0xEE);
    ASSERT_EQ(FindInConfiguration(kConfiguration, c.interfaceIndex, c.alternate, c.endpointIndex, out.data(), size), 0u)
        << int{c.interfaceIndex} << "/" << int{c.alternate} << "/" << c.endpointIndex;
    EXPECT_EQ(out[0], size);
    EXPECT_EQ(out[1], c.secondByte);
    EXPECT_EQ(out[2], c.thirdByte);
  }
}

// Each broken configuration must end the walk without a result. A zero length would never move it
// forward, so the valid interface behind it stays unfound. The length of 10 at offset 9 runs past
// the 18 bytes present, and the cut endpoint has 5 of its 7 bytes.
TEST(KriUsbWire, WhatTheConfigurationLacksIsNoDescriptor) {
  struct Case {
    const char* name;
    Bytes configuration;
    uint8_t interfaceIndex, alternate;
    int endpointIndex;
  } cases[] = {
      {"no third endpoint", kConfiguration, 0, 0, 2},
      {"no third interface", kConfiguration, 2, 0, kInterface},
      {"no second endpoint of the alternate", kConfiguration, 0, 1, 1},
      {"no alternate 2", kConfiguration, 0, 2, kInterface},
      {"an endpoint cut short", Bytes(kConfiguration.begin(), kConfiguration.begin() + 9 + 9 + 9 + 5), 0, 0, 0},
      {"a zero length ends the walk", {9, 2, 23, 0, 1, 1, 0, 0x80, 50, 0, 4, 9, 4, 0, 0, 1, 0xFF, 0, 0, 0}, 0, 0,
       kInterface},
      {"a length past the end", {9, 2, 18, 0, 1, 1, 0, 0x80, 50, 10, 4, 0, 0, 1, 0xFF, 0, 0, 0}, 0, 0, kInterface},
      {"an interface too short", {9, 2, 17, 0, 1, 1, 0, 0x80, 50, 8, 4, 0, 0, 1, 0xFF, 0, 0}, 0, 0, kInterface},
      {"an endpoint outside any interface", {9, 2, 16, 0, 1, 1, 0, 0x80, 50, 7, 5, 0x81, 2, 64, 0, 0}, 0, 0, 0},
      {"nothing", {}, 0, 0, kInterface},
  };
  for (const Case& c : cases) {
    // Large enough for either kind; size tells the call how much of it to use.
    uint8_t out[KRIUSB_INTERFACE_DESC_SIZE] = {};
    const uint32_t size = c.endpointIndex < 0 ? KRIUSB_INTERFACE_DESC_SIZE : KRIUSB_ENDPOINT_DESC_SIZE;
    EXPECT_EQ(FindInConfiguration(c.configuration, c.interfaceIndex, c.alternate, c.endpointIndex, out, size),
              KRIUSB_ERROR_NO_DESCRIPTOR)
        << c.name;
  }
}

// Blanks are dropped even inside a number, so "5 002" is 5002. An item with any other non-digit is
// skipped whole, as are 0 and values above 65535, and the remaining items keep their order. The
// digit limit stops 4294967297, which is 2^32 + 1, from wrapping to port 1 in 32 bits.
TEST(KriUsbWire, PortList) {
  struct Case {
    std::string text;
    std::vector<uint16_t> ports;
  } cases[] = {
      {"5001", {5001}},
      {"5001,5002", {5001, 5002}},
      {" 5001 , 5 002 ", {5001, 5002}},
      {"0,1,65535,65536", {1, 65535}},
      {"12a,,7,-3,+4", {7}},
      {"000080,00080", {80}},  // at most five digits
      {"4294967297", {}},      // would wrap to 1
      {"", {}},
      {",", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParsePortList(c.text.data(), c.text.size()), c.ports) << c.text;
}

}  // namespace
