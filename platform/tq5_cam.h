#pragma once
// Camera access library. Every call returns a 32-bit result; see result.h for
// the success rule. Camera numbers count from 0 within an interface.

#include <cstdint>

#include "platform/qorv_structs.h"

// Values the calls below take and give, for the camera core and the buses alike.
// tq5_open_camera: any interface.
inline constexpr uint16_t kAnyInterface = 0xFFFF;
// tq5_get_description_ext: the extended description.
inline constexpr uint16_t kDescriptionSelectorExtended = 3;
// tq5_get_health status: the description changed at the last arm.
inline constexpr uint32_t kHealthDescriptionChanged = 0x40000000;
// Binning words: the factor in the low 12 bits, the mode in the high 4.
inline constexpr uint16_t kBinningFactorMask = 0x0FFF;
inline constexpr uint16_t kBinningModeMask = 0xF000;
inline constexpr uint16_t kBinningAverage = 0x1000;
// The acquire mode that records a given number of images.
inline constexpr uint16_t kAcquireModeSequence = 4;
// Camera parameters, and the pixel-format flags of the pixel-format parameter.
inline constexpr uint16_t kParameterPixelFormat = 1;
inline constexpr uint16_t kParameterInfrared = 2;
inline constexpr uint16_t kParameterDoubleImage = 3;
inline constexpr uint32_t kPixelFormat16Bit = 1;
inline constexpr uint32_t kPixelFormat14Bit = 2;
inline constexpr uint32_t kPixelFormat12Bit = 4;
inline constexpr uint32_t kPixelFormat10Bit = 8;
inline constexpr uint32_t kPixelFormat8Bit = 16;

extern "C" {

// Library
int32_t tq5_startup(void);
int32_t tq5_cleanup(void);

// Camera
int32_t tq5_open_camera(TQ5_CAMERA* camera, OpenRequest* request);
int32_t tq5_close_camera(TQ5_CAMERA camera);
int32_t tq5_get_camera_type(TQ5_CAMERA camera, CameraTypeInfo* type);
int32_t tq5_get_camera_name(TQ5_CAMERA camera, char* name, uint16_t length);
int32_t tq5_get_description(TQ5_CAMERA camera, QORV_Description* description);
int32_t tq5_get_description_ext(TQ5_CAMERA camera, void* description, uint16_t selector);
int32_t tq5_get_error_text(uint32_t code, char* text, uint32_t length);

// Control
int32_t tq5_arm(TQ5_CAMERA camera);
int32_t tq5_get_health(TQ5_CAMERA camera, uint32_t* warnings, uint32_t* errors, uint32_t* status);
int32_t tq5_reset_settings(TQ5_CAMERA camera);
int32_t tq5_set_default_option(TQ5_CAMERA camera, uint16_t option);
int32_t tq5_get_recording_state(TQ5_CAMERA camera, uint16_t* state);
int32_t tq5_set_recording_state(TQ5_CAMERA camera, uint16_t state);

// Settings. Times are counts in a time base: 0 ns, 1 us, 2 ms.
int32_t tq5_get_delay_exposure(TQ5_CAMERA camera, uint32_t* delay, uint32_t* exposure,
                               uint16_t* delay_base, uint16_t* exposure_base);
int32_t tq5_set_delay_exposure(TQ5_CAMERA camera, uint32_t delay, uint32_t exposure,
                               uint16_t delay_base, uint16_t exposure_base);
int32_t tq5_get_roi(TQ5_CAMERA camera, uint16_t* x0, uint16_t* y0, uint16_t* x1, uint16_t* y1);
int32_t tq5_set_roi(TQ5_CAMERA camera, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
// Binning words: see kBinningFactorMask above.
int32_t tq5_get_binning(TQ5_CAMERA camera, uint16_t* horz, uint16_t* vert);
int32_t tq5_set_binning(TQ5_CAMERA camera, uint16_t horz, uint16_t vert);
int32_t tq5_get_pixel_rate(TQ5_CAMERA camera, uint32_t* rate);
int32_t tq5_set_pixel_rate(TQ5_CAMERA camera, uint32_t rate);
int32_t tq5_get_conversion_factor(TQ5_CAMERA camera, uint16_t* factor);  // x100
int32_t tq5_set_conversion_factor(TQ5_CAMERA camera, uint16_t factor);
int32_t tq5_get_trigger_mode(TQ5_CAMERA camera, uint16_t* mode);
int32_t tq5_set_trigger_mode(TQ5_CAMERA camera, uint16_t mode);
int32_t tq5_get_acquire_mode(TQ5_CAMERA camera, uint16_t* mode);
int32_t tq5_set_acquire_mode(TQ5_CAMERA camera, uint16_t mode);
// `reserved` must be null.
int32_t tq5_get_acquire_mode_ex(TQ5_CAMERA camera, uint16_t* mode, uint32_t* number,
                                uint32_t* reserved);
int32_t tq5_set_acquire_mode_ex(TQ5_CAMERA camera, uint16_t mode, uint32_t number,
                                uint32_t* reserved);
int32_t tq5_get_timestamp_mode(TQ5_CAMERA camera, uint16_t* mode);
int32_t tq5_set_timestamp_mode(TQ5_CAMERA camera, uint16_t mode);
int32_t tq5_get_metadata_mode(TQ5_CAMERA camera, uint16_t* mode, uint16_t* size, uint16_t* version);
int32_t tq5_set_metadata_mode(TQ5_CAMERA camera, uint16_t mode, uint16_t* size, uint16_t* version);
int32_t tq5_get_noise_filter_mode(TQ5_CAMERA camera, uint16_t* mode);
int32_t tq5_set_noise_filter_mode(TQ5_CAMERA camera, uint16_t mode);
// Camera parameters are arrays of 32-bit words; `length` counts words. The pixel
// format parameter: word 0 the current format, word 1 the supported mask.
int32_t tq5_get_parameter(TQ5_CAMERA camera, uint16_t id, uint32_t* buffer, uint16_t length);
int32_t tq5_set_parameter(TQ5_CAMERA camera, uint16_t id, const uint32_t* buffer, uint16_t length);
int32_t tq5_get_sensor_format(TQ5_CAMERA camera, uint16_t* format);
int32_t tq5_get_ir_sensitivity(TQ5_CAMERA camera, uint16_t* ir);
int32_t tq5_get_double_image_mode(TQ5_CAMERA camera, uint16_t* mode);
int32_t tq5_force_trigger(TQ5_CAMERA camera, uint16_t* triggered);

// Sensor
int32_t tq5_get_sensor_attribute(TQ5_CAMERA camera, uint16_t* attribute);
int32_t tq5_get_dark_offset(TQ5_CAMERA camera, uint16_t* offset);
int32_t tq5_get_color_matrix(TQ5_CAMERA camera, ColorCoefficients* matrix);

// Camera memory. Segments are numbered 1 to 4; sizes are in pages.
int32_t tq5_get_camram_info(TQ5_CAMERA camera, CamRamInfo* info);
int32_t tq5_get_segment_sizes(TQ5_CAMERA camera, uint32_t sizes[4]);
int32_t tq5_set_segment_sizes(TQ5_CAMERA camera, const uint32_t sizes[4]);
int32_t tq5_get_active_segment(TQ5_CAMERA camera, uint16_t* segment);
int32_t tq5_set_active_segment(TQ5_CAMERA camera, uint16_t segment);
int32_t tq5_get_segment_image_count(TQ5_CAMERA camera, uint16_t segment, uint32_t* valid,
                                    uint32_t* max);
int32_t tq5_set_storage_mode(TQ5_CAMERA camera, uint16_t mode);
int32_t tq5_set_camram_mode(TQ5_CAMERA camera, uint16_t mode);

// Hardware signals
int32_t tq5_get_signal_count(TQ5_CAMERA camera, uint16_t* count);
int32_t tq5_get_signal(TQ5_CAMERA camera, uint16_t index, SignalSetting* setting);
int32_t tq5_set_signal(TQ5_CAMERA camera, uint16_t index, const SignalSetting* setting);
int32_t tq5_get_signal_description(TQ5_CAMERA camera, uint16_t index,
                                   SignalDescription* description);

}  // extern "C"
