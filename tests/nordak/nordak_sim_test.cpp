// The message-protocol manikin on virtual cables against the simulated
// manikin, which was written on its own from the protocol's bytes: start-up
// records, the sample stream through a client's getManikinDatasEx, the
// getters, and the faults a device or a line can bring.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/RecordIds.h"
#include "platform/com/ComPtr.h"
#include "server/VantrelManikin.h"
#include "tests/nordak/NordakLink.h"
#include "tests/vantrel/ComTestSupport.h"

namespace {
constexpr uint32_t kStreaming = 108;  // --samples, --scores, --limits, --name
constexpr uint32_t kBadLine = 110;    // --bad-crc-every 4 --oversize
constexpr uint32_t kTruncating = 112; // --truncate-every 3
constexpr uint32_t kFallsSilent = 114;  // --silent-after 8
// The most records one getManikinDatasEx call may hand over; Take checks each batch against it.
constexpr uint32_t kMaxRecords = 400;

using Bytes = std::vector<uint8_t>;

class NordakSim : public NordakLinkTest {};

std::vector<int32_t> DataOf(const std::vector<ManikinData>& records) {
  std::vector<int32_t> out;
  for (const ManikinData& d : records) out.push_back(d.data);
  return out;
}

// The records of a manikin as a client drains them through the object.
class ClientDrain {
 public:
  // The checks here are EXPECT and not ASSERT, because a fatal assertion returns from its function
  // and cannot be used in a constructor.
  explicit ClientDrain(Manikin* manikin) : _link(std::make_shared<ManikinLink>(manikin)) {
    EXPECT_HRESULT_SUCCEEDED(RegisterOwnTypeLibrary());
    EXPECT_HRESULT_SUCCEEDED(CVantrelManikin::Create(_link, _object.Put()));
  }
  // The object is released first and the link detached after it, so the object is not left holding
  // a detached link through its own release.
  ~ClientDrain() {
    _object.Reset();
    _link->Detach();
  }
  // A copy would share the link, and its destructor would detach it while the first one is still
  // draining.
  ClientDrain(const ClientDrain&) = delete;
  ClientDrain& operator=(const ClientDrain&) = delete;

  IVantrelManikin* Object() { return _object.Get(); }
  // Drains one batch into records.
  void Take(std::vector<ManikinData>& records) {
    SAFEARRAY* batch = nullptr;
    long size = 0;
    // A failed ASSERT leaves only Take, not the test that called it; a wait around it goes on
    // polling.
    ASSERT_HRESULT_SUCCEEDED(_object->getManikinDatasEx(&batch, &size));
    ASSERT_LE(size, static_cast<long>(kMaxRecords));
    if (batch && size > 0) {
      ManikinData* data = nullptr;
      ASSERT_HRESULT_SUCCEEDED(SafeArrayAccessData(batch, reinterpret_cast<void**>(&data)));
      // The records are copied out while the array is locked, because data is valid only between
      // the access and the unaccess call.
      records.insert(records.end(), data, data + size);
      SafeArrayUnaccessData(batch);
    }
    // The array belongs to the caller, so it is destroyed even when the batch is empty. This has
    // to follow the unaccess call, since a locked array cannot be destroyed.
    if (batch) SafeArrayDestroy(batch);
  }

 private:
  std::shared_ptr<ManikinLink> _link;
  com::ComPtr<IVantrelManikin> _object;
};

TEST_F(NordakSim, StartUpPingsThenSamplesThroughTheClient) {
  // Declared before the client, so it is destroyed after it: the COM objects are released while
  // the apartment still exists.
  ScopedApartment apartment;
  ASSERT_TRUE(apartment.Ok());
  Open(kStreaming);
  ClientDrain client(nordak);
  std::vector<ManikinData> records;
  // Drains the client before each look at the condition, because records gets new entries only
  // through Take.
  auto until = [&](const std::function<bool()>& pred) {
    return WaitFor(
        [&] {
          client.Take(records);
          return pred();
        },
        kWaitMs, kDrainPollMs);
  };
  auto of = [&](int32_t id) {
    std::vector<ManikinData> out;
    for (const ManikinData& d : records) {
      if (d.msgid == id) out.push_back(d);
    }
    return out;
  };
  // Initialize pings twice (the second through PollRequest).
  ASSERT_TRUE(until([&] { return of(QX_PING).size() >= 2; }));
  EXPECT_EQ(DataOf(of(QX_BATTERY)), (std::vector<int32_t>{1})) << "battery byte 3, reported once";

  VARIANT_BOOL ret = VARIANT_FALSE;
  ASSERT_HRESULT_SUCCEEDED(client.Object()->CompSamplingOn(&ret));
  ASSERT_EQ(ret, VARIANT_TRUE);
  ASSERT_TRUE(until([&] { return of(QX_DEPTH).size() >= 8; }));
  ASSERT_HRESULT_SUCCEEDED(client.Object()->CompSamplingOff(&ret));
  // The simulator plays -3050, -5420, -3000, 1000 with 0, 0, 250, -5, over
  // and over; sampling may start at any of them.
  const std::vector<int32_t> depths = DataOf(of(QX_DEPTH)), vents = DataOf(of(QX_VENT));
  const std::vector<int32_t> cycleD = {30, 54, 30, 0}, cycleV = {0, 0, 250, 0};
  // The wait above counted depths only, so the ventilations are counted here before eight of them
  // are indexed.
  ASSERT_GE(vents.size(), 8u);
  std::size_t phase = 0;
  // The value 30 comes twice in the cycle, so the first depth alone does not fix the phase: 30, 54
  // starts at 0, but 30, 0 starts at 2. If no start fits, phase ends at 4 and the assertion after
  // the loop stops the test.
  while (phase < 4 && !(depths[0] == cycleD[phase] && depths[1] == cycleD[(phase + 1) % 4] &&
                        depths[2] == cycleD[(phase + 2) % 4])) {
    ++phase;
  }
  ASSERT_LT(phase, 4u) << "depths follow the simulator's cycle";
  // Depth and ventilation are checked with the same phase, which also proves that the two records
  // of one sample stay paired.
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(depths[i], cycleD[(phase + i) % 4]) << i;
    EXPECT_EQ(vents[i], cycleV[(phase + i) % 4]) << i;
  }
  const std::vector<ManikinData> depthRecords = of(QX_DEPTH);
  for (std::size_t i = 1; i < depthRecords.size(); ++i) {
    EXPECT_EQ(depthRecords[i].timestamp - depthRecords[i - 1].timestamp, 20) << i;
  }
}

TEST_F(NordakSim, VersionCheckRecordsCarryTheNumberGiven) {
  Open(kStreaming, true);
  // One version reply makes seven records, so this waits for the whole reply.
  ASSERT_TRUE(Until([&] { return Count(QX_VERSION) >= 7; }));
  for (const ManikinData& d : Of(QX_VERSION)) EXPECT_EQ(d.manikinid, 3) << "posted before Initialize returned";
}

TEST_F(NordakSim, GettersAnswerWhatTheDeviceSent) {
  Open(kStreaming, true);
  EXPECT_STREQ(nordak->getType(), "Nordak_Adult");
  EXPECT_STREQ(nordak->getVariant(), "Belvano Ysme Kvex");
  EXPECT_STREQ(nordak->GetManikinUserDefinedName(), "Trainer-7");
  // The guideline read of Initialize gets the limits back.
  int32_t l[6] = {};
  // The limits read 0 until the reply has arrived, so a first limit other than 0 shows that it
  // has.
  ASSERT_TRUE(WaitFor(
      [&] {
        nordak->GetLimits(&l[0], &l[1], &l[2], &l[3], &l[4], &l[5]);
        return l[0] != 0;
      },
      kWaitMs));
  EXPECT_EQ(std::vector<int32_t>(l, l + 6), (std::vector<int32_t>{100, 400, 700, 10, 50, 60}));

  ASSERT_TRUE(nordak->LogStop());
  CprScore score = {};
  // The scores come back some time after LogStop. Element 0 of each is -1 until its reply is in,
  // so the wait ends when both have left that value.
  ASSERT_TRUE(WaitFor(
      [&] {
        int32_t dep[13] = {};
        nordak->GetCPRScore(&score);
        nordak->GetGuidelineDependentStatistics(dep);
        return score.element[0] != -1 && dep[0] != -1;
      },
      kWaitMs));
  EXPECT_EQ(std::vector<int32_t>(score.element, score.element + 20),
            (std::vector<int32_t>{87, 91, 78, 1, 83, 17, 33, 11, 12, 32, 31, 13, 14, 15, 21, 22, 23, 24, 25, 26}));
  int32_t independent[14] = {}, dependent[13] = {};
  ASSERT_TRUE(nordak->GetGuidelineIndependentStatistics(independent));
  ASSERT_TRUE(nordak->GetGuidelineDependentStatistics(dependent));
  EXPECT_EQ(std::vector<int32_t>(independent, independent + 14),
            (std::vector<int32_t>{125, 300, 10, 3, 52, 1, 112, 95, 14, 4, 20, 10, 520, 6}));
  EXPECT_EQ(std::vector<int32_t>(dependent, dependent + 13),
            (std::vector<int32_t>{90, 85, 80, 10, 75, 15, 70, 20, 65, 25, 60, 30, 55}));
}

TEST_F(NordakSim, VentSamplesThenSamplingAgainKeepsItsSamples) {
  Open(kStreaming, true);  // the version check reads firmware 2.1.3
  ASSERT_TRUE(nordak->VentSamplesOn());
  ASSERT_TRUE(nordak->CompSamplingOff());
  ASSERT_TRUE(nordak->CompSamplingOn());
  // Forgets the records from before the switching, so the ten depths awaited below must come from
  // the sampling that was just switched on.
  seen.clear();
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 10; })) << "sampling is on and its samples arrive";
}

TEST_F(NordakSim, FramesWithBadCrcsAndOversizeRunsAreDroppedTheOthersArrive) {
  Open(kBadLine);
  ASSERT_TRUE(nordak->CompSamplingOn());
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 40; }));
  // Every fourth frame has a bad CRC: the counted samples come with gaps,
  // but every one that arrives is 20 ms of clock after the one before.
  const std::vector<ManikinData> depths = Of(QX_DEPTH);
  // A dropped frame does not move the clock. The steps therefore stay at 20 even across a gap, and
  // the timestamps fall behind real time by the samples lost.
  for (std::size_t i = 1; i < depths.size(); ++i) EXPECT_EQ(depths[i].timestamp - depths[i - 1].timestamp, 20);
  for (const Bytes& p : nordak->Sent()) {
    ASSERT_FALSE(p.empty());
    EXPECT_NE(p[0], 0xA2) << "a dropped frame gets no error reply";
  }
}

TEST_F(NordakSim, ShortValueMessageIsAnsweredWithReply34) {
  Open(kTruncating);
  ASSERT_TRUE(nordak->CompSamplingOn());
  std::vector<Bytes> errors;
  ASSERT_TRUE(WaitFor(
      [&] {
        // Collected afresh on every poll, so a reply seen earlier is not counted twice.
        errors.clear();
        for (const Bytes& p : nordak->Sent()) {
          if (!p.empty() && p[0] == 0xA2) errors.push_back(p);
        }
        return !errors.empty();
      },
      kWaitMs));
  // Status 2, kind 4, and the 9-byte message echoed.
  ASSERT_EQ(errors[0].size(), 16u);
  EXPECT_EQ(Bytes(errors[0].begin(), errors[0].begin() + 7), (Bytes{0xA2, 0, 0, 0, 0x02, 0x04, 0x09}));
  EXPECT_EQ(errors[0][7], 0x05) << "the echo starts with the value message's header";
  ASSERT_TRUE(Until([&] { return Count(QX_DEPTH) >= 10; })) << "whole messages still make records";
}

TEST_F(NordakSim, SilenceIsReportedAsDisconnected) {
  Open(kFallsSilent);
  ASSERT_TRUE(nordak->CompSamplingOn());
  // Has a time limit of its own, because the record can come only after the line has been quiet
  // for a while.
  ASSERT_TRUE(Until([&] { return Count(QX_DISCONNECTED) >= 1; }, 20000));
  const std::vector<ManikinData> d = Of(QX_DISCONNECTED);
  // The disconnect record does not carry the sample clock, although sampling was on before the
  // silence.
  EXPECT_EQ(d[0].timestamp, 0);
}

}  // namespace
