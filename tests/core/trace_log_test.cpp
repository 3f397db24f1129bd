#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/TestClassDlg.h"
#include "tests/support/Files.h"

namespace {
constexpr const char* kDump = "ManikinDump.txt";

class TraceLogTest : public ::testing::Test {
 protected:
  void SetUp() override { sink.SetTracing(true); }
  ScopedScratchDir scratch;
  CTestClassDlg sink;
};

TEST_F(TraceLogTest, TraceWritesTimePrefixTextAndLineEnd) {
  sink.Trace("abc");
  EXPECT_TRUE(std::regex_match(ReadWholeFile(kDump), std::regex("[0-9]+ abc\n")))
      << ReadWholeFile(kDump);
}

TEST_F(TraceLogTest, TextEndingInLineEndLeavesEmptyLine) {
  sink.Trace("one\n");
  sink.Trace("two");
  EXPECT_TRUE(std::regex_match(ReadWholeFile(kDump), std::regex("[0-9]+ one\n\n[0-9]+ two\n")));
}

TEST_F(TraceLogTest, FailingTestResultWritesAssertAndNumberWithoutBlank) {
  EXPECT_FALSE(sink.TestResult(false, "bad checksum"));
  EXPECT_TRUE(std::regex_match(ReadWholeFile(kDump), std::regex("assert: [0-9]+bad checksum\n")))
      << ReadWholeFile(kDump);
}

TEST_F(TraceLogTest, PassingTestResultWritesNothingToFile) {
  EXPECT_TRUE(sink.TestResult(true, "fine"));
  EXPECT_FALSE(FileExists(kDump));
}

TEST_F(TraceLogTest, NothingIsWrittenWhileTracingIsOff) {
  sink.SetTracing(false);
  sink.Trace("abc");
  EXPECT_FALSE(sink.TestResult(false, "x"));
  EXPECT_TRUE(sink.TestResult(true, "x"));
  EXPECT_FALSE(FileExists(kDump));
  EXPECT_EQ(sink.TakePending(CTestClassDlg::Pane::Trace), "");
  EXPECT_EQ(sink.TakePending(CTestClassDlg::Pane::Test), "");
}

TEST_F(TraceLogTest, OutsideTextIsNeverAFormat) {
  sink.TraceF("type %s\n", "%s%n%x");
  sink.Trace("%s%n");
  EXPECT_TRUE(std::regex_match(ReadWholeFile(kDump),
                               std::regex("[0-9]+ type %s%n%x\n\n[0-9]+ %s%n\n")));
}

TEST_F(TraceLogTest, PaneGetsSameTextWithoutAddedLineEnd) {
  sink.Trace("abc");
  sink.Trace("def");
  EXPECT_TRUE(std::regex_match(sink.TakePending(CTestClassDlg::Pane::Trace),
                               std::regex("[0-9]+ abc[0-9]+ def")));
  EXPECT_TRUE(sink.TestResult(true, "x"));
  sink.TestResult(false, "broken");
  EXPECT_TRUE(std::regex_match(sink.TakePending(CTestClassDlg::Pane::Test),
                               std::regex("[0-9]+ Ok!\n[0-9]+ \\*\\*\\*NOT OK\\*\\*\\* :broken\n")));
}

TEST_F(TraceLogTest, LinesOfSeveralThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      std::string text = "thread" + std::to_string(t) + std::string(40, 'a' + t);
      for (int i = 0; i < kLines; ++i) sink.Trace(text.c_str());
    });
  }
  for (auto& thread : threads) thread.join();
  std::string content = ReadWholeFile(kDump);
  std::regex line("[0-9]+ thread([0-9])([a-h]{40})\n");
  int count = 0;
  for (std::sregex_iterator it(content.begin(), content.end(), line), end; it != end; ++it) {
    int t = (*it)[1].str()[0] - '0';
    EXPECT_EQ((*it)[2].str(), std::string(40, 'a' + t));
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(std::count(content.begin(), content.end(), '\n'), kThreads * kLines);
}

struct PaneCase {
  const char* before;
  const char* added;
  const char* after;
};

class PaneNormalisation : public ::testing::TestWithParam<PaneCase> {};

TEST_P(PaneNormalisation, AllLineEndsBecomeCrLf) {
  std::string pane = GetParam().before;
  AppendToPane(pane, GetParam().added, kPaneLimit);
  EXPECT_EQ(pane, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Cases, PaneNormalisation,
                         ::testing::Values(PaneCase{"", "abc", "abc"}, PaneCase{"", "a\nb", "a\r\nb"},
                                           PaneCase{"", "a\r\nb\n", "a\r\nb\r\n"},
                                           PaneCase{"x\r\n", "\n\r\n", "x\r\n\r\n\r\n"},
                                           PaneCase{"x\r", "\ny", "x\r\ny"},
                                           PaneCase{"x", "\r", "x\r"},
                                           PaneCase{"", "\r\r\n", "\r\r\n"}));

TEST(PaneBound, OldestLinesAreDroppedWhole) {
  std::string pane;
  for (int i = 0; i < 100; ++i) AppendToPane(pane, "line" + std::to_string(i) + "\n", 64);
  EXPECT_LE(pane.size(), 64u);
  EXPECT_EQ(pane.rfind("line99\r\n"), pane.size() - 8);
  EXPECT_EQ(pane.compare(0, 4, "line"), 0);  // starts at a line's start
}
}  // namespace
