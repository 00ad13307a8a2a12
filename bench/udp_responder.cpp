// The anchor of the discovery benchmark: the least a UDP JSON responder does
// for a discovery request. It parses the datagram, checks "action" and "type"
// and answers a JSON array of two camera rows, serialised per request, to the
// sender. Runs until killed.
//
//   qorv-bench-udp-responder PORT

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
    return 2;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    std::perror("bind");
    return 1;
  }
  auto row = [](int port, const char* name, unsigned serial) {
    return nlohmann::json{{"free", true}, {"ip", "127.0.0.1"}, {"name", name},
                          {"port", port}, {"serial", serial},  {"type", "camera"}};
  };
  const nlohmann::json rows = {row(8080, "sim-mono16", 1000000), row(8081, "sim-color", 2000001)};

  char buffer[512];
  for (;;) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    ssize_t got = ::recvfrom(fd, buffer, sizeof(buffer) - 1, 0,
                             reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (got <= 0) continue;
    buffer[got] = '\0';
    nlohmann::json request = nlohmann::json::parse(buffer, nullptr, false);
    if (!request.is_object() || request.value("action", "") != "discover" ||
        !request.contains("type") || !request["type"].is_string())
      continue;
    const std::string reply = rows.dump();
    ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&sender), senderLength);
  }
}
