// The module (DLL or test program) that holds our code and resources.
#pragma once

#include <windows.h>

// The instance handle of the module this code is linked into.
HINSTANCE ThisModule();
