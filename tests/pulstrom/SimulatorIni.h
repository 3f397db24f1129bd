// The settings file the bridge library reads, written into the current
// directory (a test's scratch folder), naming one of the test run's TCP
// simulators.
#pragma once

#include <string>

constexpr const char kIniFile[] = "psb_Corvit.ini";

// The run's n-th TCP simulator (its address from the runner).
void WriteIniFor(int simulator);
void WriteIni(const std::string& content);
// Port of the n-th TCP simulator; 0 when the runner gave none.
unsigned short SimulatorPort(int simulator);
std::string SimulatorHost(int simulator);
