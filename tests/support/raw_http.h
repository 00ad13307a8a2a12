#pragma once
// HTTP written to a server's socket byte for byte: for requests that no client
// library would send, and for requests that must have reached the server
// before the test goes on.

#include <chrono>
#include <cstdint>
#include <string>

namespace qorv::test {

class RawHttpConnection {
 public:
  // Connects to 127.0.0.1:port; throws std::runtime_error when it cannot.
  explicit RawHttpConnection(uint16_t port);
  ~RawHttpConnection();
  RawHttpConnection(const RawHttpConnection&) = delete;
  RawHttpConnection& operator=(const RawHttpConnection&) = delete;

  // Writes `bytes`; the server may answer and close before it has read them.
  void send(const std::string& bytes);
  // The reply's header block, and its body when the headers give its length,
  // as far as it came before the server closed or `timeout` passed.
  std::string receive(std::chrono::seconds timeout = std::chrono::seconds(10));
  // Everything the server sends until it closes, or until `timeout` passes.
  std::string receiveUntilClosed(std::chrono::seconds timeout = std::chrono::seconds(10));
  // Shuts the sending side: the server reads the end of the input.
  void closeSending();
  int socket() const { return socket_; }

 private:
  int socket_;
};

// Sends `request` on a new connection and returns the reply (see receive).
std::string rawHttpExchange(uint16_t port, const std::string& request);

// The status code of a reply, or -1 when it holds no status line.
int statusOf(const std::string& reply);
// The body of a reply: what follows the header block.
std::string bodyOf(const std::string& reply);

}  // namespace qorv::test
