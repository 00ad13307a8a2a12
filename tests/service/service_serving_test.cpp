// The built service binary serving simulated cameras: ports in the library's
// search order, discovery with reservation, and the shutdown after each stop
// signal.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/service_process.h"
#include "support/stop_signals.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::ServiceProcess;
using test::Stream;

// Discovery requests go to this UDP port as JSON; the reply lists one row per camera server.
constexpr uint16_t kDiscoveryPort = 50000;

// The lines of a stream that hold text (the service separates some by blank
// lines).
std::vector<std::string> textLines(const ServiceProcess& service, Stream stream) {
  std::vector<std::string> lines = service.lines(stream);
  // Dropping blank lines lets the index and sequence checks below ignore the separators.
  std::erase(lines, "");
  return lines;
}

size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
  // A missing line gives lines.size(), so each EXPECT_LT against size() below means "the line is
  // there".
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// A client of the service's camera server on `port`, once that answers.
httplib::Client servingClient(uint16_t port) {
  httplib::Client client("127.0.0.1", port);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Retries /v1/info every 5 ms for up to 10 s; the client is returned either way, so a server
  // that never answers shows up as failures in the later requests.
  while (!client.Get("/v1/info") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return client;
}

json discover() {
  test::UdpClient udp;
  udp.send(R"({"action":"discover","type":"camera"})", kDiscoveryPort);
  const std::optional<std::string> reply = udp.receive();
  // Without a reply the result is an empty json, so the size checks below fail and print it.
  return reply ? json::parse(*reply) : json();
}

class ServiceServingTest : public testing::TestWithParam<test::StopSignal> {};

// Each stop signal in kStopSignals runs the whole test once, named by stopSignalName.
INSTANTIATE_TEST_SUITE_P(Signals, ServiceServingTest, testing::ValuesIn(test::kStopSignals),
                         test::stopSignalName);

TEST_P(ServiceServingTest, ServesCamerasInSearchOrderAndStopsOnTheSignal) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  // The colour camera sits on an interface that the search tries first.
  service.start({{"QORV_SIM_CAMERAS", "mono16,color"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);

  // Ports go in the order the cameras are found: the colour camera, found first, serves 8080 and
  // the mono camera 8081.
  httplib::Client color = servingClient(8080);
  httplib::Client mono = servingClient(8081);

  // The listen threads write their lines beside the main thread.
  const std::vector<std::string> started = textLines(service, Stream::kOut);
  const size_t colorFound = indexOf(started, "[MAIN] Found camera SN 2000001");
  const size_t monoFound = indexOf(started, "[MAIN] Found camera SN 1000000");
  // Only the mono line is asserted present; a missing colour line gives size(), which then fails
  // the order check.
  ASSERT_LT(monoFound, started.size()) << service.text(Stream::kOut);
  EXPECT_LT(colorFound, monoFound);
  EXPECT_LT(indexOf(started, "[Cam port 8080] HTTP listening"), started.size());
  EXPECT_LT(indexOf(started, "[Cam port 8081] HTTP listening"), started.size());
  EXPECT_LT(indexOf(started, "[MAIN] 2 camera servers up and running."), started.size());
  EXPECT_EQ(service.text(Stream::kErr), "[MAIN] More cameras found . . . i have not!\n");

  EXPECT_EQ(color.Get("/v1/getName")->body, R"("sim-color")");
  EXPECT_EQ(mono.Get("/v1/getName")->body, R"("sim-mono16")");

  const json rows = discover();
  // The rows come in port order, and the ip is taken from the first row because the test cannot
  // know the address the service reports.
  ASSERT_EQ(rows.size(), 2u) << rows;
  const std::string ip = rows[0].at("ip");
  EXPECT_EQ(rows[0], json::parse(color.Get("/v1/info")->body));
  EXPECT_EQ(rows[0], (json{{"free", true},
                           {"ip", ip},
                           {"name", "sim-color"},
                           {"port", 8080},
                           {"serial", 2000001},
                           {"type", "camera"}}));
  EXPECT_EQ(rows[1], (json{{"free", true},
                           {"ip", ip},
                           {"name", "sim-mono16"},
                           {"port", 8081},
                           {"serial", 1000000},
                           {"type", "camera"}}));

  // A heartbeat reserves the camera it is sent to: afterwards only the 8081 row reports free as
  // false, the 8080 row stays free.
  ASSERT_EQ(mono.Post("/v1/heartbeat")->status, 200);
  const json reserved = discover();
  ASSERT_EQ(reserved.size(), 2u) << reserved;
  EXPECT_TRUE(reserved[0].at("free").get<bool>());
  EXPECT_FALSE(reserved[1].at("free").get<bool>());

  const size_t beforeStop = service.lines(Stream::kOut).size();
  service.sendSignal(GetParam().number);
  ASSERT_EQ(service.waitExit(), 0) << service.text(Stream::kErr);
  std::vector<std::string> stopped = service.lines(Stream::kOut);
  // Lines already printed before the signal are cut off by count, so only the shutdown lines
  // remain, checked in their exact order.
  stopped.erase(stopped.begin(), stopped.begin() + static_cast<std::ptrdiff_t>(beforeStop));
  std::erase(stopped, "");
  EXPECT_EQ(stopped,
            (std::vector<std::string>{
                std::string("[Main] ") + GetParam().name + " received - stopping servers...",
                "[MAIN] Shutting down...",
                "[MAIN] Dispatcher stopped.",
                "[SERVER: 8080] Heartbeat thread stopped!",
                "[SERVER: 8080] HTTP Server + Thread stopped!",
                "[SERVER: 8081] Heartbeat thread stopped!",
                "[SERVER: 8081] HTTP Server + Thread stopped!",
                "[MAIN] Cam servers stopped.",
                "[MAIN] Cameras released.",
            }));
  // The shutdown writes nothing new to standard error: only the warning from start-up is there.
  EXPECT_EQ(service.text(Stream::kErr), "[MAIN] More cameras found . . . i have not!\n");
}

}  // namespace
}  // namespace qorv
