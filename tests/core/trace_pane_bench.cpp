// Trace window figures, printed for the record: the window thread's time
// spent on the panes in each beat of an application's 50 ms timer, in real
// time, at the rates of a classroom's manikins, while the pane fills and
// once it is at its bound (where old lines go). That thread is usually the
// application's own: what a pane update costs delays its drain.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "core/TestClassDlg.h"
#include "resources/resource.h"
#include "tests/support/Files.h"
#include "tests/support/PreciseClock.h"

namespace {
constexpr double kBeatMs = 50.0;
constexpr double kMsPerSecond = 1000.0;
constexpr std::size_t kTraceLineBytes = 100;
constexpr int kManikins = 16;
// Beats once the pane is full, so the trimming steady state is sampled.
constexpr std::size_t kFullBeats = 200;

// Runs the window's thread until the beat ends, as an application's
// message loop does between two timer ticks; returns the time spent in
// its handlers, which is what a pane update takes from the application.
double PumpUntil(double beatEnd) {
  double busy = 0;
  for (;;) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      const double start = NowMs();
      TranslateMessage(&message);
      DispatchMessageW(&message);
      busy += NowMs() - start;
    }
    const double left = beatEnd - NowMs();
    if (left <= 0) return busy;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left) + 1, QS_ALLINPUT);
  }
}

struct Spread {
  std::vector<double> ms;
  void Print(const char* phase) {
    if (ms.empty()) return;
    std::sort(ms.begin(), ms.end());
    double total = 0;
    for (double m : ms) total += m;
    std::printf("    %-8s %5zu beats: median %7.3f ms, p99 %7.3f ms, worst %7.3f ms; %6.1f ms of UI a second\n", phase,
                ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(),
                total / (static_cast<double>(ms.size()) * kBeatMs / kMsPerSecond));
  }
};

TEST(TracePaneBench, UpdateTimePerBeatFillingAndFull) {
  struct Case {
    const char* what;
    CTestClassDlg::Pane pane;
    int perManikinPerSecond;
  };
  const Case cases[] = {
      {"trace pane, 100-byte lines, 1 a second a manikin", CTestClassDlg::Pane::Trace, 1},
      {"trace pane, 100-byte lines, 10 a second a manikin", CTestClassDlg::Pane::Trace, 10},
      {"test pane, a passing check for each of 50 frames a second", CTestClassDlg::Pane::Test, 50},
  };
  std::printf("pane updates on the window's thread, %d manikins, time in its handlers each %.0f ms beat:\n", kManikins,
              kBeatMs);
  for (const Case& c : cases) {
    ScopedScratchDir scratch;
    CTestClassDlg sink;
    sink.ShowDebug(true);
    ASSERT_NE(sink.Window(), nullptr);
    HWND edit = GetDlgItem(static_cast<HWND>(sink.Window()),
                           c.pane == CTestClassDlg::Pane::Trace ? IDC_TRACE_PANE : IDC_TEST_PANE);
    const std::string line = std::string(kTraceLineBytes - 1, 'x') + "\n";
    const double perBeat = kManikins * c.perManikinPerSecond * kBeatMs / kMsPerSecond;
    Spread filling, full;
    double owed = 0;
    std::size_t longest = 0;
    for (double beatStart = NowMs(); full.ms.size() < kFullBeats; beatStart += kBeatMs) {
      for (owed += perBeat; owed >= 1; --owed) {
        if (c.pane == CTestClassDlg::Pane::Trace) {
          sink.Trace(line.c_str());
        } else {
          sink.TestResult(true, "");
        }
      }
      const bool wasFull = longest * 10 >= kPaneLimit * 9;
      (wasFull ? full : filling).ms.push_back(PumpUntil(beatStart + kBeatMs));
      longest = std::max(longest, static_cast<std::size_t>(GetWindowTextLengthA(edit)));
    }
    std::printf("  %s (%.0f a second):\n", c.what, perBeat * kMsPerSecond / kBeatMs);
    filling.Print("filling");
    full.Print("full");
    std::printf("    longest pane %zu characters (bound %zu)\n", longest, kPaneLimit);
    EXPECT_LE(longest, kPaneLimit);
    sink.DestroyWindow();
  }
}
}  // namespace
