/*
 * Passes the reload request on to the shared ventilation tables object.
 */
#include "server/TablesReload.h"

#include "models/faldric/ManikinTables.h"

void ReloadVentilationTables() { gManikinTables.Reload(); }
