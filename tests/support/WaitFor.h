// The tests' one way to wait for another thread to get somewhere: polled,
// and always bounded, so that a fault fails the test instead of hanging it.
#pragma once

#include <cstdint>

#include "platform/Time.h"

constexpr uint32_t kWaitPollMs = 5;

// Waits until pred holds or ms pass; returns pred().
template <typename Pred>
bool WaitFor(Pred pred, uint32_t ms, uint32_t pollMs = kWaitPollMs) {
  const uint32_t start = TickCount();
  while (!pred()) {
    if (TicksSince(start) >= ms) return pred();
    SleepMs(pollMs);
  }
  return true;
}
