// Resource ids shared by the resource scripts and the code.
#pragma once

#define IDD_TRACE_DIALOG 10000
#define IDC_START 10001
#define IDC_STOP 10002
#define IDC_TRACE_PANE 10003
#define IDC_TEST_PANE 10004
#define IDC_CLEAR_TRACE 201
#define IDC_CLEAR_TEST 202

// The server's resources.
#define IDR_TYPELIB 1
#define IDR_MANIFEST 2
#define IDR_MANIKINFACTORY 102
