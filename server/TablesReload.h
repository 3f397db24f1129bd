// The ventilation calibration tables are read again at the start of every
// detection, so that calibration changed in the registry takes effect.
#pragma once

void ReloadVentilationTables();
