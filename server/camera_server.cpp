#include "server/camera_server.h"

#include <sys/socket.h>

#include <iostream>
#include <utility>

#include "server/request_conventions.h"
#include "server/route_table.h"

namespace qorv {

namespace {

constexpr auto kHeartbeatPeriod = std::chrono::seconds(1);
constexpr size_t kImageListCapacity = 100;
// The largest request body taken: far above any look-up table or JSON body,
// far below what would exhaust the host's memory (the library's own bound is
// none, and reads whatever length a client announces).
constexpr size_t kMaxRequestBody = 64 << 20;
// How often the destructor looks whether a listen call it must stop has begun.
constexpr auto kListenStartPoll = std::chrono::milliseconds(1);

}  // namespace

CameraServer::CameraServer(CameraControl& camera, Dispatcher& dispatcher, std::string hostAddress,
                           uint16_t port)
    : hostAddress_(std::move(hostAddress)),
      port_(port),
      camera_(&camera),
      dispatcher_(&dispatcher) {
  // Without it every small reply on a kept-alive connection waits for the
  // client's delayed acknowledgement (tens of milliseconds).
  http_.set_tcp_nodelay(true);
  http_.set_payload_max_length(kMaxRequestBody);
  // The library's own choice, SO_REUSEPORT, lets a second server bind a port
  // that is in use and take over part of its connections: a client would then
  // reach either camera at random. Only address reuse, for a quick restart.
  http_.set_socket_options([](socket_t socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  });
  registerRoutes(http_, *this);

  CameraRecord record;
  record.type = "camera";
  record.ip = hostAddress_;
  record.port = port_;
  record.name = camera.getName().value_or("No Camera");
  record.serial = camera.getSerial().value_or(0);
  record.free = true;
  dispatcher.updateCamera(record);
  record_ = std::move(record);

  std::lock_guard lock(mutex_);
  lastHeartbeat_ = std::chrono::steady_clock::now();
  imageList_.reserve(kImageListCapacity);
}

CameraServer::~CameraServer() {
  {
    std::lock_guard lock(mutex_);
    heartbeatRunning_ = false;
  }
  heartbeatStopped_.notify_all();
  if (heartbeatThread_.joinable()) heartbeatThread_.join();
  std::cout << "\n[SERVER: " + std::to_string(port_) + "] Heartbeat thread stopped!\n"
            << std::flush;

  // A handler blocked in a wait for the camera would keep the HTTP server from
  // stopping.
  camera_->abandonWaits();
  if (listenThread_.joinable()) {
    stopListening();
    listenThread_.join();
  }
  std::cout << "\n[SERVER: " + std::to_string(port_) + "] HTTP Server + Thread stopped!\n"
            << std::flush;
}

void CameraServer::start() {
  // Bound before the listen thread exists, so that the socket is created and
  // closed (by stop) in the owner's thread. A port that cannot be bound leaves
  // the server silent after its listening line.
  const bool bound = http_.bind_to_port("0.0.0.0", port_);
  listenThread_ = std::thread([this, bound] {
    std::cout << "[Cam port " + std::to_string(port_) + "] HTTP listening\n" << std::flush;
    if (bound) http_.listen_after_bind();
    listenEnded_ = true;
  });
  heartbeatRunning_ = true;
  heartbeatThread_ = std::thread([this] { heartbeatLoop(); });
}

void CameraServer::stopListening() {
  // The HTTP library ignores a stop that comes before its listen call has
  // begun, and that listen would then never return: wait until it runs or has
  // already given up.
  while (!http_.is_running() && !listenEnded_) std::this_thread::sleep_for(kListenStartPoll);
  http_.stop();
}

CameraServer::LockedImageList CameraServer::lockImageList() {
  return {std::unique_lock(imageListMutex_), imageList_, spareImages_};
}

void CameraServer::heartbeatLoop() {
  std::unique_lock lock(mutex_);
  while (heartbeatRunning_) {
    const auto deadline = std::chrono::steady_clock::now() + kHeartbeatPeriod;
    if (heartbeatStopped_.wait_until(lock, deadline, [this] { return !heartbeatRunning_; })) break;
    if (record_.free) continue;
    const auto silence = std::chrono::steady_clock::now() - lastHeartbeat_;
    if (silence > std::chrono::seconds(heartbeatTimeout_)) {
      std::cout << "[Cam port " + std::to_string(port_) + "] heartbeat timeout - set free\n"
                << std::flush;
      record_.free = true;
      publishRecord();
    }
  }
}

void CameraServer::publishRecord() { dispatcher_->updateCamera(record_); }

void CameraServer::info(httplib::Response& response) {
  nlohmann::json record;
  {
    std::lock_guard lock(mutex_);
    record = record_;
  }
  replyJson(response, record);
}

void CameraServer::heartbeat(httplib::Response& response) {
  std::lock_guard lock(mutex_);
  lastHeartbeat_ = std::chrono::steady_clock::now();
  record_.free = false;
  publishRecord();
  replyJson(response, nlohmann::json{{"ok", "ok"}});
}

void CameraServer::setFree(httplib::Response& response) {
  {
    std::lock_guard lock(mutex_);
    record_.free = true;
    publishRecord();
  }
  std::cout << "[Cam port " + std::to_string(port_) + "] Manually set to free\n" << std::flush;
  // Not under the server mutex: reopening takes a while, and heartbeats and
  // discovery go on meanwhile.
  if (!camera_->reopen()) replyCameraError(*camera_, response);
}

}  // namespace qorv
