#pragma once
// Expecting two camera configurations to hold the same settings, field by
// field, so that a failure names the field.

#include <gtest/gtest.h>

#include "camera/configuration.h"

namespace qorv::test {

// Every setting the camera keeps. Times and the conversion factor to within a
// few units in the last place: what the camera's time base gives back.
inline void expectSameCameraSettings(const Configuration& a, const Configuration& b) {
  EXPECT_DOUBLE_EQ(a.exposure_time_s, b.exposure_time_s);
  EXPECT_DOUBLE_EQ(a.delay_time_s, b.delay_time_s);
  EXPECT_EQ(a.roi, b.roi);
  EXPECT_EQ(a.timestamp_mode, b.timestamp_mode);
  EXPECT_EQ(a.pixelrate, b.pixelrate);
  EXPECT_DOUBLE_EQ(a.conversion_factor, b.conversion_factor);
  EXPECT_EQ(a.trigger_mode, b.trigger_mode);
  EXPECT_EQ(a.acquire_mode, b.acquire_mode);
  EXPECT_EQ(a.acquire_sequence_number, b.acquire_sequence_number);
  EXPECT_EQ(a.metadata_mode, b.metadata_mode);
  EXPECT_EQ(a.noise_filter_mode, b.noise_filter_mode);
  EXPECT_EQ(a.pixel_format, b.pixel_format);
  EXPECT_EQ(a.binning, b.binning);
}

// Every field, the doubles exactly: what a copy, such as a JSON round trip,
// must keep.
inline void expectSameConfiguration(const Configuration& a, const Configuration& b) {
  expectSameCameraSettings(a, b);
  EXPECT_EQ(a.exposure_time_s, b.exposure_time_s);
  EXPECT_EQ(a.delay_time_s, b.delay_time_s);
  EXPECT_EQ(a.conversion_factor, b.conversion_factor);
  EXPECT_EQ(a.auto_exposure, b.auto_exposure);
}

}  // namespace qorv::test
