// A GenICam camera's named features: the value nodes of its node map (every
// integer, float, boolean, enumeration, string and command), whether or not
// a category lists them. Aravis writes a value without checking its bounds:
// the bus checks a number against the node's own minimum, maximum and
// increment first, so that a bad value is refused rather than sent.

#include <charconv>
#include <cmath>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/genicam/genicam_camera.h"
#include "platform/genicam/genicam_errors.h"

namespace qorv::genicam {

namespace {

// The first test that matches decides the type, so a node that passes more than one of these tests
// takes the earliest one; for example, a node that is both an enumeration and an integer is
// reported as an enumeration.
std::optional<FeatureType> typeOf(ArvGcFeatureNode* node) {
  if (ARV_IS_GC_ENUMERATION(node)) return FeatureType::Enumeration;
  if (ARV_IS_GC_BOOLEAN(node)) return FeatureType::Boolean;
  if (ARV_IS_GC_COMMAND(node)) return FeatureType::Command;
  if (ARV_IS_GC_INTEGER(node)) return FeatureType::Integer;
  if (ARV_IS_GC_FLOAT(node)) return FeatureType::Float;
  if (ARV_IS_GC_STRING(node)) return FeatureType::String;
  return std::nullopt;  // categories, ports, raw registers
}

// A null C string becomes empty, because building a std::string from a null pointer is undefined;
// names, descriptions, units and values can then be stored without a check.
std::string text(const char* value) { return value != nullptr ? value : ""; }

// A number that the whole of `value` spells; nothing otherwise.
template <class Number>
std::optional<Number> parse(const std::string& value) {
  // std::from_chars accepts no leading spaces or '+', and the stop check refuses text with
  // anything left over: parse<int64_t>("42") gives 42, "42.0" stops at '.' and gives nothing, and
  // parse<double>("1e3") gives 1000.
  Number number{};
  const char* end = value.data() + value.size();
  const auto [stop, failure] = std::from_chars(value.data(), end, number);
  if (failure != std::errc() || stop != end) return std::nullopt;
  return number;
}

// The step check runs only for integers with a known minimum and an increment above 1; floats are
// checked against their range only. With min 16 and increment 8, 40 passes (fmod(24, 8) is 0) and
// 42 is refused (the remainder is 2).
bool withinBounds(double value, const FeatureInfo& feature) {
  if (feature.min && value < *feature.min) return false;
  if (feature.max && value > *feature.max) return false;
  if (feature.type == FeatureType::Integer && feature.increment && *feature.increment > 1 &&
      feature.min)
    return std::fmod(value - *feature.min, *feature.increment) == 0;
  return true;
}

}  // namespace

// Returns null for an unknown name, for a node that is not a feature, and for a feature kind that
// typeOf does not list, so callers answer kErrNoFeature for all three.
ArvGcFeatureNode* GenicamCamera::featureNodeLocked(const std::string& name) const {
  ArvGc* genicam = arv_device_get_genicam(arv_camera_get_device(camera_.get()));
  ArvGcNode* node = arv_gc_get_node(genicam, name.c_str());
  if (node == nullptr || !ARV_IS_GC_FEATURE_NODE(node)) return nullptr;
  auto* feature = ARV_GC_FEATURE_NODE(node);
  return typeOf(feature) ? feature : nullptr;
}

// The record is reset first, so an early return for an unreadable node leaves no value, bounds or
// entries from an earlier use.
int32_t GenicamCamera::describeFeatureLocked(ArvGcFeatureNode* node, FeatureInfo* feature) {
  *feature = FeatureInfo{};
  feature->name = text(arv_gc_feature_node_get_name(node));
  feature->type = *typeOf(node);
  feature->description = text(arv_gc_feature_node_get_description(node));
  GError* error = nullptr;
  const bool available = arv_gc_feature_node_is_available(node, &error) &&
                         arv_gc_feature_node_is_implemented(node, &error);
  // GLib requires a GError to be null on entry, so the lock state is read only when the two
  // earlier checks left no error; any error from the three checks goes through failed().
  const bool locked = error == nullptr && arv_gc_feature_node_is_locked(node, &error);
  if (error != nullptr) return failed(error);
  const ArvGcAccessMode access = arv_gc_feature_node_get_actual_access_mode(node);
  // A command has no value to show, but it can still be writable; a write-only node is writable
  // but not readable.
  feature->readable =
      available && access != ARV_GC_ACCESS_MODE_WO && feature->type != FeatureType::Command;
  feature->writable = available && access != ARV_GC_ACCESS_MODE_RO && !locked;
  // An unreadable node is still described by its name, type, description and flags; its value,
  // bounds and entries stay empty.
  if (!feature->readable) return 0;
  QORV_DEVICE_CALL(feature->value = text(arv_gc_feature_node_get_value_as_string(node, &error_)));
  if (feature->type == FeatureType::Integer) {
    ArvGcInteger* integer = ARV_GC_INTEGER(node);
    // Integer bounds are stored as doubles, so that integers and floats share the min, max and
    // increment fields that withinBounds reads.
    QORV_DEVICE_CALL(feature->min = static_cast<double>(arv_gc_integer_get_min(integer, &error_)));
    QORV_DEVICE_CALL(feature->max = static_cast<double>(arv_gc_integer_get_max(integer, &error_)));
    QORV_DEVICE_CALL(feature->increment =
                         static_cast<double>(arv_gc_integer_get_inc(integer, &error_)));
    feature->unit = text(arv_gc_integer_get_unit(integer));
  } else if (feature->type == FeatureType::Float) {
    // Floats get no increment, so withinBounds checks only their range.
    ArvGcFloat* number = ARV_GC_FLOAT(node);
    QORV_DEVICE_CALL(feature->min = arv_gc_float_get_min(number, &error_));
    QORV_DEVICE_CALL(feature->max = arv_gc_float_get_max(number, &error_));
    feature->unit = text(arv_gc_float_get_unit(number));
  } else if (feature->type == FeatureType::Enumeration) {
    guint count = 0;
    const char** entries = nullptr;
    // Only the entries available now are listed; the array is freed once its strings have been
    // copied.
    QORV_DEVICE_CALL(entries = arv_gc_enumeration_dup_available_string_values(
                         ARV_GC_ENUMERATION(node), &count, &error_));
    for (guint i = 0; i < count; ++i) feature->entries.push_back(text(entries[i]));
    g_free(static_cast<void*>(entries));
  }
  return 0;
}

// Walks the direct children of the node map's root instead of its categories, so that nodes no
// category lists are included as well.
int32_t GenicamCamera::features(std::vector<FeatureInfo>* features) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  features->clear();
  ArvGc* genicam = arv_device_get_genicam(arv_camera_get_device(camera_.get()));
  ArvDomElement* root = arv_dom_document_get_document_element(ARV_DOM_DOCUMENT(genicam));
  for (ArvDomNode* child = arv_dom_node_get_first_child(ARV_DOM_NODE(root)); child != nullptr;
       child = arv_dom_node_get_next_sibling(child)) {
    if (!ARV_IS_GC_FEATURE_NODE(child) || !typeOf(ARV_GC_FEATURE_NODE(child))) continue;
    FeatureInfo feature;
    if (int32_t code = describeFeatureLocked(ARV_GC_FEATURE_NODE(child), &feature)) {
      // failed() marks the camera lost when the device stopped answering; the list then ends with
      // the features gathered so far and returns that code.
      if (lost_) return code;
      continue;  // a node the device cannot read now stays out of the list
    }
    features->push_back(std::move(feature));
  }
  return 0;
}

int32_t GenicamCamera::feature(const std::string& name, FeatureInfo* feature) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  ArvGcFeatureNode* node = featureNodeLocked(name);
  if (node == nullptr) return platform::kErrNoFeature;
  return describeFeatureLocked(node, feature);
}

// Describing the node first gives the current access mode and bounds. With Width at min 16, max
// 4096 and increment 16, "1024" is sent, while "1000" (remainder 8) and "1024.0" (not a whole
// integer) are refused. Strings, booleans and enumerations go to Aravis unchecked.
int32_t GenicamCamera::writeFeatureLocked(ArvGcFeatureNode* node, const std::string& value) {
  FeatureInfo feature;
  if (int32_t code = describeFeatureLocked(node, &feature)) return code;
  if (!feature.writable) return platform::kErrFeatureValue;
  if (feature.type == FeatureType::Integer || feature.type == FeatureType::Float) {
    const std::optional<double> number = feature.type == FeatureType::Integer
                                             ? std::optional<double>(parse<int64_t>(value))
                                             : parse<double>(value);
    if (!number || !withinBounds(*number, feature)) return platform::kErrFeatureValue;
  }
  GError* error = nullptr;
  // A command takes no value; `value` is ignored for it.
  if (feature.type == FeatureType::Command)
    arv_gc_command_execute(ARV_GC_COMMAND(node), &error);
  else
    arv_gc_feature_node_set_value_from_string(node, value.c_str(), &error);
  if (error != nullptr) {
    // The node's own refusal (an unknown entry, a malformed value) is the
    // value's fault; anything else comes from the device.
    const bool refusedValue = error->domain == ARV_GC_ERROR;
    // failed() still runs for a value refusal, because it takes the error; only the code it
    // returns is replaced.
    const int32_t code = failed(error);
    return refusedValue ? platform::kErrFeatureValue : code;
  }
  // Any feature may change what the next record is armed with.
  if (!recording_) armed_ = false;
  return 0;
}

int32_t GenicamCamera::setFeature(const std::string& name, const std::string& value) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  ArvGcFeatureNode* node = featureNodeLocked(name);
  if (node == nullptr) return platform::kErrNoFeature;
  return writeFeatureLocked(node, value);
}

int32_t GenicamCamera::gain(double* gain) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (caps_.gainFeature.empty()) return platform::kErrNotSupported;
  ArvGcFeatureNode* node = featureNodeLocked(caps_.gainFeature);
  if (node == nullptr) return platform::kErrNotSupported;
  const char* value = nullptr;
  // Reading the gain as text serves both Gain (a float) and GainRaw (an integer), since
  // parse<double> accepts "12" as well as "12.5".
  QORV_DEVICE_CALL(value = arv_gc_feature_node_get_value_as_string(node, &error_));
  const std::optional<double> number = parse<double>(text(value));
  if (!number) return kErrDeviceRefused;
  *gain = *number;
  return 0;
}

int32_t GenicamCamera::setGain(double gain) {
  std::lock_guard lock(mutex_);
  if (lost_) return kErrDeviceLost;
  if (caps_.gainFeature.empty()) return platform::kErrNotSupported;
  ArvGcFeatureNode* node = featureNodeLocked(caps_.gainFeature);
  if (node == nullptr) return platform::kErrNotSupported;
  // GainRaw takes whole steps only: a gain between them is refused, not rounded.
  char digits[32];
  // Without a format, to_chars writes the shortest text that reads back as the same double: 6.0
  // becomes "6", which GainRaw accepts, and 6.5 becomes "6.5", which parse<int64_t> refuses.
  const std::string value(digits, std::to_chars(digits, digits + sizeof digits, gain).ptr);
  return writeFeatureLocked(node, value);
}

}  // namespace qorv::genicam
