// The helpers every endpoint handler reads its input and writes its reply with:
// JSON query parsing, the conversion of parsed values, and the reply shapes.

#include "server/request_conventions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

namespace qorv {
namespace {

using nlohmann::json;

// httplib::Request::params is a std::multimap, and emplace places equal keys after the existing
// ones, so repeated names keep the order they are given in.
httplib::Request requestWithQuery(
    std::initializer_list<std::pair<std::string, std::string>> params) {
  httplib::Request request;
  for (const auto& [name, value] : params) request.params.emplace(name, value);
  return request;
}

TEST(RequestConventionsTest, QueryValuesAreCompleteJsonDocuments) {
  struct Case {
    const char* text;
    bool parses;
  };
  // Surrounding whitespace is allowed. Bare words, trailing text, comments, single quotes, an
  // empty string and a number beyond double's range (1e400) are not JSON documents.
  const Case cases[] = {
      {"3", true},          {" 3 ", true},       {"\"Mono16\"", true}, {"true", true},
      {"{\"x0\":1}", true}, {"Mono16", false},   {"3 x", false},       {"3 // note", false},
      {"", false},          {"'Mono16'", false}, {"1e400", false},
  };
  for (const Case& c : cases) {
    if (c.parses) {
      EXPECT_NO_THROW(parseJson(c.text)) << c.text;
    } else {
      EXPECT_ANY_THROW(parseJson(c.text)) << c.text;
    }
  }
}

TEST(RequestConventionsTest, DocumentsNestedDeeperThanTheBoundAreMalformed) {
  // `depth` levels: objects {"a": ...} around one innermost array.
  auto nested = [](size_t depth) {
    std::string text;
    // For example, depth 3 gives {"a":{"a":[]}}: two objects around the array, with depth - 1
    // closing braces after it.
    for (size_t i = 1; i < depth; ++i) text += "{\"a\":";
    return text + "[]" + std::string(depth - 1, '}');
  };
  EXPECT_NO_THROW(parseJson(nested(kMaxJsonDepth)));
  EXPECT_ANY_THROW(parseJson(nested(kMaxJsonDepth + 1)));
  // A document a hundred thousand arrays deep, far past the bound, is refused as well.
  EXPECT_ANY_THROW(parseJson(std::string(100000, '[') + std::string(100000, ']')));
  // Brackets inside strings (escaped quotes included) are no nesting.
  const std::string brackets = "\"\\\"" + std::string(1000, '[') + "\"";
  EXPECT_NO_THROW(parseJson("[" + brackets + "]"));
}

TEST(RequestConventionsTest, RepeatedParameterUsesItsFirstValue) {
  const httplib::Request request = requestWithQuery({{"index", "7"}, {"index", "2"}});
  // The first of the two values, 7, is read, and the later 2 is ignored.
  EXPECT_EQ(queryParam<uint32_t>(request, "index"), 7u);
}

TEST(RequestConventionsTest, UnsignedIntegersWrapAndTruncate) {
  struct Case {
    const char* text;
    uint32_t expected32;
    uint16_t expected16;
  };
  // Fractions truncate toward zero before wrapping: -2.9 becomes -2, which is 2^32 - 2 in 32 bits
  // and 2^16 - 2 in 16 bits. 65537 is 2^16 + 1, so 16 bits keep 1. 10^20 is a multiple of 2^20, so
  // its low 16 bits, and those of its negation, are 0.
  const Case cases[] = {
      {"3", 3, 3},
      {"2.9", 2, 2},
      {"-2.9", 4294967294u, 65534},
      {"true", 1, 1},
      {"false", 0, 0},
      {"-1", 4294967295u, 65535},
      {"4294967297", 1, 1},
      {"65537", 65537, 1},
      {"18446744073709551615", 4294967295u, 65535},
      {"1e10", 1410065408u, 58368},  // 10^10 mod 2^32
      {"-1e20", 2632974336u, 0},     // 2^32 - (10^20 mod 2^32); 10^20 is exact in double
  };
  for (const Case& c : cases) {
    const json value = parseJson(c.text);
    EXPECT_EQ(convertJson<uint32_t>(value), c.expected32) << c.text;
    EXPECT_EQ(convertJson<uint16_t>(value), c.expected16) << c.text;
  }
  // A string, null, an array or an object is no number, and each throws instead of converting.
  for (const char* text : {"\"2\"", "null", "[1]", "{}"})
    EXPECT_ANY_THROW(convertJson<uint32_t>(parseJson(text))) << text;
}

TEST(RequestConventionsTest, ScalarsAcceptOnlyTheirOwnJsonTypes) {
  EXPECT_EQ(convertJson<double>(parseJson("1")), 1.0);
  EXPECT_EQ(convertJson<double>(parseJson("0.5")), 0.5);
  EXPECT_EQ(convertJson<double>(parseJson("-3")), -3.0);
  EXPECT_TRUE(convertJson<bool>(parseJson("true")));
  EXPECT_EQ(convertJson<std::string>(parseJson("\"gamma.lt1\"")), "gamma.lt1");

  // double takes integers but neither booleans nor quoted numbers, bool refuses 1, and string
  // refuses a number or an array.
  for (const char* text : {"true", "\"0.5\"", "null"})
    EXPECT_ANY_THROW(convertJson<double>(parseJson(text))) << text;
  for (const char* text : {"1", "\"true\"", "null"})
    EXPECT_ANY_THROW(convertJson<bool>(parseJson(text))) << text;
  for (const char* text : {"1", "null", "[\"a\"]"})
    EXPECT_ANY_THROW(convertJson<std::string>(parseJson(text))) << text;
}

TEST(RequestConventionsTest, EnumerationsFallBackToTheirFirstEnumerator) {
  EXPECT_EQ(convertJson<DataFormat>(parseJson("\"Mono16\"")), DataFormat::Mono16);
  EXPECT_EQ(convertJson<DataFormat>(parseJson("\"CompressedMono8\"")), DataFormat::CompressedMono8);
  // Matching is exact and case-sensitive. Anything else, including non-strings and null, gives the
  // first enumerator: Undefined for DataFormat and sequence for RecordMode.
  for (const char* text : {"\"mono16\"", "\"Nothing\"", "2", "null", "[\"Mono16\"]"})
    EXPECT_EQ(convertJson<DataFormat>(parseJson(text)), DataFormat::Undefined) << text;
  EXPECT_EQ(convertJson<RecordMode>(parseJson("\"ring_buffer\"")), RecordMode::ring_buffer);
  EXPECT_EQ(convertJson<RecordMode>(parseJson("\"ring-buffer\"")), RecordMode::sequence);
}

TEST(RequestConventionsTest, RecordsRequireEveryMember) {
  const httplib::Request request = requestWithQuery(
      {{"crop", R"({"x0":1,"y0":2.9,"x1":640,"y1":480,"extra":true})"},
       {"short", R"({"x0":1,"y0":1,"x1":640})"},
       {"comp",
        R"({"dGainK":1,"dDarkNoise_e":2.5,"dDSNU_e":0,"dPRNU_pct":1,"dLightSourceNoise_pct":0})"},
       {"compShort", R"({"dGainK":1,"dDarkNoise_e":2.5,"dDSNU_e":0,"dPRNU_pct":1})"}});
  // The extra member is ignored and a y0 of 2.9 truncates to 2. A missing member, as in short and
  // compShort, throws.
  EXPECT_EQ(queryParam<Roi>(request, "crop"), (Roi{1, 2, 640, 480}));
  EXPECT_ANY_THROW(queryParam<Roi>(request, "short"));
  const auto parameters = queryParam<CompressionParameters>(request, "comp");
  EXPECT_EQ(parameters.dDarkNoise_e, 2.5);
  EXPECT_EQ(parameters.dLightSourceNoise_pct, 0.0);
  EXPECT_ANY_THROW(queryParam<CompressionParameters>(request, "compShort"));
}

TEST(RequestConventionsTest, RequiredParametersAreTestedBeforeAnythingIsParsed) {
  const httplib::Request request = requestWithQuery({{"index", "not json"}});
  httplib::Response response;
  // Only presence is checked. format is missing, so the answer is 400 with an empty body, even
  // though index holds no JSON.
  EXPECT_FALSE(requireQueryParams(request, response, {"index", "format"}));
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body, "");

  httplib::Response untouched;
  EXPECT_TRUE(requireQueryParams(request, untouched, {"index"}));
  // -1 is httplib's default status, which shows that success leaves the response untouched.
  EXPECT_EQ(untouched.status, -1);

  // An absent optional parameter gives nullopt, while one that is present but malformed still
  // throws.
  EXPECT_EQ(optionalQueryParam<uint32_t>(request, "crop"), std::nullopt);
  EXPECT_ANY_THROW(optionalQueryParam<uint32_t>(request, "index"));
}

TEST(RequestConventionsTest, CheckedBodiesNeedAnObjectWithEveryMember) {
  // The value must be an object holding every named member. The members' value types are not
  // checked, and extra members are allowed.
  EXPECT_TRUE(hasMembers(parseJson(R"({"on":1,"polarity":"x","more":0})"), {"on", "polarity"}));
  for (const char* text : {"[]", "{}", R"({"on":true})", "\"on\"", "null"})
    EXPECT_FALSE(hasMembers(parseJson(text), {"on", "polarity"})) << text;
}

TEST(RequestConventionsTest, MembersAreLookedUpStrictly) {
  const json body = parseJson(R"({"exposure_s":0.01,"delay_s":true})");
  // The member must exist with the requested JSON type, and the body must be an object.
  EXPECT_EQ(member<double>(body, "exposure_s"), 0.01);
  EXPECT_ANY_THROW(member<double>(body, "exposure"));
  EXPECT_ANY_THROW(member<double>(body, "delay_s"));
  EXPECT_ANY_THROW(member<double>(parseJson("[0.01]"), "exposure_s"));
}

TEST(RequestConventionsTest, JsonRepliesAreCompactSortedAndUnescaped) {
  httplib::Response response;
  replyJson(response, json{{"zeta", std::numeric_limits<double>::quiet_NaN()},
                           {"alpha", std::numeric_limits<double>::infinity()},
                           {"name", "Kamera \u00e9\u00df"},
                           {"list", {1, 0.1, -2}}});
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(response.body,
            "{\"alpha\":null,\"list\":[1,0.1,-2],\"name\":\"Kamera \u00e9\u00df\","
            "\"zeta\":null}");
}

TEST(RequestConventionsTest, CatchAllAnswers500WithAnEmptyBodyAndKeepsHeaders) {
  httplib::Response response;
  // The handler sets a header, writes a JSON reply and then throws. catchAll sets 500 and empties
  // the body but keeps the header.
  catchAll(response, [&] {
    response.set_header("crop", "{}");
    replyJson(response, json{{"half", "done"}});
    throw std::runtime_error("late failure");
  });
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, "");
  EXPECT_EQ(response.get_header_value("crop"), "{}");

  httplib::Response fine;
  // Without an exception, the status the handler set is kept.
  catchAll(fine, [&] { replyStatus(fine, 409); });
  EXPECT_EQ(fine.status, 409);
}

}  // namespace
}  // namespace qorv
