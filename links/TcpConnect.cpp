/*
 * Starts a non-blocking connect, waits for its outcome in a single select call and maps what
 * select reports to an SFML status.
 */
#include "links/TcpConnect.h"

#include <winsock2.h>

namespace {
constexpr uint32_t kMsPerSecond = 1000;
constexpr uint32_t kUsPerMs = 1000;
}  // namespace

sf::Socket::Status TimedTcpSocket::ConnectWithin(const sf::IpAddress& address, unsigned short port,
                                                 uint32_t limitMs) {
  // Non-blocking, a connect returns at once: NotReady while it is under way.
  setBlocking(false);
  const sf::Socket::Status started = connect(address, port);
  if (started != sf::Socket::NotReady) return started;
  const SOCKET handle = getHandle();
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(handle, &writable);
  FD_SET(handle, &failed);
  timeval limit;
  limit.tv_sec = static_cast<long>(limitMs / kMsPerSecond);
  // The remainder keeps tv_usec below one second: 2500 ms becomes 2 s and 500000 us.
  limit.tv_usec = static_cast<long>((limitMs % kMsPerSecond) * kUsPerMs);
  const int ready = select(0, nullptr, &writable, &failed, &limit);
  // Neither set fired within the limit; the attempt is not cancelled here.
  if (ready == 0) return sf::Socket::NotReady;
  if (ready < 0 || FD_ISSET(handle, &failed)) return sf::Socket::Error;
  // Writable: connected, as the peer's address confirms.
  return getRemoteAddress() != sf::IpAddress::None ? sf::Socket::Done : sf::Socket::Error;
}
