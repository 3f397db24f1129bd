// A C++ client of the server DLL: its exports, and the factory reached
// through the registered class and the interface's table of methods.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "server/TypeLibrary.h"
#include "tests/support/WaitFor.h"

namespace {

using ExportNoArgs = HRESULT(WINAPI*)();
using GetClassObjectExport = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

constexpr uint32_t kEndWaitMs = 10000;

class ServerDll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    module = LoadLibraryA(ORL_SERVER_DLL);
  }
  static void TearDownTestSuite() {
    // The module stays loaded: COM may still hold it for the registered class.
    CoUninitialize();
  }
  void SetUp() override { ASSERT_NE(module, nullptr) << GetLastError(); }

  template <class F>
  static F Export(const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  }
  static HRESULT CanUnloadNow() { return Export<ExportNoArgs>("DllCanUnloadNow")(); }

  static inline HMODULE module = nullptr;
};

TEST_F(ServerDll, ExportsTheFourFunctionsAtOrdinalsOneToFour) {
  const char* names[] = {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"};
  for (WORD ordinal = 1; ordinal <= 4; ++ordinal) {
    FARPROC byOrdinal = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
    EXPECT_NE(byOrdinal, nullptr) << ordinal;
    EXPECT_EQ(byOrdinal, GetProcAddress(module, names[ordinal - 1])) << names[ordinal - 1];
  }
}

TEST_F(ServerDll, CarriesItsResources) {
  struct Resource {
    const wchar_t* type;
    WORD id;
  };
  const Resource resources[] = {
      {L"REGISTRY", 102}, {L"TYPELIB", 1}, {RT_DIALOG, 10000}, {RT_VERSION, 1}, {RT_MANIFEST, 2}};
  for (const Resource& r : resources) {
    EXPECT_NE(FindResourceW(module, MAKEINTRESOURCEW(r.id), r.type), nullptr) << r.id;
  }
}

TEST_F(ServerDll, RefusesTheManikinClassWithANullPointer) {
  auto getClassObject = Export<GetClassObjectExport>("DllGetClassObject");
  for (const CLSID* clsid : {&CLSID_VantrelManikin, &IID_IManikinFactory}) {
    void* object = this;
    EXPECT_EQ(getClassObject(*clsid, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
  }
}

TEST_F(ServerDll, CanUnloadOnlyWhenNoFactoryLives) {
  auto getClassObject = Export<GetClassObjectExport>("DllGetClassObject");
  ASSERT_EQ(CanUnloadNow(), S_OK);
  IClassFactory* classObject = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ManikinFactory, IID_IClassFactory, reinterpret_cast<void**>(&classObject)), S_OK);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  IManikinFactory* factory = nullptr;
  ASSERT_EQ(classObject->CreateInstance(nullptr, IID_IManikinFactory, reinterpret_cast<void**>(&factory)), S_OK);
  classObject->Release();
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  factory->Release();
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// An outer object that aggregates the factory: it answers IManikinFactory
// through the factory's own unknown and counts the references on itself.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Outer final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(iid, object);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};
#pragma GCC diagnostic pop

TEST_F(ServerDll, TheFactoryCanBeAggregated) {
  auto getClassObject = Export<GetClassObjectExport>("DllGetClassObject");
  IClassFactory* classObject = nullptr;
  ASSERT_EQ(getClassObject(CLSID_ManikinFactory, IID_IClassFactory, reinterpret_cast<void**>(&classObject)), S_OK);
  Outer outer;
  void* object = this;
  EXPECT_EQ(classObject->CreateInstance(&outer, IID_IManikinFactory, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  ASSERT_EQ(classObject->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  classObject->Release();

  IManikinFactory* factory = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IManikinFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // counted on the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  LONG progress = -5, total = -5;
  EXPECT_EQ(factory->getProgress(&progress, &total), S_OK);
  EXPECT_EQ(total, 1785);
  factory->Release();
  EXPECT_EQ(outer.refs, 1u);
  EXPECT_EQ(CanUnloadNow(), S_FALSE);
  outer.inner->Release();  // the outer object lets go: the factory goes
  EXPECT_EQ(CanUnloadNow(), S_OK);
}

// Reads a value of the registered class.
std::wstring ClassValue(const wchar_t* subkey, const wchar_t* name) {
  wchar_t clsid[64];
  StringFromGUID2(CLSID_ManikinFactory, clsid, 64);
  std::wstring path = std::wstring(L"CLSID\\") + clsid + L"\\" + subkey;
  wchar_t data[MAX_PATH] = {};
  DWORD size = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return L"<missing>";
  }
  return data;
}

TEST_F(ServerDll, RegisteredFactoryWorksThroughItsVtable) {
  ASSERT_EQ(Export<ExportNoArgs>("DllRegisterServer")(), S_OK);
  EXPECT_EQ(ClassValue(L"InprocServer32", L"ThreadingModel"), L"Apartment");

  CLSID clsid = {};
  ASSERT_EQ(CLSIDFromProgID(L"Orlenspire2.ManikinFactory", &clsid), S_OK);
  EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_ManikinFactory));
  IManikinFactory* factory = nullptr;
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IManikinFactory,
                             reinterpret_cast<void**>(&factory)),
            S_OK);

  LONG progress = -5, total = -5;
  EXPECT_EQ(factory->getProgress(&progress, &total), S_OK);
  EXPECT_EQ(progress, 0);
  EXPECT_EQ(total, 1785);
  VARIANT_BOOL ret = VARIANT_FALSE;
  BSTR none = SysAllocString(L"NONE");
  EXPECT_EQ(factory->AllowManikin(none, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  SysFreeString(none);
  EXPECT_EQ(factory->SetMaxNumberOfManikins(2, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);

  EXPECT_EQ(factory->initAll(1, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);
  WaitFor(
      [&] {
        factory->getProgress(&progress, &total);
        return progress == -1;
      },
      kEndWaitMs);
  EXPECT_EQ(progress, -1);
  int count = -1;
  EXPECT_EQ(factory->getNumberOfManikins(&count), S_OK);
  EXPECT_EQ(count, 0);
  for (int position : {0, -1, count + 1}) {
    IVantrelManikin* manikin = reinterpret_cast<IVantrelManikin*>(this);
    EXPECT_EQ(factory->getManikin(position, &manikin), E_ABORT);
    EXPECT_EQ(manikin, nullptr);
  }
  EXPECT_EQ(factory->CancelInitialisation(&ret), S_OK);
  EXPECT_EQ(ret, VARIANT_FALSE);

  IConnectionPointContainer* container = nullptr;
  ASSERT_EQ(factory->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)), S_OK);
  IConnectionPoint* point = nullptr;
  EXPECT_EQ(container->FindConnectionPoint(DIID__IManikinFactoryEvents, &point), S_OK);
  if (point) point->Release();
  container->Release();
  factory->Release();

  ASSERT_EQ(Export<ExportNoArgs>("DllUnregisterServer")(), S_OK);
  EXPECT_EQ(ClassValue(L"InprocServer32", L"ThreadingModel"), L"<missing>");
}

}  // namespace
