/*
 * Converts the convert-control records to and from JSON. Writing flattens each alternative into
 * one object: the mono members come first, and the colour members are merged in after them.
 * `to_json` for the variant wraps that object in a kind/value envelope. Reading goes the other
 * way: it picks the alternative by kind, builds a fresh one with the helpers in the unnamed
 * namespace, and assigns it to `control` only after every member has been read.
 */
#include "json/convert_control_json.h"

#include <string>

#include "json/number_json.h"

namespace qorv {

using nlohmann::json;

namespace {

// Reads the mono members, and the color and pseudo-colour readers reuse it for their base part.
// `readField` truncates a floating-point number toward zero for an integer field, so 2.7 reads as
// 2.
void readMono(const json& j, ConvertControlMono& c) {
  readField(j.at("sharpen"), c.sharpen);
  readField(j.at("adaptive_sharpen"), c.adaptive_sharpen);
  readField(j.at("flip_vertical"), c.flip_vertical);
  readField(j.at("auto_minmax"), c.auto_minmax);
  readField(j.at("add_conv_flags"), c.add_conv_flags);
  readField(j.at("min_limit"), c.min_limit);
  readField(j.at("max_limit"), c.max_limit);
  readField(j.at("gamma"), c.gamma);
  readField(j.at("contrast"), c.contrast);
}

// The colour values shared by the colour and pseudo-colour alternatives.
template <typename Control>
json colourValues(const Control& c) {
  return json{{"color_temperature", c.color_temperature},
              {"color_saturation", c.color_saturation},
              {"color_vibrance", c.color_vibrance},
              {"color_tint", c.color_tint}};
}

// Reads the four members that `colourValues` writes, in the same order.
template <typename Control>
void readColourValues(const json& j, Control& c) {
  readField(j.at("color_temperature"), c.color_temperature);
  readField(j.at("color_saturation"), c.color_saturation);
  readField(j.at("color_vibrance"), c.color_vibrance);
  readField(j.at("color_tint"), c.color_tint);
}

ConvertControlColor readColor(const json& j) {
  ConvertControlColor c;
  readMono(j, c);
  readField(j.at("qorv_debayer_algorithm"), c.qorv_debayer_algorithm);
  readColourValues(j, c);
  return c;
}

ConvertControlPseudoColor readPseudoColor(const json& j) {
  ConvertControlPseudoColor c;
  readMono(j, c);
  readColourValues(j, c);
  // `lut_file` is read as a plain string, the same form `to_json` writes it in.
  c.lut_file = j.at("lut_file").get<std::string>();
  return c;
}

}  // namespace

void to_json(json& j, const ConvertControlMono& c) {
  j = json{{"sharpen", c.sharpen},
           {"adaptive_sharpen", c.adaptive_sharpen},
           {"flip_vertical", c.flip_vertical},
           {"auto_minmax", c.auto_minmax},
           {"add_conv_flags", c.add_conv_flags},
           {"min_limit", c.min_limit},
           {"max_limit", c.max_limit},
           {"gamma", c.gamma},
           {"contrast", c.contrast}};
}

void to_json(json& j, const ConvertControlColor& c) {
  to_json(j, static_cast<const ConvertControlMono&>(c));
  // The colour keys never overlap the mono keys, so `merge_patch` only adds members and overwrites
  // none.
  json colour = colourValues(c);
  colour["qorv_debayer_algorithm"] = c.qorv_debayer_algorithm;
  j.merge_patch(colour);
}

void to_json(json& j, const ConvertControlPseudoColor& c) {
  to_json(j, static_cast<const ConvertControlMono&>(c));
  json colour = colourValues(c);
  colour["lut_file"] = c.lut_file.string();
  j.merge_patch(colour);
}

void to_json(json& j, const ConvertControl& control) {
  // `index()` selects the row, so the names must stay in the order of `ConvertControl`'s
  // alternatives: index 1 writes "color".
  static constexpr const char* kKinds[] = {"mono", "color", "pseudocolor"};
  j = json::object();
  j["kind"] = kKinds[control.index()];
  // `std::visit` passes the active alternative to its own `to_json` overload, so "value" holds
  // that alternative's flattened object.
  std::visit([&j](const auto& alternative) { j["value"] = alternative; }, control);
}

void from_json(const json& j, ConvertControl& control) {
  const std::string kind = j.at("kind").get<std::string>();
  // "value" is looked up before the kind is checked, so an envelope with an unknown kind and no
  // "value" reports out_of_range 403, not the unknown-kind error.
  const json& value = j.at("value");
  if (kind == "mono") {
    ConvertControlMono mono;
    readMono(value, mono);
    control = mono;
  } else if (kind == "color") {
    control = readColor(value);
  } else if (kind == "pseudocolor") {
    control = readPseudoColor(value);
  } else {
    throw json::type_error::create(302, "Unknown kind in ConvertControl: " + kind, &j);
  }
}

}  // namespace qorv
