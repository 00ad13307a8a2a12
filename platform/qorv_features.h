#pragma once
// The camera access library's named features: every setting a device
// offers by name (on a GenICam camera, each node of its node map), read and
// written as text with the device's own checks, and the analogue gain, the
// one such feature every bus has. Feature values travel as text so that one
// call serves integers, floats, booleans, enumerations and strings alike.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/qorv_structs.h"

namespace qorv {

enum class FeatureType : uint8_t { Integer, Float, Boolean, Enumeration, String, Command };

struct FeatureInfo {
  std::string name;
  FeatureType type = FeatureType::String;
  bool readable = false;
  bool writable = false;  // now: a device may lock a feature while it records
  std::string value;      // as text; empty when not readable
  // Integers and floats: their bounds and step, where the device gives them.
  std::optional<double> min, max, increment;
  std::vector<std::string> entries;  // enumerations: the entries available now
  std::string unit;
  std::string description;
};

// A value to write, as its text (numbers in their shortest exact form).
struct FeatureValue {
  std::string text;
};

}  // namespace qorv

extern "C" {

// Every feature the device offers, those outside any category included.
int32_t tq5_get_features(TQ5_CAMERA camera, std::vector<qorv::FeatureInfo>* features);
int32_t tq5_get_feature(TQ5_CAMERA camera, const char* name, qorv::FeatureInfo* feature);
// `value` as text: a number, "true"/"false", an entry's name or a string; a
// command runs for any value.
int32_t tq5_set_feature(TQ5_CAMERA camera, const char* name, const char* value);
// The analogue gain in the device's own unit (a factor on the simulated bus;
// Gain, or GainRaw where a device has only that, on the GenICam bus).
int32_t tq5_get_gain(TQ5_CAMERA camera, double* gain);
int32_t tq5_set_gain(TQ5_CAMERA camera, double gain);

}  // extern "C"
