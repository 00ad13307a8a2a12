/*
 * Tests JSON conversion of Configuration and its nested Roi, Binning and AutoExposureSettings
 * records. Writing is checked against exact sorted text, both for a sample and for a
 * default-constructed record. Reading takes the sample's JSON, changes it with a merge patch, then
 * checks which error is raised first and how numbers are converted into each field's width.
 * Optional Roi maps empty to null.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "json/configuration_json.h"
#include "support/configuration_expect.h"
#include "support/json_expect.h"

namespace qorv {
namespace {

using nlohmann::json;
using test::expectSameConfiguration;
using testing::expectJsonError;
using testing::JsonErrorCase;

Configuration sampleConfiguration() {
  Configuration c;
  c.exposure_time_s = 0.01;
  c.delay_time_s = 0.0;
  // The dump shows y0 as 2 and x1 as 640, so the fields are in the order x0, y0, x1, y1.
  c.roi = Roi{1, 2, 640, 480};
  c.timestamp_mode = 2;
  c.pixelrate = 95333333;
  c.conversion_factor = 1.5;
  c.trigger_mode = 1;
  c.acquire_mode = 3;
  c.acquire_sequence_number = 7;
  c.metadata_mode = 1;
  c.noise_filter_mode = 5;
  c.pixel_format = 16;
  // The dump has vert 4 and horz 2, so the first field is vert.
  c.binning = Binning{4, 2, BinningMode::average};
  // The fields are in the order region, minimum exposure, maximum exposure.
  c.auto_exposure = AutoExposureSettings{AutoExposureRegion::center_based, 0.002, 0.5};
  return c;
}

const char kSampleText[] =
    R"({"acquire_mode":3,"acquire_sequence_number":7,)"
    R"("auto_exposure":{"max_exposure_s":0.5,"min_exposure_s":0.002,"region":"center_based"},)"
    R"("binning":{"horz":2,"mode":"average","vert":4},"conversion_factor":1.5,)"
    R"("delay_time_s":0.0,"exposure_time_s":0.01,"metadata_mode":1,"noise_filter_mode":5,)"
    R"("pixel_format":16,"pixelrate":95333333,"roi":{"x0":1,"x1":640,"y0":2,"y1":480},)"
    R"("timestamp_mode":2,"trigger_mode":1})";

// The sample's JSON with an RFC 7386 merge patch applied (null removes a key,
// a non-object patch replaces the whole document).
json patched(const json& patch) {
  // The sample's JSON is the base, so a patch changes only the members under test.
  json body = sampleConfiguration();
  body.merge_patch(patch);
  return body;
}

TEST(JsonConfigurationTest, WritesSortedCompactText) {
  EXPECT_EQ(json(sampleConfiguration()).dump(), kSampleText);
}

// Times write as null because they are non-finite by default. Codes write as all-ones of their
// width. auto_exposure has real defaults of 0.001 and 0.1.
TEST(JsonConfigurationTest, FreshConfigurationWritesUnsetMarkers) {
  EXPECT_EQ(json(Configuration{}).dump(),
            R"({"acquire_mode":65535,"acquire_sequence_number":4294967295,)"
            R"("auto_exposure":{"max_exposure_s":0.1,"min_exposure_s":0.001,"region":"balanced"},)"
            R"("binning":{"horz":65535,"mode":"sum","vert":65535},"conversion_factor":null,)"
            R"("delay_time_s":null,"exposure_time_s":null,"metadata_mode":65535,)"
            R"("noise_filter_mode":65535,"pixel_format":4294967295,"pixelrate":4294967295,)"
            R"("roi":{"x0":18446744073709551615,"x1":18446744073709551615,)"
            R"("y0":18446744073709551615,"y1":18446744073709551615},)"
            R"("timestamp_mode":65535,"trigger_mode":65535})");
}

TEST(JsonConfigurationTest, RoundTripsThroughText) {
  const Configuration original = sampleConfiguration();
  const Configuration read = json::parse(json(original).dump()).get<Configuration>();
  expectSameConfiguration(read, original);
}

TEST(JsonConfigurationTest, NonFiniteTimesDoNotReadBack) {
  const json text = json::parse(json(Configuration{}).dump());
  // A null written for a non-finite time cannot be read as a number, so reading fails with 302.
  expectJsonError([&] { text.get<Configuration>(); }, 302, "type must be number, but is null");
}

TEST(JsonConfigurationTest, ReadingFailsOnTheFirstBadMember) {
  // Null in a patch deletes the key. The expected key shows the order members are read in:
  // exposure_time_s before pixel_format, pixel_format before binning, and roi before binning and
  // auto_exposure. Inside roi, x1 is read before y1.
  const JsonErrorCase cases[] = {
      {"roi missing before binning and auto_exposure",
       {{"roi", nullptr}, {"binning", nullptr}, {"auto_exposure", nullptr}},
       403,
       "key 'roi' not found"},
      {"first key missing",
       {{"exposure_time_s", nullptr}, {"pixel_format", nullptr}},
       403,
       "key 'exposure_time_s' not found"},
      {"pixel_format before binning",
       {{"pixel_format", nullptr}, {"binning", nullptr}},
       403,
       "key 'pixel_format' not found"},
      {"corners in order",
       {{"roi", {{"x1", nullptr}, {"y1", nullptr}}}},
       403,
       "key 'x1' not found"},
      {"binning mode", {{"binning", {{"mode", nullptr}}}}, 403, "key 'mode' not found"},
      {"auto exposure maximum",
       {{"auto_exposure", {{"max_exposure_s", nullptr}}}},
       403,
       "key 'max_exposure_s' not found"},
      {"roi as array", {{"roi", {1, 1, 640, 480}}}, 304, "cannot use at() with array"},
      {"binning as string", {{"binning", "2x2"}}, 304, "cannot use at() with string"},
      {"auto_exposure as number", {{"auto_exposure", 7}}, 304, "cannot use at() with number"},
      {"document is an array", json::array({1}), 304, "cannot use at() with array"},
      {"document is a string", "{}", 304, "cannot use at() with string"},
      {"document is null", nullptr, 304, "cannot use at() with null"},
      {"document is a boolean", true, 304, "cannot use at() with boolean"},
      {"time as boolean", {{"exposure_time_s", true}}, 302, "type must be number, but is boolean"},
      {"mode code as string", {{"trigger_mode", "2"}}, 302, "type must be number, but is string"},
      {"rate as array", {{"pixelrate", {1}}}, 302, "type must be number, but is array"},
      {"factor as object",
       {{"conversion_factor", json::object()}},
       302,
       "type must be number, but is object"},
      {"corner as boolean", {{"roi", {{"x0", true}}}}, 302, "type must be number, but is boolean"},
      {"binning factor as string",
       {{"binning", {{"vert", "2"}}}},
       302,
       "type must be number, but is string"},
      {"exposure bound as string",
       {{"auto_exposure", {{"min_exposure_s", "0.1"}}}},
       302,
       "type must be number, but is string"},
  };
  for (const JsonErrorCase& c : cases) {
    // A non-object patch replaces the whole body, which is how the document-level cases are built.
    const json body = patched(c.patch);
    expectJsonError([&] { body.get<Configuration>(); }, c.id, c.message, c.name);
  }
}

TEST(JsonConfigurationTest, ReadingConvertsLikeTheFieldTypes) {
  const Configuration sample = sampleConfiguration();
  // Each read starts from the sample and changes only the patched members.
  auto read = [](const json& patch) { return patched(patch).get<Configuration>(); };

  EXPECT_EQ(read({{"exposure_time_s", 1}}).exposure_time_s, 1.0);
  // A double is truncated toward zero, so 2.9 gives 2. true reads as 1.
  EXPECT_EQ(read({{"trigger_mode", 2.9}}).trigger_mode, 2);
  EXPECT_EQ(read({{"trigger_mode", true}}).trigger_mode, 1);
  // 65537 wraps in the 16-bit field: 65537 - 65536 = 1.
  EXPECT_EQ(read({{"trigger_mode", 65537}}).trigger_mode, 1);
  EXPECT_EQ(read({{"roi", {{"x0", 3.7}}}}).roi.x0, 3u);
  // Floating values outside the field's range are cut to its width like
  // integers, never cast out of range.
  EXPECT_EQ(read({{"trigger_mode", 65537.5}}).trigger_mode, 1);
  EXPECT_EQ(read({{"trigger_mode", -1.5}}).trigger_mode, 0xFFFF);
  // 1e300 is cut to the 32-bit width and gives 0. 18446744073709551616 is 2^64 and gives 0 in the
  // 64-bit corner.
  EXPECT_EQ(read({{"pixelrate", 1e300}}).pixelrate, 0u);
  EXPECT_EQ(read({{"roi", {{"x0", -1.5}}}}).roi.x0, 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(read({{"roi", {{"y1", 18446744073709551616.0}}}}).roi.y1, 0u);
  // An unknown name or a number falls back to the first row, sum, instead of failing.
  EXPECT_EQ(read({{"binning", {{"mode", "median"}}}}).binning.mode, BinningMode::sum);
  EXPECT_EQ(read({{"binning", {{"mode", 1}}}}).binning.mode, BinningMode::sum);
  EXPECT_EQ(read({{"auto_exposure", {{"region", "full"}}}}).auto_exposure.region,
            AutoExposureRegion::full);
  // Members under other keys are ignored, at every level.
  expectSameConfiguration(read({{"extra", 1}, {"roi", {{"z0", 5}}}, {"binning", {{"both", 2}}}}),
                          sample);
}

TEST(JsonConfigurationTest, NestedRecordsReadOnTheirOwn) {
  // The keys come in a different order from the dump, which shows that reading goes by key, not by
  // position.
  EXPECT_EQ(json::parse(R"({"x0":1,"y0":1,"x1":640,"y1":480})").get<Roi>(), (Roi{1, 1, 640, 480}));
  expectJsonError([] { json::parse(R"({"x0":1,"y0":1,"x1":640})").get<Roi>(); }, 403,
                  "key 'y1' not found");

  const auto settings =
      json::parse(R"({"region":"center_based","min_exposure_s":0,"max_exposure_s":1})")
          .get<AutoExposureSettings>();
  EXPECT_EQ(settings, (AutoExposureSettings{AutoExposureRegion::center_based, 0.0, 1.0}));
  expectJsonError(
      [] { json::parse(R"({"region":"full","min_exposure_s":0})").get<AutoExposureSettings>(); },
      403, "key 'max_exposure_s' not found");

  // Binning{2, 3} takes vert first, so vert 2 and horz 3 match.
  EXPECT_EQ(json::parse(R"({"vert":2,"horz":3,"mode":"average"})").get<Binning>(),
            (Binning{2, 3, BinningMode::average}));
}

// An empty optional writes null, and null reads back as empty instead of failing as a Roi read
// would.
TEST(JsonConfigurationTest, OptionalRoiWritesNullWhenEmpty) {
  EXPECT_EQ(json(std::optional<Roi>{}).dump(), "null");
  EXPECT_EQ(json(std::optional<Roi>{Roi{1, 1, 640, 480}}).dump(),
            R"({"x0":1,"x1":640,"y0":1,"y1":480})");
  EXPECT_EQ(json(nullptr).get<std::optional<Roi>>(), std::nullopt);
  // Roi{1, 3, 2, 4} is x0=1, y0=3, x1=2, y1=4, matching the key-to-field order above.
  EXPECT_EQ(json::parse(R"({"x0":1,"x1":2,"y0":3,"y1":4})").get<std::optional<Roi>>(),
            (Roi{1, 3, 2, 4}));
}

}  // namespace
}  // namespace qorv
