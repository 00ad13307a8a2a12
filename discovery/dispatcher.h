#pragma once
// The discovery responder: answers {"action":"discover","type":...} datagrams
// with the rows of the camera servers of this process whose type matches, as
// often as the source's share of replies allows (reply_limiter.h).

#include <atomic>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "discovery/reply_limiter.h"

namespace qorv {

// One announced camera server. Rows are identified by (ip, port).
struct DiscoveryRow {
  std::string type;
  std::string ip;
  uint16_t port = 0;
  std::string name;
  uint32_t serial = 0;
  bool free = true;
};

// The six keys, which the library's ordered objects write in byte order:
// free, ip, name, port, serial, type.
void to_json(nlohmann::json& j, const DiscoveryRow& row);

// Rows in the order they were first registered; never removed.
using CameraRegistry = std::vector<DiscoveryRow>;

// The service type that a discovery datagram asks for, or nothing when the
// datagram is not a discovery request. The text ends at its first NUL byte.
std::optional<std::string> discoveryRequestType(const char* datagram);

// The reply listing `rows` as a compact JSON array.
std::string discoveryReply(const CameraRegistry& rows);

class Dispatcher {
 public:
  // Binds a UDP socket to 0.0.0.0:port; throws std::runtime_error("bind()")
  // when that fails.
  explicit Dispatcher(uint16_t port);
  ~Dispatcher();
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Starts the receive thread; does nothing while running or once stopped.
  void start();
  // Ends the receive thread and closes the socket. Never call it from the
  // receive thread.
  void stop();

  // Overwrites the row with the same ip and port, or appends one.
  void updateCamera(const DiscoveryRow& row);
  // Leaves the rows of `port` out of the replies, or puts them back: a camera
  // that is not open is not offered, though its server and row remain.
  void showCamera(uint16_t port, bool shown);

 private:
  void discoveryLoop();
  // The compact reply to one datagram, or nothing when it is not a request.
  std::optional<std::string> replyTo(const char* datagram);

  uint16_t port_;
  int socket_ = -1;  // -1 once stopped
  std::atomic<bool> running_{false};
  std::thread thread_;
  ReplyLimiter limiter_;  // the receive thread's
  std::mutex mutex_;
  CameraRegistry registry_;    // guarded by mutex_
  std::set<uint16_t> hidden_;  // guarded by mutex_; ports of rows left out
};

}  // namespace qorv
