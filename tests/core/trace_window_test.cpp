#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <thread>

#include "core/TestClassDlg.h"
#include "resources/resource.h"
#include "tests/support/Files.h"

namespace {

void PumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

std::string PaneText(CTestClassDlg& sink, int control) {
  char text[kPaneLimit + 1] = {};
  GetDlgItemTextA(static_cast<HWND>(sink.Window()), control, text, sizeof text);
  return text;
}

bool Visible(CTestClassDlg& sink, int control) {
  return IsWindowVisible(GetDlgItem(static_cast<HWND>(sink.Window()), control)) != FALSE;
}

void Click(CTestClassDlg& sink, int control) {
  HWND window = static_cast<HWND>(sink.Window());
  SendMessageW(window, WM_COMMAND, MAKEWPARAM(control, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(window, control)));
}

class TraceWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink.ShowDebug(true);
    ASSERT_NE(sink.Window(), nullptr);
  }
  void TearDown() override { sink.DestroyWindow(); }
  ScopedScratchDir scratch;
  CTestClassDlg sink;
};

TEST_F(TraceWindowTest, ShowDebugCreatesTheTemplateWithStopVisible) {
  EXPECT_TRUE(sink.Tracing());
  EXPECT_TRUE(sink.Created());
  char caption[64] = {};
  GetWindowTextA(static_cast<HWND>(sink.Window()), caption, sizeof caption);
  EXPECT_STREQ(caption, "Trace and test log");
  EXPECT_TRUE(Visible(sink, IDC_STOP));
  EXPECT_FALSE(Visible(sink, IDC_START));
  void* first = sink.Window();
  sink.ShowDebug(false);
  EXPECT_FALSE(sink.Tracing());
  sink.ShowDebug(true);
  EXPECT_EQ(sink.Window(), first);  // created once
}

TEST_F(TraceWindowTest, PaneShowsLinesWithCrLfAfterThePostedNote) {
  sink.Trace("abc");
  sink.Trace("def\n");
  sink.Trace("x\r\ny\n");
  PumpMessages();
  EXPECT_TRUE(std::regex_match(PaneText(sink, IDC_TRACE_PANE),
                               std::regex("[0-9]+ abc[0-9]+ def\r\n[0-9]+ x\r\ny\r\n")))
      << PaneText(sink, IDC_TRACE_PANE);
  sink.TestResult(false, "bad");
  PumpMessages();
  EXPECT_TRUE(std::regex_match(PaneText(sink, IDC_TEST_PANE), std::regex("[0-9]+ \\*\\*\\*NOT OK\\*\\*\\* :bad\r\n")));
}

TEST_F(TraceWindowTest, LaterLinesAreAppendedAndOldOnesDroppedPastTheBound) {
  sink.Trace("first\r");
  PumpMessages();
  sink.Trace("\nsecond\n");
  PumpMessages();
  EXPECT_TRUE(std::regex_match(PaneText(sink, IDC_TRACE_PANE), std::regex("[0-9]+ first\r[0-9]+ \r\nsecond\r\n")))
      << PaneText(sink, IDC_TRACE_PANE);

  const std::string line(100, 'x');
  for (std::size_t i = 0; i < 2 * kPaneLimit / line.size(); ++i) {
    sink.Trace((line + std::to_string(i) + "\n").c_str());
    if (i % 50 == 0) PumpMessages();
  }
  sink.Trace("last line\n");
  PumpMessages();
  std::string pane = PaneText(sink, IDC_TRACE_PANE);
  EXPECT_LE(pane.size(), kPaneLimit);
  EXPECT_GT(pane.size(), kPaneLimit / 2);
  EXPECT_EQ(pane.find("first"), std::string::npos);
  EXPECT_EQ(pane.substr(pane.size() - 11), "last line\r\n");
}

TEST_F(TraceWindowTest, WorkerTracesWhileWindowThreadWaitsForIt) {
  // The window's thread blocks on the worker without pumping: a sink that
  // waited for the window would deadlock here.
  std::thread worker([this] {
    for (int i = 0; i < 500; ++i) sink.Trace("from worker\n");
  });
  worker.join();
  PumpMessages();
  std::string pane = PaneText(sink, IDC_TRACE_PANE);
  EXPECT_NE(pane.find("from worker\r\n"), std::string::npos);
}

TEST_F(TraceWindowTest, ButtonsToggleTracingAndClearOnlyTheirPane) {
  sink.Trace("t");
  sink.TestResult(true, "ok");
  PumpMessages();
  Click(sink, IDC_STOP);
  EXPECT_FALSE(sink.Tracing());
  EXPECT_TRUE(Visible(sink, IDC_START));
  EXPECT_FALSE(Visible(sink, IDC_STOP));
  sink.ShowDebug(true);  // tracing on, buttons unchanged
  EXPECT_TRUE(sink.Tracing());
  EXPECT_TRUE(Visible(sink, IDC_START));
  Click(sink, IDC_START);
  EXPECT_TRUE(sink.Tracing());
  EXPECT_TRUE(Visible(sink, IDC_STOP));

  std::string fileBefore = ReadWholeFile("ManikinDump.txt");
  Click(sink, IDC_CLEAR_TRACE);
  EXPECT_EQ(PaneText(sink, IDC_TRACE_PANE), "");
  EXPECT_NE(PaneText(sink, IDC_TEST_PANE), "");
  Click(sink, IDC_CLEAR_TEST);
  EXPECT_EQ(PaneText(sink, IDC_TEST_PANE), "");
  EXPECT_EQ(ReadWholeFile("ManikinDump.txt"), fileBefore);
}
}  // namespace
