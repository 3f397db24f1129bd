#include "core/TestClassDlg.h"

#include <cstdarg>
#include <cstdio>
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
// more, and a window whose thread does not pump must not grow memory.
void BoundPending(std::string& pending) {
  if (pending.size() > kPaneLimit) pending.erase(0, pending.size() - kPaneLimit);
}

std::string MillisecondsText(uint32_t start) {
  char number[16];
  std::snprintf(number, sizeof number, "%i", static_cast<int>(TickCount() - start));
  return number;
}
}  // namespace

bool AppendToPane(std::string& pane, const std::string& text, std::size_t limit) {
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
  if (pane.size() <= limit) return false;
  std::size_t cut = pane.size() - limit;
  std::size_t lineEnd = pane.find(kPaneLineEnd, cut);
  pane.erase(0, lineEnd == std::string::npos ? cut : lineEnd + 2);
  return true;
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
  std::lock_guard<std::mutex> hold(_lock);
  AppendToDumpFile((line + kLineEnd).c_str());
  QueueForPane(Pane::Trace, line);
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
  std::lock_guard<std::mutex> hold(_lock);
  if (!ok) AppendToDumpFile((kAssertPrefix + number + text + kLineEnd).c_str());
  QueueForPane(Pane::Test, ok ? number + kTestOk : number + kTestNotOk + text + kLineEnd);
  return ok;
}

void CTestClassDlg::QueueForPane(Pane pane, const std::string& text) {
  std::string& pending = pane == Pane::Trace ? _tracePending : _testPending;
  pending += text;
  BoundPending(pending);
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
