#include "core/TestClassDlgWindow.h"

#include <windows.h>

#include <memory>
#include <string>

#include "platform/Module.h"
#include "resources/resource.h"

namespace {
constexpr UINT kPaneNote = WM_APP + 1;

// What the window's thread keeps: the sink and each pane's content, so an
// append never reads the edit control back.
struct WindowState {
  CTestClassDlg* sink;
  std::string trace;
  std::string test;
};

WindowState* StateOf(HWND window) {
  return reinterpret_cast<WindowState*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

void ShowPane(HWND window, int control, const std::string& content) {
  HWND edit = GetDlgItem(window, control);
  SetWindowTextA(edit, content.c_str());
  LRESULT lines = SendMessageW(edit, EM_GETLINECOUNT, 0, 0);
  SendMessageW(edit, EM_LINESCROLL, 0, lines);
}

void FetchPanes(HWND window, WindowState* state) {
  std::string trace = state->sink->TakePending(CTestClassDlg::Pane::Trace);
  std::string test = state->sink->TakePending(CTestClassDlg::Pane::Test);
  if (!trace.empty()) {
    AppendToPane(state->trace, trace, kPaneLimit);
    ShowPane(window, IDC_TRACE_PANE, state->trace);
  }
  if (!test.empty()) {
    AppendToPane(state->test, test, kPaneLimit);
    ShowPane(window, IDC_TEST_PANE, state->test);
  }
}

INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      auto* state = new WindowState{reinterpret_cast<CTestClassDlg*>(lParam), {}, {}};
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
      state->sink->SetTracing(false);
      return TRUE;
    }
    case kPaneNote:
      if (WindowState* state = StateOf(window)) FetchPanes(window, state);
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
