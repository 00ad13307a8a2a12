// The built service binary as a whole: its console lines and exit status at
// start, at a forced stop, and beside a second instance or a taken port.

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/camera_exception.h"
#include "support/service_process.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;

using nlohmann::json;

// Runs the built service binary as a child process through ServiceProcess, with simulated cameras
// chosen by environment variables, and checks its exit status, its stdout and stderr text, its UDP
// discovery reply and its HTTP answers. To force bind failures, some tests take a port before the
// service starts: a UDP client on the discovery port, or a TcpListener on an HTTP port. Others
// send signals to check the order of shutdown. discover asks the dispatcher for its camera rows,
// and textLines drops blank lines so exact lines can be looked up with holds. A test that leaves a
// service serving ends it with SIGINT and expects status 0.
constexpr int kExitNoCamera = 1;
// Status 2 is expected for each fatal start here: a taken discovery port, a failing library start,
// a second instance and a bad flag.
constexpr int kExitFatal = 2;
// The default discovery port, the one the dispatcher's console lines name when no flag changes it.
constexpr uint16_t kDiscoveryPort = 50000;

// A TCP socket listening on 0.0.0.0:port, holding the port as another program
// would.
class TcpListener {
 public:
  // SOCK_CLOEXEC closes the descriptor on exec, so a service started after the listener does not
  // inherit the port it is meant to be refused.
  explicit TcpListener(uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    // Any failing step throws, so a test using the listener ends before it starts a service.
    if (socket_ < 0 ||
        ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket_, 1) != 0)
      throw std::runtime_error("cannot hold port " + std::to_string(port));
  }
  ~TcpListener() { ::close(socket_); }
  // Copying is deleted so that only one object ever closes the descriptor.
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

 private:
  int socket_;
};

// With no simulated camera, the dispatcher still starts first, then one camera open fails and the
// process exits with status 1.
TEST(ServiceBinaryTest, NoCameraEndsWithNotFoundAfterStartingTheDispatcher) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", ""}});
  ASSERT_EQ(service.waitExit(), kExitNoCamera) << service.text(Stream::kErr);

  const std::vector<std::string> out = service.lines(Stream::kOut);
  ASSERT_EQ(out.size(), 4u) << service.text(Stream::kOut);
  EXPECT_EQ(out[0], "[Dispatcher] UDP listening on 50000");
  EXPECT_EQ(out[1], "[MAIN] UDP dispatcher started on port 50000");
  // The failed attempt to open a camera.
  EXPECT_EQ(out[2], "[CAMERACONTROL] Entered Camera Control constructor");
  // rfind at position 0 only matches at the start, so this checks that the line begins with
  // "open()", whatever text follows.
  EXPECT_EQ(out[3].rfind("open()", 0), 0u) << out[3];
  EXPECT_EQ(service.text(Stream::kErr),
            "[MAIN] More cameras found . . . i have not!\n"
            "\n[MAIN] Cameras not found . . . i have!\n");
}

TEST(ServiceBinaryTest, TakenDiscoveryPortIsFatal) {
  // Holding UDP port 50000 makes the dispatcher's bind fail before anything reaches stdout.
  test::UdpClient holder(50000);
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", ""}});
  ASSERT_EQ(service.waitExit(), kExitFatal) << service.text(Stream::kErr);
  EXPECT_EQ(service.text(Stream::kErr), "[MAIN] Fatal Error: bind()\n");
  EXPECT_EQ(service.text(Stream::kOut), "");
}

TEST(ServiceBinaryTest, FailingLibraryStartIsFatal) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  // The injected fault makes the library start fail; the expected stderr is built from
  // CameraException's own text, so it follows that class's message format.
  service.start({{"QORV_SIM_FAULTS", "tq5_startup=0x80000001"}});
  ASSERT_EQ(service.waitExit(), kExitFatal) << service.text(Stream::kErr);
  EXPECT_EQ(service.text(Stream::kErr),
            "[MAIN] Fatal Error: " + std::string(CameraException(0x80000001).what()) + "\n");
  EXPECT_EQ(service.text(Stream::kOut), "");
}

// The lines of a stream that hold text (the service separates some by blank
// lines).
std::vector<std::string> textLines(const ServiceProcess& service, Stream stream) {
  std::vector<std::string> lines = service.lines(stream);
  // Removes every empty line, not just the first.
  std::erase(lines, "");
  return lines;
}

bool holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Returns a null json when no reply comes; its size is 0, so the callers' size checks fail with a
// readable message.
json discover(uint16_t port = kDiscoveryPort) {
  test::UdpClient udp;
  udp.send(R"({"action":"discover","type":"camera"})", port);
  const std::optional<std::string> reply = udp.receive();
  return reply ? json::parse(*reply) : json();
}

TEST(ServiceBinaryTest, SecondSignalDuringShutdownEndsTheProcessAtOnce) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", "mono16"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);

  // Both signals wait while the process is stopped and are taken one after
  // the other once it goes on (the lower number first): the second comes
  // while the shutdown of the first runs.
  service.sendSignal(SIGSTOP);
  siginfo_t stopped{};
  // WNOWAIT waits until the child is stopped without using up its state change, so waitExit can
  // still reap it later; the signals below then stay pending and do not arrive one by one.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(service.pid()), &stopped, WSTOPPED | WNOWAIT), 0);
  service.sendSignal(SIGTERM);
  service.sendSignal(SIGHUP);
  service.sendSignal(SIGCONT);

  // SIGHUP (1) is taken before SIGTERM (15) and starts the shutdown; SIGTERM then ends the process
  // at once with 128 + 15.
  ASSERT_EQ(service.waitExit(), 128 + SIGTERM) << service.text(Stream::kOut);
  const std::vector<std::string> out = textLines(service, Stream::kOut);
  const auto first =
      std::find(out.begin(), out.end(), "[Main] SIGHUP received - stopping servers...");
  const auto second = std::find(out.begin(), out.end(),
                                "[Main] SIGTERM received during shutdown - exiting at once");
  ASSERT_NE(first, out.end()) << service.text(Stream::kOut);
  EXPECT_LT(first, second) << service.text(Stream::kOut);
}

TEST(ServiceBinaryTest, SecondInstanceFailsAtStartAndLeavesTheFirstServing) {
  ServiceProcess first(QORV_SERVICE_BINARY);
  first.start({{"QORV_SIM_CAMERAS", "mono16"}});
  ASSERT_TRUE(first.waitForLine("[MAIN] Press Ctrl-C to quit.")) << first.text(Stream::kOut);

  ServiceProcess second(QORV_SERVICE_BINARY);
  second.start({{"QORV_SIM_CAMERAS", "color"}});
  // The second instance cannot bind the discovery port the first holds, so it exits with status 2
  // without printing to stdout.
  ASSERT_EQ(second.waitExit(), kExitFatal) << second.text(Stream::kOut);
  EXPECT_EQ(second.text(Stream::kErr), "[MAIN] Fatal Error: bind()\n");
  EXPECT_EQ(second.text(Stream::kOut), "");

  // Only the first instance answers discovery, and its camera still serves on 8080.
  const json rows = discover();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0].at("name"), "sim-mono16");
  EXPECT_EQ(rows[0].at("port"), 8080);
  const httplib::Result name = httplib::Client("127.0.0.1", 8080).Get("/v1/getName");
  ASSERT_TRUE(name);
  EXPECT_EQ(name->body, R"("sim-mono16")");

  first.sendSigint();
  EXPECT_EQ(first.waitExit(), 0) << first.text(Stream::kErr);
}

TEST(ServiceBinaryTest, CameraWhosePortIsTakenIsReleasedUnannounced) {
  // Port 8080 is held before the service starts, so the first camera found cannot bind it.
  const TcpListener holder(8080);
  ServiceProcess service(QORV_SERVICE_BINARY);
  // The colour camera comes first in the search and gets port 8080.
  service.start({{"QORV_SIM_CAMERAS", "mono16,color"}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);

  const std::vector<std::string> out = textLines(service, Stream::kOut);
  EXPECT_TRUE(holds(out, "[MAIN] Found camera SN 2000001")) << service.text(Stream::kOut);
  EXPECT_FALSE(holds(out, "[Cam port 8080] HTTP listening")) << service.text(Stream::kOut);
  EXPECT_TRUE(holds(out, "[Cam port 8081] HTTP listening")) << service.text(Stream::kOut);
  // The count covers only cameras whose HTTP server came up; the released camera is left out.
  EXPECT_TRUE(holds(out, "[MAIN] 1 camera servers up and running.")) << service.text(Stream::kOut);

  const json rows = discover();
  ASSERT_EQ(rows.size(), 1u) << rows;
  EXPECT_EQ(rows[0].at("name"), "sim-mono16");
  EXPECT_EQ(rows[0].at("port"), 8081);

  service.sendSigint();
  ASSERT_EQ(service.waitExit(), 0) << service.text(Stream::kErr);
  const std::vector<std::string> stopped = textLines(service, Stream::kOut);
  // Only the served camera's server has a stop line; no server ever ran for 8080.
  EXPECT_TRUE(holds(stopped, "[SERVER: 8081] HTTP Server + Thread stopped!"));
  EXPECT_FALSE(holds(stopped, "[SERVER: 8080] HTTP Server + Thread stopped!"));
  EXPECT_EQ(service.text(Stream::kErr),
            "[MAIN] Camera SN 2000001 not served: port 8080 cannot be bound; camera released\n"
            "[MAIN] More cameras found . . . i have not!\n");
}

TEST(ServiceBinaryTest, FlagsChooseAddressPortsAndCameras) {
  ServiceProcess service(QORV_SERVICE_BINARY,
                         {"--bind", "127.0.0.1", "--http-port=9100", "--discovery-port", "51000"});
  service.start({{"QORV_SIM_CAMERAS", "mono16,color"}, {"QORV_CAMERA_BUS", std::nullopt}});
  ASSERT_TRUE(service.waitForLine("[MAIN] Press Ctrl-C to quit.")) << service.text(Stream::kOut);

  // The first camera takes the --http-port value and the next one takes the port after it, so the
  // rows show 9100 and 9101.
  const json rows = discover(51000);
  ASSERT_EQ(rows.size(), 2u) << rows;
  EXPECT_EQ(rows[0].at("ip"), "127.0.0.1");
  EXPECT_EQ(rows[0].at("port"), 9100);
  EXPECT_EQ(rows[1].at("port"), 9101);
  EXPECT_TRUE(httplib::Client("127.0.0.1", 9101).Get("/v1/getName"));
  // Bound to loopback only: another address of the host is not served.
  EXPECT_FALSE(httplib::Client("127.0.0.2", 9101).Get("/v1/getName"));

  service.sendSigint();
  EXPECT_EQ(service.waitExit(), 0) << service.text(Stream::kErr);
}

TEST(ServiceBinaryTest, BadFlagEndsBeforeAnythingStarts) {
  // One flag the binary does not know and one known flag with a value it refuses; each must end
  // the run before the dispatcher or any camera starts.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--no-such-flag"}, {"--camera-bus", "usb"}}) {
    ServiceProcess service(QORV_SERVICE_BINARY, arguments);
    service.start({{"QORV_SIM_CAMERAS", "mono16"}});
    EXPECT_EQ(service.waitExit(), kExitFatal) << arguments[0];
    // No dispatcher, no camera.
    EXPECT_EQ(service.text(Stream::kOut), "") << arguments[0];
    // The error text must begin with the program's name; only its prefix is checked.
    EXPECT_EQ(service.text(Stream::kErr).rfind("camera-service: ", 0), 0u)
        << service.text(Stream::kErr);
  }
  // --help is the one flag case here that exits with 0, printing usage to stdout.
  ServiceProcess help(QORV_SERVICE_BINARY, {"--help"});
  help.start();
  EXPECT_EQ(help.waitExit(), 0);
  EXPECT_EQ(help.text(Stream::kOut).rfind("Usage: camera-service", 0), 0u)
      << help.text(Stream::kOut);
}

}  // namespace
}  // namespace qorv
