#pragma once
// One simulated camera served in-process, for tests of the HTTP endpoints: the
// simulated bus with the given models attached, a CameraControl on the first
// camera that opens, a started Dispatcher on a free UDP port and a started
// CameraServer on a free TCP port, answering before the constructor returns.
//
//   ServedCamera served({"color"});
//   httplib::Result reply = served.client().Get("/v1/getName");
//   qorv::platform::injectFault("tq5_get_description", kErrNoMemory);  // next call fails
//
// Its console lines go to the test's standard output.

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

#include "control/camera_control.h"
#include "discovery/dispatcher.h"
#include "server/access_policy.h"
#include "server/camera_server.h"

namespace qorv::test {

// A port that nothing on this host listens on just now.
uint16_t freeTcpPort();
uint16_t freeUdpPort();

class ServedCamera {
 public:
  // Throws std::runtime_error when the bus, the camera or the server fails.
  // `access` is the server's access settings (a token needs no token here:
  // the constructor's probe waits for any answer).
  explicit ServedCamera(const std::vector<std::string>& models = {"mono16"},
                        AccessSettings access = {});
  // Destroys the server, the camera control and the dispatcher in that order,
  // cleans the library up and clears every injected fault.
  ~ServedCamera();
  ServedCamera(const ServedCamera&) = delete;
  ServedCamera& operator=(const ServedCamera&) = delete;

  CameraControl& control() { return *control_; }
  CameraServer& server() { return *server_; }
  Dispatcher& dispatcher() { return *dispatcher_; }
  uint16_t port() const { return port_; }
  uint16_t discoveryPort() const { return discoveryPort_; }
  // The address the camera is announced with.
  static constexpr const char* kHostAddress = "127.0.0.1";

  // A client of the server on 127.0.0.1 and its port.
  httplib::Client client() const;
  // The discovery reply for the type "camera", parsed; throws when none came.
  nlohmann::json discover() const;

 private:
  std::unique_ptr<CameraControl> control_;
  uint16_t discoveryPort_ = 0;
  std::unique_ptr<Dispatcher> dispatcher_;
  uint16_t port_ = 0;
  std::unique_ptr<CameraServer> server_;
};

// A fixture holding one ServedCamera of the models `models()` names (mono16
// unless a derived fixture says otherwise), built in SetUp and destroyed in
// TearDown, with shorthands for the requests.
class ServedCameraTest : public ::testing::Test {
 protected:
  virtual std::vector<std::string> models() const { return {"mono16"}; }
  void SetUp() override;
  void TearDown() override;

  ServedCamera& served() { return *served_; }
  CameraControl& control() { return served_->control(); }

  httplib::Result get(const std::string& path);
  httplib::Result post(const std::string& path);
  httplib::Result put(const std::string& path, const std::string& body);

  // A request by its method's name: "GET", "POST" or "PUT" (with an empty
  // JSON object as its body).
  struct Request {
    const char* method;
    const char* path;
  };
  // Every one of `requests` answers 404.
  void expectNotFound(std::span<const Request> requests);

 private:
  std::unique_ptr<ServedCamera> served_;
};

}  // namespace qorv::test
