// Connection points: finding them, advising sinks, and firing events from
// the object's own thread and from a worker thread.
#include <gtest/gtest.h>
#include <Orlenspire2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/com/Apartment.h"
#include "platform/com/ComPtr.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Module.h"
#include "platform/com/Object.h"
#include "tests/com/TestObjects.h"

namespace {

using comtest::PlainObject;
using comtest::TestFactory;
using comtest::TestSink;

// How long a test waits for a worker thread's event to arrive.
constexpr DWORD kEventWaitMs = 10000;

// The deleter for a unique_ptr, which skips it for null. That suits CreateEventW, whose failure
// value is null.
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

class Events : public ::testing::Test {
 protected:
  // The point is fetched through the container interface, as a client would do it. The reference
  // in _point also keeps the object alive, so tests about destruction must reset both _point and
  // _object.
  void SetUp() override {
    ASSERT_EQ(com::Object<TestFactory>::Create(_object), S_OK);
    com::ComPtr<IConnectionPointContainer> container;
    ASSERT_EQ(_object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(DIID__IManikinFactoryEvents, _point.Put()), S_OK);
  }
  com::ComPtr<com::Object<TestSink>> NewSink() {
    com::ComPtr<com::Object<TestSink>> sink;
    EXPECT_EQ(com::Object<TestSink>::Create(sink), S_OK);
    return sink;
  }
  // A cookie of 0 is taken as no connection, so a successful Advise must give another value.
  DWORD Advise(IUnknown* sink) {
    DWORD cookie = 0;
    EXPECT_EQ(_point->Advise(sink, &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    return cookie;
  }

  // Destroyed last, after the pointers below have released their objects inside the apartment.
  com::Apartment _apartment;
  com::ComPtr<com::Object<TestFactory>> _object;
  com::ComPtr<IConnectionPoint> _point;
};

TEST_F(Events, ContainerFindsItsPointAndNoOther) {
  IID iid = IID_NULL;
  ASSERT_EQ(_point->GetConnectionInterface(&iid), S_OK);
  EXPECT_TRUE(IsEqualIID(iid, DIID__IManikinFactoryEvents));
  com::ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(_point->GetConnectionPointContainer(back.Put()), S_OK);
  // Two interface pointers of one object may differ, so COM objects are compared through their
  // IUnknown.
  com::ComPtr<IUnknown> objectIdentity, backIdentity;
  _object->QueryInterface(IID_IUnknown, objectIdentity.PutVoid());
  back->QueryInterface(IID_IUnknown, backIdentity.PutVoid());
  EXPECT_EQ(objectIdentity.Get(), backIdentity.Get());

  // Preset to a real pointer, to show that a failed search clears it.
  IConnectionPoint* other = _point.Get();
  EXPECT_EQ(back->FindConnectionPoint(DIID__IVantrelManikinEvents, &other),
            CONNECT_E_NOCONNECTION);
  EXPECT_EQ(other, nullptr);
}

TEST_F(Events, EnumeratesItsConnectionPoints) {
  com::ComPtr<IConnectionPointContainer> container;
  ASSERT_EQ(_object->QueryInterface(IID_IConnectionPointContainer, container.PutVoid()), S_OK);
  com::ComPtr<IEnumConnectionPoints> points;
  ASSERT_EQ(container->EnumConnectionPoints(points.Put()), S_OK);
  IConnectionPoint* got[2] = {};
  ULONG fetched = 0;
  // Two are asked for and one exists: S_FALSE with a count of 1 reports the partial result.
  EXPECT_EQ(points->Next(2, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(got[0], _point.Get());
  // Next hands out a counted reference, and a raw array does not release it.
  got[0]->Release();
  // The enumerator is at its end now. The count may be left out when a single element is asked
  // for.
  EXPECT_EQ(points->Next(1, got, nullptr), S_FALSE);
  ASSERT_EQ(points->Reset(), S_OK);
  com::ComPtr<IEnumConnectionPoints> clone;
  // Cloned after the Reset, so the copy starts at the beginning and can skip the one element once.
  ASSERT_EQ(points->Clone(clone.Put()), S_OK);
  EXPECT_EQ(clone->Skip(1), S_OK);
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  // Without a count the caller could not tell how many of several elements were filled in, so this
  // is refused.
  EXPECT_EQ(points->Next(2, got, nullptr), E_INVALIDARG);
}

TEST_F(Events, ConnectionPointKeepsItsObjectAlive) {
  // Taken while the object lives, so its own lock is included. The count must stay the same as
  // long as the copied point exists and fall by one when that goes.
  const long before = com::Module::Instance().LockCount();
  com::ComPtr<IConnectionPoint> point = _point;
  _point.Reset();
  _object.Reset();
  EXPECT_EQ(com::Module::Instance().LockCount(), before);  // still alive
  IID iid = IID_NULL;
  EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
  point.Reset();
  EXPECT_EQ(com::Module::Instance().LockCount(), before - 1);
}

TEST_F(Events, AdviseGivesDistinctCookiesAndUnadviseTakesThemBack) {
  auto first = NewSink(), second = NewSink();
  const DWORD a = Advise(first.Get());
  const DWORD b = Advise(second.Get());
  EXPECT_NE(a, b);
  EXPECT_EQ(_object->Events().ConnectionCount(), 2u);
  EXPECT_EQ(_point->Unadvise(a), S_OK);
  // A cookie works once: after the first Unadvise it names no connection.
  EXPECT_EQ(_point->Unadvise(a), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(_point->Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(_object->Events().ConnectionCount(), 1u);
  EXPECT_EQ(_point->Unadvise(b), S_OK);
  EXPECT_EQ(_object->Events().ConnectionCount(), 0u);
}

TEST_F(Events, AdviseRefusesWhatIsNoSink) {
  com::ComPtr<com::Object<PlainObject>> plain;
  ASSERT_EQ(com::Object<PlainObject>::Create(plain), S_OK);
  // Preset to show that a refused Advise sets the cookie to 0.
  DWORD cookie = 77;
  EXPECT_EQ(_point->Advise(plain.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(_point->Advise(nullptr, &cookie), E_POINTER);
  EXPECT_EQ(_object->Events().ConnectionCount(), 0u);
}

TEST_F(Events, AdvisedSinksAreHeldUntilUnadvised) {
  auto sink = NewSink();
  const DWORD cookie = Advise(sink.Get());
  // AddRef returns the new count, so one less is the count before; the Release that follows undoes
  // the probe. More than 1 means that someone besides the sink variable holds a reference.
  const ULONG held = sink->AddRef() - 1;
  sink->Release();
  EXPECT_GT(held, 1u);
  ASSERT_EQ(_point->Unadvise(cookie), S_OK);
  // Back to exactly 1, the reference in the sink variable.
  EXPECT_EQ(sink->AddRef() - 1, 1u);
  sink->Release();
}

TEST_F(Events, DestroyedObjectReleasesSinksStillAdvised) {
  auto sink = NewSink();
  Advise(sink.Get());
  // Both references must go, as either one alone keeps the object alive. No Unadvise is made, so
  // the release has to come from the object's destruction.
  _point.Reset();
  _object.Reset();
  EXPECT_EQ(sink->AddRef() - 1, 1u);
  sink->Release();
}

TEST_F(Events, EnumConnectionsListsEverySink) {
  auto first = NewSink(), second = NewSink();
  const DWORD a = Advise(first.Get());
  const DWORD b = Advise(second.Get());
  com::ComPtr<IEnumConnections> connections;
  ASSERT_EQ(_point->EnumConnections(connections.Put()), S_OK);
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  // Room for three with two connected, so S_FALSE comes together with both entries, in the order
  // they were advised.
  EXPECT_EQ(connections->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].dwCookie, a);
  EXPECT_EQ(data[1].dwCookie, b);
  com::ComPtr<IUnknown> firstIdentity;
  first->QueryInterface(IID_IUnknown, firstIdentity.PutVoid());
  EXPECT_EQ(data[0].pUnk, firstIdentity.Get());
  // Each entry carries a reference that the caller must release.
  for (ULONG i = 0; i < fetched; ++i) data[i].pUnk->Release();
}

TEST_F(Events, FireReachesEverySinkWithTheArgument) {
  auto first = NewSink(), second = NewSink();
  Advise(first.Get());
  const DWORD b = Advise(second.Get());
  _object->SetFound(3);
  ASSERT_EQ(_object->StartSearchForNetworkedManikins(), S_OK);  // fires once
  for (auto* sink : {first.Get(), second.Get()}) {
    EXPECT_EQ(sink->Calls(), 1);
    EXPECT_EQ(sink->LastId(), comtest::kDispidNetworkedManikinsFound);
    EXPECT_EQ(sink->LastFlags(), DISPATCH_METHOD);
    // Stops the test here if no argument came, since the checks below would read an empty value.
    ASSERT_EQ(sink->LastArgCount(), 1u);
    EXPECT_EQ(sink->LastArg().vt, VT_I4);
    EXPECT_EQ(sink->LastArg().lVal, 3);
  }
  ASSERT_EQ(_point->Unadvise(b), S_OK);
  // Fire returns the number of sinks it reached, and just the first one is left. The second one's
  // count must stay at 1.
  EXPECT_EQ(_object->Events().Fire(comtest::kDispidNetworkedManikinsFound, {com::I4(4)}), 1u);
  EXPECT_EQ(first->Calls(), 2);
  EXPECT_EQ(second->Calls(), 1);
}

TEST_F(Events, FireWithoutSinksReachesNothing) {
  EXPECT_EQ(_object->Events().Fire(comtest::kDispidNetworkedManikinsFound, {com::I4(0)}), 0u);
}

// The factory raises its event on its search thread; the sink lives in the
// client's single-threaded apartment and is called there, while the client
// pumps messages.
TEST_F(Events, FireFromAWorkerThreadReachesTheSinkOnItsOwnThread) {
  auto sink = NewSink();
  Advise(sink.Get());
  // Owned with the worker: a worker that does not finish in time is left
  // running (it may be blocked in a call to this apartment, which stops
  // pumping), and must not reach what this test frees.
  struct Shared {
    // A manual-reset event that starts unset. Once set it stays set, so it doesn't matter whether
    // the worker finishes before the wait begins.
    Handle done{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<std::size_t> reached{0};
  };
  auto shared = std::make_shared<Shared>();
  ASSERT_TRUE(shared->done);
  HANDLE doneEvent = shared->done.get();
  // The lambda copies the pointer and so holds its own reference to the object. It is mutable so
  // that it can drop that reference itself.
  std::thread worker([shared, object = _object]() mutable {
    // A new thread has no COM until it initialises it. Joining the multithreaded apartment makes
    // the call to the sink cross apartments.
    com::Apartment apartment(COINIT_MULTITHREADED);
    shared->reached = object->Events().Fire(comtest::kDispidNetworkedManikinsFound, {com::I4(9)});
    object.Reset();  // inside the apartment
    // Set last, so that the count is stored and the object reference gone by the time the test
    // wakes.
    SetEvent(shared->done.get());
  });
  const DWORD deadline = GetTickCount() + kEventWaitMs;
  bool finished = false;
  while (!finished) {
    const DWORD now = GetTickCount();
    // The signed difference copes with the tick count wrapping at 32 bits. If now is 0xFFFFFFF0
    // and the deadline has wrapped to 9984, the difference is still 10000. Once the deadline has
    // passed it turns negative and the wait becomes 0.
    const DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
    // The marshalled call reaches this apartment as a window message, so waiting on the event
    // alone would block both threads. The second result means input has come; the queue is then
    // emptied, because the wait reports new input and not messages already seen.
    const DWORD wait = MsgWaitForMultipleObjects(1, &doneEvent, FALSE, left, QS_ALLINPUT);
    if (wait == WAIT_OBJECT_0) {
      finished = true;
    } else if (wait == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    } else {
      // Time ran out or the wait failed.
      break;
    }
  }
  if (finished) {
    worker.join();
  } else {
    worker.detach();
  }
  // Checked only after the join or detach: the assertion returns from the test, and destroying a
  // thread that is still joinable ends the process.
  ASSERT_TRUE(finished) << "the event did not arrive within " << kEventWaitMs << " ms";
  EXPECT_EQ(shared->reached, 1u);
  EXPECT_EQ(sink->Calls(), 1);
  // The event was fired on the worker but must arrive here, which shows that the call was
  // marshalled.
  EXPECT_EQ(sink->Thread(), GetCurrentThreadId());
  EXPECT_EQ(sink->LastArg().lVal, 9);
}

TEST_F(Events, FireOnAThreadOutsideCOMReachesNothing) {
  auto sink = NewSink();
  Advise(sink.Get());
  // Starts at 1, so the 0 expected below must come from Fire.
  std::size_t reached = 1;
  com::ConnectionPoint& events = _object->Events();
  // This thread does not initialise COM, so it has no apartment to call a sink from. Capturing by
  // reference works because the join comes before the locals go.
  std::thread worker([&reached, &events] {
    reached = events.Fire(comtest::kDispidNetworkedManikinsFound, {com::I4(1)});
  });
  worker.join();
  EXPECT_EQ(reached, 0u);
  EXPECT_EQ(sink->Calls(), 0);
}

}  // namespace
