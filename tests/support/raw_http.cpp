/*
 * A test client that speaks HTTP over a raw loopback TCP socket, so requests go out byte for byte
 * as written and replies come back unparsed. RawHttpConnection owns the socket from connect to
 * destruction. receive stops once the headers and their Content-Length worth of body are in;
 * receiveUntilClosed stops only when the peer closes or time runs out. statusOf and bodyOf split a
 * reply afterwards.
 */
#include "support/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace qorv::test {

namespace {

constexpr const char* kHeaderEnd = "\r\n\r\n";

// The Content-Length of a header block, or 0 when it gives none.
size_t contentLength(const std::string& headers) {
  std::string lower;
  for (char c : headers) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The search includes the preceding CRLF so the status line cannot match; 17 is the length of
  // this key, and stoul skips the spaces after the colon.
  const size_t at = lower.find("\r\ncontent-length:");
  return at == std::string::npos ? 0 : std::stoul(headers.substr(at + 17));
}

}  // namespace

RawHttpConnection::RawHttpConnection(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (socket_ < 0) throw std::runtime_error("socket() failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(socket_);
    throw std::runtime_error("connect() failed");
  }
}

RawHttpConnection::~RawHttpConnection() { ::close(socket_); }

void RawHttpConnection::send(const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; on that error the
    // loop stops with the rest unsent.
    const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

std::string RawHttpConnection::receive(std::chrono::seconds timeout) {
  // SO_RCVTIMEO bounds each recv, not the whole reply.
  const timeval limit{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string reply;
  size_t wanted = std::string::npos;  // the whole reply's size, once the headers are in
  char buffer[4096];
  while (reply.size() < wanted) {
    const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
    const size_t end = reply.find(kHeaderEnd);
    if (wanted == std::string::npos && end != std::string::npos)
      wanted = end + 4 + contentLength(reply.substr(0, end + 2));
  }
  return reply;
}

std::string RawHttpConnection::receiveUntilClosed(std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  char buffer[4096];
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::seconds(0)) break;
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
    // Each recv gets only the time left: 1.5 s becomes 1 s and 500000 µs.
    const timeval limit{static_cast<time_t>(micros / 1000000),
                        static_cast<suseconds_t>(micros % 1000000)};
    ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    const ssize_t n = ::recv(socket_, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<size_t>(n));
  }
  return received;
}

// Half-close: the server sees the request end while the reply stays readable.
void RawHttpConnection::closeSending() { ::shutdown(socket_, SHUT_WR); }

std::string rawHttpExchange(uint16_t port, const std::string& request) {
  RawHttpConnection connection(port);
  connection.send(request);
  return connection.receive();
}

int statusOf(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 5, "HTTP/") != 0) return -1;
  // In "HTTP/1.1 200 OK", the status code sits at offsets 9 to 11.
  return std::stoi(reply.substr(9, 3));
}

std::string bodyOf(const std::string& reply) {
  const size_t end = reply.find(kHeaderEnd);
  return end == std::string::npos ? "" : reply.substr(end + 4);
}

}  // namespace qorv::test
