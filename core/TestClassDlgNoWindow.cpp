// Native builds have no dialog: the sink writes only its file.
#include "core/TestClassDlgWindow.h"

void* CreateTraceWindow(CTestClassDlg*) { return nullptr; }
void ShowTraceWindow(void*, bool) {}
void DestroyTraceWindow(void*) {}
void ShowStartStop(void*, bool) {}
void ClearPane(void*, CTestClassDlg::Pane) {}
void PostPaneNote(void*) {}
