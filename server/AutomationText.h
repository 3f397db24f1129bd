// Conversions between the models' byte texts and automation's UTF-16 texts,
// in a given code page.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

// A NUL-terminated text in codePage as a new BSTR; a null text gives an
// empty string. Null only when memory ran out.
BSTR CodePageToBstr(const char* text, UINT codePage);

// The first length UTF-16 units of text in codePage (flags as for
// WideCharToMultiByte); empty for a null or empty text.
std::string WideToCodePage(const wchar_t* text, UINT length, UINT codePage, DWORD flags = 0);
