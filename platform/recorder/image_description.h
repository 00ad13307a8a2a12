#pragma once
// What the image files say about an image besides its pixels: the camera,
// the settings it was recorded with and when it was taken, in the local time
// zone with its offset. TIFF and DICOM put these in their own tags and carry
// the whole as one JSON text, so that nothing needs a second file to be read.

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

// Settings that hold for every image of a recording.
struct RecordingInfo {
  std::string manufacturer, model, serial, software;
  uint16_t binHorz = 1, binVert = 1;
  uint16_t roiX0 = 1, roiY0 = 1, roiX1 = 1, roiY1 = 1;  // 1-based, inclusive, binned pixels
  double delayS = 0;
  // Colour mode of the image's first pixel (0 RGGB, 1 GRBG, 2 GBRG, 3 BGGR);
  // -1 for a monochrome sensor.
  int8_t bayerMode = -1;
};

// Bayer phase of the sensor's first pixel (1 to 4) and the region's corner:
// the colour mode of the region's first pixel.
int8_t bayerModeOf(uint16_t sensorPhase, uint16_t roiX0, uint16_t roiY0);
// "RGGB", "GRBG", "GBRG", "BGGR".
const char* bayerName(int8_t mode);
// The mode's 2 x 2 colour filter row by row: 0 red, 1 green, 2 blue.
void cfaPattern(int8_t mode, uint8_t pattern[4]);

struct LocalTime {
  std::tm parts{};
  uint32_t microseconds = 0;
  long offsetSeconds = 0;  // east of UTC
};
LocalTime localTime(int64_t microsecondsSince1970);
// The same instant on a clock `offsetSeconds` east of UTC, whatever the
// local zone says for it.
LocalTime atOffset(int64_t microsecondsSince1970, long offsetSeconds);
// `parts` through strftime.
std::string formatTime(const LocalTime& time, const char* format);
// "+05:30" with `colon`, "+0530" without.
std::string zoneOffset(const LocalTime& time, bool colon);

// One line of JSON: camera, image number and size, bit depth, exposure,
// binning, region, Bayer pattern and the time with its zone.
std::string describeImage(const RecordingInfo& recording, const FrameInfo& frame);

}  // namespace qorv::platform
