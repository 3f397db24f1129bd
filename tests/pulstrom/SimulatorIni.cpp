#include "tests/pulstrom/SimulatorIni.h"

#include <cstdlib>
#include <fstream>

namespace {
std::string Env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? value : "";
}
}  // namespace

unsigned short SimulatorPort(int simulator) {
  return static_cast<unsigned short>(std::atoi(Env("ORL_TCP_PORT_" + std::to_string(simulator)).c_str()));
}

std::string SimulatorHost(int simulator) { return Env("ORL_TCP_HOST_" + std::to_string(simulator)); }

void WriteIni(const std::string& content) {
  std::ofstream file(kIniFile, std::ios::binary | std::ios::trunc);
  file << content;
}

void WriteIniFor(int simulator) {
  WriteIni("[Simulator]\r\nHost=" + SimulatorHost(simulator) + "\r\nPort=" +
           std::to_string(SimulatorPort(simulator)) + "\r\n");
}
