#include "models/nordak/NetworkListener.h"

#include <SFML/Network/IpAddress.hpp>
#include <SFML/Network/UdpSocket.hpp>

#include <cstdint>

#include "core/TestClassDlg.h"
#include "links/SfmlTrace.h"
#include "models/nordak/NetworkAnnouncement.h"
#include "platform/Time.h"

using namespace nordak;

bool ListenForNetworkedManikins(std::set<NetworkedManikinInfo>& set) {
  RouteSfmlErrorsToTrace();
  sf::UdpSocket socket;
  socket.setBlocking(false);
  // Port 55555 is held by another listener (another search, another
  // program): this search hears nothing.
  if (socket.bind(kAnnouncePort) != sf::Socket::Done) {
    gDebugDlg.TraceF("ListenForNetworkedManikins: UDP port %u cannot be bound; no announcement is heard.\n",
                     static_cast<unsigned>(kAnnouncePort));
  }
  uint8_t datagram[kAnnounceBufferSize];
  const uint32_t start = TickCount();
  while (TicksSince(start) < kListenWindowMs) {
    std::size_t size = 0;
    sf::IpAddress sender;
    unsigned short senderPort = 0;
    // A datagram larger than the buffer is refused (Error) and dropped; the
    // next one is read as usual.
    if (socket.receive(datagram, sizeof datagram, size, sender, senderPort) != sf::Socket::Done) {
      SleepMs(kListenIdleMs);
      continue;
    }
    NetworkedManikinInfo info;
    if (!DecodeAnnouncement(datagram, size, sender.toString(), &info)) continue;
    InsertNetworkedManikin(set, info);
    if (gDebugDlg.Tracing()) gDebugDlg.Trace(AnnouncementTrace(info, senderPort, datagram, size).c_str());
  }
  socket.unbind();
  return !set.empty();
}
