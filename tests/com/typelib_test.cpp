// The type library as clients see it: compiled from the IDL, embedded in
// the module as TYPELIB 1, and registered for record lookups.
#include <gtest/gtest.h>
#include <Orlenspire2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Automation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"

namespace {

// The library version that clients ask for.
constexpr WORD kLibraryMajor = 2;
constexpr WORD kLibraryMinor = 1;
constexpr ULONG kManikinDataSize = 20;
constexpr UINT kManikinMethods = 163;
constexpr UINT kFactoryMethods = 12;
// The vtable slots of IUnknown and IDispatch come before an interface's own.
constexpr SHORT kFirstOwnSlot = 7;

class TypeInfoView {
 public:
  explicit TypeInfoView(REFGUID guid) {
    EXPECT_EQ(com::Module::Instance().GetTypeInfo(guid, _info.Put()), S_OK);
    if (_info) {
      EXPECT_EQ(_info->GetTypeAttr(&_attr), S_OK);
    }
  }
  ~TypeInfoView() {
    if (_attr) _info->ReleaseTypeAttr(_attr);
  }
  TypeInfoView(const TypeInfoView&) = delete;
  TypeInfoView& operator=(const TypeInfoView&) = delete;

  ITypeInfo* Info() const { return _info.Get(); }
  const TYPEATTR& Attr() const { return *_attr; }
  bool Valid() const { return _attr != nullptr; }

  struct Function {
    std::wstring name;
    MEMBERID id;
    SHORT slot;
    std::vector<std::wstring> params;
    std::vector<USHORT> flags;
    std::vector<VARTYPE> types;
    std::wstring help;
  };
  // The index of the function of that name; cFuncs when there is none.
  UINT IndexOf(const std::wstring& name) const {
    UINT i = 0;
    while (i < _attr->cFuncs && At(i).name != name) ++i;
    return i;
  }
  Function Named(const std::wstring& name) const {
    const UINT i = IndexOf(name);
    return i < _attr->cFuncs ? At(i) : Function{};
  }
  Function At(UINT index) const {
    Function f;
    FUNCDESC* desc = nullptr;
    EXPECT_EQ(_info->GetFuncDesc(index, &desc), S_OK);
    if (!desc) return f;
    f.id = desc->memid;
    f.slot = static_cast<SHORT>(desc->oVft / static_cast<SHORT>(sizeof(void*)));
    BSTR names[64] = {};
    UINT count = 0;
    _info->GetNames(desc->memid, names, 64, &count);
    for (UINT i = 0; i < count; ++i) {
      com::BString name = com::BString::Adopt(names[i]);
      if (i == 0) {
        f.name = name.Text();
      } else {
        f.params.push_back(name.Text());
      }
    }
    for (SHORT p = 0; p < desc->cParams; ++p) {
      const ELEMDESC& e = desc->lprgelemdescParam[p];
      f.flags.push_back(e.paramdesc.wParamFlags);
      f.types.push_back(e.tdesc.vt == VT_PTR ? e.tdesc.lptdesc->vt : e.tdesc.vt);
    }
    com::BString help;
    _info->GetDocumentation(desc->memid, nullptr, help.Put(), nullptr, nullptr);
    f.help = help.Text();
    _info->ReleaseFuncDesc(desc);
    return f;
  }

 private:
  com::ComPtr<ITypeInfo> _info;
  TYPEATTR* _attr = nullptr;
};

class TypeLibrary : public ::testing::Test {
 protected:
  com::Apartment _apartment;
};

TEST_F(TypeLibrary, EmbeddedLibraryHasTheFixedIdentity) {
  TLIBATTR attr;
  ASSERT_EQ(com::Module::Instance().GetLibraryAttributes(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr.guid, LIBID_ORLENSPIRE2Lib));
  EXPECT_EQ(attr.wMajorVerNum, kLibraryMajor);
  EXPECT_EQ(attr.wMinorVerNum, kLibraryMinor);
  com::ComPtr<ITypeLib> lib;
  ASSERT_EQ(com::Module::Instance().GetTypeLib(lib.Put()), S_OK);
  com::BString name;
  ASSERT_EQ(lib->GetDocumentation(MEMBERID_NIL, name.Put(), nullptr, nullptr, nullptr), S_OK);
  EXPECT_STREQ(name.Text(), L"ORLENSPIRE2Lib");
}

TEST_F(TypeLibrary, ManikinInterfaceKeepsItsMethodOrderAndDispids) {
  TypeInfoView view(IID_IVantrelManikin);
  ASSERT_TRUE(view.Valid());
  EXPECT_EQ(view.Attr().typekind, TKIND_INTERFACE);  // IDispatch-derived, not dual
  EXPECT_FALSE(view.Attr().wTypeFlags & TYPEFLAG_FDUAL);
  ASSERT_EQ(view.Attr().cFuncs, kManikinMethods);
  // Methods sit in consecutive vtable slots after IDispatch's, and each
  // dispid is unique.
  std::vector<MEMBERID> ids;
  for (UINT i = 0; i < kManikinMethods; ++i) {
    const TypeInfoView::Function f = view.At(i);
    EXPECT_EQ(f.slot, kFirstOwnSlot + static_cast<SHORT>(i)) << i;
    for (MEMBERID seen : ids) EXPECT_NE(seen, f.id) << f.name;
    ids.push_back(f.id);
  }
  struct Expected {
    UINT index;
    const wchar_t* name;
    MEMBERID id;
  };
  const Expected expected[] = {
      {0, L"LogStart", 0x01},          {12, L"Terminate", 0x0E},
      {13, L"getType", 0x0F},          {15, L"LogDownloadCPRResults", 0x13},
      {27, L"getManikinDatas", 0x21},  {55, L"SetLimits", 0x3E},
      {61, L"GetBP", 0x44},            {149, L"getManikinDatasEx", 0x9C},
      {161, L"GetGuidelineDependentStatistics", 0xA8}, {162, L"getVariant", 0xA9},
  };
  for (const Expected& e : expected) {
    const TypeInfoView::Function f = view.At(e.index);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.id, e.id) << f.name;
  }
  const MEMBERID unused[] = {0x0D, 0x11, 0x12, 0x16, 0x17, 0x3D};
  for (MEMBERID id : unused) {
    for (MEMBERID seen : ids) EXPECT_NE(seen, id);
  }
}

TEST_F(TypeLibrary, ManikinMethodsCarryTheirParametersAndHelp) {
  TypeInfoView view(IID_IVantrelManikin);
  ASSERT_TRUE(view.Valid());
  const USHORT in = PARAMFLAG_FIN, out = PARAMFLAG_FOUT, inOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
  const USHORT retval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
  const USHORT optional = PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT;
  struct Expected {
    const wchar_t* name;
    std::vector<std::wstring> params;
    std::vector<USHORT> flags;
    std::vector<VARTYPE> types;  // pointed-to types for pointer parameters
    const wchar_t* help;
  };
  std::vector<USHORT> statisticsFlags(14, inOut);
  statisticsFlags.push_back(retval);
  std::vector<VARTYPE> statisticsTypes(14, VT_INT);
  statisticsTypes.push_back(VT_BOOL);
  const Expected expected[] = {
      {L"SoundOn", {L"soundid", L"soundchannel", L"ret"}, {in, optional, retval},
       {VT_INT, VT_INT, VT_BOOL}, L"method SoundOn"},
      {L"ECGRunning", {L"rythm", L"qrstype", L"extrasysprob", L"ret"},
       {in, optional, optional, retval}, {VT_UI1, VT_INT, VT_INT, VT_BOOL}, L"method ECGRunning"},
      {L"GetBP", {L"syst", L"diast", L"ret"}, {inOut, inOut, retval}, {VT_INT, VT_INT, VT_BOOL},
       L"method GetBP"},
      {L"setExternalECGData", {L"ts", L"data", L"dataIsTag", L"ret"}, {in, in, optional, retval},
       {VT_I4, VT_INT, VT_BOOL, VT_BOOL}, L"method setExternalECGData"},
      {L"getManikinDatas", {L"ppSA", L"size"}, {inOut, retval}, {VT_SAFEARRAY, VT_I4},
       L"method getManikinDatas - deprecated - use getManikinDatasEx instead"},
      {L"getManikinDatasEx", {L"ppSA", L"size"}, {out, retval}, {VT_SAFEARRAY, VT_I4},
       L"method getManikinDatasEx"},
      {L"GetScenNames", {L"ppSA", L"size"}, {inOut, retval}, {VT_SAFEARRAY, VT_I4},
       L"method GetScenNames - deprecated - use GetScenNamesEx instead"},
      {L"getPort", {L"iPort"}, {retval}, {VT_I2}, L"method getPort"},
      {L"GetDebugMode", {L"retval"}, {retval}, {VT_BOOL}, L"method GetDebugMode"},
      {L"LogEvent", {L"val"}, {in}, {VT_VARIANT}, L"method LogEvent"},
      {L"Terminate", {}, {}, {}, L"method Terminate"},
      {L"GetGuidelineIndependentStatistics", {}, statisticsFlags, statisticsTypes,
       L"method GetGuidelineIndependentStatistics (reduced)"},
  };
  for (const Expected& e : expected) {
    const TypeInfoView::Function f = view.Named(e.name);
    ASSERT_EQ(f.name, e.name);
    if (!e.params.empty()) {
      EXPECT_EQ(f.params, e.params) << f.name;
    }
    EXPECT_EQ(f.flags, e.flags) << f.name;
    EXPECT_EQ(f.types, e.types) << f.name;
    EXPECT_EQ(f.help, e.help) << f.name;
  }
  // The record arrays are arrays of the record type, the name arrays of BSTR.
  FUNCDESC* desc = nullptr;
  ASSERT_EQ(view.Info()->GetFuncDesc(27, &desc), S_OK);
  const TYPEDESC* array = desc->lprgelemdescParam[0].tdesc.lptdesc;
  EXPECT_EQ(array->vt, VT_SAFEARRAY);
  EXPECT_EQ(array->lptdesc->vt, VT_USERDEFINED);
  view.Info()->ReleaseFuncDesc(desc);
}

TEST_F(TypeLibrary, OptionalArgumentsHaveTheirDefaults) {
  TypeInfoView view(IID_IVantrelManikin);
  ASSERT_TRUE(view.Valid());
  struct Expected {
    const wchar_t* method;
    SHORT param;
    LONG value;
  };
  const Expected expected[] = {{L"SoundOn", 1, 0},
                               {L"SoundVolume", 1, 0},
                               {L"ECGWaiting", 2, 0},
                               {L"setExternalECGData", 2, VARIANT_TRUE}};
  for (const Expected& e : expected) {
    const UINT index = view.IndexOf(e.method);
    ASSERT_LT(index, view.Attr().cFuncs) << e.method;
    FUNCDESC* desc = nullptr;
    ASSERT_EQ(view.Info()->GetFuncDesc(index, &desc), S_OK);
    const PARAMDESC& param = desc->lprgelemdescParam[e.param].paramdesc;
    EXPECT_TRUE(param.wParamFlags & PARAMFLAG_FHASDEFAULT) << e.method;
    if (param.wParamFlags & PARAMFLAG_FHASDEFAULT) {
      com::Variant value;
      EXPECT_EQ(VariantChangeType(value.Put(), &param.pparamdescex->varDefaultValue, 0, VT_I4),
                S_OK);
      EXPECT_EQ(value.Get().lVal, e.value) << e.method;
    }
    view.Info()->ReleaseFuncDesc(desc);
  }
}

TEST_F(TypeLibrary, FactoryInterfaceHasTwelveMethodsWithDispidsInOrder) {
  TypeInfoView view(IID_IManikinFactory);
  ASSERT_TRUE(view.Valid());
  EXPECT_EQ(view.Attr().typekind, TKIND_INTERFACE);
  ASSERT_EQ(view.Attr().cFuncs, kFactoryMethods);
  const wchar_t* names[] = {L"getNumberOfManikins", L"getManikin", L"initAll", L"ShowDebug",
                            L"CancelInitialisation", L"getProgress", L"AllowManikin",
                            L"initAllKeepOpen", L"SetMaxNumberOfManikins",
                            L"StartSearchForNetworkedManikins", L"GetNetworkedManikinInfo",
                            L"AllowNetworkManikin"};
  for (UINT i = 0; i < kFactoryMethods; ++i) {
    const TypeInfoView::Function f = view.At(i);
    EXPECT_EQ(f.name, names[i]);
    EXPECT_EQ(f.id, static_cast<MEMBERID>(i + 1)) << f.name;
    EXPECT_EQ(f.slot, kFirstOwnSlot + static_cast<SHORT>(i)) << f.name;
  }
  // Scripts read these two as results.
  EXPECT_EQ(view.At(0).flags.back(), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  EXPECT_EQ(view.At(1).flags.back(), PARAMFLAG_FOUT | PARAMFLAG_FRETVAL);
  EXPECT_EQ(view.At(5).help, L"method GetProgress");
  EXPECT_EQ(view.At(2).help, L"method initAll(iType: 1= fast, 0= normal)");
  EXPECT_EQ(view.At(8).help, L"method SetMaxNumberOfManikins(0 = no limit)");
}

TEST_F(TypeLibrary, EventInterfaces) {
  TypeInfoView factoryEvents(DIID__IManikinFactoryEvents);
  ASSERT_TRUE(factoryEvents.Valid());
  EXPECT_EQ(factoryEvents.Attr().typekind, TKIND_DISPATCH);
  ASSERT_EQ(factoryEvents.Attr().cFuncs, 1);
  const TypeInfoView::Function found = factoryEvents.At(0);
  EXPECT_EQ(found.name, L"NetworkedManikinsFound");
  EXPECT_EQ(found.id, 1);
  EXPECT_EQ(found.help, L"New networked manikins detected via UDP");
  ASSERT_EQ(found.types.size(), 1u);

  TypeInfoView manikinEvents(DIID__IVantrelManikinEvents);
  ASSERT_TRUE(manikinEvents.Valid());
  EXPECT_EQ(manikinEvents.Attr().typekind, TKIND_DISPATCH);
  EXPECT_EQ(manikinEvents.Attr().cFuncs, 0);
}

TEST_F(TypeLibrary, CoclassesNameTheirDefaultAndSourceInterfaces) {
  struct Expected {
    const CLSID* clsid;
    const IID* incoming;
    const IID* outgoing;
  };
  const Expected expected[] = {
      {&CLSID_ManikinFactory, &IID_IManikinFactory, &DIID__IManikinFactoryEvents},
      {&CLSID_VantrelManikin, &IID_IVantrelManikin, &DIID__IVantrelManikinEvents}};
  for (const Expected& e : expected) {
    TypeInfoView view(*e.clsid);
    ASSERT_TRUE(view.Valid());
    EXPECT_EQ(view.Attr().typekind, TKIND_COCLASS);
    EXPECT_TRUE(view.Attr().wTypeFlags & TYPEFLAG_FCANCREATE);
    ASSERT_EQ(view.Attr().cImplTypes, 2);
    for (UINT i = 0; i < 2; ++i) {
      INT flags = 0;
      ASSERT_EQ(view.Info()->GetImplTypeFlags(i, &flags), S_OK);
      EXPECT_TRUE(flags & IMPLTYPEFLAG_FDEFAULT);
      HREFTYPE ref = 0;
      ASSERT_EQ(view.Info()->GetRefTypeOfImplType(i, &ref), S_OK);
      com::ComPtr<ITypeInfo> impl;
      ASSERT_EQ(view.Info()->GetRefTypeInfo(ref, impl.Put()), S_OK);
      TYPEATTR* attr = nullptr;
      ASSERT_EQ(impl->GetTypeAttr(&attr), S_OK);
      const bool source = (flags & IMPLTYPEFLAG_FSOURCE) != 0;
      EXPECT_TRUE(IsEqualGUID(attr->guid, source ? *e.outgoing : *e.incoming));
      impl->ReleaseTypeAttr(attr);
    }
  }
}

TEST_F(TypeLibrary, NamesMapToDispids) {
  struct Expected {
    const IID* iid;
    const wchar_t* name;
    MEMBERID id;
  };
  const Expected expected[] = {
      {&IID_IVantrelManikin, L"LogStart", 0x01},
      {&IID_IVantrelManikin, L"Monitor_SPO2", 0x5A},
      {&IID_IVantrelManikin, L"getmanikindatasex", 0x9C},  // names ignore case
      {&IID_IManikinFactory, L"getManikin", 2},
      {&IID_IManikinFactory, L"StartSearchForNetworkedManikins", 10},
  };
  for (const Expected& e : expected) {
    com::ComPtr<ITypeInfo> info;
    ASSERT_EQ(com::Module::Instance().GetTypeInfo(*e.iid, info.Put()), S_OK);
    std::wstring text(e.name);
    LPOLESTR names[] = {&text[0]};
    MEMBERID id = DISPID_UNKNOWN;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK) << text;
    EXPECT_EQ(id, e.id) << text;
  }
}

TEST_F(TypeLibrary, RecordLayoutIsTwentyBytesOfFiveFields) {
  GUID record = GUID_NULL;
  ASSERT_EQ(com::Module::Instance().GetTypeGuid(L"ManikinData", &record), S_OK);
  TypeInfoView view(record);
  ASSERT_TRUE(view.Valid());
  EXPECT_EQ(view.Attr().typekind, TKIND_RECORD);
  EXPECT_EQ(view.Attr().cbSizeInstance, kManikinDataSize);
  struct Field {
    const wchar_t* name;
    VARTYPE vt;
    ULONG offset;
  };
  const Field fields[] = {{L"manikinid", VT_I4, 0},
                          {L"msgid", VT_I4, 4},
                          {L"timestamp", VT_I4, 8},
                          {L"data", VT_I4, 12},
                          {L"fromlog", VT_BOOL, 16}};
  ASSERT_EQ(view.Attr().cVars, 5);
  for (UINT i = 0; i < 5; ++i) {
    VARDESC* desc = nullptr;
    ASSERT_EQ(view.Info()->GetVarDesc(i, &desc), S_OK);
    com::BString name;
    UINT count = 0;
    view.Info()->GetNames(desc->memid, name.Put(), 1, &count);
    EXPECT_STREQ(name.Text(), fields[i].name);
    EXPECT_EQ(desc->elemdescVar.tdesc.vt, fields[i].vt) << fields[i].name;
    EXPECT_EQ(desc->oInst, fields[i].offset) << fields[i].name;
    view.Info()->ReleaseVarDesc(desc);
  }
  com::BString help;
  view.Info()->GetDocumentation(MEMBERID_NIL, nullptr, help.Put(), nullptr, nullptr);
  EXPECT_STREQ(help.Text(), L"An UDT struct describing data from a manikin");
  EXPECT_EQ(sizeof(ManikinData), kManikinDataSize);
}

TEST_F(TypeLibrary, TypeGuidLookupRejectsMembersAndUnknownNames) {
  GUID guid = IID_IUnknown;
  EXPECT_EQ(com::Module::Instance().GetTypeGuid(L"LogStart", &guid), TYPE_E_ELEMENTNOTFOUND);
  EXPECT_TRUE(IsEqualGUID(guid, GUID_NULL));
  EXPECT_EQ(com::Module::Instance().GetTypeGuid(L"NoSuchType", &guid), TYPE_E_ELEMENTNOTFOUND);
}

// Registers the library in the test prefix, as DllRegisterServer does, and
// removes the registration again.
class RegisteredLibrary : public TypeLibrary {
 protected:
  void SetUp() override { ASSERT_EQ(com::Module::Instance().RegisterTypeLibrary(), S_OK); }
  void TearDown() override { EXPECT_EQ(com::Module::Instance().UnregisterTypeLibrary(), S_OK); }
};

// How a client drains records: record information by the library's LIBID
// and version and the record's GUID.
TEST_F(RegisteredLibrary, RecordInfoFromGuidsDescribesManikinData) {
  GUID record = GUID_NULL;
  ASSERT_EQ(com::Module::Instance().GetTypeGuid(L"ManikinData", &record), S_OK);
  com::ComPtr<IRecordInfo> info;
  ASSERT_EQ(GetRecordInfoFromGuids(LIBID_ORLENSPIRE2Lib, kLibraryMajor, kLibraryMinor,
                                   LOCALE_NEUTRAL, record, info.Put()),
            S_OK);
  ULONG size = 0;
  ASSERT_EQ(info->GetSize(&size), S_OK);
  EXPECT_EQ(size, kManikinDataSize);
  // Room for more names than there are; the count says how many came.
  BSTR names[8] = {};
  ULONG count = 8;
  ASSERT_EQ(info->GetFieldNames(&count, names), S_OK);
  ASSERT_EQ(count, 5u);
  const wchar_t* expected[] = {L"manikinid", L"msgid", L"timestamp", L"data", L"fromlog"};
  for (ULONG i = 0; i < count; ++i) {
    com::BString name = com::BString::Adopt(names[i]);
    EXPECT_STREQ(name.Text(), expected[i]);
  }
  com::BString name;
  ASSERT_EQ(info->GetName(name.Put()), S_OK);
  EXPECT_STREQ(name.Text(), L"ManikinData");

  // The module's own lookup finds the same record.
  com::ComPtr<IRecordInfo> own;
  ASSERT_EQ(com::Module::Instance().GetRegisteredRecordInfo(L"ManikinData", own.Put()), S_OK);
  EXPECT_EQ(own->IsMatchingType(info.Get()), TRUE);
}

TEST_F(RegisteredLibrary, RecordInfoFailsForAnotherVersionOrGuid) {
  GUID record = GUID_NULL;
  ASSERT_EQ(com::Module::Instance().GetTypeGuid(L"ManikinData", &record), S_OK);
  com::ComPtr<IRecordInfo> info;
  EXPECT_NE(GetRecordInfoFromGuids(LIBID_ORLENSPIRE2Lib, kLibraryMajor + 1, 0, LOCALE_NEUTRAL,
                                   record, info.Put()),
            S_OK);
  EXPECT_NE(GetRecordInfoFromGuids(LIBID_ORLENSPIRE2Lib, kLibraryMajor, kLibraryMinor,
                                   LOCALE_NEUTRAL, IID_IManikinFactory, info.Put()),
            S_OK);
}

// Records travel in safe arrays of VT_RECORD.
TEST_F(RegisteredLibrary, RecordArraysHoldManikinData) {
  com::ComPtr<IRecordInfo> info;
  ASSERT_EQ(com::Module::Instance().GetRegisteredRecordInfo(L"ManikinData", info.Put()), S_OK);
  com::SafeArray array(SafeArrayCreateVectorEx(VT_RECORD, 0, 3, info.Get()));
  ASSERT_TRUE(array);
  {
    com::SafeArrayData data;
    ASSERT_EQ(data.Access(array.Get()), S_OK);
    data.As<ManikinData>()[2] = ManikinData{7, 1028, 1234, 51, VARIANT_TRUE};
  }
  ManikinData element = {};
  LONG index = 2;
  ASSERT_EQ(SafeArrayGetElement(array.Get(), &index, &element), S_OK);
  EXPECT_EQ(element.msgid, 1028);
  EXPECT_EQ(element.data, 51);
  EXPECT_EQ(element.fromlog, VARIANT_TRUE);
  EXPECT_EQ(SafeArrayGetElemsize(array.Get()), kManikinDataSize);
}

}  // namespace
