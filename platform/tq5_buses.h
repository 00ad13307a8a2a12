/*
 * Keeps every call of the camera access library in one list and expands it into function
 * declarations for two buses. Each entry holds a name, its parameter list in parentheses and the
 * matching argument list in parentheses. A macro that takes the entries can use any of the three
 * parts; the declaring macro here uses only the first two. Both namespaces expand the same list,
 * so adding, removing or changing one entry changes both buses' declarations at once. Each bus
 * then needs a definition with exactly that signature wherever the call is used.
 */
#pragma once
// Every call of the camera access library, for the buses that implement it
// and for the entry points that pass each call to the bus chosen at start:
// X(name, (parameters), (arguments)).

#include <cstdint>

#include "platform/qorv_features.h"
#include "platform/qorv_structs.h"

// Every line except the last ends with a backslash. An entry appended at the end must add a
// backslash to the line before it and leave its own off. The argument list must name the
// parameters in the same order. For tq5_set_roi, (camera, x0, y0, x1, y1) mirrors its five
// parameters, so a macro that forwards a call can expand one list against the other. Parameters
// written as arrays, such as uint32_t sizes[4], are plain pointers once declared.
#define QORV_TQ5_CALLS(X)                                                                          \
  X(tq5_startup, (void), ())                                                                       \
  X(tq5_cleanup, (void), ())                                                                       \
  X(tq5_open_camera, (TQ5_CAMERA * camera, OpenRequest * request), (camera, request))              \
  X(tq5_close_camera, (TQ5_CAMERA camera), (camera))                                               \
  X(tq5_get_camera_type, (TQ5_CAMERA camera, CameraTypeInfo * type), (camera, type))               \
  X(tq5_get_camera_name, (TQ5_CAMERA camera, char* name, uint16_t length), (camera, name, length)) \
  X(tq5_get_description, (TQ5_CAMERA camera, QORV_Description * description),                      \
    (camera, description))                                                                         \
  X(tq5_get_description_ext, (TQ5_CAMERA camera, void* description, uint16_t selector),            \
    (camera, description, selector))                                                               \
  X(tq5_get_error_text, (uint32_t code, char* text, uint32_t length), (code, text, length))        \
  X(tq5_arm, (TQ5_CAMERA camera), (camera))                                                        \
  X(tq5_get_health,                                                                                \
    (TQ5_CAMERA camera, uint32_t * warnings, uint32_t * errors, uint32_t * status),                \
    (camera, warnings, errors, status))                                                            \
  X(tq5_reset_settings, (TQ5_CAMERA camera), (camera))                                             \
  X(tq5_set_default_option, (TQ5_CAMERA camera, uint16_t option), (camera, option))                \
  X(tq5_get_recording_state, (TQ5_CAMERA camera, uint16_t * state), (camera, state))               \
  X(tq5_set_recording_state, (TQ5_CAMERA camera, uint16_t state), (camera, state))                 \
  X(tq5_get_delay_exposure,                                                                        \
    (TQ5_CAMERA camera, uint32_t * delay, uint32_t * exposure, uint16_t * delay_base,              \
     uint16_t * exposure_base),                                                                    \
    (camera, delay, exposure, delay_base, exposure_base))                                          \
  X(tq5_set_delay_exposure,                                                                        \
    (TQ5_CAMERA camera, uint32_t delay, uint32_t exposure, uint16_t delay_base,                    \
     uint16_t exposure_base),                                                                      \
    (camera, delay, exposure, delay_base, exposure_base))                                          \
  X(tq5_get_roi, (TQ5_CAMERA camera, uint16_t * x0, uint16_t * y0, uint16_t * x1, uint16_t * y1),  \
    (camera, x0, y0, x1, y1))                                                                      \
  X(tq5_set_roi, (TQ5_CAMERA camera, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1),          \
    (camera, x0, y0, x1, y1))                                                                      \
  X(tq5_get_binning, (TQ5_CAMERA camera, uint16_t * horz, uint16_t * vert), (camera, horz, vert))  \
  X(tq5_set_binning, (TQ5_CAMERA camera, uint16_t horz, uint16_t vert), (camera, horz, vert))      \
  X(tq5_get_pixel_rate, (TQ5_CAMERA camera, uint32_t * rate), (camera, rate))                      \
  X(tq5_set_pixel_rate, (TQ5_CAMERA camera, uint32_t rate), (camera, rate))                        \
  X(tq5_get_conversion_factor, (TQ5_CAMERA camera, uint16_t * factor), (camera, factor))           \
  X(tq5_set_conversion_factor, (TQ5_CAMERA camera, uint16_t factor), (camera, factor))             \
  X(tq5_get_trigger_mode, (TQ5_CAMERA camera, uint16_t * mode), (camera, mode))                    \
  X(tq5_set_trigger_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                      \
  X(tq5_get_acquire_mode, (TQ5_CAMERA camera, uint16_t * mode), (camera, mode))                    \
  X(tq5_set_acquire_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                      \
  X(tq5_get_acquire_mode_ex,                                                                       \
    (TQ5_CAMERA camera, uint16_t * mode, uint32_t * number, uint32_t * reserved),                  \
    (camera, mode, number, reserved))                                                              \
  X(tq5_set_acquire_mode_ex,                                                                       \
    (TQ5_CAMERA camera, uint16_t mode, uint32_t number, uint32_t * reserved),                      \
    (camera, mode, number, reserved))                                                              \
  X(tq5_get_timestamp_mode, (TQ5_CAMERA camera, uint16_t * mode), (camera, mode))                  \
  X(tq5_set_timestamp_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                    \
  X(tq5_get_metadata_mode,                                                                         \
    (TQ5_CAMERA camera, uint16_t * mode, uint16_t * size, uint16_t * version),                     \
    (camera, mode, size, version))                                                                 \
  X(tq5_set_metadata_mode,                                                                         \
    (TQ5_CAMERA camera, uint16_t mode, uint16_t * size, uint16_t * version),                       \
    (camera, mode, size, version))                                                                 \
  X(tq5_get_noise_filter_mode, (TQ5_CAMERA camera, uint16_t * mode), (camera, mode))               \
  X(tq5_set_noise_filter_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                 \
  X(tq5_get_parameter, (TQ5_CAMERA camera, uint16_t id, uint32_t * buffer, uint16_t length),       \
    (camera, id, buffer, length))                                                                  \
  X(tq5_set_parameter, (TQ5_CAMERA camera, uint16_t id, const uint32_t* buffer, uint16_t length),  \
    (camera, id, buffer, length))                                                                  \
  X(tq5_get_sensor_format, (TQ5_CAMERA camera, uint16_t * format), (camera, format))               \
  X(tq5_get_ir_sensitivity, (TQ5_CAMERA camera, uint16_t * ir), (camera, ir))                      \
  X(tq5_get_double_image_mode, (TQ5_CAMERA camera, uint16_t * mode), (camera, mode))               \
  X(tq5_force_trigger, (TQ5_CAMERA camera, uint16_t * triggered), (camera, triggered))             \
  X(tq5_get_sensor_attribute, (TQ5_CAMERA camera, uint16_t * attribute), (camera, attribute))      \
  X(tq5_get_dark_offset, (TQ5_CAMERA camera, uint16_t * offset), (camera, offset))                 \
  X(tq5_get_color_matrix, (TQ5_CAMERA camera, ColorCoefficients * matrix), (camera, matrix))       \
  X(tq5_get_camram_info, (TQ5_CAMERA camera, CamRamInfo * info), (camera, info))                   \
  X(tq5_get_segment_sizes, (TQ5_CAMERA camera, uint32_t sizes[4]), (camera, sizes))                \
  X(tq5_set_segment_sizes, (TQ5_CAMERA camera, const uint32_t sizes[4]), (camera, sizes))          \
  X(tq5_get_active_segment, (TQ5_CAMERA camera, uint16_t * segment), (camera, segment))            \
  X(tq5_set_active_segment, (TQ5_CAMERA camera, uint16_t segment), (camera, segment))              \
  X(tq5_get_segment_image_count,                                                                   \
    (TQ5_CAMERA camera, uint16_t segment, uint32_t * valid, uint32_t * max),                       \
    (camera, segment, valid, max))                                                                 \
  X(tq5_set_storage_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                      \
  X(tq5_set_camram_mode, (TQ5_CAMERA camera, uint16_t mode), (camera, mode))                       \
  X(tq5_get_signal_count, (TQ5_CAMERA camera, uint16_t * count), (camera, count))                  \
  X(tq5_get_signal, (TQ5_CAMERA camera, uint16_t index, SignalSetting * setting),                  \
    (camera, index, setting))                                                                      \
  X(tq5_set_signal, (TQ5_CAMERA camera, uint16_t index, const SignalSetting* setting),             \
    (camera, index, setting))                                                                      \
  X(tq5_get_signal_description,                                                                    \
    (TQ5_CAMERA camera, uint16_t index, SignalDescription * description),                          \
    (camera, index, description))                                                                  \
  X(tq5_get_features, (TQ5_CAMERA camera, std::vector<qorv::FeatureInfo> * features),              \
    (camera, features))                                                                            \
  X(tq5_get_feature, (TQ5_CAMERA camera, const char* name, qorv::FeatureInfo* feature),            \
    (camera, name, feature))                                                                       \
  X(tq5_set_feature, (TQ5_CAMERA camera, const char* name, const char* value),                     \
    (camera, name, value))                                                                         \
  X(tq5_get_gain, (TQ5_CAMERA camera, double* gain), (camera, gain))                               \
  X(tq5_set_gain, (TQ5_CAMERA camera, double gain), (camera, gain))

// Expands one entry to a declaration by placing the parameter list right after the name. For
// example, the tq5_set_gain entry becomes int32_t tq5_set_gain (TQ5_CAMERA camera, double gain);
// and its arguments are dropped. Every call returns int32_t. The setters in platform/sim/ return 0
// when they accept a value and an error code otherwise.
#define QORV_DECLARE_TQ5_CALL(name, parameters, arguments) int32_t name parameters;

// The simulated bus (platform/sim/) and the GenICam bus (platform/genicam/).
namespace qorv::platform::sim::tq5 {
// Declares the whole list in the simulated bus's namespace. The definitions in platform/sim/ must
// sit in qorv::platform::sim::tq5 with identical parameter types. A definition whose types differ
// declares a separate overload instead of defining the call.
QORV_TQ5_CALLS(QORV_DECLARE_TQ5_CALL)
}
namespace qorv::genicam::tq5 {
// The same list declared again for the GenICam bus. With identical names and signatures in both
// namespaces, the same call text can address either bus by changing only the namespace qualifier.
QORV_TQ5_CALLS(QORV_DECLARE_TQ5_CALL)
}
