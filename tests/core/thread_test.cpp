// The thread object counts a thread as running until the thread has run its
// last code, not only its procedure: the module must not be unloaded under
// a thread that is still releasing what its procedure held.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <utility>

#include "platform/Thread.h"
#include "tests/support/WaitFor.h"

namespace {

constexpr uint32_t kBoundMs = 5000;

// Blocks its destructor until released: stands for whatever a procedure's
// captures release after the procedure has returned.
class HeldUntilReleased {
 public:
  explicit HeldUntilReleased(std::shared_future<void> go) : _go(std::move(go)) {}
  ~HeldUntilReleased() { _go.wait(); }

 private:
  std::shared_future<void> _go;
};

bool NoneRunningWithin(uint32_t ms) { return WaitFor(&Thread::NoneRunning, ms); }

TEST(Thread, CountsAsRunningWhileItReleasesWhatItsProcedureHeld) {
  ASSERT_TRUE(NoneRunningWithin(kBoundMs));
  std::promise<void> release;
  auto held = std::make_shared<HeldUntilReleased>(release.get_future().share());
  constexpr uint32_t kCode = 7;
  // Moved in, so the procedure holds the only share from the start: a share
  // left here could be the last one if the thread ended first.
  auto thread = Thread::Start([held = std::move(held)]() { return kCode; });
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(thread->Wait(kBoundMs));
  EXPECT_EQ(thread->ExitCode(), kCode);
  EXPECT_FALSE(Thread::NoneRunning());  // the procedure's captures are still being released
  release.set_value();
  thread.reset();
  EXPECT_TRUE(NoneRunningWithin(kBoundMs));
}

TEST(Thread, ALeftThreadCountsUntilItEnds) {
  ASSERT_TRUE(NoneRunningWithin(kBoundMs));
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  auto thread = Thread::Start([go]() {
    go.wait();
    return 0u;
  });
  ASSERT_NE(thread, nullptr);
  EXPECT_FALSE(thread->Wait(0));
  thread.reset();  // never killed: the thread goes on without its object
  EXPECT_FALSE(Thread::NoneRunning());
  release.set_value();
  EXPECT_TRUE(NoneRunningWithin(kBoundMs));
}

}  // namespace
