#pragma once
// JSON forms of named features: a feature as the list and getFeature show
// it, a value to write as setFeature takes it.
//
// A feature: {"name", "type" ("integer", "float", "boolean", "enumeration",
// "string", "command"), "access" ("rw", "ro", "wo", or "none" while the
// device offers it neither way), "value" (a number, a boolean or a string by
// type; null when it cannot be read), "unit", "description"}, with "min",
// "max" (and for integers "increment") where the device gives them and
// "entries" for an enumeration.

#include <nlohmann/json.hpp>

#include "platform/qorv_features.h"

namespace qorv {

void to_json(nlohmann::json& j, const FeatureInfo& feature);

// A number (integers as integers, others in their shortest exact form), a
// boolean ("true"/"false") or a string as it is; any other JSON type throws.
void from_json(const nlohmann::json& j, FeatureValue& value);

}  // namespace qorv
