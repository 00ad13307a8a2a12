#pragma once
// JSON form of the convert-control records. A ConvertControl travels as an
// envelope {"kind": "mono" | "color" | "pseudocolor", "value": {...}}; the
// alternatives are written on their own but only read inside an envelope.

#include <nlohmann/json.hpp>

#include "camera/convert_control.h"

namespace qorv {

void to_json(nlohmann::json& j, const ConvertControlMono& control);
void to_json(nlohmann::json& j, const ConvertControlColor& control);
void to_json(nlohmann::json& j, const ConvertControlPseudoColor& control);

void to_json(nlohmann::json& j, const ConvertControl& control);
// Every member of the kind is required. Throws the JSON library's exceptions
// (out_of_range 403, type_error 302/304, type_error 302 "Unknown kind in
// ConvertControl: <kind>"); on any failure `control` keeps its previous
// alternative and values.
void from_json(const nlohmann::json& j, ConvertControl& control);

}  // namespace qorv
