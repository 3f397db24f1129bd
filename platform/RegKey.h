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
    return RegOpenKeyExA(root, path.c_str(), 0, access, &_key) == ERROR_SUCCESS;
  }
  // For the registry calls that open or create the key themselves.
  HKEY* Out() { return &_key; }
  HKEY Get() const { return _key; }
  explicit operator bool() const { return _key != nullptr; }

 private:
  HKEY _key = nullptr;
};
