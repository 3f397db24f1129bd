// One manikin heard announcing itself on the network. A value type, copied
// into the factory's sets and into a link record's endpoint.
#pragma once

#include <cstdint>
#include <string>

struct NetworkedManikinInfo {
  std::string ipAddress;  // sender address, dotted IPv4
  std::string id;         // exactly 32 bytes as announced, zero bytes kept
  uint16_t listenPort = 0;
  bool hasConnection = false;

  // Sets order by address text, then listen port; id and flag take no part.
  bool operator<(const NetworkedManikinInfo& other) const {
    if (ipAddress != other.ipAddress) return ipAddress < other.ipAddress;
    return listenPort < other.listenPort;
  }
};
