// Our registrar: writes the keys of a registrar script on registration and
// removes them on unregistration, keys marked NoRemove excepted.
#pragma once

#include <windows.h>

#include <string>

#include "server/RegistrarScript.h"

namespace registrar {

// Runs the script; S_OK, or the first failure as an HRESULT.
HRESULT Apply(const Script& script, bool registering);

// Parses and runs the script text of the given resource of module, with
// %MODULE% replaced by the module's full path.
HRESULT RunResourceScript(HMODULE module, UINT resourceId, bool registering);

}  // namespace registrar
