// The built service binary as a whole: its console lines and exit status.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/camera_exception.h"
#include "support/service_process.h"
#include "support/udp_client.h"

namespace qorv {
namespace {

using test::ServiceProcess;
using test::Stream;

// Exit status the first test requires when the simulated camera list is empty.
constexpr int kExitNoCamera = 1;
// Exit status both fatal tests require: one for a taken UDP port, one for an injected library
// fault.
constexpr int kExitFatal = 2;

// With an empty camera list the dispatcher still starts and prints two lines before the camera
// open fails. Stdout must then hold exactly four lines, and stderr must hold both MAIN messages,
// in order.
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
  // rfind with position 0 only checks that the line starts with "open()"; the rest of the line is
  // left unchecked.
  EXPECT_EQ(out[3].rfind("open()", 0), 0u) << out[3];
  EXPECT_EQ(service.text(Stream::kErr),
            "[MAIN] More cameras found . . . i have not!\n"
            "\n[MAIN] Cameras not found . . . i have!\n");
}

TEST(ServiceBinaryTest, TakenDiscoveryPortIsFatal) {
  // The holder binds port 50000 before the service starts, so the service's bind fails before
  // anything reaches stdout.
  test::UdpClient holder(50000);
  ServiceProcess service(QORV_SERVICE_BINARY);
  service.start({{"QORV_SIM_CAMERAS", ""}});
  ASSERT_EQ(service.waitExit(), kExitFatal) << service.text(Stream::kErr);
  EXPECT_EQ(service.text(Stream::kErr), "[MAIN] Fatal Error: bind()\n");
  EXPECT_EQ(service.text(Stream::kOut), "");
}

TEST(ServiceBinaryTest, FailingLibraryStartIsFatal) {
  ServiceProcess service(QORV_SERVICE_BINARY);
  // The expected stderr is built from CameraException's own message for the injected code, so this
  // test does not depend on that wording.
  service.start({{"QORV_SIM_FAULTS", "tq5_startup=0x80000001"}});
  ASSERT_EQ(service.waitExit(), kExitFatal) << service.text(Stream::kErr);
  EXPECT_EQ(service.text(Stream::kErr),
            "[MAIN] Fatal Error: " + std::string(CameraException(0x80000001).what()) + "\n");
  EXPECT_EQ(service.text(Stream::kOut), "");
}

}  // namespace
}  // namespace qorv
