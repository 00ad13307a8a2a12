#include "discovery/dispatcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>

#include "base/console.h"

namespace qorv {

namespace {

constexpr size_t kBufferSize = 512;
constexpr timeval kReceiveTimeout = {0, 300'000};

}  // namespace

void to_json(nlohmann::json& j, const DiscoveryRow& row) {
  j = nlohmann::json{{"type", row.type}, {"ip", row.ip},         {"port", row.port},
                     {"name", row.name}, {"serial", row.serial}, {"free", row.free}};
}

Dispatcher::Dispatcher(uint16_t port) : port_(port) {
  // No address reuse: with it a second service on the host would bind the
  // port beside this one and take over discovery.
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &kReceiveTimeout, sizeof(kReceiveTimeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    if (socket_ >= 0) ::close(socket_);
    throw std::runtime_error("bind()");
  }
}

Dispatcher::~Dispatcher() { stop(); }

void Dispatcher::start() {
  if (running_ || socket_ < 0) return;
  running_ = true;
  try {
    thread_ = std::thread(&Dispatcher::discoveryLoop, this);
  } catch (...) {
    running_ = false;
    throw;
  }
  console::out("[Dispatcher] UDP listening on " + std::to_string(port_) + "\n");
}

void Dispatcher::stop() {
  running_ = false;
  if (socket_ < 0) return;
  // Wakes a pending receive at once; the receive timeout bounds the wait anyway.
  ::shutdown(socket_, SHUT_RD);
  if (thread_.joinable()) thread_.join();
  ::close(socket_);
  socket_ = -1;
}

void Dispatcher::updateCamera(const DiscoveryRow& row) {
  std::lock_guard lock(mutex_);
  for (DiscoveryRow& registered : registry_) {
    if (registered.port == row.port && registered.ip == row.ip) {
      registered = row;
      return;
    }
  }
  registry_.push_back(row);
}

void Dispatcher::showCamera(uint16_t port, bool shown) {
  std::lock_guard lock(mutex_);
  if (shown)
    hidden_.erase(port);
  else
    hidden_.insert(port);
}

void Dispatcher::discoveryLoop() {
  char buffer[kBufferSize];
  while (running_) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC reports the datagram's full length, so a longer one is dropped
    // rather than read as its first bytes.
    const ssize_t length = ::recvfrom(socket_, buffer, kBufferSize - 1, MSG_TRUNC,
                                      reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (length <= 0 || length > static_cast<ssize_t>(kBufferSize - 1)) continue;
    buffer[length] = '\0';
    if (auto reply = replyTo(buffer);
        reply && limiter_.allow(sender.sin_addr.s_addr, ReplyLimiter::Clock::now())) {
      ::sendto(socket_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&sender),
               senderLength);
    }
  }
}

std::optional<std::string> discoveryRequestType(const char* datagram) {
  const nlohmann::json request = nlohmann::json::parse(std::string_view(datagram), nullptr, false);
  if (!request.is_object()) return std::nullopt;
  const auto action = request.find("action");
  if (action == request.end() || *action != "discover") return std::nullopt;
  const auto type = request.find("type");
  if (type == request.end() || !type->is_string()) return std::nullopt;
  return type->get<std::string>();
}

std::string discoveryReply(const CameraRegistry& rows) {
  // A camera name that is not UTF-8 is written with replacement characters
  // instead of throwing out of the receive thread.
  return nlohmann::json(rows).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<std::string> Dispatcher::replyTo(const char* datagram) {
  const std::optional<std::string> type = discoveryRequestType(datagram);
  if (!type) return std::nullopt;
  CameraRegistry matching;
  {
    std::lock_guard lock(mutex_);
    for (const DiscoveryRow& row : registry_) {
      if (row.type == *type && hidden_.count(row.port) == 0) matching.push_back(row);
    }
  }
  return discoveryReply(matching);
}

}  // namespace qorv
