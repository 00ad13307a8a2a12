// The configuration, timing and automatic-exposure endpoints over HTTP: reply
// forms, malformed bodies that never reach the camera, and camera refusals.

#include <gtest/gtest.h>

#include <string>

#include "json/configuration_json.h"
#include "platform/sim/sim_control.h"
#include "support/served_camera.h"

namespace qorv {
namespace {

using nlohmann::json;

// Fixture for the configuration routes; setters are checked through the HTTP replies and also by
// reading the camera directly.
class ConfigurationEndpointsTest : public test::ServedCameraTest {
 protected:
  // The form of a setter's success: 200, an empty body and no Content-Type; context names the call
  // in failure messages.
  void expectEmptySuccess(const httplib::Result& reply, const std::string& context) {
    ASSERT_TRUE(reply) << context;
    EXPECT_EQ(reply->status, 200) << context;
    EXPECT_EQ(reply->body, "") << context;
    EXPECT_FALSE(reply->has_header("Content-Type")) << context;
  }

  // Reads the configuration straight from the control, bypassing HTTP; value() throws if the read
  // failed.
  Configuration configuration() { return control().getConfiguration().value(); }
};

TEST_F(ConfigurationEndpointsTest, TimesAreSetAndReadAsOneMemberObjects) {
  expectEmptySuccess(put("/v1/setExposureTime", R"({"exposure_s":0.01})"), "setExposureTime");
  // Members the route does not use, such as "unused", are ignored.
  expectEmptySuccess(put("/v1/setDelayTime", R"({"delay_s":0.002,"unused":[1]})"), "setDelayTime");

  const httplib::Result exposure = get("/v1/getExposureTime");
  ASSERT_TRUE(exposure);
  EXPECT_EQ(exposure->status, 200);
  EXPECT_EQ(exposure->get_header_value("Content-Type"), "application/json");
  // A getter answers a compact object with a single member.
  EXPECT_EQ(exposure->body, R"({"exposure_s":0.01})");
  EXPECT_EQ(get("/v1/getDelayTime")->body, R"({"delay_s":0.002})");

  // An integer is a number of seconds too.
  expectEmptySuccess(put("/v1/setDelayTime", R"({"delay_s":0})"), "integer delay");
  // An integer 0 is accepted and read back as 0.0, the form in which the stored number is dumped.
  EXPECT_EQ(get("/v1/getDelayTime")->body, R"({"delay_s":0.0})");
}

TEST_F(ConfigurationEndpointsTest, MalformedBodiesAnswer500WithoutACameraCall) {
  struct Case {
    const char* path;
    const char* body;
  };
  // Each body is wrong in one way: a missing or misnamed member, a member of the wrong type, no
  // object at all, an empty body, a trailing comment, or broken JSON.
  const Case cases[] = {
      {"/v1/setExposureTime", R"({"exposure":0.01})"},
      {"/v1/setExposureTime", R"({"exposure_s":"0.01"})"},
      {"/v1/setExposureTime", "exposure_s=0.01"},
      {"/v1/setExposureTime", "[0.01]"},
      {"/v1/setExposureTime", "0.01"},
      {"/v1/setExposureTime", ""},
      {"/v1/setExposureTime", R"({"exposure_s":0.01} /* note */)"},
      {"/v1/setDelayTime", R"({"delay_s":true})"},
      {"/v1/setDelayTime", R"({"delay_s":null})"},
      {"/v1/configureAutoExposure", R"({"region":"full","min_exposure_s":0.001})"},
      {"/v1/configureAutoExposure",
       R"({"region":"full","min_exposure_s":0.001,"max_exposure_s":false})"},
      {"/v1/setConfiguration", R"({"exposure_time_s":0.01})"},
      {"/v1/setConfiguration", "{"},
  };
  // Auto-exposure has no counted call here, so its settings are saved to show that the bad bodies
  // left them unchanged.
  const AutoExposureSettings autoExposure = configuration().auto_exposure;
  // Counts start from zero so that only the requests below are counted.
  platform::resetCallCounts();
  for (const Case& c : cases) {
    const httplib::Result reply = put(c.path, c.body);
    ASSERT_TRUE(reply) << c.path << " " << c.body;
    EXPECT_EQ(reply->status, 500) << c.path << " " << c.body;
    // A malformed body answers 500 with an empty body, unlike a camera refusal, which answers 503
    // with JSON.
    EXPECT_EQ(reply->body, "") << c.path << " " << c.body;
  }
  // None of the malformed setExposureTime, setDelayTime or setConfiguration bodies reached the
  // camera calls behind them.
  EXPECT_EQ(platform::callCount("tq5_set_delay_exposure"), 0u);
  EXPECT_EQ(configuration().auto_exposure, autoExposure);
  EXPECT_EQ(platform::callCount("tq5_set_roi"), 0u);

  // The same routes with good bodies do reach the camera.
  ASSERT_EQ(put("/v1/setExposureTime", R"({"exposure_s":0.01})")->status, 200);
  // The JSON form of the current configuration is a valid body for setConfiguration.
  ASSERT_EQ(put("/v1/setConfiguration", json(configuration()).dump())->status, 200);
  // Non-zero counts here show that these calls are counted, so the zero counts above mean
  // something.
  EXPECT_GT(platform::callCount("tq5_set_delay_exposure"), 0u);
  EXPECT_GT(platform::callCount("tq5_set_roi"), 0u);
}

TEST_F(ConfigurationEndpointsTest, RefusedValueAnswersTheCameraError) {
  const double before = control().getExposureTime().value();
  // The simulated camera refuses an exposure of a million seconds, so the error comes from the
  // camera and not from parsing.
  const httplib::Result reply = put("/v1/setExposureTime", R"({"exposure_s":1e6})");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->get_header_value("Content-Type"), "application/json");
  const json error = json::parse(reply->body);
  EXPECT_EQ(error.at("where"), "setExposureTime");
  EXPECT_TRUE(error.at("code").is_number_integer());
  // The code is the one the camera returned, an integer other than -1.
  EXPECT_NE(error.at("code"), -1);
  EXPECT_EQ(reply->body, error.dump());  // compact, "code" before "where"
  // A refused value leaves the exposure as it was.
  EXPECT_EQ(control().getExposureTime(), before);
}

TEST_F(ConfigurationEndpointsTest, ConfigurationRoundTripsThroughItsJsonForm) {
  const httplib::Result current = get("/v1/getConfiguration");
  ASSERT_TRUE(current);
  EXPECT_EQ(current->status, 200);
  EXPECT_EQ(current->get_header_value("Content-Type"), "application/json");
  // The reply equals the JSON form of the configuration read directly.
  EXPECT_EQ(current->body, json(configuration()).dump());

  json changed = json::parse(current->body);
  changed["exposure_time_s"] = 0.02;
  // Only the exposure and the region are changed; every other member goes back as it was read.
  changed["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 640}, {"y1", 480}};
  expectEmptySuccess(put("/v1/setConfiguration", changed.dump()), "setConfiguration");
  EXPECT_EQ(configuration().exposure_time_s, 0.02);
  // Roi is in parentheses because its braces would otherwise split the macro's arguments.
  EXPECT_EQ(configuration().roi, (Roi{1, 1, 640, 480}));

  // The body "ignored" shows that this route does not read its body.
  const httplib::Result restored = put("/v1/defaultConfiguration", "ignored");
  ASSERT_TRUE(restored);
  EXPECT_EQ(restored->status, 200);
  EXPECT_EQ(restored->get_header_value("Content-Type"), "application/json");
  // Defaults bring back the configuration seen at the start, and the reply is that configuration
  // in the same form.
  EXPECT_EQ(restored->body, current->body);
  EXPECT_EQ(get("/v1/getConfiguration")->body, current->body);
}

TEST_F(ConfigurationEndpointsTest, RefusedConfigurationAnswersTheCameraError) {
  json config = json(configuration());
  // A right edge of 99999 is refused by the camera, not by the JSON parsing.
  config["roi"] = {{"x0", 1}, {"y0", 1}, {"x1", 99999}, {"y1", 480}};
  const httplib::Result refused = put("/v1/setConfiguration", config.dump());
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 503);
  EXPECT_EQ(json::parse(refused->body).at("where"), "setConfiguration");

  platform::injectFault("tq5_reset_settings", static_cast<int32_t>(kErrInvalidArgument));
  const httplib::Result failed = put("/v1/defaultConfiguration", "");
  EXPECT_EQ(failed->status, 503);
  // The error carries the code of the injected fault and names the route.
  EXPECT_EQ(failed->body, R"({"code":-1609158655,"where":"defaultConfiguration"})");
}

TEST_F(ConfigurationEndpointsTest, AutoExposureIsConfiguredAndSwitched) {
  expectEmptySuccess(put("/v1/configureAutoExposure",
                         R"({"region":"center_based","min_exposure_s":0.002,"max_exposure_s":1})"),
                     "center_based");
  // The maximum was sent as the integer 1 and is stored as 1.0.
  EXPECT_EQ(configuration().auto_exposure,
            (AutoExposureSettings{AutoExposureRegion::center_based, 0.002, 1.0}));

  // A name no region has is the first region.
  expectEmptySuccess(put("/v1/configureAutoExposure",
                         R"({"region":"Full","min_exposure_s":0.001,"max_exposure_s":0.5})"),
                     "unknown region");
  // The unknown name "Full" gives balanced, so balanced is the first region.
  EXPECT_EQ(configuration().auto_exposure.region, AutoExposureRegion::balanced);

  expectEmptySuccess(post("/v1/autoExposureOn"), "autoExposureOn");
  expectEmptySuccess(post("/v1/autoExposureOff"), "autoExposureOff");
}

}  // namespace
}  // namespace qorv
