#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/RecordIds.h"
#include "tests/support/TestManikin.h"

namespace {

struct StandardCase {
  int32_t cattempt, ccorrect, ctoomuch, vattempt, vcorrect, vtoomuch;
  const char* name;
};

class GetStandardTest : public ::testing::TestWithParam<StandardCase> {};

TEST_P(GetStandardTest, NamesTheMatchingGuideline) {
  const StandardCase& c = GetParam();
  TestManikin manikin;
  manikin.SetLimitsForTest(c.cattempt, c.ccorrect, c.ctoomuch, c.vattempt, c.vcorrect, c.vtoomuch);
  EXPECT_STREQ(manikin.GetStandard(), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Table, GetStandardTest,
    ::testing::Values(StandardCase{0, 0, 0, 0, 0, 0, "Unknown standard/algoritm"},
                      StandardCase{38, 7, 51, 80, 9, 120, "AHA 97 (American Heart Association)"},
                      StandardCase{38, 0, 51, 40, 0, 60, "ERC 98 (European Resucitation Council)"},
                      StandardCase{38, 44, 51, 70, 85, 100, "International Guidelines 2005"},
                      StandardCase{38, 0, 52, 70, 0, 100, "Unknown standard/algoritm"},
                      StandardCase{51, 0, 38, 120, 0, 80, "Unknown standard/algoritm"}));

TEST(ManikinDefaults, RequestsAreNotSupportedByTheBase) {
  TestManikin manikin;
  EXPECT_FALSE(manikin.Ping());
  EXPECT_FALSE(manikin.StartMetronom(100));
  EXPECT_FALSE(manikin.SoundOn(1, 0));
  EXPECT_FALSE(manikin.Monitor_SPO2(true));
  EXPECT_FALSE(manikin.LogEvent("x"));
  int32_t values[kGuidelineValues] = {};
  int32_t* pointers[kGuidelineValues];
  for (std::size_t i = 0; i < kGuidelineValues; ++i) pointers[i] = &values[i];
  bool relative = false, official = false;
  char id[64] = {};
  EXPECT_FALSE(manikin.GetLimitsEx(pointers, &relative, &official, id));
  uint16_t syst = 1, diast = 2;
  EXPECT_FALSE(manikin.GetBP(&syst, &diast));
  EXPECT_EQ(manikin.GetScenName(0), nullptr);
  EXPECT_STREQ(manikin.GetIpAddress(), "");
  EXPECT_EQ(manikin.GetFileSystemStatus(), 0);
  EXPECT_EQ(manikin.getPort(), 0);
  EXPECT_TRUE(manikin.Sent().empty());
}

TEST(ManikinDefaults, MetricStaysOnAndExternalEcgIsAccepted) {
  TestManikin manikin;
  manikin.SetMetricConversion(false);
  EXPECT_TRUE(manikin.GetMetric());
  EXPECT_TRUE(manikin.UseExternalECG(true, 1, 2));
  EXPECT_TRUE(manikin.ExternalEcgFlag());
  EXPECT_EQ(manikin.setId(7), 7);
  EXPECT_EQ(manikin.getId(), 7);
}

TEST(ManikinDefaults, DeviceTypeTextIsCopiedWithABound) {
  TestManikin manikin;
  manikin.SetTypeName("A-type-text-that-is-far-too-long-for-the-field");
  EXPECT_STREQ(manikin.getType(), "A-type-text-that-is");
}

TEST(AddData, RecordCarriesIdAndFields) {
  TestManikin manikin;
  manikin.setId(3);
  manikin.AddData(QX_DEPTH, 42, -5, false, false);
  manikin.AddData(QX_LOG_END, 0, 9, true, false);
  auto records = DrainAll(manikin);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].manikinid, 3);
  EXPECT_EQ(records[0].msgid, QX_DEPTH);
  EXPECT_EQ(records[0].data, 42);
  EXPECT_EQ(records[0].timestamp, -5);
  EXPECT_EQ(records[0].fromlog, kVariantFalse);
  EXPECT_EQ(records[1].fromlog, kVariantTrue);
}

TEST(AddData, RecordsQueuedBeforeNumberingTakeTheNumber) {
  TestManikin manikin;
  manikin.setId(-1);  // a probe's find before detection numbers it
  manikin.AddData(QX_VERSION, 2, 0, false, false);
  EXPECT_EQ(manikin.setId(4), 4);
  manikin.AddData(QX_PING, 0, 0, false, true);
  auto records = DrainAll(manikin);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].manikinid, 4) << "queued during the start-up";
  EXPECT_EQ(records[1].manikinid, 4);
}

TEST(AddData, PausedClockDropsKeepsOrPassesRecords) {
  TestManikin manikin;
  manikin.PauseTimeStamp();
  manikin.AddData(QX_DEPTH, 1, 1234, false, false);      // dropped
  manikin.AddData(QX_PING, 0, 1234, false, true);        // kept, time 0
  manikin.AddData(QX_LOG_PAUSED, 5, 1234, true, false);  // from a log: as given
  auto records = DrainAll(manikin);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].msgid, QX_PING);
  EXPECT_EQ(records[0].timestamp, 0);
  EXPECT_EQ(records[1].msgid, QX_LOG_PAUSED);
  EXPECT_EQ(records[1].timestamp, 1234);
  EXPECT_EQ(records[1].fromlog, kVariantTrue);

  manikin.ContinueTimeStamp();
  manikin.AddData(QX_DEPTH, 1, 77, false, false);
  EXPECT_EQ(DrainAll(manikin).at(0).timestamp, 77);
}

TEST(AddData, RestartClearsClockAndPause) {
  TestManikin manikin;
  manikin.SetTimestamp(500);
  manikin.PauseTimeStamp();
  manikin.ReStartTimeStamp();
  EXPECT_EQ(manikin.Timestamp(), 0);
  EXPECT_FALSE(manikin.Paused());
}

TEST(AddData, QueuePassingTheLimitIsEmptied) {
  TestManikin manikin;
  for (uint32_t i = 0; i < kMaxQueuedRecords; ++i) manikin.AddData(QX_DEPTH, static_cast<int32_t>(i), 0, false, false);
  EXPECT_EQ(manikin.PendingCount(), kMaxQueuedRecords);
  manikin.AddData(QX_DEPTH, -1, 0, false, false);
  EXPECT_EQ(manikin.PendingCount(), 0u);
  EXPECT_TRUE(DrainAll(manikin).empty());
  manikin.AddData(QX_VENT, 1, 0, false, false);
  EXPECT_EQ(manikin.PendingCount(), 1u);
}

TEST(AddData, NoDataRecordHasZeroDataAndTime) {
  TestManikin manikin;
  manikin.OnNoData();
  auto records = DrainAll(manikin);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msgid, QX_DISCONNECTED);
  EXPECT_EQ(records[0].data, 0);
  EXPECT_EQ(records[0].timestamp, 0);
}

TEST(AddData, ArrivalOrderHoldsWhileAnotherThreadAppends) {
  TestManikin manikin;
  constexpr int32_t kRecords = 50000;
  std::atomic<bool> done{false};
  std::thread producer([&] {
    for (int32_t i = 0; i < kRecords; ++i) manikin.AddData(QX_DEPTH, i, i, false, false);
    done = true;
  });
  std::vector<int32_t> seen;
  ManikinData record;
  while (!done || manikin.PendingCount() > 0) {
    if (manikin.PopRecord(&record)) seen.push_back(record.data);
  }
  producer.join();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kRecords));
  for (int32_t i = 0; i < kRecords; ++i) ASSERT_EQ(seen[i], i);
}

TEST(AddData, QueuesOfTwoManikinsNeverMix) {
  TestManikin a, b;
  a.setId(1);
  b.setId(2);
  a.AddData(QX_DEPTH, 10, 0, false, false);
  b.AddData(QX_VENT, 20, 0, false, false);
  auto fromA = DrainAll(a), fromB = DrainAll(b);
  ASSERT_EQ(fromA.size(), 1u);
  ASSERT_EQ(fromB.size(), 1u);
  EXPECT_EQ(fromA[0].manikinid, 1);
  EXPECT_EQ(fromB[0].manikinid, 2);
}

TEST(Terminate, WithoutParamsEmptiesTheQueue) {
  TestManikin manikin;
  manikin.AddData(QX_DEPTH, 1, 0, false, false);
  EXPECT_TRUE(manikin.Terminate());
  EXPECT_EQ(manikin.PendingCount(), 0u);
}
}  // namespace
