// The bridge object's binary shape: the driver reaches each request through
// the slot the manikin interface gives it, the header's order is the type
// library's, and answers and texts cross as the driver expects.
#include <gtest/gtest.h>
#include <windows.h>
#include <oleauto.h>

#include <map>
#include <string>
#include <vector>

#include "models/pulstrom/PulstromCom.h"
#include "models/pulstrom/PulstromLibraryWin.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "server/TypeLibrary.h"

namespace {
// Slots 0 to 13, counted from the interface's own first method.
constexpr int kBridgeSlots = 14;
// Terminate is the one method without an out parameter, so the call through the bare table needs
// another signature for it.
constexpr int kTerminateSlot = 12;
// IUnknown's and IDispatch's slots come before the interface's own.
constexpr SHORT kComBaseSlots = 7;

// Records the slot of every call; answers what the test sets.
class RecordingBridge final : public IPulstromBridge {
 public:
  // The slot numbers are written out by hand, so the record shows which method ran, whatever place
  // the compiler gave it in the table.
  HRESULT __stdcall LogStart(VARIANT_BOOL* ret) override { return At(0, ret); }
  HRESULT __stdcall LogPause(VARIANT_BOOL* ret) override { return At(1, ret); }
  HRESULT __stdcall LogStop(VARIANT_BOOL* ret) override { return At(2, ret); }
  HRESULT __stdcall Ping(VARIANT_BOOL* ret) override { return At(3, ret); }
  HRESULT __stdcall RequestVersion(VARIANT_BOOL* ret) override { return At(4, ret); }
  HRESULT __stdcall CompSamplingOn(VARIANT_BOOL* ret) override { return At(5, ret); }
  HRESULT __stdcall CompSamplingOff(VARIANT_BOOL* ret) override { return At(6, ret); }
  HRESULT __stdcall PowerOff(VARIANT_BOOL* ret) override { return At(7, ret); }
  HRESULT __stdcall PowerOn(VARIANT_BOOL* ret) override { return At(8, ret); }
  HRESULT __stdcall VentSamplesOn(VARIANT_BOOL* ret) override { return At(9, ret); }
  HRESULT __stdcall VentSamplesOff(VARIANT_BOOL* ret) override { return At(10, ret); }
  HRESULT __stdcall PollRequest(VARIANT_BOOL* ret) override { return At(11, ret); }
  HRESULT __stdcall Terminate() override {
    slots.push_back(kTerminateSlot);
    return S_OK;
  }
  // A null typeText is passed on as a null BSTR, with S_OK. Otherwise the string is newly
  // allocated, and the caller has to free it with SysFreeString.
  HRESULT __stdcall getType(BSTR* type) override {
    slots.push_back(kBridgeSlotGetType);
    *type = typeText ? SysAllocString(typeText) : nullptr;
    return S_OK;
  }

  std::vector<int> slots;
  VARIANT_BOOL answer = VARIANT_TRUE;
  const wchar_t* typeText = L"CORVIT";

 private:
  HRESULT At(int slot, VARIANT_BOOL* ret) {
    slots.push_back(slot);
    *ret = answer;
    return S_OK;
  }
};

TEST(BridgeSlots, EachRequestReachesItsSlot) {
  RecordingBridge object;
  // The interface has no reference counting, so the object must outlive its wrapper. Declaring it
  // first sees to that, as locals are destroyed in reverse order.
  std::unique_ptr<PulstromBridge> bridge = WrapBridgeObject(&object);
  EXPECT_TRUE(bridge->Ping());
  EXPECT_TRUE(bridge->RequestVersion());
  EXPECT_TRUE(bridge->PollRequest());
  EXPECT_EQ(bridge->TypeText(), "CORVIT");
  // Comparing the whole list also catches an extra call, or a request that reaches its slot twice.
  EXPECT_EQ(object.slots, (std::vector<int>{kBridgeSlotPing, kBridgeSlotRequestVersion, kBridgeSlotPollRequest,
                                            kBridgeSlotGetType}));
}

TEST(BridgeSlots, TheHeadersTableHoldsTheMethodsInSlotOrder) {
  // Called through the bare table, as a library built by another compiler
  // is called.
  RecordingBridge object;
  // The object's first word points to its table of methods. The indexes hold only while the
  // interface declares nothing virtual ahead of LogStart; even a virtual destructor there would
  // shift them all.
  void** table = *reinterpret_cast<void***>(&object);
  using WithOut = HRESULT(__stdcall*)(void*, void*);
  using Bare = HRESULT(__stdcall*)(void*);
  std::vector<int> expected;
  for (int slot = 0; slot < kBridgeSlots; ++slot) {
    VARIANT_BOOL ret = VARIANT_FALSE;
    BSTR text = nullptr;
    // The signature has to fit the method: under 32-bit __stdcall the callee removes the
    // arguments, so a wrong number of them would leave the stack unbalanced.
    if (slot == kTerminateSlot) {
      reinterpret_cast<Bare>(table[slot])(&object);
    } else if (slot == kBridgeSlotGetType) {
      reinterpret_cast<WithOut>(table[slot])(&object, &text);
      SysFreeString(text);
    } else {
      reinterpret_cast<WithOut>(table[slot])(&object, &ret);
    }
    // The list becomes 0 to 13, so every table entry has to land in the method that records the
    // same number.
    expected.push_back(slot);
  }
  EXPECT_EQ(object.slots, expected);
}

TEST(BridgeSlots, TypeLibraryPlacesTheInterfacesFirstMethodsInTheHeadersSlots) {
  com::ComPtr<ITypeInfo> info;
  ASSERT_EQ(com::Module::Instance().GetTypeInfo(IID_IVantrelManikin, info.Put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  std::map<std::wstring, SHORT> slotOf;
  for (UINT i = 0; i < attr->cFuncs; ++i) {
    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
    BSTR name = nullptr;
    info->GetDocumentation(func->memid, &name, nullptr, nullptr, nullptr);
    // oVft is a byte offset into the table. Divided by the pointer size it becomes an index, and
    // taking off the 3 slots of IUnknown and the 4 of IDispatch leaves the interface's own count.
    // With 4-byte pointers, offset 40 gives 10 - 7 = 3, the slot of Ping.
    slotOf[name] = static_cast<SHORT>(func->oVft / static_cast<SHORT>(sizeof(void*)) - kComBaseSlots);
    // The map has built its own wstring key from the name by now, so the BSTR can be freed.
    SysFreeString(name);
    info->ReleaseFuncDesc(func);
  }
  // Released only after the loop, which reads cFuncs from it.
  info->ReleaseTypeAttr(attr);
  EXPECT_EQ(slotOf[L"Ping"], kBridgeSlotPing);
  EXPECT_EQ(slotOf[L"RequestVersion"], kBridgeSlotRequestVersion);
  EXPECT_EQ(slotOf[L"PollRequest"], kBridgeSlotPollRequest);
  EXPECT_EQ(slotOf[L"getType"], kBridgeSlotGetType);
  // The names in slot order, matching the numbers in RecordingBridge. A method added to the
  // interface has to come after these, or the slots behind it move.
  const wchar_t* const inOrder[kBridgeSlots] = {
      L"LogStart",       L"LogPause", L"LogStop",       L"Ping",           L"RequestVersion",
      L"CompSamplingOn", L"CompSamplingOff", L"PowerOff", L"PowerOn",     L"VentSamplesOn",
      L"VentSamplesOff", L"PollRequest", L"Terminate",   L"getType"};
  for (int slot = 0; slot < kBridgeSlots; ++slot) EXPECT_EQ(slotOf[inOrder[slot]], slot) << slot;
}

struct AnswerCase {
  VARIANT_BOOL answer;
  bool result;
};

// VARIANT_TRUE is -1, with all bits set. The row with 1 tells a comparison with VARIANT_TRUE from
// a mere test for non-zero, which would take 1 as true.
TEST(BridgeSlots, OnlyVariantTrueCountsAsTrue) {
  for (const AnswerCase& c : {AnswerCase{VARIANT_TRUE, true}, AnswerCase{VARIANT_FALSE, false},
                              AnswerCase{1, false}}) {
    RecordingBridge object;
    object.answer = c.answer;
    std::unique_ptr<PulstromBridge> bridge = WrapBridgeObject(&object);
    EXPECT_EQ(bridge->Ping(), c.result) << c.answer;
    EXPECT_EQ(bridge->RequestVersion(), c.result) << c.answer;
    EXPECT_EQ(bridge->PollRequest(), c.result) << c.answer;
  }
}

TEST(BridgeSlots, ANullTypeIsAnEmptyText) {
  RecordingBridge object;
  object.typeText = nullptr;
  // COM treats a null BSTR as an empty string, so both cases must give the same text. The wrapper
  // is a temporary that is gone at the end of the statement, while the object stays for the next
  // one.
  EXPECT_EQ(WrapBridgeObject(&object)->TypeText(), "");
  object.typeText = L"";
  EXPECT_EQ(WrapBridgeObject(&object)->TypeText(), "");
}

}  // namespace
