// The tests' view of the TCP simulators the runner started (the n-th one's
// address in ORL_TCP_HOST_n and ORL_TCP_PORT_n), and a message-protocol
// manikin connected to one as getManikin connects it.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "core/DetectContinue.h"
#include "core/NetworkedManikinInfo.h"
#include "core/Params.h"
#include "models/nordak/NetworkAnnouncement.h"

namespace network_test {

inline std::string Env(const std::string& name) {
  char value[64];
  const DWORD n = GetEnvironmentVariableA(name.c_str(), value, sizeof value);
  return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

inline NetworkedManikinInfo Endpoint(const std::string& host, uint16_t port, bool hasConnection = false,
                                     const std::string& id = "SIM") {
  NetworkedManikinInfo info;
  info.ipAddress = host;
  info.listenPort = port;
  info.id = id + std::string(nordak::kAnnounceIdLength - id.size(), '\0');
  info.hasConnection = hasConnection;
  return info;
}

// The n-th simulator of the test's TCP_SIMULATORS (n from 1).
inline NetworkedManikinInfo Simulator(int n, bool hasConnection = false) {
  const std::string number = std::to_string(n);
  return Endpoint(Env("ORL_TCP_HOST_" + number), static_cast<uint16_t>(std::stoi(Env("ORL_TCP_PORT_" + number))),
                  hasConnection);
}

// A manikin of type T (a NordakManikin) connected to its endpoint and
// running, as getManikin leaves it; terminated by TearDown.
template <typename T>
class ConnectedManikin : public ::testing::Test {
 protected:
  void Open(const NetworkedManikinInfo& endpoint) {
    gDetectContinue = true;
    nordak = new T();
    params = std::make_unique<Params>(endpoint, nordak);
    ASSERT_TRUE(nordak->Initialize(params.get(), 1, false));
    params->setContinue();
    ASSERT_TRUE(nordak->StartComm(false));
  }
  void TearDown() override {
    if (nordak) nordak->Terminate();
    params.reset();
    gDetectContinue = false;
  }

  std::unique_ptr<Params> params;
  T* nordak = nullptr;  // owned by params
};

}  // namespace network_test
