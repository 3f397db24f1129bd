// IDispatch over the type library, and the helpers for hand dispatch.
#include <gtest/gtest.h>
#include <Orlenspire2.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/Automation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Object.h"
#include "tests/com/TestObjects.h"

namespace {

using comtest::TestFactory;

// Arguments for DISPPARAMS, given in declaration order and stored last first.
class Arguments {
 public:
  // Inserting at the front gives the reversed order that DISPPARAMS wants: Add(a).Add(b) stores
  // {b, a}, so declared argument 0 sits at rgvarg[1]. The VARIANT is copied bit by bit and not
  // cleared here, so a test that passes a BSTR must free it.
  Arguments& Add(VARIANT value) {
    _values.insert(_values.begin(), value);
    return *this;
  }
  // Filled anew at each call, because Add may move the vector's storage. The returned pointer
  // belongs to this object, and its rgvarg holds good until the next Add.
  DISPPARAMS* Params() {
    _params = {_values.data(), nullptr, static_cast<UINT>(_values.size()), 0};
    return &_params;
  }

 private:
  std::vector<VARIANT> _values;
  DISPPARAMS _params{};
};

// Wraps a pointer without taking ownership, so the target must outlive the call. VT_I4, for
// example, becomes VT_BYREF | VT_I4.
VARIANT ByRef(VARTYPE vt, void* target) {
  VARIANT v;
  VariantInit(&v);
  v.vt = static_cast<VARTYPE>(VT_BYREF | vt);
  v.byref = target;
  return v;
}

// The way automation marks an optional argument that was left out: it still takes a place in the
// list, but carries an error code and no value.
VARIANT Missing() {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ERROR;
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(com::Object<TestFactory>::Create(_object), S_OK);
    ASSERT_EQ(_object->QueryInterface(IID_IDispatch, _dispatch.PutVoid()), S_OK);
  }
  // Passes IID_NULL, as Invoke demands for its reserved interface id, and asks for no exception
  // details.
  HRESULT Call(DISPID id, Arguments& args, VARIANT* result, UINT* argErr = nullptr,
               WORD flags = DISPATCH_METHOD) {
    return _dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, args.Params(), result,
                             nullptr, argErr);
  }
  DISPID IdOf(const wchar_t* name) {
    // GetIDsOfNames takes pointers to writable text, so the constant name is copied first. If the
    // lookup fails, the test is marked failed but goes on with the id it got.
    std::wstring text(name);
    LPOLESTR names[] = {&text[0]};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(_dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
    return id;
  }

  // Declared first, so COM is initialised before the pointers below are filled and is left only
  // after they are released.
  com::Apartment _apartment;
  com::ComPtr<com::Object<TestFactory>> _object;
  com::ComPtr<IDispatch> _dispatch;
};

TEST_F(DispatchTest, TypeInformationIsTheFactoryInterface) {
  UINT count = 0;
  ASSERT_EQ(_dispatch->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  com::ComPtr<ITypeInfo> info;
  ASSERT_EQ(_dispatch->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IManikinFactory));
  info->ReleaseTypeAttr(attr);
  // Starts out non-null, so the check below proves that the failing call cleared it. Index 1 is
  // out of range because the count is 1.
  void* out = &count;
  EXPECT_EQ(_dispatch->GetTypeInfo(1, LOCALE_USER_DEFAULT, reinterpret_cast<ITypeInfo**>(&out)),
            DISP_E_BADINDEX);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DispatchTest, NamesResolveToDispids) {
  EXPECT_EQ(IdOf(L"getNumberOfManikins"), comtest::kDispidGetNumberOfManikins);
  // Written in capitals to show that the lookup ignores case.
  EXPECT_EQ(IdOf(L"SETMAXNUMBEROFMANIKINS"), comtest::kDispidSetMaxNumberOfManikins);
  EXPECT_EQ(IdOf(L"AllowNetworkManikin"), 12);
  // A method name with its parameter names, as named-argument callers ask.
  std::wstring method(L"AllowManikin"), param(L"type");
  // The first name is the method and the rest are its parameters. A parameter's id is its
  // position, so "type" gives 0.
  LPOLESTR names[] = {&method[0], &param[0]};
  DISPID ids[2] = {};
  ASSERT_EQ(_dispatch->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
  EXPECT_EQ(ids[0], comtest::kDispidAllowManikin);
  EXPECT_EQ(ids[1], 0);

  std::wstring unknown(L"NoSuchMethod");
  LPOLESTR bad[] = {&unknown[0]};
  DISPID id = 0;
  EXPECT_EQ(_dispatch->GetIDsOfNames(IID_NULL, bad, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  // The same names under another interface id fail for that reason, before the unknown name
  // matters.
  EXPECT_EQ(_dispatch->GetIDsOfNames(IID_IDispatch, bad, 1, LOCALE_USER_DEFAULT, &id),
            DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, InvokeCallsTheMethodThroughTheTypeInformation) {
  Arguments args;
  args.Add(com::I4(5));
  com::Variant result;
  // The VARIANT_BOOL that the method returns through its last parameter arrives as the result, so
  // the caller passes just the one argument.
  ASSERT_EQ(Call(comtest::kDispidSetMaxNumberOfManikins, args, result.Put()), S_OK);
  EXPECT_EQ(_object->MaxManikins(), 5);
  EXPECT_EQ(result.Type(), VT_BOOL);
  EXPECT_EQ(result.Get().boolVal, VARIANT_TRUE);

  // A result read as a property, as scripts do for an [out, retval].
  _object->SetFound(4);
  Arguments none;
  ASSERT_EQ(Call(comtest::kDispidGetNumberOfManikins, none, result.Put(), nullptr,
                 DISPATCH_METHOD | DISPATCH_PROPERTYGET),
            S_OK);
  VARIANT count;
  VariantInit(&count);
  // Converted first, so that the test depends on the value 4 and not on which integer type the
  // result came in.
  ASSERT_EQ(VariantChangeType(&count, &result.Raw(), 0, VT_I4), S_OK);
  EXPECT_EQ(count.lVal, 4);
}

TEST_F(DispatchTest, InvokeConvertsArgumentsAndReportsBadOnes) {
  Arguments text;
  // Detach hands the BSTR over to the argument list, which does not free it. The text "17" must
  // reach the method as the int 17.
  text.Add(com::Variant::FromString(com::BString(L"17")).Detach());
  com::Variant result;
  ASSERT_EQ(Call(comtest::kDispidSetMaxNumberOfManikins, text, result.Put()), S_OK);
  EXPECT_EQ(_object->MaxManikins(), 17);
  // Frees the BSTR detached above. Params rebuilds the structure, but rgvarg still points to the
  // same values.
  VariantClear(&text.Params()->rgvarg[0]);

  Arguments none;
  // The limit is a required argument. The result parameter doesn't count towards the number the
  // caller must give.
  EXPECT_EQ(Call(comtest::kDispidSetMaxNumberOfManikins, none, result.Put()),
            DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(comtest::kDispidGetManikin, none, result.Put()), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(0x7FFF, none, result.Put()), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(_dispatch->Invoke(comtest::kDispidGetNumberOfManikins, IID_IDispatch,
                              LOCALE_USER_DEFAULT, DISPATCH_METHOD, none.Params(), result.Put(),
                              nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

// VARIANT_TRUE is -1, yet a caller may pass 1. The method has to see that 1, neither turned into
// -1 nor rejected.
TEST_F(DispatchTest, BooleansPassThroughUnchanged) {
  Arguments args;
  VARIANT one = com::Bool(false);
  one.boolVal = 1;  // not VARIANT_TRUE
  args.Add(one);
  ASSERT_EQ(Call(comtest::kDispidShowDebug, args, nullptr), S_OK);
  EXPECT_EQ(_object->LastShow(), 1);
}

TEST_F(DispatchTest, HandDispatchServesByRefVariantsAsScriptsPassThem) {
  // These values differ from what the slots hold at first: progress is empty and reads as 0, total
  // is the text "7" and reads as 7. Afterwards they must hold -1 and 1785, both as VT_I4.
  _object->SetProgress(-1, 1785);
  VARIANT progress, total;
  VariantInit(&progress);
  VariantInit(&total);
  total.vt = VT_BSTR;  // read as the [in] value, then released for the result
  total.bstrVal = SysAllocString(L"7");
  Arguments args;
  args.Add(ByRef(VT_VARIANT, &progress)).Add(ByRef(VT_VARIANT, &total));
  ASSERT_EQ(Call(comtest::kDispidGetProgress, args, nullptr), S_OK);
  // Proves that the call took the path by hand and not the one through the type information, and
  // did so once.
  EXPECT_EQ(_object->HandDispatched(), 1);
  EXPECT_EQ(progress.vt, VT_I4);
  EXPECT_EQ(progress.lVal, -1);
  EXPECT_EQ(total.vt, VT_I4);
  EXPECT_EQ(total.lVal, 1785);
}

TEST_F(DispatchTest, HandDispatchServesTypedByRefs) {
  // Both numbers fit a SHORT, so storing 1785 in the 16-bit slot doesn't overflow.
  _object->SetProgress(12, 1785);
  LONG progress = 0;
  SHORT total = 0;  // converted to the slot's own type
  Arguments args;
  args.Add(ByRef(VT_I4, &progress)).Add(ByRef(VT_I2, &total));
  ASSERT_EQ(Call(comtest::kDispidGetProgress, args, nullptr), S_OK);
  EXPECT_EQ(progress, 12);
  EXPECT_EQ(total, 1785);
}

TEST_F(DispatchTest, HandDispatchRejectsValuesWhereReferencesBelong) {
  Arguments args;
  args.Add(com::I4(1)).Add(com::I4(2));
  // A value the call would not produce, so the check below shows that the index was really
  // written.
  UINT argErr = 99;
  // Both arguments are plain values, but the first reference taken already fails, so the error
  // names the first argument. It sits at rgvarg[1], as two arguments are stored last first.
  EXPECT_EQ(Call(comtest::kDispidGetProgress, args, nullptr, &argErr), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(argErr, 1u);  // rgvarg index of the first argument
}

// DispArgs on a call as the hand dispatch sees it.
class DispArgsTest : public ::testing::Test {
 protected:
  // The call refers to the params inside args and to _argErr, so args must stay alive and
  // unchanged in size while the call is in use.
  com::DispCall CallWith(Arguments& args) {
    return com::DispCall{1, DISPATCH_METHOD, args.Params(), nullptr, nullptr, &_argErr};
  }
  UINT _argErr = 99;
};

// One row of the table below. The make function builds the argument; storage and inner belong to
// the test loop, so a by-ref argument points at memory that outlives make. The value matters only
// when S_OK is expected.
struct IntCase {
  const char* what;
  VARIANT (*make)(LONG* storage, VARIANT* inner);
  HRESULT expected;
  int value;
};

const IntCase kIntCases[] = {
    {"I4", [](LONG*, VARIANT*) { return com::I4(42); }, S_OK, 42},
    {"I2",
     [](LONG*, VARIANT*) {
       VARIANT v;
       VariantInit(&v);
       v.vt = VT_I2;
       v.iVal = -7;
       return v;
     },
     S_OK, -7},
    {"by-ref I4",
     [](LONG* storage, VARIANT*) {
       *storage = 1785;
       return ByRef(VT_I4, storage);
     },
     S_OK, 1785},
    {"by-ref variant",
     [](LONG*, VARIANT* inner) {
       *inner = com::I4(-1);
       return ByRef(VT_VARIANT, inner);
     },
     S_OK, -1},
    {"numeric text",
     [](LONG*, VARIANT*) { return com::Variant::FromString(com::BString(L"33")).Detach(); }, S_OK,
     33},
    {"other text",
     [](LONG*, VARIANT*) { return com::Variant::FromString(com::BString(L"x")).Detach(); },
     DISP_E_TYPEMISMATCH, 0},
    {"missing", [](LONG*, VARIANT*) { return Missing(); }, DISP_E_PARAMNOTFOUND, 0},
};

// Each case goes in as the second argument behind a dummy 0. That puts it at position 1 in
// declaration order but at rgvarg[0], so mixing up the two orders would show.
TEST_F(DispArgsTest, IntegersAreCoercedFromWhateverIsPassed) {
  for (const IntCase& c : kIntCases) {
    // Fresh for each case, so no by-ref target carries over from the one before.
    LONG storage = 0;
    VARIANT inner;
    VariantInit(&inner);
    Arguments args;
    args.Add(com::I4(0)).Add(c.make(&storage, &inner));
    const com::DispCall call = CallWith(args);
    com::DispArgs dispArgs(call);
    int value = 0;
    // Reset each round; otherwise the 0 left by an earlier mismatch could pass for this one's.
    _argErr = 99;
    EXPECT_EQ(dispArgs.GetInt(1, value), c.expected) << c.what;
    if (c.expected == S_OK) {
      EXPECT_EQ(value, c.value) << c.what;
    }
    if (c.expected == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(_argErr, 0u) << c.what;  // rgvarg index of the second argument
    }
    // A by-value argument may own a BSTR, as "33" and "x" do, and must be freed. A by-ref one
    // points at the loop's own locals and owns nothing.
    VARIANT* passed = dispArgs.Raw(1);
    if (!(passed->vt & VT_BYREF)) VariantClear(passed);
  }
}

TEST_F(DispArgsTest, CountsPresenceAndOptionalDefaults) {
  Arguments args;
  args.Add(com::I4(3)).Add(Missing());
  const com::DispCall call = CallWith(args);
  com::DispArgs dispArgs(call);
  // A missing argument still counts, since it takes up a place; Present is what tells it apart.
  EXPECT_EQ(dispArgs.Count(), 2u);
  // Both bounds are inclusive. With two arguments, 2 to 3 fits, 3 to 3 has too few and 0 to 1 has
  // too many.
  EXPECT_EQ(dispArgs.Expect(2, 3), S_OK);
  EXPECT_EQ(dispArgs.Expect(3, 3), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(dispArgs.Expect(0, 1), DISP_E_BADPARAMCOUNT);
  EXPECT_TRUE(dispArgs.Present(0));
  EXPECT_FALSE(dispArgs.Present(1));
  // Position 2 lies past the end. It is treated as absent, not as an error, which lets the
  // optional getters be asked for trailing arguments.
  EXPECT_FALSE(dispArgs.Present(2));
  EXPECT_EQ(dispArgs.Raw(2), nullptr);
  int value = 0;
  // The default stands in both for an argument marked missing (8) and for one past the end (9).
  // Where a value was passed, it wins: 3 and not 9.
  EXPECT_EQ(dispArgs.GetIntOr(1, 8, value), S_OK);
  EXPECT_EQ(value, 8);
  EXPECT_EQ(dispArgs.GetIntOr(2, 9, value), S_OK);
  EXPECT_EQ(value, 9);
  EXPECT_EQ(dispArgs.GetIntOr(0, 9, value), S_OK);
  EXPECT_EQ(value, 3);
  VARIANT_BOOL flag = VARIANT_FALSE;
  EXPECT_EQ(dispArgs.GetBoolOr(1, VARIANT_TRUE, flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
}

TEST_F(DispArgsTest, NamedArgumentsAreRefused) {
  Arguments args;
  args.Add(com::I4(3));
  com::DispCall call = CallWith(args);
  DISPID named = 0;
  // Changes the params inside args in place. One argument is what Expect(1, 1) wants, so the
  // refusal can come only from the name.
  call.params->rgdispidNamedArgs = &named;
  call.params->cNamedArgs = 1;
  EXPECT_EQ(com::DispArgs(call).Expect(1, 1), DISP_E_NONAMEDARGS);
}

TEST_F(DispArgsTest, StringsAndBooleans) {
  Arguments args;
  args.Add(com::Variant::FromString(com::BString(L"VORM")).Detach()).Add(com::I4(1));
  const com::DispCall call = CallWith(args);
  com::DispArgs dispArgs(call);
  com::BString text;
  ASSERT_EQ(dispArgs.GetString(0, text), S_OK);
  EXPECT_STREQ(text.Text(), L"VORM");
  // An integer converts as automation converts it: any non-zero is true.
  VARIANT_BOOL flag = VARIANT_FALSE;
  ASSERT_EQ(dispArgs.GetBool(1, flag), S_OK);
  EXPECT_EQ(flag, VARIANT_TRUE);
  // Detach left the BSTR with the argument, so the test has to free it.
  VariantClear(dispArgs.Raw(0));
}

// The slot is the type without VT_BYREF; ByRef adds that flag, and ArgRef::Type is expected to
// give the bare type back.
struct StoreCase {
  const char* what;
  VARTYPE slot;
};

TEST_F(DispArgsTest, StoresIntoEveryKindOfByRefSlot) {
  // What the slot held before is released; BSTR slots show it best.
  const StoreCase cases[] = {{"variant", VT_VARIANT}, {"BSTR", VT_BSTR}, {"I4", VT_I4},
                             {"BOOL", VT_BOOL}};
  for (const StoreCase& c : cases) {
    // All four targets are set up in each round, though one is used. The unused ones keep their
    // first values until the cleanup at the end.
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_BSTR;
    inner.bstrVal = SysAllocString(L"before");
    BSTR text = SysAllocString(L"before");
    LONG number = 5;
    VARIANT_BOOL flag = VARIANT_FALSE;
    // The casts give the branches one common type, which the conditional operator needs.
    void* target = c.slot == VT_VARIANT ? static_cast<void*>(&inner)
                   : c.slot == VT_BSTR  ? static_cast<void*>(&text)
                   : c.slot == VT_I4    ? static_cast<void*>(&number)
                                        : static_cast<void*>(&flag);
    Arguments args;
    args.Add(ByRef(c.slot, target));
    const com::DispCall call = CallWith(args);
    com::ArgRef ref;
    ASSERT_EQ(com::DispArgs(call).Ref(0, ref), S_OK) << c.what;
    EXPECT_EQ(ref.Type(), c.slot);
    // The value -1 survives in each kind of slot: as a number, as the text "-1", and as
    // VARIANT_TRUE, which is itself -1. Another number, such as 5, would not read back unchanged
    // from a BOOL.
    ASSERT_EQ(ref.WriteInt(-1), S_OK) << c.what;
    int back = 0;
    ASSERT_EQ(ref.ReadInt(back), S_OK) << c.what;
    EXPECT_EQ(back, -1) << c.what;
    switch (c.slot) {
      case VT_VARIANT:
        EXPECT_EQ(inner.vt, VT_I4);
        break;
      case VT_BSTR:
        // The store replaced the pointer in the variable text, so this reads the new string, not
        // "before".
        EXPECT_STREQ(text, L"-1");
        break;
      case VT_I4:
        EXPECT_EQ(number, -1);
        break;
      default:
        EXPECT_EQ(flag, VARIANT_TRUE);
        break;
    }
    // Frees whatever the targets hold now, whether or not the store replaced it.
    VariantClear(&inner);
    SysFreeString(text);
  }
}

TEST_F(DispArgsTest, StoreMovesArraysIntoVariantSlots) {
  VARIANT inner;
  VariantInit(&inner);
  Arguments args;
  args.Add(ByRef(VT_VARIANT, &inner));
  const com::DispCall call = CallWith(args);
  com::ArgRef ref;
  ASSERT_EQ(com::DispArgs(call).Ref(0, ref), S_OK);
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 10);
  com::Variant value;
  // Setting the type and pointer by hand makes the Variant the owner of the array.
  value.Raw().vt = VT_ARRAY | VT_BSTR;
  value.Raw().parray = array;
  ASSERT_EQ(ref.Store(std::move(value)), S_OK);
  EXPECT_EQ(inner.vt, VT_ARRAY | VT_BSTR);
  // The same address shows the move. A copy would have a new one, and the caller would pay for
  // duplicating the whole array.
  EXPECT_EQ(inner.parray, array);  // moved, not copied
  // The slot owns the array now, so this one clear destroys it.
  VariantClear(&inner);
}

TEST_F(DispArgsTest, ResultIsStoredOnlyWhenAskedFor) {
  Arguments args;
  // CallWith leaves the result pointer null, as a caller does that ignores the return value.
  com::DispCall call = CallWith(args);
  com::SetResult(call, com::Variant::FromInt(3));  // no result wanted: nothing happens
  VARIANT result;
  VariantInit(&result);
  call.result = &result;
  com::SetResult(call, com::Variant::FromBool(true));
  EXPECT_EQ(result.vt, VT_BOOL);
  EXPECT_EQ(result.boolVal, VARIANT_TRUE);
}

}  // namespace
