// The identity and status getters over HTTP: their exact reply bodies on the
// simulated models, and the camera error when the camera refuses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/description_json.h"
#include "json/raw_json.h"
#include "platform/sim/sim_control.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;

// An endpoint path and the exact reply body text expected from it.
struct ScalarCase {
  const char* path;
  const char* body;
};

// ASSERT_TRUE returns only from this helper, so a missing reply skips the remaining checks. The
// body comparison is byte-exact, and context labels each failure.
void expectJsonReply(const httplib::Result& reply, const std::string& body,
                     const std::string& context) {
  ASSERT_TRUE(reply) << context;
  EXPECT_EQ(reply->status, 200) << context;
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json") << context;
  EXPECT_EQ(reply->body, body) << context;
}

// The fixture serves a simulated camera. Subclasses pick the model by overriding models().
class IdentityEndpointsTest : public test::ServedCameraTest {
 protected:
  void expectScalars(const std::vector<ScalarCase>& cases) {
    // Each path is fetched over HTTP, and the path itself labels failures.
    for (const ScalarCase& c : cases) expectJsonReply(get(c.path), c.body, c.path);
  }
};

// Strings arrive as quoted JSON and numbers and booleans as bare literals, with nothing wrapped
// around them.
TEST_F(IdentityEndpointsTest, ScalarsAreBareJsonValues) {
  expectScalars({{"/v1/getName", R"("sim-mono16")"},
                 {"/v1/getSerial", "1000000"},
                 {"/v1/getInterface", R"("USB3")"},
                 {"/v1/getRawFormat", R"("word")"},
                 {"/v1/isColored", "false"},
                 {"/v1/hasRam", "false"},
                 {"/v1/isRecording", "false"}});
}

TEST_F(IdentityEndpointsTest, RecordsAreTheirJsonForms) {
  // The expected text is the compact dump of the record read directly from control(), so server
  // and serializer must agree byte for byte.
  expectJsonReply(get("/v1/getDescription"), json(control().getDescription().value()).dump(),
                  "getDescription");
  expectJsonReply(get("/v1/getSensorInfo"), json(control().getSensorInfo().value()).dump(),
                  "getSensorInfo");
  const httplib::Result raw = get("/v1/getQORVDescription");
  expectJsonReply(raw, json(control().getQORVDescription().value()).dump(), "getQORVDescription");
  // One field is pinned by value, beyond agreeing with the serializer.
  EXPECT_EQ(json::parse(raw->body).at("wSize"), 436);
}

// injectFault makes the simulated call tq5_get_description return the given code. The server
// answers 503 with a JSON body of the code and the endpoint, and the following request gets 200
// again.
TEST_F(IdentityEndpointsTest, RefusalAnswersTheCameraErrorAndTheNextRequestSucceeds) {
  platform::injectFault("tq5_get_description", static_cast<int32_t>(kErrInvalidArgument));
  const httplib::Result failed = get("/v1/getDescription");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 503);
  EXPECT_EQ(failed->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(failed->body, R"({"code":-1609158655,"where":"getDescription"})");
  EXPECT_EQ(get("/v1/getDescription")->status, 200);

  // The same injected refusal, reached through the raw description endpoint, answers 503 with that
  // endpoint named in where.
  platform::injectFault("tq5_get_description", static_cast<int32_t>(kErrInvalidArgument));
  const httplib::Result raw = get("/v1/getQORVDescription");
  EXPECT_EQ(raw->status, 503);
  EXPECT_EQ(raw->body, R"({"code":12288,"where":"getQORVDescription"})");
}

class ColorIdentityEndpointsTest : public IdentityEndpointsTest {
 protected:
  // Selects the simulated color model, whose identity differs in name, serial, interface and
  // color.
  std::vector<std::string> models() const override { return {"color"}; }
};

TEST_F(ColorIdentityEndpointsTest, ScalarsDescribeTheColorCamera) {
  expectScalars({{"/v1/getName", R"("sim-color")"},
                 {"/v1/getSerial", "2000000"},
                 {"/v1/getInterface", R"("GigE")"},
                 {"/v1/isColored", "true"}});
}

class CamRamIdentityEndpointsTest : public IdentityEndpointsTest {
 protected:
  // Selects the simulated model with camera RAM.
  std::vector<std::string> models() const override { return {"camram"}; }
};

TEST_F(CamRamIdentityEndpointsTest, SerialAbove2To31IsWrittenUnsigned) {
  // 3000000000 exceeds the 32-bit signed maximum of 2147483647; the reply must print it unsigned,
  // not as a negative number.
  expectScalars({{"/v1/getSerial", "3000000000"}, {"/v1/hasRam", "true"}});
}

}  // namespace
}  // namespace qorv
