// The one diagnostic sink of the DLL: trace lines and test results, written
// to ManikinDump.txt in the current directory and shown in the "Trace and
// test log" dialog. Nothing is written while tracing is off (the state after
// loading); the client switches it on with ShowDebug or the Start button.
//
// Called from every thread. A caller never waits for the window's thread:
// pane text is queued and the window is only posted a note to fetch it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

// Line-end rule of the panes: every "\r\n" and every lone "\n" shows as
// "\r\n". Appends text to a pane whose content already follows the rule,
// as if the whole content had been normalised anew, then drops the oldest
// lines while the pane is longer than limit characters. Returns true when
// lines were dropped (what was there before is no longer a prefix).
bool AppendToPane(std::string& pane, const std::string& text, std::size_t limit);

// The largest pane content kept; older lines are dropped beyond it.
constexpr std::size_t kPaneLimit = 64 * 1024;

class CTestClassDlg {
 public:
  enum class Pane { Trace, Test };

  CTestClassDlg();
  ~CTestClassDlg();
  CTestClassDlg(const CTestClassDlg&) = delete;
  CTestClassDlg& operator=(const CTestClassDlg&) = delete;

  void Trace(const char* text);
  // Formats with a format of our own code; outside text (device type texts,
  // error texts) only ever goes in as an argument.
  void TraceF(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool TestResult(bool ok, const char* text);

  void CreateModeless();
  // ShowDebug: VARIANT_TRUE creates (once) and shows the window and turns
  // tracing on; anything else turns tracing off and hides the window.
  void ShowDebug(bool show);
  void DestroyWindow();

  bool Tracing() const { return _tracing.load(std::memory_order_relaxed); }
  void SetTracing(bool on) { _tracing.store(on, std::memory_order_relaxed); }
  bool Created() const { return _created; }

  // The window's thread takes the text queued for a pane.
  std::string TakePending(Pane pane);

  // Appends text unchanged to ManikinDump.txt; nothing when it can't open.
  static void AppendToDumpFile(const char* text);

  // The dialog window (an HWND), null until created.
  void* Window() const { return _window.load(); }

  // Button handlers of the dialog (run on the window's thread).
  void OnStart();
  void OnStop();
  void OnClearTrace();
  void OnClearTest();

 private:
  void QueueForPane(Pane pane, const std::string& text);

  uint32_t _startTick;
  std::atomic<bool> _tracing{false};
  bool _created = false;
  std::atomic<void*> _window{nullptr};
  std::atomic<bool> _flushPosted{false};

  std::mutex _lock;  // serialises lines; never held while waiting on the window
  std::string _tracePending;
  std::string _testPending;
};

extern CTestClassDlg gDebugDlg;
