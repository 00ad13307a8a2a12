/*
 * Describes a camera's capabilities as one aggregate of plain fields: exposure and delay bounds in
 * seconds, size limits and ROI steps in pixels, and lists of pixel rates, conversion factors,
 * binnings and pixel formats.
 */
#pragma once
// The camera's capabilities in physical units, derived from the raw description.

#include <cstdint>
#include <limits>
#include <vector>

#include "camera/enums.h"

namespace qorv {

struct Description {
  // Every time field starts as NaN, so a field never filled compares unequal to every value,
  // itself included: test it with std::isnan, not ==.
  static constexpr double kUnset = std::numeric_limits<double>::quiet_NaN();
  // Size fields start at all ones, the largest uint64_t, as their unset mark.
  static constexpr uint64_t kUnsetSize = 0xFFFFFFFFFFFFFFFFull;

  // The integer identity fields likewise start at all ones of their width.
  uint32_t serial = 0xFFFFFFFF;
  uint16_t type = 0xFFFF;
  uint16_t sub_type = 0xFFFF;
  InterfaceType interface_type = InterfaceType::Any;
  double min_exposure_time_s = kUnset;
  double max_exposure_time_s = kUnset;
  double min_exposure_step_s = kUnset;
  double min_delay_time_s = kUnset;
  double max_delay_time_s = kUnset;
  double min_delay_step_s = kUnset;
  uint64_t min_width = kUnsetSize;
  uint64_t min_height = kUnsetSize;
  uint64_t max_width = kUnsetSize;
  uint64_t max_height = kUnsetSize;
  uint64_t roi_step_horz = kUnsetSize;
  uint64_t roi_step_vert = kUnsetSize;
  bool roi_symmetric_horz = false;
  bool roi_symmetric_vert = false;
  uint16_t bit_resolution = 0xFFFF;
  bool has_timestamp_mode = false;
  bool has_timestamp_mode_ascii_only = false;
  std::vector<uint32_t> pixelrate_vec;
  std::vector<double> conversion_factor_vec;
  bool has_trigger_mode_extexpctrl = false;
  bool has_acquire_mode = false;
  bool has_ext_acquire_mode = false;
  bool has_metadata_mode = false;
  bool has_ram = false;
  std::vector<uint16_t> binning_horz_vec;
  std::vector<uint16_t> binning_vert_vec;
  bool has_average_binning = false;
  std::vector<uint32_t> pixel_format_vec;
  bool is_colored = false;
};

}  // namespace qorv
