#pragma once
// A UDP socket for talking to the discovery responder over loopback in tests,
// or for holding a port so that the service cannot bind it.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::test {

class UdpClient {
 public:
  // Binds 0.0.0.0:localPort (an ephemeral port for 0) without address reuse,
  // so that it also serves to hold a port; throws std::runtime_error when the
  // port is taken.
  explicit UdpClient(uint16_t localPort = 0);
  ~UdpClient();
  UdpClient(const UdpClient&) = delete;
  UdpClient& operator=(const UdpClient&) = delete;

  // Sends one datagram to 127.0.0.1:port.
  void send(std::string_view datagram, uint16_t port);
  // The next datagram that arrives, or nothing when none comes in `timeout`.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  int socket_;
};

}  // namespace qorv::test
