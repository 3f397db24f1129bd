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
#include "resources/resource.h"
#include "server/ManikinFactory.h"
#include "server/Module.h"
#include "server/Registrar.h"

namespace {

// Type library identity.
constexpr WORD kTypeLibMajor = 2;
constexpr WORD kTypeLibMinor = 1;

struct ServerModule {
  HINSTANCE instance = nullptr;
  const char* registryKey = nullptr;
};
ServerModule gServerModule;

// One entry per creatable class: the factory only. The manikin class has
// no entry: its objects come from getManikin alone.
struct ObjectEntry {
  const CLSID* clsid;
  UINT registrarScript;
  HRESULT (*create)(IUnknown* outer, REFIID iid, void** object);
};
const ObjectEntry kObjectMap[] = {
    {&CLSID_ManikinFactory, IDR_MANIKINFACTORY, &CManikinFactory::Create},
};

// The class object of an entry. Static, so created once and cached; a
// client that holds it keeps the module loaded.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class ClassObject final : public IClassFactory {
 public:
  explicit ClassObject(const ObjectEntry& entry) : _entry(entry) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override {
    ModuleLock();
    return 2;
  }
  STDMETHODIMP_(ULONG) Release() override {
    ModuleUnlock();
    return 1;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    return _entry.create(outer, iid, object);
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) {
      ModuleLock();
    } else {
      ModuleUnlock();
    }
    return S_OK;
  }

 private:
  const ObjectEntry& _entry;
};
#pragma GCC diagnostic pop

ClassObject gFactoryClassObject(kObjectMap[0]);

HRESULT RegisterTypeLibrary(bool registering) {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(gServerModule.instance, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return HRESULT_FROM_WIN32(GetLastError());
  ITypeLib* library = nullptr;
  HRESULT hr = LoadTypeLibEx(path, REGKIND_NONE, &library);
  if (FAILED(hr)) return hr;
  if (registering) {
    hr = RegisterTypeLib(library, path, nullptr);
  } else {
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (SUCCEEDED(hr)) {
      hr = UnRegisterTypeLib(attributes->guid, kTypeLibMajor, kTypeLibMinor, attributes->lcid, attributes->syskind);
      library->ReleaseTLibAttr(attributes);
    }
    // Nothing registered is nothing to remove.
    if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
  }
  library->Release();
  return hr;
}

HRESULT UpdateRegistry(bool registering) {
  for (const ObjectEntry& entry : kObjectMap) {
    HRESULT hr = registrar::RunResourceScript(gServerModule.instance, entry.registrarScript, registering);
    if (FAILED(hr)) return hr;
  }
  return RegisterTypeLibrary(registering);
}

void Attach(HINSTANCE instance) {
  gServerModule.registryKey = kRegistryKeyName;
  gServerModule.instance = instance;
  // Our threads end on their own; they need no attach notes.
  DisableThreadLibraryCalls(instance);
}

void Detach() {
  if (gDebugDlg.Created()) gDebugDlg.DestroyWindow();
  gServerModule.instance = nullptr;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) Attach(instance);
  if (reason == DLL_PROCESS_DETACH) Detach();
  return TRUE;
}

STDAPI DllCanUnloadNow() { return ModuleLockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == *kObjectMap[0].clsid) return gFactoryClassObject.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() { return UpdateRegistry(true); }

STDAPI DllUnregisterServer() { return UpdateRegistry(false); }
