// The bridge library bound at run time: pulstromcom.dll by its full path in
// the folder of the module that holds the server, never through the search
// path (a copy planted in the current directory is not taken). A library
// once loaded stays loaded for the life of the process: its reader thread
// may outlive any one manikin.
#pragma once

#include <memory>
#include <string>

#include "models/pulstrom/PulstromLibrary.h"

class IPulstromBridge;

// Null, after one trace line, when the library or one of its functions is
// missing; then the bridge-library manikin is simply not found.
std::shared_ptr<PulstromLibrary> LoadPulstromLibrary();
// The same from another folder (a full path without the last backslash).
std::shared_ptr<PulstromLibrary> LoadPulstromLibraryFrom(const std::wstring& folder);
// The driver's view of a bridge object: each request through its slot.
std::unique_ptr<PulstromBridge> WrapBridgeObject(IPulstromBridge* object);
