// The browser page's files: embedded as they are in server/web/, each served
// at its own path with its content type, and nothing else outside /v1/.

#include "server/static_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "server/route_table.h"
#include "support/file_text.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using qorv::test::readFile;

namespace fs = std::filesystem;

// QORV_SOURCE_DIR points into the source tree, so the embedded bytes are compared with the files
// as they are on disk.
const fs::path kWebDir = fs::path(QORV_SOURCE_DIR) / "server" / "web";

// index.html is the page at "/", and every other file is served under /ui/ by its own name.
std::string servedPath(const std::string& fileName) {
  return fileName == "index.html" ? "/" : "/ui/" + fileName;
}

// Views the embedded bytes as a string of exactly their size, so contents compare byte for byte.
std::string text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A stale generated source or a file added without its route would leave the
// page half served.
TEST(StaticAssetsTest, EveryFileIsEmbeddedAsItIsAndRoutedAtItsPath) {
  std::set<std::string> onDisk;
  for (const fs::directory_entry& entry : fs::directory_iterator(kWebDir)) {
    const std::string path = servedPath(entry.path().filename().string());
    onDisk.insert(path);
    const StaticAsset* asset = findAsset(path);
    ASSERT_NE(asset, nullptr) << path;
    EXPECT_EQ(text(asset->bytes), readFile(entry.path())) << path;
  }
  std::set<std::string> embedded;
  for (const StaticAsset& asset : embeddedAssets()) embedded.insert(std::string(asset.path));
  // Equal sets mean nothing is embedded that is missing on disk, on top of each disk file having
  // been found above.
  EXPECT_EQ(embedded, onDisk);

  std::set<std::string> routed;
  for (const Route& route : routeTable()) {
    // The API's routes, and the monitoring scrape, which is not the page's.
    const std::string path = route.path;
    if (path.starts_with("/v1/") || path == "/metrics") continue;
    routed.insert(route.path);
    // Every remaining route must be a GET served by the static asset handler, and together these
    // routes must cover exactly the files on disk.
    EXPECT_EQ(route.method, Method::kGet) << route.path;
    EXPECT_EQ(route.handler, &endpoints::staticAsset) << route.path;
  }
  EXPECT_EQ(routed, onDisk);
}

class StaticAssetsServedTest : public test::ServedCameraTest {};

TEST_F(StaticAssetsServedTest, ServesEachFileWithItsContentType) {
  const struct {
    const char* path;
    const char* contentType;
  } cases[] = {
      {"/", "text/html; charset=utf-8"},
      {"/ui/app.js", "text/javascript; charset=utf-8"},
      {"/ui/render_worker.js", "text/javascript; charset=utf-8"},
      {"/ui/style.css", "text/css; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const httplib::Result reply = get(c.path);
    ASSERT_TRUE(reply) << c.path;
    EXPECT_EQ(reply->status, 200) << c.path;
    EXPECT_EQ(reply->get_header_value("Content-Type"), c.contentType) << c.path;
    const StaticAsset* asset = findAsset(c.path);
    ASSERT_NE(asset, nullptr) << c.path;
    // The body served is exactly the embedded bytes.
    EXPECT_EQ(reply->body, text(asset->bytes)) << c.path;
  }
}

TEST_F(StaticAssetsServedTest, EveryOtherPathOutsideV1Answers404) {
  // Near misses all answer 404. Matching is exact and case-sensitive, with no trailing slash or
  // extra segment, index.html is reachable only at /, and the page's paths answer GET only.
  const Request cases[] = {
      {"GET", "/index.html"},
      {"GET", "/ui/"},
      {"GET", "/ui"},
      {"GET", "/ui/appXjs"},
      {"GET", "/ui/app.js/"},
      {"GET", "/ui/APP.JS"},
      {"GET", "/ui/nothing.js"},
      {"GET", "/favicon.ico"},
      {"GET", "/app.js"},
      {"GET", "/v1"},
      {"GET", "//"},
      {"POST", "/"},
      {"PUT", "/ui/app.js"},
  };
  expectNotFound(cases);
}

}  // namespace
}  // namespace qorv
