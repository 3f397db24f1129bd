#pragma once
// The module (DLL or EXE) this code is linked into, with the state COM asks
// a server about:
//
//   com::Module& module = com::Module::Instance();
//   STDAPI DllCanUnloadNow() { return module.CanUnload() ? S_OK : S_FALSE; }
//   com::ModuleLock lock;                    // keeps the module loaded while it lives
//   module.GetTypeInfo(IID_IManikinFactory, info.Put());
//   module.GetRegisteredRecordInfo(L"ManikinData", record.Put());
//
// The type library is the module's own resource TYPELIB 1, loaded once from
// the module file on first use and kept; it is the same for a DLL and for a
// test EXE that embeds it. Type information is free-threaded and may be
// used from any apartment. Call ReleaseTypeLibrary() before the module is
// unloaded (DLL detach by FreeLibrary) to drop the cached OLE objects early.
#include <oaidl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/com/ComPtr.h"

namespace com {

class Module {
 public:
  static Module& Instance();

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  HINSTANCE Handle() const noexcept { return _handle; }

  // Held by every live object and class factory; returns the new count.
  long Lock() noexcept { return ++_locks; }
  long Unlock() noexcept { return --_locks; }
  long LockCount() const noexcept { return _locks.load(); }
  bool CanUnload() const noexcept { return _locks.load() == 0; }

  // IClassFactory::LockServer. Unlocking more often than locked is refused
  // (E_UNEXPECTED) so that a client cannot take away the locks of live objects.
  HRESULT LockServer(bool lock) noexcept;

  HRESULT GetTypeLib(ITypeLib** out);
  HRESULT GetTypeInfo(REFGUID guid, ITypeInfo** out);
  // The GUID of a named type (for example a record) of the embedded library.
  HRESULT GetTypeGuid(const wchar_t* name, GUID* out);
  HRESULT GetLibraryAttributes(TLIBATTR* out);
  // Record information as a client gets it: from the registered library with
  // the embedded library's LIBID and version, for the named record's GUID.
  HRESULT GetRegisteredRecordInfo(const wchar_t* recordName, IRecordInfo** out);

  // Registers (unregisters) the embedded library for this module's file.
  HRESULT RegisterTypeLibrary();
  HRESULT UnregisterTypeLibrary();

  void ReleaseTypeLibrary() noexcept;

 private:
  Module();
  ~Module() = default;
  HRESULT LoadedTypeLib(ComPtr<ITypeLib>& out);

  HINSTANCE _handle = nullptr;
  std::wstring _path;
  std::atomic<long> _locks{0};
  std::atomic<long> _serverLocks{0};
  std::mutex _typeLock;
  ComPtr<ITypeLib> _typeLib;
  std::vector<std::pair<GUID, ComPtr<ITypeInfo>>> _typeInfos;
};

// One module lock for the lifetime of the holder.
class ModuleLock {
 public:
  ModuleLock() noexcept { Module::Instance().Lock(); }
  ~ModuleLock() { Module::Instance().Unlock(); }
  ModuleLock(const ModuleLock&) = delete;
  ModuleLock& operator=(const ModuleLock&) = delete;
};

}  // namespace com
