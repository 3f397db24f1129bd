// The DLL's frame: attach and detach, the class object of ManikinFactory,
// and the four exports COM calls.
//
// Global objects come into being in this order: the trace log (gDebugDlg)
// and the data lock (gSemReadMDlist, constant-initialised, so it exists
// before any code of the module runs and until the last has run), then the
// module state below (constant-initialised too), then the ventilation
// tables and the protocol engine's buffers.
#include <windows.h>
#include <ole2.h>

#include <string>

#include "core/TestClassDlg.h"
#include "platform/Thread.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Module.h"
#include "platform/com/Object.h"
#include "platform/RegKey.h"
#include "resources/resource.h"
#include "server/ManikinFactory.h"
#include "server/Registrar.h"

namespace {

// The application's registry key.
constexpr char kRegistryKeyName[] = "Vantrel Medical";
// The type library's version as its registry key names it.
constexpr wchar_t kTypeLibVersion[] = L"2.1";
constexpr int kGuidTextSize = 39;  // {8-4-4-4-12} and the terminating zero

struct ServerModule {
  const char* registryKey = nullptr;
};
ServerModule gServerModule;

// The class object of ManikinFactory. A new one for each request: a class
// object holds a module lock while it is referenced, so a cached one would
// keep the module loaded for ever.
class FactoryClassObject : public com::ObjectRoot, public com::Implements<IClassFactory> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {com::Entry<FactoryClassObject, IClassFactory>()};

  static HRESULT Create(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    com::ComPtr<com::Object<FactoryClassObject>> made;
    HRESULT hr = com::Object<FactoryClassObject>::Create(made);
    if (FAILED(hr)) return hr;
    return made->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    return CManikinFactory::Create(outer, iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    return com::Module::Instance().LockServer(lock != FALSE);
  }
};

// One entry per creatable class, with its registrar script: the factory
// only. The manikin class has none: its objects come from getManikin.
struct ObjectEntry {
  com::ClassEntry classEntry;
  UINT registrarScript;
};
const ObjectEntry kObjectMap[] = {
    {{&CLSID_ManikinFactory, &FactoryClassObject::Create}, IDR_MANIKINFACTORY},
};
const com::ClassEntry kClasses[] = {kObjectMap[0].classEntry};

bool TypeLibraryRegistered() {
  wchar_t libid[kGuidTextSize];
  if (StringFromGUID2(LIBID_ORLENSPIRE2Lib, libid, kGuidTextSize) == 0) return false;
  std::wstring path = std::wstring(L"TypeLib\\") + libid + L"\\" + kTypeLibVersion;
  RegKey key;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.Out()) == ERROR_SUCCESS;
}

HRESULT UpdateRegistry(bool registering) {
  com::Module& module = com::Module::Instance();
  for (const ObjectEntry& entry : kObjectMap) {
    HRESULT hr = registrar::RunResourceScript(module.Handle(), entry.registrarScript, registering);
    if (FAILED(hr)) return hr;
  }
  if (registering) return module.RegisterTypeLibrary();
  // A library that is not registered is nothing to remove (the system's
  // unregistration fails on it).
  return TypeLibraryRegistered() ? module.UnregisterTypeLibrary() : S_OK;
}

void Attach(HINSTANCE instance) {
  gServerModule.registryKey = kRegistryKeyName;
  // Our threads end on their own; they need no attach notes.
  DisableThreadLibraryCalls(instance);
}

void Detach(bool unloading) {
  if (gDebugDlg.Created()) gDebugDlg.DestroyWindow();
  if (unloading) com::Module::Instance().ReleaseTypeLibrary();
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) Attach(instance);
  // reserved is null for FreeLibrary, set at process exit.
  if (reason == DLL_PROCESS_DETACH) Detach(reserved == nullptr);
  return TRUE;
}

// No object or lock left, and no thread of ours still running code of the
// module (a thread outlives its bounded waits and the lock it held).
STDAPI DllCanUnloadNow() {
  return com::Module::Instance().CanUnload() && Thread::NoneRunning() ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return com::GetClassObject(kClasses, clsid, iid, object);
}

STDAPI DllRegisterServer() { return UpdateRegistry(true); }

STDAPI DllUnregisterServer() { return UpdateRegistry(false); }
