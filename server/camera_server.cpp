#include "server/camera_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/console.h"
#include "server/request_conventions.h"
#include "server/route_table.h"

namespace qorv {

namespace {

constexpr size_t kImageListCapacity = 100;
// How often the destructor looks whether a listen call it must stop has begun.
constexpr auto kListenStartPoll = std::chrono::milliseconds(1);

std::set<std::string> routePathSet() {
  std::set<std::string> paths;
  for (const Route& route : routeTable()) paths.emplace(route.path);
  return paths;
}

// The tag of this server's console lines; its stop lines carry the other one.
std::string logTag(uint16_t port) { return "[Cam port " + std::to_string(port) + "]"; }
std::string stopTag(uint16_t port) { return "[SERVER: " + std::to_string(port) + "]"; }

DiscoveryRow discoveryRowOf(CameraControl& camera, const std::string& hostAddress, uint16_t port) {
  DiscoveryRow row;
  row.type = "camera";
  row.ip = hostAddress;
  row.port = port;
  row.name = camera.getName().value_or("No Camera");
  row.serial = camera.getSerial().value_or(0);
  row.free = true;
  return row;
}

}  // namespace

CameraServer::CameraServer(CameraControl& camera, Dispatcher& dispatcher, std::string hostAddress,
                           std::string bindAddress, uint16_t port, AccessSettings access)
    : hostAddress_(std::move(hostAddress)),
      bindAddress_(std::move(bindAddress)),
      port_(port),
      camera_(&camera),
      dispatcher_(&dispatcher),
      discoveryRow_(discoveryRowOf(camera, hostAddress_, port)),
      reservation_(logTag(port),
                   [this](bool free) {
                     DiscoveryRow row = discoveryRow_;
                     row.free = free;
                     dispatcher_->updateCamera(row);
                   }),
      access_(std::move(access), logTag(port)),
      streams_(camera, logTag(port)),
      http_(logTag(port)),
      metrics_(camera, routePathSet(),
               {[this] { return http_.openConnections(); },
                [this] { return std::min(waits_.load(), kMaxWaits); }}) {
  access_.install(http_);
  http_.set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    metrics_.countRequest(request, response, HttpFrontEnd::requestTime());
  });
  // The library's own choice, SO_REUSEPORT, lets a second server bind a port
  // that is in use and take over part of its connections: a client would then
  // reach either camera at random. Only address reuse, for a quick restart.
  http_.set_socket_options([](socket_t socket) {
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  });
  registerRoutes(http_, *this);
  http_.setPriorityPaths(routePaths(Lane::kControl));
  http_.setBulkPaths(routePaths(Lane::kBulk));

  imageList_.reserve(kImageListCapacity);
  imageBatch_.clientGone = HttpFrontEnd::clientGone;
}

CameraServer::~CameraServer() {
  // Nothing ran, nothing to stop.
  if (!reservation_.stop() && !listenThread_.joinable()) return;
  console::out("\n" + stopTag(port_) + " Heartbeat thread stopped!\n");

  beginStop();
  if (listenThread_.joinable()) listenThread_.join();
  streams_.stop();
  console::out("\n" + stopTag(port_) + " HTTP Server + Thread stopped!\n");
}

void CameraServer::beginStop() {
  if (std::exchange(stopBegun_, true)) return;
  // A handler blocked in a wait for the camera would keep the HTTP server from
  // stopping.
  camera_->abandonWaits();
  streams_.beginStop();
  if (listenThread_.joinable()) stopListening();
}

bool CameraServer::start() {
  // Bound before the listen thread exists, so that the socket is created and
  // closed (by stop) in the owner's thread.
  if (!http_.bind_to_port(bindAddress_, port_)) return false;
  console::out(logTag(port_) + " HTTP listening\n");
  // Announced only now: a client that discovers the camera can reach it.
  reservation_.start();
  listenThread_ = std::thread([this] {
    http_.listen_after_bind();
    listenEnded_ = true;
  });
  return true;
}

void CameraServer::stopListening() {
  // The HTTP library ignores a stop that comes before its listen call has
  // begun, and that listen would then never return: wait until it runs or has
  // already given up.
  while (!http_.is_running() && !listenEnded_) std::this_thread::sleep_for(kListenStartPoll);
  http_.stop();
}

CameraServer::LockedImageList CameraServer::lockImageList() {
  return {std::unique_lock(imageListMutex_), imageList_, imageBatch_};
}

CameraServer::WaitSlot CameraServer::takeWaitSlot() {
  if (++waits_ <= kMaxWaits) return WaitSlot(&waits_);
  --waits_;
  console::out(logTag(port_) + " wait refused (429): " + std::to_string(kMaxWaits) +
               " waits already running\n");
  return WaitSlot(nullptr);
}

DiscoveryRow CameraServer::currentRow() const {
  DiscoveryRow row = discoveryRow_;
  row.free = reservation_.isFree();
  return row;
}

void CameraServer::info(httplib::Response& response) {
  replyJson(response, nlohmann::json(currentRow()));
}

void CameraServer::metrics(httplib::Response& response) {
  response.set_content(metrics_.scrape(), ServerMetrics::kContentType);
}

void CameraServer::heartbeat(httplib::Response& response) {
  reservation_.heartbeat();
  replyJson(response, nlohmann::json{{"ok", "ok"}});
}

void CameraServer::streamTicket(httplib::Response& response) {
  replyJson(response, nlohmann::json{{"ticket", access_.issueTicket()},
                                     {"expires_s", AccessPolicy::kTicketLifetime.count()}});
}

void CameraServer::setFree(httplib::Response& response) {
  reservation_.setFree();
  console::out(logTag(port_) + " Manually set to free\n");
  streams_.endAll("The camera was set free: it is closed and opened again");
  // Not under the reservation's mutex: reopening takes a while, and heartbeats
  // and discovery go on meanwhile.
  if (!camera_->reopen()) replyCameraError(*camera_, response);
}

}  // namespace qorv
