// The process loop is not part of this build yet: a manikin's loop does not
// start. Removed when the serial link and process loop are merged.
#include "core/Manikin.h"

bool Manikin::StartComm(bool) { return false; }
