// A TCP connect with a time limit that also ends at once when the peer
// refuses. SFML's own timed connect waits for the socket to become
// writable, which on Windows never happens for a refused connection (the
// failure is reported as an exception condition), so every refused try
// would wait out the whole limit.
#pragma once

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/TcpSocket.hpp>

#include <cstdint>

class TimedTcpSocket final : public sf::TcpSocket {
 public:
  // Connects to address:port within limitMs. Done when connected (the
  // socket is then non-blocking); NotReady when the limit ran out; Error or
  // Disconnected when the connection failed.
  sf::Socket::Status ConnectWithin(const sf::IpAddress& address, unsigned short port, uint32_t limitMs);
};
