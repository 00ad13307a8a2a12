#pragma once
// Recorder library: moves images from a camera into host memory, files or the
// camera's own memory and hands them out.

#include <cstdint>

#include "platform/qorv_structs.h"

extern "C" {

// Recorder types, OR-ed into the mode word of rec_create.
enum : uint16_t { kRecTypeFile = 1, kRecTypeMemory = 2, kRecTypeCamRam = 3 };

// The recorder's start, once a process, whatever the camera bus: the side
// files of multi-frame records that a killed process left become their files
// now, each with a line on the console.
int32_t rec_startup(void);

// `cameras`, `capacities` (and in rec_init `image_counts`, `segments`) hold one
// entry per camera. `image_distribution` must be null.
int32_t rec_create(REC_RECORDER* recorder, TQ5_CAMERA* cameras, uint32_t* image_distribution,
                   uint16_t camera_count, uint16_t mode, const char* directory,
                   uint32_t* capacities);
int32_t rec_delete(REC_RECORDER recorder);
int32_t rec_init(REC_RECORDER recorder, uint32_t* image_counts, uint16_t camera_count,
                 uint16_t sub_mode, uint16_t file_mode, const char* file_path, uint16_t* segments);
// Settings word: recorder type in bits 16-17, sub-mode in bits 0-1. Every out is optional.
int32_t rec_get_settings(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t* settings,
                         uint32_t* capacity, uint32_t* images_per_file, uint16_t* width,
                         uint16_t* height, uint16_t* bits_per_pixel);
int32_t rec_start(REC_RECORDER recorder, TQ5_CAMERA camera);
int32_t rec_stop(REC_RECORDER recorder, TQ5_CAMERA camera);
int32_t rec_set_auto_exposure(REC_RECORDER recorder, TQ5_CAMERA camera, uint8_t on,
                              uint32_t regulation_speed, uint32_t min_count, uint32_t max_count,
                              uint16_t time_base);
int32_t rec_set_auto_exposure_region(REC_RECORDER recorder, TQ5_CAMERA camera, uint16_t region,
                                     uint16_t point_count, uint16_t* points, uint16_t reserved);
int32_t rec_set_compression(REC_RECORDER recorder, TQ5_CAMERA camera,
                            const CompressionParameters* parameters);
// How the next rec_init's files compress their images: 0 none, 1 LZ4, 2
// bit-shuffle + LZ4, 3 Zstandard. Only the HDF5 sub-mode (7) takes one but 0;
// rec_init refuses the others (kErrRecParameter), and a codec whose HDF5
// filter plugin cannot be loaded (kErrRecFilterMissing).
int32_t rec_set_file_codec(REC_RECORDER recorder, TQ5_CAMERA camera, uint16_t codec);
// Every out is optional.
int32_t rec_get_status(REC_RECORDER recorder, TQ5_CAMERA camera, uint8_t* running,
                       uint8_t* auto_exposure_active, uint32_t* last_error, uint32_t* image_count,
                       uint32_t* capacity, uint32_t* frame_rate_millihz, uint32_t* dropped_images,
                       uint32_t* first_image_number, uint32_t* last_image_number);
// Frames of the current or last recording: stored whole, arrived incomplete,
// never arrived (gaps in the device's frame ids), and packets the camera sent
// again on request. Every out is optional.
int32_t rec_get_statistics(REC_RECORDER recorder, TQ5_CAMERA camera, uint64_t* completed,
                           uint64_t* incomplete, uint64_t* missing, uint64_t* resent_packets);
// Crops are 1-based inclusive corners. Index 0xFFFFFFFF means the latest image.
// `buffer` holds 16-bit pixels, or 8-bit pixels when the record's raw format is 8 bits.
int32_t rec_copy_image(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                       uint16_t y0, uint16_t x1, uint16_t y1, void* buffer, uint32_t* image_number,
                       ImageMetadata* metadata, ImageTimestamp* timestamp);
// Lends the pixels of a stored image instead of copying them, for a caller
// that passes them on unchanged: `*pixels` points at the crop's first sample,
// the crop's rows follow one another (so the crop must span whole rows:
// kErrRecCrop otherwise), and they stay valid and unchanged until
// rec_return_image(*loan), whatever the recorder does meanwhile. Otherwise as
// rec_copy_image (a FIFO lets the image go).
int32_t rec_lend_image(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                       uint16_t y0, uint16_t x1, uint16_t y1, const void** pixels, void** loan,
                       uint32_t* image_number, ImageMetadata* metadata, ImageTimestamp* timestamp);
// Ends a loan of rec_lend_image; any thread, once per loan.
void rec_return_image(void* loan);
int32_t rec_copy_compressed(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t index, uint16_t x0,
                            uint16_t y0, uint16_t x1, uint16_t y1, uint8_t* buffer,
                            uint32_t* image_number, ImageMetadata* metadata,
                            ImageTimestamp* timestamp);
int32_t rec_copy_average(REC_RECORDER recorder, TQ5_CAMERA camera, uint32_t first_index,
                         uint32_t last_index, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1,
                         void* buffer);

}  // extern "C"
