// Figures of the framed manikin's receive path, printed for the record:
// the delay from a frame's last byte on the wire to its record in the
// queue, records per second from a streaming far end through the process
// loop into a drain, and the decoder alone. The far end is a plain port on
// the other end of a virtual cable that writes CPR-sample frames.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "core/DetectContinue.h"
#include "core/Params.h"
#include "links/SerialIO.h"
#include "models/vorm/Vorm.h"
#include "platform/Time.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/support/PreciseClock.h"
#include "tests/support/TestManikin.h"
#include "tests/vantrel/ComTestSupport.h"
#include "tests/vorm/FakeVorm.h"

namespace {
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kDriverPort = 29, kFarPort = 30;
constexpr uint32_t kBaud = 19200;
constexpr int kLatencyFrames = 300;
constexpr uint32_t kStreamMs = 3000;
constexpr uint32_t kRecordsPerPair = 4;  // depth, two lung volumes, total volume
// A writer outruns the driver's reads, so a backlog can still be in the
// cable when it stops: the link counts as drained once no record has come
// for this long. The bound covers a full cable read at Wine's slowest rate.
constexpr double kQuietMs = 500;
constexpr double kDrainBoundMs = 20000;

Bytes SampleFrame(std::size_t pairs) {
  Bytes payload = {0xA6};
  for (std::size_t i = 0; i < pairs; ++i) {
    payload.push_back(static_cast<uint8_t>(0x40 + i % 30));  // depth
    payload.push_back(static_cast<uint8_t>(0x30 + i % 40));  // volume
  }
  return Framed(payload);
}

// Takes records until `enough` have come or the link has gone quiet;
// returns how many it took.
uint64_t DrainUntilQuiet(Manikin& manikin, uint64_t enough = UINT64_MAX) {
  uint64_t taken = 0;
  ManikinData record;
  const double start = NowMs();
  double last = start;
  while (taken < enough && NowMs() - last < kQuietMs && NowMs() - start < kDrainBoundMs) {
    if (manikin.PopRecord(&record)) {
      ++taken;
      last = NowMs();
    } else {
      SleepMs(1);
    }
  }
  return taken;
}

class VormBench : public ::testing::Test {
 protected:
  void SetUp() override {
    gDetectContinue = true;
    params._port = kDriverPort;
    params._speed = kBaud;
    vorm = new Vorm();
    params._manikin = vorm;
    ASSERT_TRUE(vorm->Initialize(&params, 1, false));
    params.setContinue();
    ASSERT_TRUE(vorm->StartComm(false));
    farEnd = std::make_unique<SerialIO>(kFarPort, "rw", kBaud, kRtsControlEnable, false);
    ASSERT_FALSE(farEnd->_error);
    // The first good frame of a fresh link only marks it as up.
    // What an earlier test left in the cable must not count here.
    Write(Framed({0x60}));
    DrainUntilQuiet(*vorm);
  }
  void TearDown() override {
    vorm->Terminate();
    farEnd.reset();
    gDetectContinue = false;
  }
  bool Write(const Bytes& frame) { return farEnd->Write(frame.data(), static_cast<uint32_t>(frame.size())); }

  // Writes one frame again and again on a thread of its own, as fast as
  // the far end takes it, until stopped (at the latest when it goes).
  class Streamer {
   public:
    Streamer(VormBench& bench, const Bytes& frame)
        : _thread([this, &bench, frame] {
            while (_writing && bench.Write(frame)) ++_frames;
          }) {}
    ~Streamer() { Stop(); }
    Streamer(const Streamer&) = delete;
    Streamer& operator=(const Streamer&) = delete;
    // Stops writing; returns the frames written.
    uint64_t Stop() {
      _writing = false;
      if (_thread.joinable()) _thread.join();
      return _frames;
    }

   private:
    std::atomic<bool> _writing{true};
    std::atomic<uint64_t> _frames{0};
    std::thread _thread;
  };

  // Streams frames of pairs samples for kStreamMs while a drain takes the
  // records; prints and returns records per second.
  double Stream(std::size_t pairs) {
    const Bytes frame = SampleFrame(pairs);
    Streamer streamer(*this, frame);
    uint64_t drained = 0;
    const double start = NowMs();
    ManikinData record;
    while (NowMs() - start < kStreamMs) {
      if (vorm->PopRecord(&record)) {
        ++drained;
      } else {
        SleepMs(1);
      }
    }
    const uint64_t frames = streamer.Stop();
    // What is still on its way counts once it has arrived, and must not
    // spill into the next stream.
    const double end = NowMs();
    const uint64_t expected = frames * pairs * kRecordsPerPair;
    drained += DrainUntilQuiet(*vorm, expected > drained ? expected - drained : 0);
    const double seconds = (end - start) / 1000.0;
    std::printf("  streaming, %2u pair(s) per frame: %9.0f records/s  (%7.0f frames/s, %8.0f bytes/s), lost %llu\n",
                static_cast<unsigned>(pairs), static_cast<double>(drained) / seconds,
                static_cast<double>(frames) / seconds, static_cast<double>(frames * frame.size()) / seconds,
                static_cast<unsigned long long>(expected > drained ? expected - drained : 0));
    // At full speed the drain may fall behind and the queue limit then
    // drops a backlog; that shows in the figure, it is not a failure here.
    EXPECT_LE(drained, expected);
    return static_cast<double>(drained) / seconds;
  }

  Params params;
  Vorm* vorm = nullptr;  // owned by params
  std::unique_ptr<SerialIO> farEnd;
};

TEST_F(VormBench, FrameToRecordDelay) {
  const Bytes frame = SampleFrame(1);
  std::vector<double> delays;
  for (int i = 0; i < kLatencyFrames; ++i) {
    ASSERT_TRUE(Write(frame));
    const double written = NowMs();
    while (vorm->PendingCount() == 0) {
      ASSERT_LT(NowMs() - written, 2000.0);
      SwitchToThread();
    }
    delays.push_back(NowMs() - written);
    SleepMs(5);
    DrainAll(*vorm);
  }
  std::sort(delays.begin(), delays.end());
  std::printf("  frame-to-record delay over %d frames: median %.2f ms, 95%% %.2f ms, worst %.2f ms\n",
              kLatencyFrames, delays[delays.size() / 2], delays[delays.size() * 95 / 100], delays.back());
  EXPECT_LT(delays.back(), 1000.0);
}

// The whole way a client sees it: a streaming far end, the process loop,
// the queue and a client polling getManikinDatasEx every few milliseconds
// through the manikin object's vtable.
TEST_F(VormBench, StreamingIntoClientDrain) {
  ScopedApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  ASSERT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
  auto link = std::make_shared<ManikinLink>(vorm);
  com::ComPtr<IVantrelManikin> object;
  ASSERT_HRESULT_SUCCEEDED(CVantrelManikin::Create(link, object.Put()));

  Streamer streamer(*this, SampleFrame(1));
  uint64_t drained = 0, calls = 0;
  const double start = NowMs();
  while (NowMs() - start < kStreamMs) {
    SAFEARRAY* records = nullptr;
    long size = 0;
    ASSERT_HRESULT_SUCCEEDED(object->getManikinDatasEx(&records, &size));
    if (records) SafeArrayDestroy(records);
    if (size > 0) drained += static_cast<uint64_t>(size);
    ++calls;
    if (size < 400) SleepMs(2);
  }
  const double seconds = (NowMs() - start) / 1000.0;
  const uint64_t frames = streamer.Stop();
  std::printf("  streaming into a client's getManikinDatasEx: %9.0f records/s (%.1f records a call, "
              "%llu frames written)\n",
              static_cast<double>(drained) / seconds, static_cast<double>(drained) / static_cast<double>(calls),
              static_cast<unsigned long long>(frames));
  object.Reset();
  link->Detach();
  EXPECT_GT(drained, 0u);
}

TEST_F(VormBench, StreamingRecordsPerSecond) {
  EXPECT_GT(Stream(1), 0.0);
  EXPECT_GT(Stream(50), 0.0);
}

TEST(VormDecodeBench, DecoderAloneRecordsPerSecond) {
  FakeVorm vorm;
  vorm.Prime();
  const Bytes frame = SampleFrame(50);
  constexpr int kFrames = 20000;
  const double start = NowMs();
  uint64_t records = 0;
  for (int i = 0; i < kFrames; ++i) {
    vorm.FeedRaw(frame);
    records += DrainAll(vorm).size();
  }
  const double seconds = (NowMs() - start) / 1000.0;
  std::printf("  decoder and records alone, 50 pairs per frame: %.0f records/s (%.1f MB/s of frames)\n",
              static_cast<double>(records) / seconds,
              static_cast<double>(kFrames) * static_cast<double>(frame.size()) / seconds / 1e6);
  EXPECT_EQ(records, static_cast<uint64_t>(kFrames) * 50 * kRecordsPerPair);
}

}  // namespace
