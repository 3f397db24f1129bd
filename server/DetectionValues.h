// The registry values that detection reads, checked and parsed within their
// bounds: any user can edit them, so nothing here trusts their type, their
// length or their terminating zero. Includes no Windows header; the registry
// access around it lives in DetectionRegistry.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Room for one cached model identifier: 19 characters and the zero.
constexpr std::size_t kPrevDetectionSize = 20;

// The cached text of a port where nothing was found.
constexpr char kNoneFound[] = "NONE";

// "COM" and the port number in decimal; COM0 names the manikins that have no
// serial port.
std::string PrevDetectionValueName(uint32_t port);

// A cached value as read: whether its registry type is the plain text type,
// and the bytes the read returned (at most the room it was given). Yields
// the text when it is a non-empty text that fits kPrevDetectionSize with its
// zero; anything else (wrong type, no zero within the room, empty) counts as
// absent.
std::optional<std::string> ParsePrevDetection(bool isText, const char* data, std::size_t size);

// Copies a parsed cache text into a caller's kPrevDetectionSize buffer, or
// empties the buffer; returns whether a text was copied.
bool CopyPrevDetection(const std::optional<std::string>& text, char* buffer);

// One value of HARDWARE\DEVICEMAP\SERIALCOMM, as UTF-16 code units up to (not
// including) the first zero. Yields the port it lists, or nothing when the
// value is not taken:
//  - taken when its data begins with "COM" and its name does not begin with
//    "Winachsf" (a software modem's entries), or when its name begins with
//    "COM" (case-sensitive prefix tests); only text values are taken;
//  - the port is the decimal number after the first three characters of the
//    data (leading blanks skipped, digits up to the first other character,
//    0 when there is no digit); a number beyond 32 bits is not taken.
std::optional<uint32_t> SerialCommPort(std::u16string_view name, bool isText, std::u16string_view data);

// The text of a UTF-16 buffer up to its first zero or its end.
std::u16string_view TextUpToZero(const char16_t* units, std::size_t count);
