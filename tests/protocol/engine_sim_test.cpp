// The engine over a real serial link against the simulated manikin, which
// was written on its own from the protocol's bytes: replies, the value
// stream, and frames the receiver must drop or must not lose.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Params.h"
#include "links/SerialIO.h"
#include "protocol/CommandSender.h"
#include "protocol/FrameParser.h"
#include "protocol/ProtocolContext.h"
#include "tests/protocol/RecordingController.h"
#include "tests/support/WaitFor.h"

namespace {
using nordak_test::Bytes;
using nordak_test::FrameOf;

// Runs the engine end to end over a serial port, with the simulated manikin at the other end.
// SimLink's reader thread feeds incoming bytes to a frame receiver and hands each whole payload to
// ProcessFrame; the controller callbacks then store values and replies under a lock, where the
// test thread waits for them. Commands go the other way, from Api() through Transmit() to the
// port. The tests judge the link by what arrived and by how many frames were dropped or
// transmitted.
constexpr uint32_t kBaud = 115200;
// Each port behaves differently: one streams cleanly, one mixes in frames to be dropped, and one
// puts a single 0x00 between frames.
constexpr uint32_t kPlain = 37, kBadCrcAndOversize = 39, kSharedDelimiter = 41;  // PC ends
constexpr uint32_t kWaitMs = 15000;
constexpr std::size_t kReadRoom = 512;
constexpr int kDepthCode = 13, kVentilationCode = 12;

// The engine on one port: a reader thread feeds the receiver, the
// controller writes frames to the port and keeps what the engine reports.
class SimLink : public nordak::ICommController {
 public:
  explicit SimLink(uint32_t port) : _port(port, "rw", kBaud, kRtsControlEnable, false) {
    _handle.Init(this);
    // The context is started before the reader exists, so no received byte meets an engine that is
    // not yet running. If the port did not open there is no thread, and Open() tells the test.
    _handle.GetContext()->Start();
    if (!_port._error) _reader = std::thread([this] { Read(); });
  }
  ~SimLink() override {
    // The order matters. The flag is cleared first so that the loop ends once Close() releases the
    // read, and the join comes before the members the thread uses are destroyed.
    _running = false;
    _port.Close();  // ends a waiting read
    if (_reader.joinable()) _reader.join();
  }
  bool Open() const { return !_port._error; }
  nordak::CommandApi& Api() { return *_handle.GetCommandApi(); }
  bool WriteRaw(const Bytes& b) { return _port.Write(b.data(), static_cast<uint32_t>(b.size())); }

  bool Transmit(const Bytes& frame) override {
    // Counts every attempt, whether or not the write succeeds, so tests can show that the engine
    // sent nothing of its own accord.
    ++_transmitted;
    return _port.Write(frame.data(), static_cast<uint32_t>(frame.size()));
  }
  void OnValue24(int counter) override {
    std::lock_guard<std::mutex> hold(_lock);
    _counters.push_back(counter);
  }
  void OnValue(int code, int) override {
    std::lock_guard<std::mutex> hold(_lock);
    if (code == kDepthCode) ++_depths;
    if (code == kVentilationCode) ++_ventilations;
  }
  void OnReply(const nordak::RMessage& reply) override {
    std::lock_guard<std::mutex> hold(_lock);
    // Keeps a copy, so the test can read the payload after the callback has returned.
    _replies.push_back({reply.id, reply.Payload()});
  }
  void OnCommand(const nordak::CMessage&) override {}

  struct Reply {
    int id;
    Bytes payload;
  };
  // The payload of the first reply with this id, waiting for it.
  bool WaitReply(int id, Bytes* payload) {
    // The lock is taken inside the condition and not across the wait, otherwise the callbacks
    // could never add the reply. Replies are not removed, so a second wait for the same id finds
    // the earlier one.
    return WaitFor(
        [&] {
          std::lock_guard<std::mutex> hold(_lock);
          for (const Reply& r : _replies) {
            if (r.id == id) {
              *payload = r.payload;
              return true;
            }
          }
          return false;
        },
        kWaitMs);
  }
  bool WaitValues(std::size_t n) {
    return WaitFor([&] { return Counters().size() >= n; }, kWaitMs);
  }
  std::vector<int> Counters() {
    std::lock_guard<std::mutex> hold(_lock);
    return _counters;
  }
  int Depths() {
    std::lock_guard<std::mutex> hold(_lock);
    return _depths;
  }
  int Ventilations() {
    std::lock_guard<std::mutex> hold(_lock);
    return _ventilations;
  }
  uint32_t Dropped() const { return _dropped; }
  int Transmitted() const { return _transmitted; }

 private:
  void Read() {
    uint8_t buf[kReadRoom];
    while (_running) {
      int32_t ok = 0;
      // A read may end in the middle of a frame or hold several; the receiver keeps its state from
      // one read to the next.
      const uint32_t n = _port.ReadAvailable(buf, sizeof buf, &ok);
      if (!ok) break;
      for (uint32_t i = 0; i < n; ++i) {
        if (_rx.Feed(buf[i])) nordak::ProcessFrame(_handle.GetContext(), _rx.Payload());
      }
      // The receiver belongs to the reader thread, so the test thread reads this atomic copy
      // instead. It is brought up to date after each read, not after each byte.
      _dropped = _rx.Dropped();
    }
  }

  SerialIO _port;
  nordak::ProtocolHandle _handle;
  nordak::FrameReceiver _rx;
  std::mutex _lock;
  std::vector<int> _counters;
  std::vector<Reply> _replies;
  int _depths = 0, _ventilations = 0;
  std::atomic<uint32_t> _dropped{0};
  std::atomic<int> _transmitted{0};
  std::atomic<bool> _running{true};
  std::thread _reader;
};

// Whether each counter follows its predecessor (the sim counts its value
// messages from 0).
bool Consecutive(const std::vector<int>& c) {
  // Empty and one-element lists pass, so callers first wait for enough values.
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (c[i] != c[i - 1] + 1) return false;
  }
  return true;
}
// Allows gaps but no repeats or steps back, which is what a stream with dropped frames should look
// like.
bool Increasing(const std::vector<int>& c) {
  for (std::size_t i = 1; i < c.size(); ++i) {
    if (c[i] <= c[i - 1]) return false;
  }
  return true;
}

TEST(EngineOverSerial, AnswersPingAndVersion) {
  SimLink link(kPlain);
  ASSERT_TRUE(link.Open());
  ASSERT_EQ(link.Api().Ping(), 0);
  Bytes ping;
  ASSERT_TRUE(link.WaitReply(38, &ping));
  EXPECT_EQ(ping, (Bytes{0x00, 0x03})) << "battery byte 3";
  ASSERT_EQ(link.Api().RequestVersion(), 0);
  Bytes version;
  ASSERT_TRUE(link.WaitReply(64, &version));
  // Type 16, firmware 2.1.3, variant 40, build 258.
  EXPECT_EQ(version, (Bytes{0x10, 0, 0, 0, 0, 0x01, 0x02, 0, 0, 0x28, 0, 0x03, 0x02, 0x01, 0, 0}));
  EXPECT_EQ(link.Dropped(), 0u);
}

TEST(EngineOverSerial, MalformedCommandGetsTheDevicesErrorReply) {
  SimLink link(kPlain);
  ASSERT_TRUE(link.Open());
  const Bytes malformed = {0x88, 0, 0, 0, 0x0D, 0x00};  // command 8 is exactly 5 bytes
  ASSERT_TRUE(link.WriteRaw(FrameOf(malformed)));
  Bytes error;
  ASSERT_TRUE(link.WaitReply(34, &error));
  // The last six bytes are the rejected command, returned unchanged.
  EXPECT_EQ(error, (Bytes{0x02, 0x04, 0x06, 0x88, 0, 0, 0, 0x0D, 0x00}));
}

TEST(EngineOverSerial, StreamsTheMaskedFields) {
  SimLink link(kPlain);
  ASSERT_TRUE(link.Open());
  ASSERT_EQ(link.Api().SetStreamMask(0x3000), 0);
  ASSERT_TRUE(link.WaitValues(40));
  ASSERT_EQ(link.Api().SetStreamMask(0), 0);
  const std::vector<int> counters = link.Counters();
  EXPECT_TRUE(Consecutive(counters));
  EXPECT_GE(link.Depths(), 40);
  EXPECT_GE(link.Ventilations(), 40);
  EXPECT_EQ(link.Dropped(), 0u);
  // The two frames are the two SetStreamMask calls; an error reply to a value message would make
  // it three.
  EXPECT_EQ(link.Transmitted(), 2) << "the engine answered nothing";
}

TEST(EngineOverSerial, DropsBadCrcsAndOversizeRuns) {
  SimLink link(kBadCrcAndOversize);
  ASSERT_TRUE(link.Open());
  ASSERT_EQ(link.Api().SetStreamMask(0x3000), 0);
  ASSERT_TRUE(link.WaitValues(40));
  const std::vector<int> counters = link.Counters();
  EXPECT_TRUE(Increasing(counters));
  EXPECT_FALSE(Consecutive(counters)) << "frames with a bad CRC are missing";
  // A run before every frame, and the frames with a bad CRC.
  EXPECT_GT(link.Dropped(), counters.size());
  EXPECT_EQ(link.Transmitted(), 1) << "dropped frames get no answer";
}

TEST(EngineOverSerial, SharedDelimitersLoseNothing) {
  SimLink link(kSharedDelimiter);
  ASSERT_TRUE(link.Open());
  ASSERT_EQ(link.Api().Ping(), 0);
  Bytes ping;
  ASSERT_TRUE(link.WaitReply(38, &ping));
  ASSERT_EQ(link.Api().SetStreamMask(0x3000), 0);
  ASSERT_TRUE(link.WaitValues(40));
  const std::vector<int> counters = link.Counters();
  ASSERT_FALSE(counters.empty());
  // Consecutive() alone would not notice a loss at the start, so the first counter must be 0.
  EXPECT_EQ(counters[0], 0);
  EXPECT_TRUE(Consecutive(counters));
  EXPECT_EQ(link.Dropped(), 0u);
}

}  // namespace
