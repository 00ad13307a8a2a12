/*
 * Maps the camera configuration and its nested region, binning and auto-exposure records to JSON
 * objects with fixed keys and back. Nested records go through the same overloads, found by
 * nlohmann::json's argument-dependent lookup, so Configuration's "roi", "binning" and
 * "auto_exposure" entries use the functions above them. Reading is strict about presence: at()
 * throws on any missing key, and each value passes through readField.
 */
#include "json/configuration_json.h"

#include "json/number_json.h"

namespace qorv {

using nlohmann::json;

void to_json(json& j, const Roi& roi) {
  j = json{{"x0", roi.x0}, {"y0", roi.y0}, {"x1", roi.x1}, {"y1", roi.y1}};
}

// Extra keys are ignored; a key missing partway throws after the earlier fields were already
// written into roi.
void from_json(const json& j, Roi& roi) {
  readField(j.at("x0"), roi.x0);
  readField(j.at("y0"), roi.y0);
  readField(j.at("x1"), roi.x1);
  readField(j.at("y1"), roi.y1);
}

void to_json(json& j, const Binning& binning) {
  j = json{{"vert", binning.vert}, {"horz", binning.horz}, {"mode", binning.mode}};
}

void from_json(const json& j, Binning& binning) {
  readField(j.at("vert"), binning.vert);
  readField(j.at("horz"), binning.horz);
  readField(j.at("mode"), binning.mode);
}

void to_json(json& j, const AutoExposureSettings& settings) {
  j = json{{"region", settings.region},
           {"min_exposure_s", settings.min_exposure_s},
           {"max_exposure_s", settings.max_exposure_s}};
}

void from_json(const json& j, AutoExposureSettings& settings) {
  readField(j.at("region"), settings.region);
  readField(j.at("min_exposure_s"), settings.min_exposure_s);
  readField(j.at("max_exposure_s"), settings.max_exposure_s);
}

// Key names must match from_json below exactly, or a written configuration no longer reads back.
void to_json(json& j, const Configuration& c) {
  j = json{{"exposure_time_s", c.exposure_time_s},
           {"delay_time_s", c.delay_time_s},
           {"roi", c.roi},
           {"timestamp_mode", c.timestamp_mode},
           {"pixelrate", c.pixelrate},
           {"conversion_factor", c.conversion_factor},
           {"trigger_mode", c.trigger_mode},
           {"acquire_mode", c.acquire_mode},
           {"acquire_sequence_number", c.acquire_sequence_number},
           {"metadata_mode", c.metadata_mode},
           {"noise_filter_mode", c.noise_filter_mode},
           {"pixel_format", c.pixel_format},
           {"binning", c.binning},
           {"auto_exposure", c.auto_exposure}};
}

void from_json(const json& j, Configuration& c) {
  // Fields are read in to_json's order; the first missing key or bad value throws and leaves c
  // holding a mix of new and old fields.
  readField(j.at("exposure_time_s"), c.exposure_time_s);
  readField(j.at("delay_time_s"), c.delay_time_s);
  readField(j.at("roi"), c.roi);
  readField(j.at("timestamp_mode"), c.timestamp_mode);
  readField(j.at("pixelrate"), c.pixelrate);
  readField(j.at("conversion_factor"), c.conversion_factor);
  readField(j.at("trigger_mode"), c.trigger_mode);
  readField(j.at("acquire_mode"), c.acquire_mode);
  readField(j.at("acquire_sequence_number"), c.acquire_sequence_number);
  readField(j.at("metadata_mode"), c.metadata_mode);
  readField(j.at("noise_filter_mode"), c.noise_filter_mode);
  readField(j.at("pixel_format"), c.pixel_format);
  readField(j.at("binning"), c.binning);
  readField(j.at("auto_exposure"), c.auto_exposure);
}

}  // namespace qorv
