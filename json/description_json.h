#pragma once
// JSON form of the camera description: written only, one member per field.
// Times that were never filled (NaN) are written as null.

#include <nlohmann/json.hpp>

#include "camera/description.h"
#include "json/enums_json.h"

namespace qorv {

void to_json(nlohmann::json& j, const Description& description);

}  // namespace qorv
