/*
 * Writes the camera description as one flat JSON object, with each member named after its field
 * and no reading counterpart.
 */
#include "json/description_json.h"

namespace qorv {

void to_json(nlohmann::json& j, const Description& d) {
  // The default JSON object keeps its members in key order, not in the order listed here, so the
  // output starts with "bit_resolution". Enumeration fields take their names from the tables in
  // enums_json.h. Any field whose value has no row in its table is written under that table's
  // first name.
  j = nlohmann::json{{"serial", d.serial},
                     {"type", d.type},
                     {"sub_type", d.sub_type},
                     {"interface_type", d.interface_type},
                     {"min_exposure_time_s", d.min_exposure_time_s},
                     {"max_exposure_time_s", d.max_exposure_time_s},
                     {"min_exposure_step_s", d.min_exposure_step_s},
                     {"min_delay_time_s", d.min_delay_time_s},
                     {"max_delay_time_s", d.max_delay_time_s},
                     {"min_delay_step_s", d.min_delay_step_s},
                     {"min_width", d.min_width},
                     {"min_height", d.min_height},
                     {"max_width", d.max_width},
                     {"max_height", d.max_height},
                     {"roi_step_horz", d.roi_step_horz},
                     {"roi_step_vert", d.roi_step_vert},
                     {"roi_symmetric_horz", d.roi_symmetric_horz},
                     {"roi_symmetric_vert", d.roi_symmetric_vert},
                     {"bit_resolution", d.bit_resolution},
                     {"has_timestamp_mode", d.has_timestamp_mode},
                     {"has_timestamp_mode_ascii_only", d.has_timestamp_mode_ascii_only},
                     {"pixelrate_vec", d.pixelrate_vec},
                     {"conversion_factor_vec", d.conversion_factor_vec},
                     {"has_trigger_mode_extexpctrl", d.has_trigger_mode_extexpctrl},
                     {"has_acquire_mode", d.has_acquire_mode},
                     {"has_ext_acquire_mode", d.has_ext_acquire_mode},
                     {"has_metadata_mode", d.has_metadata_mode},
                     {"has_ram", d.has_ram},
                     {"binning_horz_vec", d.binning_horz_vec},
                     {"binning_vert_vec", d.binning_vert_vec},
                     {"has_average_binning", d.has_average_binning},
                     {"pixel_format_vec", d.pixel_format_vec},
                     {"is_colored", d.is_colored}};
}

}  // namespace qorv
