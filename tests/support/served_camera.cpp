/*
 * Brings up one simulated camera behind the HTTP server inside the test process, and wraps it in a
 * gtest fixture. The constructor runs a fixed sequence: library cleanup, simulated models
 * attached, library startup, a CameraControl, a Dispatcher on a free UDP port, then a CameraServer
 * on a free TCP port that is given both. It returns only once a request gets an answer, and the
 * destructor undoes the sequence with the server first.
 */
#include "support/served_camera.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/sim/sim_control.h"
#include "platform/tq5_cam.h"
#include "support/udp_client.h"

namespace qorv::test {

namespace {

constexpr auto kServingTimeout = std::chrono::seconds(10);
constexpr auto kConnectRetry = std::chrono::milliseconds(5);

// Binds an ephemeral loopback port of this socket type and gives it back.
uint16_t freePort(int type) {
  // The address is value-initialised, so its port is 0 and bind picks an ephemeral one that
  // getsockname reads back. A failed call leaves bound false, and the socket is closed in every
  // case before the number is returned.
  const int socket = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  const bool bound =
      socket >= 0 &&
      ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  if (socket >= 0) ::close(socket);
  if (!bound) throw std::runtime_error("no free port");
  return ntohs(address.sin_port);
}

}  // namespace

uint16_t freeTcpPort() { return freePort(SOCK_STREAM); }
uint16_t freeUdpPort() { return freePort(SOCK_DGRAM); }

ServedCamera::ServedCamera(const std::vector<std::string>& models, AccessSettings access) {
  tq5_cleanup();
  platform::sim::attachCameras(models);
  if (tq5_startup() != 0) throw std::runtime_error("tq5_startup failed");
  control_ = std::make_unique<CameraControl>(kAnyInterface, kAnyCameraNumber);
  discoveryPort_ = freeUdpPort();
  dispatcher_ = std::make_unique<Dispatcher>(discoveryPort_);
  dispatcher_->start();
  port_ = freeTcpPort();
  // The server is handed the control and the dispatcher by reference, which is why the destructor
  // resets it before either of them.
  server_ = std::make_unique<CameraServer>(*control_, *dispatcher_, kHostAddress, "0.0.0.0", port_,
                                           std::move(access));
  if (!server_->start())
    throw std::runtime_error("port " + std::to_string(port_) + " cannot be bound");

  // Serving once a request gets through.
  const auto deadline = std::chrono::steady_clock::now() + kServingTimeout;
  httplib::Client probe = client();
  // Get yields a false Result only when no HTTP answer came at all; any status counts, so a 401
  // from an access policy also ends the wait. It retries every 5 ms for up to 10 s.
  while (!probe.Get("/v1/info")) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("server does not answer on port " + std::to_string(port_));
    std::this_thread::sleep_for(kConnectRetry);
  }
}

ServedCamera::~ServedCamera() {
  server_.reset();
  control_.reset();
  dispatcher_.reset();
  tq5_cleanup();
  platform::clearFaults();
}

httplib::Client ServedCamera::client() const {
  httplib::Client client(kHostAddress, port_);
  client.set_connection_timeout(std::chrono::seconds(10));
  client.set_read_timeout(std::chrono::seconds(30));
  return client;
}

nlohmann::json ServedCamera::discover() const {
  UdpClient udp;
  // The UdpClient binds an ephemeral port and waits its default 10 s for the reply; a reply that
  // is not JSON makes parse throw.
  udp.send(R"({"action":"discover","type":"camera"})", discoveryPort_);
  const std::optional<std::string> reply = udp.receive();
  if (!reply) throw std::runtime_error("no discovery reply");
  return nlohmann::json::parse(*reply);
}

void ServedCameraTest::SetUp() { served_ = std::make_unique<ServedCamera>(models()); }

void ServedCameraTest::TearDown() { served_.reset(); }

httplib::Result ServedCameraTest::get(const std::string& path) {
  return served_->client().Get(path.c_str());
}

httplib::Result ServedCameraTest::post(const std::string& path) {
  return served_->client().Post(path.c_str());
}

httplib::Result ServedCameraTest::put(const std::string& path, const std::string& body) {
  return served_->client().Put(path.c_str(), body, "application/json");
}

// One client serves every request, and any method other than GET or POST is sent as PUT. A request
// that gets no answer fails through ASSERT_TRUE, which returns and leaves the remaining requests
// unchecked.
void ServedCameraTest::expectNotFound(std::span<const Request> requests) {
  httplib::Client client = served().client();
  for (const Request& r : requests) {
    const std::string method = r.method;
    const httplib::Result reply = method == "GET"    ? client.Get(r.path)
                                  : method == "POST" ? client.Post(r.path)
                                                     : client.Put(r.path, "{}", "application/json");
    ASSERT_TRUE(reply) << r.method << " " << r.path;
    EXPECT_EQ(reply->status, 404) << r.method << " " << r.path;
  }
}

}  // namespace qorv::test
