// Registry fixtures of the detection tests: each one saves the values of
// one key, lets the test write its own, and puts the saved ones back.
// Tests that use them take the "registry" resource lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/RegKey.h"

struct SavedValue {
  std::wstring name;
  DWORD type;
  std::vector<BYTE> data;
};

class ScopedRegistryValues {
 public:
  // Saves and removes every value of the key (created when missing).
  ScopedRegistryValues(HKEY root, const wchar_t* path, DWORD options);
  ~ScopedRegistryValues();
  ScopedRegistryValues(const ScopedRegistryValues&) = delete;
  ScopedRegistryValues& operator=(const ScopedRegistryValues&) = delete;

  void SetText(const std::wstring& name, const std::wstring& text);
  void SetRaw(const std::wstring& name, DWORD type, const void* data, DWORD size);
  void Clear();
  HKEY Key() const { return _key.Get(); }

 private:
  RegKey _key;
  std::vector<SavedValue> _saved;
};

// HARDWARE\DEVICEMAP\SERIALCOMM: lists exactly the given COM ports.
class ScopedSerialComm : public ScopedRegistryValues {
 public:
  ScopedSerialComm();
  void ListPorts(const std::vector<uint32_t>& ports);
};

// The detection cache under HKEY_USERS\.Default (the key detection uses).
class ScopedPrevDetections : public ScopedRegistryValues {
 public:
  ScopedPrevDetections();
  // The cached text of a port, or "" when there is no text value.
  std::string Read(uint32_t port);
  void Write(uint32_t port, const char* text);
};
