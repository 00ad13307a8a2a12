#pragma once
// A request written to a server's socket byte for byte, for requests that no
// client library would send.

#include <cstdint>
#include <string>

namespace qorv::test {

// Connects to 127.0.0.1:port, writes `request` and returns what the server
// answers until it closes the connection, has sent a whole header block, or
// ten seconds have passed. Throws std::runtime_error when it cannot connect.
std::string rawHttpExchange(uint16_t port, const std::string& request);

}  // namespace qorv::test
