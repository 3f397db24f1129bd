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
// as if the whole content had been normalised anew.
void AppendNormalised(std::string& pane, const std::string& text);
// How many leading characters of a pane go: none while it is at most limit
// long; beyond, its oldest lines until at most keep are left (keep <=
// limit), so that a pane at its bound is cut only every limit - keep
// characters. A line longer than keep is cut inside, never in its line end.
std::size_t PaneCut(const std::string& pane, std::size_t limit, std::size_t keep);
// Both: appends, then drops what PaneCut says. Returns how many characters
// were dropped from the head (0: the old content is still a prefix).
std::size_t AppendToPane(std::string& pane, const std::string& text, std::size_t limit, std::size_t keep);
inline std::size_t AppendToPane(std::string& pane, const std::string& text, std::size_t limit) {
  return AppendToPane(pane, text, limit, limit);
}

// The largest pane content kept; older lines are dropped beyond it.
constexpr std::size_t kPaneLimit = 64 * 1024;
// A full pane drops this much at once, so each edit control is cut rarely
// (cutting its head costs about what an append does).
constexpr std::size_t kPaneTrimStep = 16 * 1024;
// A pane is brought up to date at most this often: each update of a shown
// edit control costs a repaint whatever it adds, so lines are batched.
constexpr unsigned kPaneRefreshMs = 250;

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
  void NoteWindow();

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
