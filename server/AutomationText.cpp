#include "server/AutomationText.h"

BSTR CodePageToBstr(const char* text, UINT codePage) {
  if (!text) text = "";
  const int length = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
  if (length <= 1) return SysAllocString(L"");
  BSTR result = SysAllocStringLen(nullptr, static_cast<UINT>(length - 1));
  if (result) MultiByteToWideChar(codePage, 0, text, -1, result, length);
  return result;
}

std::string WideToCodePage(const wchar_t* text, UINT length, UINT codePage, DWORD flags) {
  if (!text || length == 0) return std::string();
  const int size = WideCharToMultiByte(codePage, flags, text, static_cast<int>(length), nullptr, 0,
                                       nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, text, static_cast<int>(length), &result[0], size, nullptr,
                      nullptr);
  return result;
}
