#include "server/TablesReload.h"

// The tables are not part of this build yet; nothing to read again.
void ReloadVentilationTables() {}
