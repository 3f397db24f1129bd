// The message-protocol manikin on its link: a serial port at 115200 baud
// (written without waiting, frames serialised by the engine's send lock),
// with the version check that tells the adult from the infant, or a TCP
// connection to a manikin that announced itself on the network, which the
// process loop polls (PollLink) and reconnects when the peer closes it.
// What the frames mean is NordakProtocol's.
//
// The TCP socket: the process loop receives on it and replaces it when it
// reconnects; Send (any thread, under the engine's send lock), Terminate
// and GetIpAddress use it under _socketLock, which serialises them with the
// swap. A send while the link is down fails at once; a send that the peer
// does not take within a bound fails, so a peer that stops reading cannot
// hold the module-wide send lock. Terminate waits for the loop to leave
// before it disconnects.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "models/nordak/NordakProtocol.h"

namespace sf {
class TcpSocket;
}

class NordakManikin : public NordakProtocol {
 public:
  explicit NordakManikin(int32_t expectedDeviceType);
  ~NordakManikin() override;

  bool Initialize(Params* params, int32_t id, bool checkVersion) override;
  bool InitManikinComm(bool checkVersion) override;
  bool Terminate() override;
  bool Send(const uint8_t* buf, uint32_t len) override;
  // The TCP link's receive step.
  bool PollLink() override { return ReadTcp(); }
  const char* GetIpAddress() override;
  const char* GetManikinUserDefinedName() override;

 protected:
  bool CheckVersion();
  // One receive step of the TCP link: waits up to a slice for bytes, hands
  // them to HandleData, reconnects once the peer has closed.
  bool ReadTcp();
  bool OnTcpLink() const override { return _tcpLink; }

 private:
  bool SerialOpen() const;
  // The TCP step of InitManikinComm: a new connection to the endpoint.
  bool ConnectTcp();
  // After the peer closed: a new connection, then sampling as it was.
  bool ReconnectTcp();
  // A connection to the record's endpoint within the connect limit, or null.
  std::unique_ptr<sf::TcpSocket> Connect() const;
  // Puts socket in as the link (null: the link is down).
  void SwapSocket(std::unique_ptr<sf::TcpSocket> socket);
  bool SendTcp(const uint8_t* buf, uint32_t len);
  // Sleeps ms in slices; false when the manikin was stopped meanwhile.
  bool PauseWhileRunning(uint32_t ms) const;
  bool Running() const;

  std::atomic<bool> _tcpLink{false};  // once a connection was tried
  std::mutex _socketLock;
  std::unique_ptr<sf::TcpSocket> _socket;  // null while the link is down
  // Reconnections that fail in a row: only the first is traced.
  uint32_t _failedReconnects = 0;
  char _ipText[20] = {};
};
