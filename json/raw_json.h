#pragma once
// JSON dumps of the camera libraries' raw structures, keyed by their field
// names. Values are undecoded: each field is read from the structure's bytes
// at its offset, width and signedness (little-endian), every element of a
// fixed array is written, and the camera handle in SensorInfo is written as 0.
// The structures are global C types, so their conversions live in the global
// namespace where ADL finds them.

#include <nlohmann/json.hpp>

#include "platform/qorv_structs.h"

void to_json(nlohmann::json& j, const QORV_Description& description);
void to_json(nlohmann::json& j, const ImageMetadata& metadata);
void to_json(nlohmann::json& j, const ImageTimestamp& timestamp);
void to_json(nlohmann::json& j, const SensorInfo& info);
void to_json(nlohmann::json& j, const ColorCoefficients& coefficients);

// Requires an object with the five members, each any JSON number; on failure
// (type_error 304/302, out_of_range 403) `parameters` is left unchanged.
void from_json(const nlohmann::json& j, CompressionParameters& parameters);
