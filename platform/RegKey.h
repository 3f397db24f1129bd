// An open registry key, closed when its owner goes.
#pragma once

#include <windows.h>

#include <string>

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() {
    if (_key) RegCloseKey(_key);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  bool Open(HKEY root, const std::string& path, REGSAM access) {
    return RegOpenKeyExA(root, path.c_str(), 0, access, Out()) == ERROR_SUCCESS;
  }
  // For the Reg* calls that open or create a key: the slot they fill.
  HKEY* Out() {
    if (_key) RegCloseKey(_key);
    _key = nullptr;
    return &_key;
  }
  HKEY Get() const { return _key; }
  explicit operator bool() const { return _key != nullptr; }

 private:
  HKEY _key = nullptr;
};
