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

#include "core/TestClassDlg.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Module.h"
#include "platform/com/Object.h"
#include "resources/resource.h"
#include "server/ManikinFactory.h"
#include "server/Registrar.h"

namespace {

// The application's registry key.
constexpr char kRegistryKeyName[] = "Vantrel Medical";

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

HRESULT UpdateRegistry(bool registering) {
  com::Module& module = com::Module::Instance();
  for (const ObjectEntry& entry : kObjectMap) {
    HRESULT hr = registrar::RunResourceScript(module.Handle(), entry.registrarScript, registering);
    if (FAILED(hr)) return hr;
  }
  if (registering) return module.RegisterTypeLibrary();
  HRESULT hr = module.UnregisterTypeLibrary();
  // Nothing registered is nothing to remove.
  return hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED ? S_OK : hr;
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

STDAPI DllCanUnloadNow() { return com::Module::Instance().CanUnload() ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  return com::GetClassObject(kClasses, clsid, iid, object);
}

STDAPI DllRegisterServer() { return UpdateRegistry(true); }

STDAPI DllUnregisterServer() { return UpdateRegistry(false); }
