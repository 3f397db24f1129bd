// The benchmarks' sample stream: a message-protocol manikin that counts the
// value messages by the device's own counter, streaming into a client's
// getManikinDatasEx for a while, with the figures printed.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/nordak/NordakLink.h"
#include "tests/support/PreciseClock.h"
#include "tests/vantrel/ComTestSupport.h"

class CountingNordak : public WatchedNordak {
 public:
  void OnValue24(int counter) override {
    if (first < 0) first = counter;
    last = counter;
    ++messages;
  }
  // Value messages the device numbered from the first to the last seen.
  int Numbered() const { return last - first + 1; }
  std::atomic<int> first{-1}, last{-1}, messages{0};
};

// Switches sampling on through a client object, drains for ms and prints
// the records per second (what names the stream).
inline void StreamIntoClient(CountingNordak* nordak, uint32_t ms, const char* what) {
  constexpr long kMaxRecordsPerCall = 400;
  constexpr uint32_t kIdleMs = 2;
  ScopedApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  auto link = std::make_shared<ManikinLink>(nordak);
  com::ComPtr<IVantrelManikin> object;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(link, object.Put()));
  VARIANT_BOOL ret = VARIANT_FALSE;
  ASSERT_HRESULT_SUCCEEDED(object->CompSamplingOn(&ret));
  uint64_t samples = 0, calls = 0;
  const int messagesBefore = nordak->messages;
  const double start = NowMs();
  while (NowMs() - start < ms) {
    SAFEARRAY* records = nullptr;
    long size = 0;
    ASSERT_HRESULT_SUCCEEDED(object->getManikinDatasEx(&records, &size));
    if (records && size > 0) {
      ManikinData* data = nullptr;
      SafeArrayAccessData(records, reinterpret_cast<void**>(&data));
      samples += static_cast<uint64_t>(std::count_if(
          data, data + size, [](const ManikinData& d) { return d.msgid == QX_DEPTH || d.msgid == QX_VENT; }));
      SafeArrayUnaccessData(records);
    }
    if (records) SafeArrayDestroy(records);
    ++calls;
    if (size < kMaxRecordsPerCall) SleepMs(kIdleMs);
  }
  const double seconds = (NowMs() - start) / 1000.0;
  ASSERT_HRESULT_SUCCEEDED(object->CompSamplingOff(&ret));
  std::printf("  %s: %8.0f sample records/s into getManikinDatasEx (%.1f a call), %d value messages by the "
              "device's counter, %d arrived\n",
              what, static_cast<double>(samples) / seconds, static_cast<double>(samples) / static_cast<double>(calls),
              nordak->Numbered(), nordak->messages - messagesBefore);
  object.Reset();
  link->Detach();
  EXPECT_GT(samples, 0u);
}
