// The documents made from the route table: the checked-in copies are the
// generator's output (build/openapi-documents <source dir> rewrites them),
// and a row the documents cannot describe fails instead of being skipped.

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "server/api_document.h"
#include "server/route_table.h"

namespace qorv {
namespace {

// Reads a file under QORV_SOURCE_DIR in binary mode, so line endings compare byte for byte. A
// missing file is reported and yields an empty string, which then fails the comparison.
std::string checkedIn(const std::string& relative) {
  std::ifstream in(std::string(QORV_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Printed on a mismatch to say how to regenerate the documents.
constexpr const char* kRewrite = "out of date: run build/openapi-documents <source dir>";

// Each generated document must equal its checked-in copy exactly, so a route table change without
// regeneration fails here.
TEST(OpenApiRoutesTest, CheckedInDocumentsAreTheRouteTablesOwn) {
  EXPECT_EQ(checkedIn("docs/openapi.yaml"), openApiDocument(routeTable())) << kRewrite;
  EXPECT_EQ(checkedIn("docs/routes.md"), routeReference(routeTable())) << kRewrite;
  EXPECT_EQ(checkedIn("clients/python/camera_service_client/plain_routes.py"),
            clientPlainRoutes(routeTable()))
      << kRewrite;
}

// Every route needs a summary, except the root page and anything under /ui/.
TEST(OpenApiRoutesTest, EveryRouteButThePagesFilesIsDocumented) {
  for (const Route& route : routeTable()) {
    const std::string path = route.path;
    if (path == "/" || path.starts_with("/ui/")) continue;
    EXPECT_NE(route.doc.summary, nullptr) << path;
  }
}

// A handler for rows that are only documented, never served.
void noAnswer(CameraServer&, const httplib::Request&, httplib::Response&) {}

// Each row has one bad field, and generating documents from it throws std::invalid_argument.
// inReference marks which faults routeReference also catches, since it does not read the reply
// schema.
TEST(OpenApiRoutesTest, RowsTheDocumentsCannotDescribeFail) {
  struct Fault {
    RouteDoc doc;
    bool inReference;  // whether the route reference reads the faulty field
  };
  const Fault faults[] = {
      {{.summary = "A parameter nobody describes.", .query = "index! nosuchParameter"}, true},
      {{.summary = "A status nobody describes.", .statuses = "400 418"}, true},
      {{.summary = "Members that are not JSON.", .members = "{"}, true},
      {{.summary = "A reply that is not JSON.", .reply = R"({"type":)"}, false},
  };
  for (const auto& [doc, inReference] : faults) {
    // A one-row table, so the bad field is the only possible cause of the throw.
    const Route row[] = {
        {Method::kPut, "/v1/faulty", noAnswer, RouteKind::kHandWritten, Lane::kGeneral, doc}};
    EXPECT_THROW(openApiDocument(row), std::invalid_argument) << doc.summary;
    if (inReference) {
      EXPECT_THROW(routeReference(row), std::invalid_argument) << doc.summary;
    }
  }
}

TEST(OpenApiRoutesTest, GetterAndActionRowsBecomeClientMethods) {
  // A getter whose reply is a string enum, a getter naming the member delay_s, an action and a
  // hand-written setter.
  const Route rows[] = {
      {Method::kGet,
       "/v1/getQORVDescription",
       noAnswer,
       RouteKind::kGetter,
       Lane::kGeneral,
       {.summary = "A getter.", .reply = R"({"enum":["word","byte"]})"}},
      {Method::kGet,
       "/v1/getDelayTime",
       noAnswer,
       RouteKind::kGetter,
       Lane::kGeneral,
       {.summary = "A member.",
        .reply = R"({"type":"object","properties":{"delay_s":{"type":"number"}}})"},
       nullptr,
       nullptr,
       "delay_s"},
      {Method::kPost,
       "/v1/configureHWIO_1_exposureTrigger",
       noAnswer,
       RouteKind::kAction,
       Lane::kGeneral,
       {.summary = "An action."}},
      {Method::kPut,
       "/v1/setDelayTime",
       noAnswer,
       RouteKind::kSetter,
       Lane::kGeneral,
       {.summary = "A setter: written by hand."}},
  };
  // The Python module lists one tuple per generated method: snake_case name, method, path, member
  // or None, and a result type.
  const std::string module = clientPlainRoutes(rows);
  // A string enum reply becomes str with no member. The QORV run is lowercased as one word.
  EXPECT_NE(module.find(R"(("get_qorv_description", "GET", "/v1/getQORVDescription", None, str,)"),
            std::string::npos)
      << module;
  // The named member's number type becomes float.
  EXPECT_NE(module.find(R"(("get_delay_time", "GET", "/v1/getDelayTime", "delay_s", float,)"),
            std::string::npos)
      << module;
  // An action has neither member nor result type. HWIO_1 becomes hwio_1.
  EXPECT_NE(
      module.find(
          R"(("configure_hwio_1_exposure_trigger", "POST", "/v1/configureHWIO_1_exposureTrigger", None, None,)"),
      std::string::npos)
      << module;
  // Setter rows produce no client method.
  EXPECT_EQ(module.find("set_delay_time"), std::string::npos) << module;
}

}  // namespace
}  // namespace qorv
