#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <regex>
#include <string>
#include <thread>

#include "core/TestClassDlg.h"
#include "resources/resource.h"
#include "tests/support/Files.h"

namespace {

void DispatchQueued() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// Margin over the refresh interval for the window's timer to come due.
constexpr DWORD kTimerSlackMs = 150;

// Runs the window's thread until the panes show all that was queued: an
// update right after another waits for the refresh timer.
void PumpMessages() {
  const DWORD start = GetTickCount();
  for (DWORD now = start; now - start < kPaneRefreshMs + kTimerSlackMs; now = GetTickCount()) {
    DispatchQueued();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kPaneRefreshMs + kTimerSlackMs - (now - start), QS_ALLINPUT);
  }
  DispatchQueued();
}

// The whole text, however long the pane has grown.
std::string PaneText(CTestClassDlg& sink, int control) {
  HWND edit = GetDlgItem(static_cast<HWND>(sink.Window()), control);
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(edit)) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(edit, &text[0], static_cast<int>(text.size()))));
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

// Counts what the window sends an edit control: texts set whole, and the
// characters of every replacement (appends; cuts replace with nothing).
class EditSpy {
 public:
  explicit EditSpy(HWND edit) : _edit(edit) {
    _spy = this;
    _original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EditSpy::Proc)));
  }
  ~EditSpy() {
    SetWindowLongPtrW(_edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(_original));
    _spy = nullptr;
  }
  EditSpy(const EditSpy&) = delete;
  EditSpy& operator=(const EditSpy&) = delete;

  std::size_t textsSet = 0;
  std::size_t appends = 0;
  std::size_t cuts = 0;
  std::size_t charactersSent = 0;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    if (message == WM_SETTEXT && text) {
      ++_spy->textsSet;
      _spy->charactersSent += std::wcslen(text);
    } else if (message == EM_REPLACESEL && text) {
      const std::size_t length = std::wcslen(text);
      ++(length ? _spy->appends : _spy->cuts);
      _spy->charactersSent += length;
    }
    return CallWindowProcW(_spy->_original, window, message, wParam, lParam);
  }
  static EditSpy* _spy;
  HWND _edit;
  WNDPROC _original;
};
EditSpy* EditSpy::_spy = nullptr;

struct StreamCase {
  const char* what;
  CTestClassDlg::Pane pane;
  std::size_t padding;      // characters of each line beside its number
  int lines;
  int pumpEvery;            // lines between two updates of the window
};

// More than the time from making the fixture's sink to its first line.
constexpr DWORD kSinkAgeBoundMs = 10000;

class PaneStream : public TraceWindowTest, public ::testing::WithParamInterface<StreamCase> {};

// Every line carries its number: the pane must be a run of whole lines
// ending with the last one, at most the bound long, and no shorter than
// what one trim step leaves; and no text the pane already shows is sent to
// the edit control again.
TEST_P(PaneStream, StaysBoundedKeepsItsTailAndNeverResendsText) {
  const StreamCase& c = GetParam();
  const bool trace = c.pane == CTestClassDlg::Pane::Trace;
  const int control = trace ? IDC_TRACE_PANE : IDC_TEST_PANE;
  EditSpy spy(GetDlgItem(static_cast<HWND>(sink.Window()), control));
  const std::string padding(c.padding, 'x');
  // The characters of every line as the pane shows it, at most: each starts
  // with the milliseconds since the sink was made, a little before now.
  const DWORD origin = GetTickCount() - kSinkAgeBoundMs;
  std::size_t sent = 0;
  std::size_t longest = 0;
  for (int i = 1; i <= c.lines; ++i) {
    const std::string number = "n" + std::to_string(i) + padding;
    if (trace) {
      sink.Trace((number + "\n").c_str());
    } else {
      sink.TestResult(false, number.c_str());
    }
    // The line's length in the pane: its prefix holds a time we do not know.
    const std::size_t shown = std::to_string(GetTickCount() - origin).size() + 1 + number.size() + 2 +
                              (trace ? 0 : std::strlen(" ***NOT OK*** :") - 1);
    sent += shown;
    longest = std::max(longest, shown);
    if (i % c.pumpEvery == 0 || i == c.lines) {
      PumpMessages();
      ASSERT_LE(PaneText(sink, control).size(), kPaneLimit) << c.what << " after line " << i;
    }
  }
  const std::string pane = PaneText(sink, control);
  const std::string marker = trace ? " n" : " ***NOT OK*** :n";
  int expected = -1;
  std::size_t covered = 0;
  for (std::size_t lineEnd; (lineEnd = pane.find("\r\n", covered)) != std::string::npos; covered = lineEnd + 2) {
    // time, marker, number, padding: anything else is a broken line
    const std::string one = pane.substr(covered, lineEnd - covered);
    const std::size_t time = one.find_first_not_of("0123456789");
    ASSERT_TRUE(time > 0 && time != std::string::npos && one.compare(time, marker.size(), marker) == 0)
        << c.what << ": a broken line in the pane: " << one.substr(0, 40);
    const std::size_t digits = time + marker.size();
    const std::size_t numberEnd = one.find_first_not_of("0123456789", digits);
    ASSERT_NE(numberEnd, digits) << c.what;
    ASSERT_EQ(one.find_first_not_of('x', numberEnd == std::string::npos ? one.size() : numberEnd),
              std::string::npos) << c.what;
    const int n = std::stoi(one.substr(digits, numberEnd - digits));
    if (expected >= 0) {
      ASSERT_EQ(n, expected) << c.what << ": a line is missing";
    }
    expected = n + 1;
  }
  EXPECT_EQ(covered, pane.size()) << c.what;
  EXPECT_EQ(expected, c.lines + 1) << c.what << ": the last line is not shown";
  EXPECT_LE(pane.size(), kPaneLimit) << c.what;
  if (sent > kPaneLimit) {
    EXPECT_GE(pane.size() + longest, kPaneLimit - kPaneTrimStep) << c.what;
  }
  EXPECT_LE(spy.charactersSent, sent) << c.what << ": text already shown was sent again";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PaneStream,
    ::testing::Values(StreamCase{"trace lines of 100 bytes, a few at a time", CTestClassDlg::Pane::Trace, 88, 1500, 100},
                      StreamCase{"short test results, many at a time", CTestClassDlg::Pane::Test, 0, 6000, 1000},
                      StreamCase{"more than the pane in one update", CTestClassDlg::Pane::Trace, 88, 1500, 1500},
                      StreamCase{"lines longer than the trim step", CTestClassDlg::Pane::Trace, 20000, 12, 1}),
    [](const ::testing::TestParamInfo<StreamCase>& param) { return "case" + std::to_string(param.index); });

TEST_F(TraceWindowTest, UpdatesOfAShownPaneAreBatched) {
  // A worker traces every few milliseconds while the window's thread pumps
  // as an application does: the pane is updated about once a refresh
  // interval, not once a line, and still shows the last line.
  EditSpy spy(GetDlgItem(static_cast<HWND>(sink.Window()), IDC_TRACE_PANE));
  constexpr int kLines = 200;
  constexpr DWORD kLineMs = 5;
  std::atomic<bool> done{false};
  const DWORD start = GetTickCount();
  std::thread worker([&] {
    for (int i = 0; i < kLines; ++i) {
      sink.Trace(("line " + std::to_string(i) + "\n").c_str());
      Sleep(kLineMs);
    }
    done = true;
  });
  while (!done) {
    DispatchQueued();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kLineMs, QS_ALLINPUT);
  }
  worker.join();
  const DWORD elapsed = GetTickCount() - start;
  PumpMessages();
  const std::string pane = PaneText(sink, IDC_TRACE_PANE);
  EXPECT_NE(pane.find(" line " + std::to_string(kLines - 1) + "\r\n"), std::string::npos);
  EXPECT_GE(spy.appends, 1u);
  EXPECT_LE(spy.appends, elapsed / kPaneRefreshMs + 2) << "over " << elapsed << " ms";
  EXPECT_EQ(spy.textsSet, 0u);
}
}  // namespace
