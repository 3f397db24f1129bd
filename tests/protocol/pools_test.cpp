// Element pools and the engine's handle: full after building, full again
// after every send and every cleared inbound message, elements of each kind
// to their own pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "protocol/Elements.h"
#include "tests/protocol/Engine.h"

namespace {
using namespace nordak;
using nordak_test::Bytes;
using nordak_test::Engine;

TEST(Pools, FullAfterInit) {
  Engine e;
  ProtocolContext& c = *e.Context();
  EXPECT_TRUE(c.PoolsFull());
  EXPECT_EQ(c.Pool<WiFiIPAddressElement>().Free(), 4u);
  EXPECT_EQ(c.Pool<SerialNumberElement>().Free(), 1u);
  EXPECT_EQ(c.Pool<DepthElement>().Free(), 2u);
  EXPECT_EQ(c.Pool<EventTextElement>().Free(), 2u);
}

TEST(Pools, ThirdElementIsMadeAndDestroyedOnReturn) {
  Engine e;
  ElementPool<DepthElement>& pool = e.Context()->Pool<DepthElement>();
  DepthElement* taken[3];
  for (DepthElement*& d : taken) {
    d = e.Context()->Acquire<DepthElement>();
    ASSERT_NE(d, nullptr);
  }
  EXPECT_EQ(pool.Free(), 0u);
  EXPECT_EQ(pool.Created(), 1u);
  for (DepthElement* d : taken) EXPECT_EQ(e.Context()->ReleaseValueElement(d), 0);
  EXPECT_EQ(pool.Free(), 2u);
  EXPECT_EQ(pool.Destroyed(), 1u);
}

TEST(Pools, AnElementIsResetWhenTaken) {
  Engine e;
  WaveInfoElement* w = e.Context()->Acquire<WaveInfoElement>();
  w->value = 13;
  e.Context()->ReleaseCommandElement(w);
  WaveInfoElement* again = e.Context()->Acquire<WaveInfoElement>();
  EXPECT_EQ(again->value, 255u);
  e.Context()->ReleaseCommandElement(again);
}

TEST(Pools, EachKindGoesToItsOwnPool) {
  Engine e;
  ProtocolContext& c = *e.Context();
  LifetimeItemTypeElement* l = c.Acquire<LifetimeItemTypeElement>();
  WiFiPassPhraseElement* p = c.Acquire<WiFiPassPhraseElement>();
  EXPECT_EQ(c.Pool<LifetimeItemTypeElement>().Free(), 1u);
  EXPECT_EQ(c.ReleaseCommandElement(p), 0);
  EXPECT_EQ(c.Pool<WiFiPassPhraseElement>().Free(), 2u);
  EXPECT_EQ(c.Pool<WiFiSSIDElement>().Free(), 2u);
  EXPECT_EQ(c.ReleaseCommandElement(l), 0);
  EXPECT_TRUE(c.PoolsFull());
}

TEST(Pools, ReleaseOfTheOtherFamilyLeavesTheElementAlone) {
  Engine e;
  ClientStatusElement status;
  EXPECT_EQ(e.Context()->ReleaseValueElement(&status), -1);
  HeaderElement header;
  EXPECT_EQ(e.Context()->ReleaseValueElement(&header), -1);
  EXPECT_TRUE(e.Context()->PoolsFull());
}

TEST(Pools, ResizeShrinksAndPrefills) {
  Mutex lock;
  ElementPool<HandPosElement> pool(lock);
  pool.Resize(3, true);
  EXPECT_EQ(pool.Free(), 3u);
  pool.Resize(1, false);
  EXPECT_EQ(pool.Free(), 1u);
  EXPECT_EQ(pool.Capacity(), 1u);
  pool.Resize(2, false);
  EXPECT_EQ(pool.Free(), 1u);
}

TEST(ProtocolHandle, InitOnceAndOneCommandApi) {
  nordak_test::RecordingController controller;
  ProtocolHandle h;
  EXPECT_EQ(h.GetContext(), nullptr);
  EXPECT_EQ(h.GetCommandApi(), nullptr);
  EXPECT_EQ(h.Init(&controller), 0);
  ProtocolContext* c = h.GetContext();
  EXPECT_EQ(h.Init(&controller), -1);
  EXPECT_EQ(h.GetContext(), c);
  CommandApi* api = h.GetCommandApi();
  EXPECT_NE(api, nullptr);
  EXPECT_EQ(h.GetCommandApi(), api);
}

TEST(Pools, NetworkSettingsWithManyNumbersComeBackToCapacity) {
  Engine e;
  Bytes wifi = {0xB5, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5, 'n', 0, 'p', 0, 'a', 0, 'b'};
  ASSERT_EQ(e.Process(wifi), 1);
  EXPECT_FALSE(e.Context()->PoolsFull()) << "lent until the message is cleared";
  e.Context()->InboundCommand().Clear();
  EXPECT_TRUE(e.Context()->PoolsFull());
  EXPECT_EQ(e.Context()->Pool<GenericNumericElement>().Destroyed(), 3u);
}

TEST(Pools, FieldsOfAFailedValueMessageGoBackAtOnce) {
  Engine e;
  // Depth and ventilation are taken before the hand position is found missing.
  ASSERT_EQ(e.Process({0x05, 0, 0, 0, 0x01, 0x00, 0x34, 1, 0, 2, 0}), -1);
  EXPECT_TRUE(e.Context()->PoolsFull());
  EXPECT_TRUE(e.controller.calls.empty());
}

TEST(Engine, DestroyedWithElementsLent) {
  Engine* e = new Engine();
  ASSERT_EQ(e->Process({0xB5, 0, 0, 0, 0xFF, 1, 2, 3, 4, 5, 'n', 0, 'p', 'w'}), 1);
  delete e;  // the sanitizers see a leak or a double free
}

TEST(Engine, TwoThreadsSendingWholeFrames) {
  Engine e;
  constexpr int kEach = 200;
  std::thread a([&] {
    for (int i = 0; i < kEach; ++i) e.Api()->SetStreamMask(0x3000);
  });
  std::thread b([&] {
    for (int i = 0; i < kEach; ++i) e.Api()->SendLogControl(255, true);
  });
  a.join();
  b.join();
  const std::vector<Bytes> sent = e.TakeSent();
  ASSERT_EQ(sent.size(), 2u * kEach);
  int masks = 0, logs = 0;
  for (const Bytes& p : sent) {
    if (p == Bytes{0x98, 0, 0, 0, 0xFF, 0x00, 0x30}) ++masks;
    if (p == Bytes{0xF5, 0, 0, 0, 0xFF, 0xFF, 0x01}) ++logs;
  }
  EXPECT_EQ(masks, kEach);
  EXPECT_EQ(logs, kEach);
  EXPECT_TRUE(e.Context()->PoolsFull());
}

TEST(Mutex, RecursiveAndTryLockWaits) {
  Mutex m;
  m.Lock();
  EXPECT_TRUE(m.TryLock()) << "the holder takes it again";
  m.Unlock();
  std::atomic<bool> got{false};
  std::thread other([&] {
    got = m.TryLock();
    m.Unlock();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(got) << "TryLock waits while another thread holds the lock";
  m.Unlock();
  other.join();
  EXPECT_TRUE(got);
}

}  // namespace
