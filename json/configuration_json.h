#pragma once
// JSON form of the configuration records. Writing maps each field to a member
// of the same name; reading requires every member, looked up in declaration
// order, so the first missing or mistyped one is the one reported. The
// exceptions are the JSON library's (type_error 302/304, out_of_range 403).

#include <nlohmann/json.hpp>

#include "camera/configuration.h"
#include "json/enums_json.h"
#include "json/optional_json.h"

namespace qorv {

void to_json(nlohmann::json& j, const Roi& roi);
void from_json(const nlohmann::json& j, Roi& roi);

void to_json(nlohmann::json& j, const Binning& binning);
void from_json(const nlohmann::json& j, Binning& binning);

void to_json(nlohmann::json& j, const AutoExposureSettings& settings);
void from_json(const nlohmann::json& j, AutoExposureSettings& settings);

// A record read into is filled field by field: after a failure its contents
// are partly new, so the caller discards it.
void to_json(nlohmann::json& j, const Configuration& configuration);
void from_json(const nlohmann::json& j, Configuration& configuration);

}  // namespace qorv
