#include "core/TestClassDlgWindow.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Module.h"
#include "resources/resource.h"

namespace {
constexpr UINT kPaneNote = WM_APP + 1;
constexpr UINT_PTR kRefreshTimer = 1;

// What the window's thread keeps: the sink, each pane's content, so an
// update never reads the edit control back, and when the panes were last
// brought up to date.
struct WindowState {
  CTestClassDlg* sink;
  std::string trace;
  std::string test;
  bool refreshed = false;
  DWORD lastRefresh = 0;
  bool timerArmed = false;
};

WindowState* StateOf(HWND window) {
  return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

// The edit control holds wide characters: positions in it are counted in
// what the pane's leading bytes convert to.
int WideLength(const std::string& text, std::size_t bytes) {
  return bytes == 0 ? 0 : MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(bytes), nullptr, 0);
}

void ReplaceRange(HWND edit, int from, int to, const char* text) {
  SendMessageW(edit, EM_SETSEL, from, to);
  SendMessageA(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text));
}

void ScrollToEnd(HWND edit) {
  LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  SendMessageW(edit, EM_LINESCROLL, 0, lines);
}

// Adds what came to the pane's content and brings the edit control to it
// in place: at most one cut of its oldest lines and one append at its end,
// so no update sends the text that stays.
void UpdatePane(HWND window, int control, std::string& content, const std::string& added) {
  const std::size_t before = content.size();
  AppendNormalised(content, added);
  const std::size_t cut = PaneCut(content, kPaneLimit, kPaneLimit - kPaneTrimStep);
  HWND edit = GetDlgItem(window, control);
  if (cut > 0 && cut >= before) {
    // Nothing that was shown stays: the batch alone fills the pane.
    content.erase(0, cut);
    SetWindowTextA(edit, content.c_str());
  } else {
    if (cut > 0) ReplaceRange(edit, 0, WideLength(content, cut), "");
    const int end = GetWindowTextLengthW(edit);
    ReplaceRange(edit, end, end, content.c_str() + before);
    content.erase(0, cut);
  }
  ScrollToEnd(edit);
}

void RefreshPanes(HWND window, WindowState* state) {
  state->refreshed = true;
  state->lastRefresh = GetTickCount();
  std::string trace = state->sink->TakePending(CTestClassDlg::Pane::Trace);
  std::string test = state->sink->TakePending(CTestClassDlg::Pane::Test);
  if (!trace.empty()) UpdatePane(window, IDC_TRACE_PANE, state->trace, trace);
  if (!test.empty()) UpdatePane(window, IDC_TEST_PANE, state->test, test);
}

// A note right after an update waits for the refresh timer, which takes
// everything queued by then in one update.
void OnPaneNote(HWND window, WindowState* state) {
  if (state->timerArmed) return;
  const DWORD since = GetTickCount() - state->lastRefresh;
  if (!state->refreshed || since >= kPaneRefreshMs) {
    RefreshPanes(window, state);
  } else if (SetTimer(window, kRefreshTimer, kPaneRefreshMs - since, nullptr)) {
    state->timerArmed = true;
  } else {
    RefreshPanes(window, state);  // no timer to wait for: never leave text behind
  }
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = new WindowState{reinterpret_cast<CTestClassDlg*>(lParam), {}, {}};
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      // Appends must never be cut by the edit control's own default limit.
      for (int pane : {IDC_TRACE_PANE, IDC_TEST_PANE}) {
        SendDlgItemMessageW(window, pane, EM_SETLIMITTEXT, kPaneLimit * 2, 0);
      }
      state->sink->SetTracing(false);
      return TRUE;
    }
    case kPaneNote:
      if (WindowState* state = StateOf(window)) OnPaneNote(window, state);
      return TRUE;
    case WM_TIMER:
      if (wParam != kRefreshTimer) return FALSE;
      KillTimer(window, kRefreshTimer);
      if (WindowState* state = StateOf(window)) {
        state->timerArmed = false;
        RefreshPanes(window, state);
      }
      return TRUE;
    case WM_COMMAND: {
      WindowState* state = StateOf(window);
      if (!state || HIWORD(wParam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wParam)) {
        case IDC_START: state->sink->OnStart(); return TRUE;
        case IDC_STOP: state->sink->OnStop(); return TRUE;
        case IDC_CLEAR_TRACE: state->sink->OnClearTrace(); return TRUE;
        case IDC_CLEAR_TEST: state->sink->OnClearTest(); return TRUE;
        default: return FALSE;
      }
    }
    case WM_CLOSE:
      ShowWindow(window, SW_HIDE);
      return TRUE;
    case WM_NCDESTROY:
      delete StateOf(window);
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      return FALSE;
    default:
      return FALSE;
  }
}
}  // namespace

void* CreateTraceWindow(CTestClassDlg* sink) {
  return CreateDialogParamW(ThisModule(), MAKEINTRESOURCEW(IDD_TRACE_DIALOG), nullptr, DialogProc,
                            reinterpret_cast<LPARAM>(sink));
}

void ShowTraceWindow(void* window, bool show) {
  ShowWindow(static_cast<HWND>(window), show ? SW_SHOW : SW_HIDE);
}

void DestroyTraceWindow(void* window) {
  HWND hwnd = static_cast<HWND>(window);
  // Only the creating thread may destroy a window; elsewhere it dies with
  // its thread.
  if (GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId()) ::DestroyWindow(hwnd);
}

void ShowStartStop(void* window, bool showStart) {
  HWND hwnd = static_cast<HWND>(window);
  ShowWindow(GetDlgItem(hwnd, IDC_START), showStart ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(hwnd, IDC_STOP), showStart ? SW_HIDE : SW_SHOW);
}

void ClearPane(void* window, CTestClassDlg::Pane pane) {
  HWND hwnd = static_cast<HWND>(window);
  WindowState* state = StateOf(hwnd);
  if (!state) return;
  bool trace = pane == CTestClassDlg::Pane::Trace;
  (trace ? state->trace : state->test).clear();
  SetDlgItemTextW(hwnd, trace ? IDC_TRACE_PANE : IDC_TEST_PANE, L"");
}

void PostPaneNote(void* window) { PostMessageW(static_cast<HWND>(window), kPaneNote, 0, 0); }
