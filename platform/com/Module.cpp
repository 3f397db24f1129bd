#include "platform/com/Module.h"

#include <ole2.h>

#include "platform/Module.h"
#include "platform/com/Automation.h"

namespace com {
namespace {

// First size tried for the module path; it doubles while the name does not fit.
constexpr DWORD kInitialPathLength = MAX_PATH;
constexpr DWORD kMaxPathLength = 32768;

std::wstring ModulePath(HINSTANCE handle) {
  std::wstring path;
  for (DWORD size = kInitialPathLength; size <= kMaxPathLength; size *= 2) {
    path.resize(size);
    DWORD n = GetModuleFileNameW(handle, &path[0], size);
    if (n == 0) return std::wstring();
    if (n < size) {
      path.resize(n);
      return path;
    }
  }
  return std::wstring();
}

}  // namespace

Module& Module::Instance() {
  static Module module;
  return module;
}

Module::Module() : _handle(ThisModule()), _path(ModulePath(_handle)) {}

HRESULT Module::LockServer(bool lock) noexcept {
  if (lock) {
    ++_serverLocks;
    Lock();
    return S_OK;
  }
  long held = _serverLocks.load();
  do {
    if (held <= 0) return E_UNEXPECTED;
  } while (!_serverLocks.compare_exchange_weak(held, held - 1));
  Unlock();
  return S_OK;
}

HRESULT Module::LoadedTypeLib(ComPtr<ITypeLib>& out) {
  std::lock_guard<std::mutex> guard(_typeLock);
  if (!_typeLib) {
    if (_path.empty()) return E_UNEXPECTED;
    HRESULT hr = LoadTypeLibEx(_path.c_str(), REGKIND_NONE, _typeLib.Put());
    if (FAILED(hr)) return hr;
  }
  out = _typeLib;
  return S_OK;
}

HRESULT Module::GetTypeLib(ITypeLib** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadedTypeLib(lib);
  if (FAILED(hr)) return hr;
  *out = lib.Detach();
  return S_OK;
}

HRESULT Module::GetTypeInfo(REFGUID guid, ITypeInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadedTypeLib(lib);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> guard(_typeLock);
  for (const auto& entry : _typeInfos) {
    if (IsEqualGUID(entry.first, guid)) return entry.second.CopyTo(out);
  }
  ComPtr<ITypeInfo> info;
  hr = lib->GetTypeInfoOfGuid(guid, info.Put());
  if (FAILED(hr)) return hr;
  _typeInfos.emplace_back(guid, info);
  *out = info.Detach();
  return S_OK;
}

HRESULT Module::GetTypeGuid(const wchar_t* name, GUID* out) {
  if (!name || !out) return E_POINTER;
  *out = GUID_NULL;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadedTypeLib(lib);
  if (FAILED(hr)) return hr;
  // FindName wants a writable name and may rewrite its case.
  BString writable(name);
  if (!writable) return E_OUTOFMEMORY;
  ComPtr<ITypeInfo> info;
  MEMBERID member = MEMBERID_NIL;
  USHORT count = 1;
  hr = lib->FindName(writable.Get(), 0, info.Put(), &member, &count);
  if (FAILED(hr)) return hr;
  // The name is a member (or nothing), not a type.
  if (count == 0 || !info || member != MEMBERID_NIL) return TYPE_E_ELEMENTNOTFOUND;
  TYPEATTR* attr = nullptr;
  hr = info->GetTypeAttr(&attr);
  if (FAILED(hr)) return hr;
  *out = attr->guid;
  info->ReleaseTypeAttr(attr);
  return S_OK;
}

HRESULT Module::GetLibraryAttributes(TLIBATTR* out) {
  if (!out) return E_POINTER;
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadedTypeLib(lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attr = nullptr;
  hr = lib->GetLibAttr(&attr);
  if (FAILED(hr)) return hr;
  *out = *attr;
  lib->ReleaseTLibAttr(attr);
  return S_OK;
}

HRESULT Module::GetRegisteredRecordInfo(const wchar_t* recordName, IRecordInfo** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  GUID record = GUID_NULL;
  HRESULT hr = GetTypeGuid(recordName, &record);
  if (FAILED(hr)) return hr;
  TLIBATTR attr;
  hr = GetLibraryAttributes(&attr);
  if (FAILED(hr)) return hr;
  return GetRecordInfoFromGuids(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, LOCALE_NEUTRAL,
                                record, out);
}

HRESULT Module::RegisterTypeLibrary() {
  ComPtr<ITypeLib> lib;
  HRESULT hr = LoadedTypeLib(lib);
  if (FAILED(hr)) return hr;
  return RegisterTypeLib(lib.Get(), const_cast<OLECHAR*>(_path.c_str()), nullptr);
}

HRESULT Module::UnregisterTypeLibrary() {
  TLIBATTR attr;
  HRESULT hr = GetLibraryAttributes(&attr);
  if (FAILED(hr)) return hr;
  return UnRegisterTypeLib(attr.guid, attr.wMajorVerNum, attr.wMinorVerNum, attr.lcid,
                           attr.syskind);
}

void Module::ReleaseTypeLibrary() noexcept {
  std::lock_guard<std::mutex> guard(_typeLock);
  _typeInfos.clear();
  _typeLib.Reset();
}

}  // namespace com
