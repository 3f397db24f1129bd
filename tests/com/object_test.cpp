// Objects, interface tables, module locks, aggregation and class objects.
#include <gtest/gtest.h>
#include <Orlenspire2.h>
#include <windows.h>

#include <thread>

#include "platform/com/Apartment.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Module.h"
#include "platform/com/Object.h"
#include "tests/com/TestObjects.h"

namespace {

using comtest::Outer;
using comtest::TestFactory;

// Holds the apartment for each test and for the class factory tests derived from it.
class ComObjects : public ::testing::Test {
 protected:
  // The count belongs to the whole module and may not start at zero, so tests compare it with a
  // value taken earlier.
  long Locks() const { return com::Module::Instance().LockCount(); }
  com::Apartment _apartment;
};

// Fails construction after the object exists, to show that it goes again.
class FailingObject : public com::ObjectRoot, public com::Implements<IUnknown> {
 public:
  static constexpr com::InterfaceEntry kInterfaces[] = {com::Entry<FailingObject, IUnknown>()};
  // Runs within Create once the object is built; the code returned here is what Create must
  // report.
  HRESULT FinalConstruct() { return E_ACCESSDENIED; }
};

TEST_F(ComObjects, LiveObjectsHoldTheModule) {
  const long before = Locks();
  {
    com::ComPtr<com::Object<TestFactory>> object;
    ASSERT_EQ(com::Object<TestFactory>::Create(object), S_OK);
    EXPECT_EQ(Locks(), before + 1);
    EXPECT_FALSE(com::Module::Instance().CanUnload());
    // Create leaves a single reference, held by the pointer, so one more makes 2.
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
  }
  EXPECT_EQ(Locks(), before);
}

TEST_F(ComObjects, FailedConstructionLeavesNothingBehind) {
  const long before = Locks();
  com::ComPtr<com::Object<FailingObject>> object;
  // The pointer must stay empty and the lock count unchanged, which shows that the half-made
  // object was destroyed and its lock given back.
  EXPECT_EQ(com::Object<FailingObject>::Create(object), E_ACCESSDENIED);
  EXPECT_FALSE(object);
  EXPECT_EQ(Locks(), before);
}

TEST_F(ComObjects, QueryInterfaceAnswersFromTheTable) {
  com::ComPtr<com::Object<TestFactory>> object;
  ASSERT_EQ(com::Object<TestFactory>::Create(object), S_OK);
  com::ComPtr<IUnknown> identity;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  struct Case {
    const IID* iid;
    HRESULT expected;
  };
  // IUnknown is not listed in TestFactory's table but must be answered all the same. The last two
  // are interfaces the object does not have.
  const Case cases[] = {{&IID_IUnknown, S_OK},
                        {&IID_IDispatch, S_OK},
                        {&IID_IManikinFactory, S_OK},
                        {&IID_IConnectionPointContainer, S_OK},
                        {&IID_IVantrelManikin, E_NOINTERFACE},
                        {&IID_IClassFactory, E_NOINTERFACE}};
  for (const Case& c : cases) {
    void* out = &identity;  // must be cleared on failure
    EXPECT_EQ(object->QueryInterface(*c.iid, &out), c.expected);
    if (c.expected != S_OK) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    // QueryInterface has already added a reference. Adopt takes it over without adding another, so
    // the object is released the right number of times.
    com::ComPtr<IUnknown> answer = com::ComPtr<IUnknown>::Adopt(static_cast<IUnknown*>(out));
    // Every interface leads back to the same identity.
    com::ComPtr<IUnknown> back;
    ASSERT_EQ(answer->QueryInterface(IID_IUnknown, back.PutVoid()), S_OK);
    EXPECT_EQ(back.Get(), identity.Get());
  }
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, nullptr), E_POINTER);
}

TEST_F(ComObjects, DispatchIsTheFactoryInterface) {
  com::ComPtr<com::Object<TestFactory>> object;
  ASSERT_EQ(com::Object<TestFactory>::Create(object), S_OK);
  com::ComPtr<IDispatch> dispatch;
  com::ComPtr<IManikinFactory> factory;
  ASSERT_EQ(object->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
  ASSERT_EQ(object->QueryInterface(IID_IManikinFactory, factory.PutVoid()), S_OK);
  // IManikinFactory derives from IDispatch and the table answers both from the same base, so the
  // addresses must match.
  EXPECT_EQ(static_cast<IDispatch*>(factory.Get()), dispatch.Get());
}

TEST_F(ComObjects, ReferencesMayBeDroppedOnAnotherThread) {
  const long before = Locks();
  com::ComPtr<com::Object<TestFactory>> object;
  ASSERT_EQ(com::Object<TestFactory>::Create(object), S_OK);
  // Each of the two threads adds and drops this many references at the same time. If the counter
  // lost an update, the count would not come back to 1, and the AddRef after the join would not
  // return 2.
  constexpr int kRounds = 10000;
  auto churn = [&object] {
    for (int i = 0; i < kRounds; ++i) {
      object->AddRef();
      object->Release();
    }
  };
  std::thread other(churn);
  churn();
  other.join();
  EXPECT_EQ(object->AddRef(), 2u);
  object->Release();
  // Dropping the last reference must also give back the module lock.
  object.Reset();
  EXPECT_EQ(Locks(), before);
}

class ClassFactoryTest : public ComObjects {
 protected:
  void SetUp() override {
    // The factory is itself a live object that holds the module, so lock counts taken in these
    // tests already include it.
    ASSERT_EQ(com::ClassFactory<TestFactory>::Create(IID_IClassFactory, _factory.PutVoid()), S_OK);
  }
  com::ComPtr<IClassFactory> _factory;
};

TEST_F(ClassFactoryTest, CreatesObjectsAskedForAnInterface) {
  com::ComPtr<IManikinFactory> object;
  ASSERT_EQ(_factory->CreateInstance(nullptr, IID_IManikinFactory, object.PutVoid()), S_OK);
  VARIANT_BOOL ret = VARIANT_FALSE;
  EXPECT_EQ(object->SetMaxNumberOfManikins(3, &ret), S_OK);
  EXPECT_EQ(ret, VARIANT_TRUE);

  // Points at something non-null, so that the check shows the failed call cleared it.
  void* out = &ret;
  // The object can be made but lacks the interface, so creation has to fail as a whole.
  EXPECT_EQ(_factory->CreateInstance(nullptr, IID_IVantrelManikin, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(_factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ClassFactoryTest, ClassObjectAndServerLocksKeepTheModule) {
  const long withFactory = Locks();
  EXPECT_GE(withFactory, 1);
  EXPECT_EQ(_factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(Locks(), withFactory + 1);
  EXPECT_EQ(_factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(Locks(), withFactory);
  // An unlock without a lock would take away a live object's lock.
  EXPECT_EQ(_factory->LockServer(FALSE), E_UNEXPECTED);
  EXPECT_EQ(Locks(), withFactory);
  // The server locks are balanced by now, so releasing the class object takes away exactly its own
  // lock.
  _factory.Reset();
  EXPECT_EQ(Locks(), withFactory - 1);
}

TEST_F(ClassFactoryTest, AggregationMustAskForIUnknown) {
  Outer outer;
  void* out = &outer;
  // An outer object needs the inner one's own IUnknown to control its lifetime, so COM lets an
  // aggregating caller ask for no other interface at creation.
  EXPECT_EQ(_factory->CreateInstance(&outer, IID_IManikinFactory, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ClassFactoryTest, AggregatedObjectCountsOnAndAnswersForTheOuterObject) {
  const long before = Locks();
  Outer outer;
  // The slot receives the inner object's own IUnknown, the one pointer whose references count on
  // the inner object.
  ASSERT_EQ(_factory->CreateInstance(&outer, IID_IUnknown,
                                     reinterpret_cast<void**>(outer.InnerSlot())),
            S_OK);
  EXPECT_EQ(Locks(), before + 1);
  EXPECT_EQ(outer.Refs(), 1u);  // the inner object does not count on the outer one

  com::ComPtr<IManikinFactory> factory;
  // The outer object doesn't know this interface and passes the query on to the inner one.
  ASSERT_EQ(outer.QueryInterface(IID_IManikinFactory, factory.PutVoid()), S_OK);
  EXPECT_EQ(outer.Refs(), 2u);  // the inner interface counts on the outer object
  com::ComPtr<IUnknown> identity;
  ASSERT_EQ(factory->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
  // Asked through an inner interface, IUnknown must still be the outer object, so that clients see
  // a single identity.
  EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
  // Gives back the reference that the identity query added to the outer object; resetting factory
  // then brings the count from 2 to 1.
  identity.Reset();
  VARIANT_BOOL ret = VARIANT_FALSE;
  // Calls a method through the aggregated interface. The null text counts as an empty string, so
  // the call succeeds.
  EXPECT_EQ(factory->AllowManikin(nullptr, &ret), S_OK);
  factory.Reset();
  EXPECT_EQ(outer.Refs(), 1u);

  outer.DropInner();  // releasing the non-delegating IUnknown destroys the inner object
  EXPECT_EQ(Locks(), before);
}

TEST_F(ComObjects, ClassObjectsAreServedByClassId) {
  // Pairs a class id with the function that creates its class object; GetClassObject looks the id
  // up here.
  static constexpr com::ClassEntry kClasses[] = {
      {&CLSID_ManikinFactory, &com::ClassFactory<TestFactory>::Create}};
  com::ComPtr<IClassFactory> factory;
  EXPECT_EQ(com::GetClassObject(kClasses, CLSID_ManikinFactory, IID_IClassFactory,
                                factory.PutVoid()),
            S_OK);
  EXPECT_TRUE(factory);
  void* out = &factory;
  // This class id is not in the table, so the search fails and the output must be cleared.
  EXPECT_EQ(com::GetClassObject(kClasses, CLSID_VantrelManikin, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
