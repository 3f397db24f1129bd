/*
 * Checks port-name text digit by digit and turns a COM name into its number; the digits are vetted
 * before any arithmetic, and *number is written only on success.
 */
#include "links/PortNames.h"

#include <cctype>
#include <cstring>

namespace {
constexpr char kComPrefix[] = "COM";
constexpr std::size_t kComPrefixLength = sizeof(kComPrefix) - 1;
constexpr uint32_t kDecimal = 10;
}  // namespace

bool IsNumericText(const char* text, bool allowColon) {
  if (!text || !*text) return false;
  for (const char* c = text; *c; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c))) continue;
    if (allowColon && *c == ':') continue;
    return false;
  }
  return true;
}

bool ParseComPortName(const char* text, uint32_t* number) {
  if (!text || std::strlen(text) <= kComPrefixLength) return false;
  for (std::size_t i = 0; i < kComPrefixLength; ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != kComPrefix[i]) return false;
  }
  const char* digits = text + kComPrefixLength;
  if (!IsNumericText(digits, false)) return false;
  uint32_t n = 0;
  for (const char* c = digits; *c; ++c) {
    const uint32_t d = static_cast<uint32_t>(*c - '0');
    // Tested before multiplying, so n never wraps: with n at 429496729, a digit 5 still fits
    // (4294967295) and a digit 6 is refused.
    if (n > (UINT32_MAX - d) / kDecimal) return false;
    n = n * kDecimal + d;
  }
  *number = n;
  return true;
}
