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

struct CutCase {
  const char* what;
  std::string pane;
  std::size_t limit;
  std::size_t keep;
  std::size_t cut;
};

class PaneCutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(PaneCutting, DropsOldestLinesDownToKeep) {
  const CutCase& c = GetParam();
  EXPECT_EQ(PaneCut(c.pane, c.limit, c.keep), c.cut) << c.what;
  std::string pane = c.pane;
  EXPECT_EQ(AppendToPane(pane, "", c.limit, c.keep), c.cut) << c.what;
  EXPECT_EQ(pane, c.pane.substr(c.cut)) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaneCutting,
    ::testing::Values(CutCase{"at the limit", "aaaa\r\nbbbb\r\n", 12, 6, 0},
                      CutCase{"over: whole lines down to keep", "aaaa\r\nbbbb\r\ncc\r\n", 12, 6, 12},
                      CutCase{"over: the first line start within keep", "aa\r\nbb\r\ncc\r\ndd\r\n", 12, 9, 8},
                      CutCase{"one line longer than keep", "aaaaaaaaaaaaaa", 12, 6, 8},
                      CutCase{"never between CR and LF", "aaaaaaa\r\n", 8, 1, 9},
                      CutCase{"a lone CR is no line end", "aaaa\rbbbb\rcccc\r\ndd", 16, 8, 16},
                      CutCase{"keep above limit counts as limit", "aaaa\r\nbbbb\r\ncc\r\n", 12, 100, 6}),
    [](const ::testing::TestParamInfo<CutCase>& param) { return "case" + std::to_string(param.index); });

TEST(PaneBound, FullPaneIsCutOnlyEveryStep) {
  constexpr std::size_t kLimit = 1000;
  constexpr std::size_t kKeep = 600;
  std::string pane;
  std::vector<std::size_t> cutAt;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line" + std::to_string(i) + "\n";
    if (AppendToPane(pane, line, kLimit, kKeep) > 0) {
      cutAt.push_back(static_cast<std::size_t>(i));
      EXPECT_LE(pane.size(), kKeep);
      EXPECT_EQ(pane.compare(0, 4, "line"), 0);
    }
    EXPECT_LE(pane.size(), kLimit);
    EXPECT_EQ(pane.substr(pane.size() - line.size() - 1), line.substr(0, line.size() - 1) + "\r\n");
  }
  // About 9 characters a line: a cut every (limit - keep) / 9 lines, not on every line.
  ASSERT_GE(cutAt.size(), 2u);
  for (std::size_t k = 1; k < cutAt.size(); ++k) EXPECT_GE(cutAt[k] - cutAt[k - 1], (kLimit - kKeep) / 10);
}
