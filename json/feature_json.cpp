#include "json/feature_json.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

namespace qorv {

namespace {

const char* typeName(FeatureType type) {
  switch (type) {
    case FeatureType::Integer:
      return "integer";
    case FeatureType::Float:
      return "float";
    case FeatureType::Boolean:
      return "boolean";
    case FeatureType::Enumeration:
      return "enumeration";
    case FeatureType::String:
      return "string";
    case FeatureType::Command:
      return "command";
  }
  return "string";
}

const char* accessName(const FeatureInfo& feature) {
  if (feature.readable) return feature.writable ? "rw" : "ro";
  return feature.writable ? "wo" : "none";
}

template <class Number>
std::optional<Number> parse(const std::string& text) {
  Number number{};
  const char* end = text.data() + text.size();
  const auto [stop, failure] = std::from_chars(text.data(), end, number);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

// The device's text as the JSON value of its type; the text itself when it
// does not read as one.
nlohmann::json typedValue(const FeatureInfo& feature) {
  if (!feature.readable) return nullptr;
  const std::string& text = feature.value;
  if (feature.type == FeatureType::Integer) {
    if (auto number = parse<int64_t>(text)) return *number;
  } else if (feature.type == FeatureType::Float) {
    if (auto number = parse<double>(text)) return *number;
  } else if (feature.type == FeatureType::Boolean) {
    if (text == "true" || text == "false") return text == "true";
  }
  return text;
}

// Bounds travel as doubles, in which the largest 64-bit integer (the bound of
// a GenICam node without one of its own) rounds up to 2^63, one past what
// int64_t holds; converting that is undefined, so the ends saturate.
int64_t integerBound(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (value >= kTwoTo63) return std::numeric_limits<int64_t>::max();
  if (value < -kTwoTo63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

}  // namespace

void to_json(nlohmann::json& j, const FeatureInfo& feature) {
  j = {{"name", feature.name},          {"type", typeName(feature.type)},
       {"access", accessName(feature)}, {"value", typedValue(feature)},
       {"unit", feature.unit},          {"description", feature.description}};
  // An integer's bounds are integers.
  auto bound = [&](const char* key, const std::optional<double>& value) {
    if (!value) return;
    if (feature.type == FeatureType::Integer)
      j[key] = integerBound(*value);
    else
      j[key] = *value;
  };
  bound("min", feature.min);
  bound("max", feature.max);
  bound("increment", feature.increment);
  if (feature.type == FeatureType::Enumeration) j["entries"] = feature.entries;
}

void from_json(const nlohmann::json& j, FeatureValue& value) {
  if (j.is_string()) {
    value.text = j.get<std::string>();
  } else if (j.is_boolean()) {
    value.text = j.get<bool>() ? "true" : "false";
  } else if (j.is_number_integer()) {
    value.text = j.dump();
  } else if (j.is_number_float()) {
    char digits[32];
    value.text.assign(digits, std::to_chars(digits, digits + sizeof digits, j.get<double>()).ptr);
  } else {
    throw nlohmann::json::type_error::create(
        302, "feature value must be a number, boolean or string", &j);
  }
}

}  // namespace qorv
