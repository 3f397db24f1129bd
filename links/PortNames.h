// The text rules of serial-port names, apart from the registry and the
// setup library that supply the names.
#pragma once

#include <cstdint>

// True when text is not empty and every character is a decimal digit (or,
// with allowColon, a colon).
bool IsNumericText(const char* text, bool allowColon);

// "COMn" in any letter case with n all digits and at least one of them:
// *number = n. A number that does not fit 32 bits is no port name.
bool ParseComPortName(const char* text, uint32_t* number);
