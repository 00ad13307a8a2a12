// The route table: every route of the service, each with its one method, in
// registration order.

#include "server/route_table.h"

#include <gtest/gtest.h>

#include <string>

namespace qorv {
namespace {

// Compares routeTable() with this list one row at a time: the path, the method and a handler for
// every row.
TEST(RouteTableTest, HoldsEveryRouteInRegistrationOrder) {
  struct Row {
    Method method;
    const char* path;
  };
  // One-letter aliases keep each row short enough to fit on one line.
  constexpr Method G = Method::kGet, P = Method::kPost, U = Method::kPut;
  // The order is checked, so a new route goes into this list at the position where it is
  // registered. Rows cover the versioned API first, then the page at "/" and its script and style
  // files.
  const Row expected[] = {
      {G, "/v1/info"},
      {P, "/v1/heartbeat"},
      {P, "/v1/setFree"},
      {P, "/v1/uploadLut"},
      {G, "/v1/getName"},
      {G, "/v1/getRawFormat"},
      {G, "/v1/getSerial"},
      {G, "/v1/getInterface"},
      {G, "/v1/isRecording"},
      {G, "/v1/isColored"},
      {G, "/v1/getDescription"},
      {U, "/v1/defaultConfiguration"},
      {G, "/v1/getConfiguration"},
      {U, "/v1/setConfiguration"},
      {G, "/v1/getExposureTime"},
      {U, "/v1/setExposureTime"},
      {G, "/v1/getDelayTime"},
      {U, "/v1/setDelayTime"},
      {P, "/v1/record"},
      {P, "/v1/stop"},
      {P, "/v1/waitForFirstImage"},
      {P, "/v1/waitForNewImage"},
      {G, "/v1/getRecordedImageCount"},
      {G, "/v1/getRecorderBufferSize"},
      {P, "/v1/trigger"},
      {P, "/v1/autoExposureOn"},
      {P, "/v1/autoExposureOff"},
      {U, "/v1/configureAutoExposure"},
      {G, "/v1/getConvertControl"},
      {U, "/v1/setConvertControl"},
      {U, "/v1/configureHWIO_1_exposureTrigger"},
      {U, "/v1/configureHWIO_2_acquireEnable"},
      {U, "/v1/configureHWIO_3_statusBusy"},
      {U, "/v1/configureHWIO_4_statusExpos"},
      {P, "/v1/loadLut"},
      {P, "/v1/adaptWhiteBalance"},
      {G, "/v1/image"},
      {G, "/v1/images"},
      {G, "/v1/getImageFromImages"},
      {G, "/v1/imageAverage"},
      {G, "/v1/hasRam"},
      {P, "/v1/switchToCamRam"},
      {G, "/v1/getCamRamSegment"},
      {G, "/v1/getCamRamMaxImages"},
      {G, "/v1/getCamRamNumImages"},
      {U, "/v1/setCamRamAllocation"},
      {G, "/v1/getCamRamAllocation"},
      {G, "/v1/getSensorInfo"},
      {G, "/v1/getQORVDescription"},
      {G, "/"},
      {G, "/ui/app.js"},
      {G, "/ui/camera_api.js"},
      {G, "/ui/live_view.js"},
      {G, "/ui/render_worker.js"},
      {G, "/ui/style.css"},
  };
  const auto table = routeTable();
  // Comparing the sizes first keeps expected[i] in range inside the loop.
  ASSERT_EQ(table.size(), std::size(expected));
  for (size_t i = 0; i < table.size(); ++i) {
    // The message gives the row counted from 1, matching the list as it reads.
    EXPECT_EQ(std::string(table[i].path), expected[i].path) << "row " << i + 1;
    EXPECT_EQ(table[i].method, expected[i].method) << expected[i].path;
    // A row with a null handler would match on path and method yet could not answer.
    EXPECT_NE(table[i].handler, nullptr) << expected[i].path;
  }
}

}  // namespace
}  // namespace qorv
