#include "json/configuration_json.h"

namespace qorv {

using nlohmann::json;

void to_json(json& j, const Roi& roi) {
  j = json{{"x0", roi.x0}, {"y0", roi.y0}, {"x1", roi.x1}, {"y1", roi.y1}};
}

void from_json(const json& j, Roi& roi) {
  j.at("x0").get_to(roi.x0);
  j.at("y0").get_to(roi.y0);
  j.at("x1").get_to(roi.x1);
  j.at("y1").get_to(roi.y1);
}

void to_json(json& j, const Binning& binning) {
  j = json{{"vert", binning.vert}, {"horz", binning.horz}, {"mode", binning.mode}};
}

void from_json(const json& j, Binning& binning) {
  j.at("vert").get_to(binning.vert);
  j.at("horz").get_to(binning.horz);
  j.at("mode").get_to(binning.mode);
}

void to_json(json& j, const AutoExposureSettings& settings) {
  j = json{{"region", settings.region},
           {"min_exposure_s", settings.min_exposure_s},
           {"max_exposure_s", settings.max_exposure_s}};
}

void from_json(const json& j, AutoExposureSettings& settings) {
  j.at("region").get_to(settings.region);
  j.at("min_exposure_s").get_to(settings.min_exposure_s);
  j.at("max_exposure_s").get_to(settings.max_exposure_s);
}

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
  j.at("exposure_time_s").get_to(c.exposure_time_s);
  j.at("delay_time_s").get_to(c.delay_time_s);
  j.at("roi").get_to(c.roi);
  j.at("timestamp_mode").get_to(c.timestamp_mode);
  j.at("pixelrate").get_to(c.pixelrate);
  j.at("conversion_factor").get_to(c.conversion_factor);
  j.at("trigger_mode").get_to(c.trigger_mode);
  j.at("acquire_mode").get_to(c.acquire_mode);
  j.at("acquire_sequence_number").get_to(c.acquire_sequence_number);
  j.at("metadata_mode").get_to(c.metadata_mode);
  j.at("noise_filter_mode").get_to(c.noise_filter_mode);
  j.at("pixel_format").get_to(c.pixel_format);
  j.at("binning").get_to(c.binning);
  j.at("auto_exposure").get_to(c.auto_exposure);
}

}  // namespace qorv
