/*
 * A UDP socket bound when constructed sends datagrams to loopback ports and receives single
 * datagrams with a timeout. poll bounds the wait, and one recv per call reads the datagram that
 * arrived.
 */
#include "support/udp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qorv::test {

namespace {

sockaddr_in ipv4(uint32_t host, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Host and port are converted from host order to network order here, so callers pass plain
  // numbers.
  address.sin_addr.s_addr = htonl(host);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

UdpClient::UdpClient(uint16_t localPort)
    : socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
  const sockaddr_in address = ipv4(INADDR_ANY, localPort);
  // A failed socket call or a failed bind both end in the throw, and a socket that was opened is
  // closed first.
  if (socket_ < 0 ||
      ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("UdpClient: cannot bind port " + std::to_string(localPort));
  }
}

UdpClient::~UdpClient() { ::close(socket_); }

void UdpClient::send(std::string_view datagram, uint16_t port) {
  const sockaddr_in address = ipv4(INADDR_LOOPBACK, port);
  const ssize_t sent = ::sendto(socket_, datagram.data(), datagram.size(), 0,
                                reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  // A datagram sent only in part counts as a failure.
  if (sent != static_cast<ssize_t>(datagram.size()))
    throw std::runtime_error("UdpClient: sendto failed");
}

std::optional<std::string> UdpClient::receive(std::chrono::milliseconds timeout) {
  pollfd readable{socket_, POLLIN, 0};
  // Both a timeout (0) and a poll error (-1) give nothing; the timeout is passed as whole
  // milliseconds.
  if (::poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return std::nullopt;
  // 65536 bytes hold any UDP payload over IPv4, so one recv takes the whole datagram.
  std::vector<char> buffer(65536);
  const ssize_t length = ::recv(socket_, buffer.data(), buffer.size(), 0);
  if (length < 0) return std::nullopt;
  return std::string(buffer.data(), static_cast<size_t>(length));
}

}  // namespace qorv::test
