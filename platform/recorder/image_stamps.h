#pragma once
// What the simulated camera writes into and beside each image: the time stamp
// in the pixels, and the metadata block.
//
// Binary time stamp (timestamp modes 1 and 2): the first 14 pixels of the
// first row hold one BCD byte each (two decimal digits, the pixel's value is
// the byte), most significant first:
//   pixels 0-3   image counter, 8 digits
//   pixels 4-5   year, 4 digits
//   pixels 6-10  month, day, hour, minute, second
//   pixels 11-13 microseconds, 6 digits
// ASCII time stamp (modes 2 and 3): the same as text,
// "#00000012 2024-05-01 12:34:56.123456", in a 5 x 7 pixel font at full
// scale on the dark offset, from the third row on.
// Times are UTC, taken at the end of the exposure.

#include <cstdint>

#include "platform/qorv_structs.h"
#include "platform/recorder/frame_source.h"
#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

inline constexpr uint16_t kTimestampPixels = 14;

// Stamps `frame` (its info holds the image number, time, depth and dark
// offset) by `mode`.
void stampFrame(Frame& frame, uint16_t mode);

// The time the camera delivered with the frame, or else the binary stamp of a
// frame taken in timestamp mode 1 or 2; false when the frame has neither or
// its pixels are no valid stamp.
bool readTimestamp(const FrameView& frame, ImageTimestamp* timestamp);

// The metadata block of a frame taken with these settings.
ImageMetadata makeMetadata(const FrameInfo& frame, const AcquisitionSnapshot& settings,
                           uint32_t frameRateMilliHz);

}  // namespace qorv::platform
