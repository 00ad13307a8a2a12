/*
 * Checks the JSON form of ConvertControl, a variant holding mono, color or pseudocolor settings,
 * written as an envelope with a "kind" string and a "value" object. The value keys come out in
 * alphabetical order. The tests write each alternative, count the members per kind, and read each
 * kind back through a round trip. They then read envelopes built by writing the sample colour
 * control and applying merge_patch, where a null member deletes its key. Numbers are converted to
 * the field's type, unused members are ignored, bad input throws with a library error id and
 * message, and a failed read must leave the target variant exactly as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/convert_control_json.h"
#include "support/json_expect.h"

namespace qorv {
namespace {

using nlohmann::json;
using testing::expectJsonError;
using testing::JsonErrorCase;

// Sets every member of the colour alternative, including negative limits and a non-integer gamma,
// so kSampleColorText shows how each field is written.
ConvertControlColor sampleColor() {
  ConvertControlColor c;
  c.sharpen = false;
  c.adaptive_sharpen = true;
  c.flip_vertical = false;
  c.auto_minmax = true;
  c.add_conv_flags = 16;
  c.min_limit = -5;
  c.max_limit = 4095;
  c.gamma = 0.8;
  c.contrast = -3;
  c.qorv_debayer_algorithm = true;
  c.color_temperature = 5000;
  c.color_saturation = -10;
  c.color_vibrance = 20;
  c.color_tint = 7;
  return c;
}

// This is the exact dump of ConvertControl{sampleColor()}, with keys sorted and gamma printed as
// 0.8; the reading tests parse it back to the same value.
const char kSampleColorText[] =
    R"({"kind":"color","value":{"adaptive_sharpen":true,"add_conv_flags":16,)"
    R"("auto_minmax":true,"color_saturation":-10,"color_temperature":5000,"color_tint":7,)"
    R"("color_vibrance":20,"contrast":-3,"flip_vertical":false,"gamma":0.8,"max_limit":4095,)"
    R"("min_limit":-5,"qorv_debayer_algorithm":true,"sharpen":false}})";

TEST(JsonConvertControlTest, WritesEachKindAsAnEnvelope) {
  EXPECT_EQ(json(ConvertControl{sampleColor()}).dump(), kSampleColorText);
  // A default mono value has nine members and no colour ones, and its gamma of 1 is printed as the
  // double 1.0.
  EXPECT_EQ(json(ConvertControl{ConvertControlMono{}}).dump(),
            R"({"kind":"mono","value":{"adaptive_sharpen":true,"add_conv_flags":0,)"
            R"("auto_minmax":true,"contrast":0,"flip_vertical":true,"gamma":1.0,)"
            R"("max_limit":20000,"min_limit":0,"sharpen":true}})");
  ConvertControlPseudoColor pseudo;
  pseudo.lut_file = "./lut/fire.lut";
  // Pseudocolor carries the colour members plus lut_file, and it has no qorv_debayer_algorithm.
  EXPECT_EQ(json(ConvertControl{pseudo}).dump(),
            R"({"kind":"pseudocolor","value":{"adaptive_sharpen":true,"add_conv_flags":0,)"
            R"("auto_minmax":true,"color_saturation":0,"color_temperature":6500,"color_tint":0,)"
            R"("color_vibrance":0,"contrast":0,"flip_vertical":true,"gamma":1.0,)"
            R"("lut_file":"./lut/fire.lut","max_limit":20000,"min_limit":0,"sharpen":true}})");
  // A default-constructed lut_file is written as an empty string, not left out.
  EXPECT_EQ(json(ConvertControlPseudoColor{})["lut_file"], "");
}

// Colour has qorv_debayer_algorithm where pseudocolor has lut_file, so both reach fourteen members
// against mono's nine.
TEST(JsonConvertControlTest, AlternativesHaveNineOrFourteenMembers) {
  EXPECT_EQ(json(ConvertControl{ConvertControlMono{}})["value"].size(), 9u);
  EXPECT_EQ(json(ConvertControl{ConvertControlColor{}})["value"].size(), 14u);
  EXPECT_EQ(json(ConvertControl{ConvertControlPseudoColor{}})["value"].size(), 14u);
}

TEST(JsonConvertControlTest, ReadsEachKindAndRoundTrips) {
  // The target starts as pseudocolor, so get_to has to switch the alternative, not only fill
  // fields.
  ConvertControl control = ConvertControlPseudoColor{};
  json::parse(R"({"kind":"mono","value":{"sharpen":false,"adaptive_sharpen":true,)"
              R"("flip_vertical":false,"auto_minmax":true,"add_conv_flags":3,"min_limit":-5,)"
              R"("max_limit":900,"gamma":2.2,"contrast":4}})")
      .get_to(control);
  // adaptive_sharpen and auto_minmax stay at their default true, which the parsed text also sets.
  ConvertControlMono expected;
  expected.sharpen = false;
  expected.flip_vertical = false;
  expected.add_conv_flags = 3;
  expected.min_limit = -5;
  expected.max_limit = 900;
  expected.gamma = 2.2;
  expected.contrast = 4;
  EXPECT_EQ(control, ConvertControl{expected});
  // The value is written, dumped, parsed and read again, and it must compare equal.
  EXPECT_EQ(json::parse(json(control).dump()).get<ConvertControl>(), control);

  EXPECT_EQ(json::parse(kSampleColorText).get<ConvertControl>(), ConvertControl{sampleColor()});

  ConvertControlPseudoColor pseudo;
  pseudo.color_tint = -2;
  pseudo.lut_file = "./lut/ice.lut";
  EXPECT_EQ(json::parse(json(ConvertControl{pseudo}).dump()).get<ConvertControl>(),
            ConvertControl{pseudo});
}

TEST(JsonConvertControlTest, ReadingConvertsAndIgnoresUnusedMembers) {
  // Writes the sample colour envelope, merges the patch over it and reads it back. Nested objects
  // merge, so a patch of one "value" member changes only that member.
  auto readColor = [](const json& patch) {
    json envelope = ConvertControl{sampleColor()};
    envelope.merge_patch(patch);
    return envelope.get<ConvertControl>();
  };
  // A boolean true read into the integer contrast gives 1.
  EXPECT_EQ(std::get<1>(readColor({{"value", {{"contrast", true}}}})).contrast, 1);
  // 3.7 is truncated toward zero to 3.
  EXPECT_EQ(std::get<1>(readColor({{"value", {{"add_conv_flags", 3.7}}}})).add_conv_flags, 3);
  // Out of the field's range: cut to 32 bits, never cast out of range.
  EXPECT_EQ(std::get<1>(readColor({{"value", {{"min_limit", 4294967296.0 + 7}}}})).min_limit, 7);
  // -2147483649 is -2^31 - 1, and taken modulo 2^32 it becomes 2^31 - 1 = 2147483647, so it wraps
  // rather than stopping at -2147483648.
  EXPECT_EQ(std::get<1>(readColor({{"value", {{"color_tint", -2147483649.0}}}})).color_tint,
            2147483647);
  // An integer JSON number read into the double gamma gives 2.0.
  EXPECT_EQ(std::get<1>(readColor({{"value", {{"gamma", 2}}}})).gamma, 2.0);
  const ConvertControl negative = readColor({{"value", {{"min_limit", -5}}}});
  // A negative limit is written back as -5, not as an unsigned number.
  EXPECT_EQ(json(negative)["value"]["min_limit"].dump(), "-5");

  // Members the kind does not use, and envelope members besides kind and
  // value, are ignored.
  EXPECT_EQ(readColor({{"value", {{"lut_file", "x.lut"}}}, {"note", 1}}),
            ConvertControl{sampleColor()});
  // Switching only the kind makes pseudocolor read its colour members from the sample (vibrance
  // 20) and lut_file from the patch.
  const ConvertControl pseudo =
      readColor({{"kind", "pseudocolor"}, {"value", {{"lut_file", "a.lut"}}}});
  ASSERT_EQ(pseudo.index(), 2u);
  EXPECT_EQ(std::get<2>(pseudo).lut_file, "a.lut");
  EXPECT_EQ(std::get<2>(pseudo).color_vibrance, 20);
  // With kind mono, the colour members left in value are skipped.
  EXPECT_EQ(readColor({{"kind", "mono"}}).index(), 0u);
}

TEST(JsonConvertControlTest, FailedReadKeepsThePreviousAlternative) {
  // Ids 302 and 304 are nlohmann type errors and 403 is a missing key. The cases fix the reading
  // order: kind is read as a string first, then value is looked up, and only then is the kind name
  // matched, so "bogus" with no value reports the missing value.
  const JsonErrorCase cases[] = {
      {"kind in another case", {{"kind", "Mono"}}, 302, "Unknown kind in ConvertControl: Mono"},
      {"kind with a blank", {{"kind", "color "}}, 302, "Unknown kind in ConvertControl: color "},
      {"kind as number", {{"kind", 1}}, 302, "type must be string, but is number"},
      {"kind judged before value",
       {{"kind", 1}, {"value", nullptr}},
       302,
       "type must be string, but is number"},
      {"kind missing", {{"kind", nullptr}}, 403, "key 'kind' not found"},
      {"value looked up before the kind is judged",
       {{"kind", "bogus"}, {"value", nullptr}},
       403,
       "key 'value' not found"},
      {"colour member missing",
       {{"value", {{"color_tint", nullptr}}}},
       403,
       "key 'color_tint' not found"},
      {"mono member missing",
       {{"kind", "mono"}, {"value", {{"contrast", nullptr}}}},
       403,
       "key 'contrast' not found"},
      {"lut file missing", {{"kind", "pseudocolor"}}, 403, "key 'lut_file' not found"},
      {"value as string", {{"value", "x"}}, 304, "cannot use at() with string"},
      {"envelope as array", json::array({1}), 304, "cannot use at() with array"},
      {"flag as number", {{"value", {{"sharpen", 1}}}}, 302, "type must be boolean, but is number"},
      {"debayer as string",
       {{"value", {{"qorv_debayer_algorithm", "yes"}}}},
       302,
       "type must be boolean, but is string"},
      {"gamma as boolean",
       {{"value", {{"gamma", true}}}},
       302,
       "type must be number, but is boolean"},
      {"contrast as string",
       {{"value", {{"contrast", "1"}}}},
       302,
       "type must be number, but is string"},
      {"lut file as number",
       {{"kind", "pseudocolor"}, {"value", {{"lut_file", 5}}}},
       302,
       "type must be string, but is number"},
  };
  for (const JsonErrorCase& c : cases) {
    // A fresh envelope is built for each case so earlier patches do not carry over.
    json envelope = ConvertControl{sampleColor()};
    envelope.merge_patch(c.patch);
    // The target is pseudocolor with a non-default lut_file, so any switch of alternative or
    // partial write before the throw would show in the comparison below.
    ConvertControl control = ConvertControlPseudoColor{};
    std::get<2>(control).lut_file = "kept.lut";
    const ConvertControl before = control;
    // The read must throw with the case's id and message.
    expectJsonError([&] { envelope.get_to(control); }, c.id, c.message, c.name);
    EXPECT_EQ(control, before) << c.name;
  }
}

}  // namespace
}  // namespace qorv
