#include "core/TestClassDlg.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/TestClassDlgWindow.h"
#include "platform/Time.h"

namespace {
constexpr const char* kDumpFileName = "ManikinDump.txt";
constexpr const char* kLineEnd = "\n";
constexpr const char* kPaneLineEnd = "\r\n";
constexpr const char* kTestOk = " Ok!\n";
constexpr const char* kTestNotOk = " ***NOT OK*** :";
constexpr const char* kAssertPrefix = "assert: ";

// Queued pane text is kept to the pane's own bound: the window shows no
// more, and a window whose thread does not pump must not grow memory. It
// is cut after a line end, so the pane never starts inside a line.
void BoundPending(std::string& pending) {
  if (pending.size() <= kPaneLimit) return;
  const std::size_t cut = pending.size() - kPaneLimit;
  const std::size_t lineEnd = pending.find('\n', cut - 1);
  pending.erase(0, lineEnd == std::string::npos ? cut : lineEnd + 1);
}

std::string MillisecondsText(uint32_t start) {
  char number[16];
  std::snprintf(number, sizeof number, "%i", static_cast<int>(TickCount() - start));
  return number;
}
}  // namespace

void AppendNormalised(std::string& pane, const std::string& text) {
  // A pane that ends in a lone CR joined with text that starts with LF makes
  // one CR LF, as the rule applied to the whole content would.
  std::size_t i = 0;
  if (!text.empty() && text[0] == '\n' && !pane.empty() && pane.back() == '\r') {
    pane += '\n';
    i = 1;
  }
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      pane += kPaneLineEnd;
      ++i;
    } else if (c == '\n') {
      pane += kPaneLineEnd;
    } else {
      pane += c;
    }
  }
}

std::size_t PaneCut(const std::string& pane, std::size_t limit, std::size_t keep) {
  if (pane.size() <= limit) return 0;
  // The first line that starts at or after the cut; a line end that the
  // cut would split counts as ending there.
  const std::size_t cut = pane.size() - std::min(keep, limit);
  const std::size_t lineEnd = pane.find(kPaneLineEnd, cut - 1);
  return lineEnd == std::string::npos ? cut : lineEnd + std::strlen(kPaneLineEnd);
}

std::size_t AppendToPane(std::string& pane, const std::string& text, std::size_t limit, std::size_t keep) {
  AppendNormalised(pane, text);
  const std::size_t cut = PaneCut(pane, limit, keep);
  pane.erase(0, cut);
  return cut;
}

CTestClassDlg gDebugDlg;

CTestClassDlg::CTestClassDlg() : _startTick(TickCount()) {}

CTestClassDlg::~CTestClassDlg() = default;

void CTestClassDlg::AppendToDumpFile(const char* text) {
  // Binary mode: the text reaches the file byte for byte.
  std::FILE* file = std::fopen(kDumpFileName, "ab");
  if (!file) return;
  std::fputs(text, file);
  std::fclose(file);
}

void CTestClassDlg::Trace(const char* text) {
  if (!Tracing()) return;
  if (!text) text = "";
  const std::string line = MillisecondsText(_startTick) + " " + text;
  {
    std::lock_guard<std::mutex> hold(_lock);
    AppendToDumpFile((line + kLineEnd).c_str());
    QueueForPane(Pane::Trace, line);
  }
  NoteWindow();
}

void CTestClassDlg::TraceF(const char* format, ...) {
  if (!Tracing()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> text(length > 0 ? static_cast<std::size_t>(length) + 1 : 1, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size(), format, args);
  va_end(args);
  Trace(text.data());
}

bool CTestClassDlg::TestResult(bool ok, const char* text) {
  if (!Tracing()) return ok;
  if (!text) text = "";
  std::string number = MillisecondsText(_startTick);
  {
    std::lock_guard<std::mutex> hold(_lock);
    if (!ok) AppendToDumpFile((kAssertPrefix + number + text + kLineEnd).c_str());
    QueueForPane(Pane::Test, ok ? number + kTestOk : number + kTestNotOk + text + kLineEnd);
  }
  NoteWindow();
  return ok;
}

void CTestClassDlg::QueueForPane(Pane pane, const std::string& text) {
  std::string& pending = pane == Pane::Trace ? _tracePending : _testPending;
  pending += text;
  BoundPending(pending);
}

void CTestClassDlg::NoteWindow() {
  // Posted outside the lock: a post is a round trip to the window system.
  // One note stands for all text queued until the window takes it.
  void* window = _window.load();
  if (window && !_flushPosted.exchange(true)) PostPaneNote(window);
}

std::string CTestClassDlg::TakePending(Pane pane) {
  std::lock_guard<std::mutex> hold(_lock);
  _flushPosted = false;
  std::string taken;
  taken.swap(pane == Pane::Trace ? _tracePending : _testPending);
  return taken;
}

void CTestClassDlg::CreateModeless() {
  _tracing = false;
  _created = true;
  _window = CreateTraceWindow(this);
}

void CTestClassDlg::ShowDebug(bool show) {
  if (show) {
    if (!_created) CreateModeless();
    if (void* window = _window.load()) ShowTraceWindow(window, true);
    _tracing = true;
  } else {
    _tracing = false;
    if (void* window = _window.load()) ShowTraceWindow(window, false);
  }
}

void CTestClassDlg::DestroyWindow() {
  void* window = _window.exchange(nullptr);
  if (window) DestroyTraceWindow(window);
}

void CTestClassDlg::OnStart() {
  if (void* window = _window.load()) ShowStartStop(window, false);
  _tracing = true;
}

void CTestClassDlg::OnStop() {
  if (void* window = _window.load()) ShowStartStop(window, true);
  _tracing = false;
}

void CTestClassDlg::OnClearTrace() {
  if (void* window = _window.load()) ClearPane(window, Pane::Trace);
}

void CTestClassDlg::OnClearTest() {
  if (void* window = _window.load()) ClearPane(window, Pane::Test);
}
