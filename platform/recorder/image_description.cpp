/*
 * Derives what image files record about an image besides its pixels. It maps a sensor's Bayer
 * phase and a region's corner to a colour mode, and turns microsecond times into calendar parts
 * for the local zone or a fixed offset. describeImage joins the recording's settings, the frame's
 * info and its local time into one line of JSON.
 */
#include "platform/recorder/image_description.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

namespace qorv::platform {

int8_t bayerModeOf(uint16_t sensorPhase, uint16_t roiX0, uint16_t roiY0) {
  // An odd column or row of the sensor flips the mode's bit 0 or bit 1.
  int first = (sensorPhase >= 1 && sensorPhase <= 4 ? sensorPhase : 1) - 1;
  // Phases 1 to 4 become modes 0 to 3; any other phase counts as 1. An even 1-based corner moves
  // the first pixel off the sensor's phase. For example, phase 1 (RGGB) with roiX0 2 and roiY0 1
  // gives shift 1 and mode 1, GRBG.
  int shift = ((roiX0 - 1) & 1) | (((roiY0 - 1) & 1) << 1);
  return static_cast<int8_t>(first ^ shift);
}

const char* bayerName(int8_t mode) {
  static const char* const kNames[4] = {"RGGB", "GRBG", "GBRG", "BGGR"};
  return mode >= 0 && mode <= 3 ? kNames[mode] : "";
}

void cfaPattern(int8_t mode, uint8_t pattern[4]) {
  for (int position = 0; position < 4; ++position) {
    // XOR with the cell position (0 top left to 3 bottom right) puts red at position `mode` and
    // blue opposite it. Mode 1 gives at = 1, 0, 3, 2, which is G R B G.
    int at = (mode & 3) ^ position;
    pattern[position] = at == 0 ? 0 : at == 3 ? 2 : 1;
  }
}

namespace {

// Whole seconds since 1970 and the microseconds after them.
std::pair<time_t, uint32_t> splitSeconds(int64_t microsecondsSince1970) {
  int64_t seconds = microsecondsSince1970 / 1000000;
  int64_t rest = microsecondsSince1970 % 1000000;
  // Division truncates toward zero, so negative times are moved down a second: -1 µs becomes
  // second -1 and 999999 µs.
  if (rest < 0) {
    rest += 1000000;
    --seconds;
  }
  return {static_cast<time_t>(seconds), static_cast<uint32_t>(rest)};
}

}  // namespace

LocalTime localTime(int64_t microsecondsSince1970) {
  LocalTime time;
  const auto [whole, micro] = splitSeconds(microsecondsSince1970);
  localtime_r(&whole, &time.parts);
  time.microseconds = micro;
  // tm_gmtoff is the zone's offset at that instant, daylight saving included.
  time.offsetSeconds = time.parts.tm_gmtoff;
  return time;
}

LocalTime atOffset(int64_t microsecondsSince1970, long offsetSeconds) {
  LocalTime time;
  const auto [whole, micro] = splitSeconds(microsecondsSince1970);
  // The shifted seconds read as UTC give the wall clock at the offset. tm_gmtoff is set so that a
  // %z in formatTime shows that offset.
  const time_t shifted = whole + offsetSeconds;
  gmtime_r(&shifted, &time.parts);
  time.parts.tm_gmtoff = offsetSeconds;
  time.microseconds = micro;
  time.offsetSeconds = offsetSeconds;
  return time;
}

std::string formatTime(const LocalTime& time, const char* format) {
  char text[64];
  size_t n = std::strftime(text, sizeof text, format, &time.parts);
  // strftime returns 0 when the text does not fit 64 bytes, which gives an empty string.
  return std::string(text, n);
}

std::string zoneOffset(const LocalTime& time, bool colon) {
  // The sign is written apart from the magnitude, and leftover seconds are dropped: -19800 s gives
  // -05:30.
  long minutes = std::labs(time.offsetSeconds) / 60;
  char text[40];
  std::snprintf(text, sizeof text, colon ? "%c%02ld:%02ld" : "%c%02ld%02ld",
                time.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return text;
}

std::string describeImage(const RecordingInfo& recording, const FrameInfo& frame) {
  LocalTime time = localTime(frame.timeUs);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%06u", time.microseconds);
  nlohmann::json d = {
      {"manufacturer", recording.manufacturer},
      {"model", recording.model},
      {"serial", recording.serial},
      {"software", recording.software},
      {"image_number", frame.imageNumber},
      {"width", frame.width},
      {"height", frame.height},
      {"bit_depth", frame.bitDepth},
      {"dark_offset", frame.darkOffset},
      {"exposure_s", frame.exposureS},
      {"timestamp_mode", frame.timestampMode},
      {"binning", {{"horizontal", recording.binHorz}, {"vertical", recording.binVert}}},
      {"roi",
       {{"x0", recording.roiX0},
        {"y0", recording.roiY0},
        {"x1", recording.roiX1},
        {"y1", recording.roiY1}}},
      {"time", formatTime(time, "%Y-%m-%dT%H:%M:%S") + fraction + zoneOffset(time, true)},
  };
  // A monochrome recording (bayerMode -1) gets no bayer_pattern key.
  if (recording.bayerMode >= 0) d["bayer_pattern"] = bayerName(recording.bayerMode);
  // Indent -1 keeps the JSON on one line. Invalid UTF-8 in the strings is replaced rather than
  // thrown on.
  return d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace qorv::platform
