// The dialog window behind CTestClassDlg. Windows-only in its
// implementation; the native build has no window and these do nothing.
// Handles are passed as void* so that the sink itself stays portable.
#pragma once

#include "core/TestClassDlg.h"

void* CreateTraceWindow(CTestClassDlg* sink);
void ShowTraceWindow(void* window, bool show);
void DestroyTraceWindow(void* window);
// showStart: Start visible and Stop hidden, or the other way round.
void ShowStartStop(void* window, bool showStart);
void ClearPane(void* window, CTestClassDlg::Pane pane);
// Tells the window's thread that pane text is queued; never waits.
void PostPaneNote(void* window);
