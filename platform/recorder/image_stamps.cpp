/*
 * Writes the simulated camera's time stamps into a frame's pixels, reads them back, and fills a
 * frame's metadata block. stampFrame splits the frame's time into UTC calendar fields. It draws
 * the text stamp into rows 1 to 9 and the binary BCD stamp into row 0, so the two never overlap in
 * mode 2. readTimestamp prefers a time the camera delivered and otherwise decodes row 0.
 * makeMetadata stores the same fields as BCD, least significant bytes first.
 */
#include "platform/recorder/image_stamps.h"

#include <time.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace qorv::platform {

namespace {

struct CivilTime {
  uint32_t year, month, day, hour, minute, second, microsecond;
};

CivilTime civilTime(int64_t timeUs) {
  // The calendar fields come from gmtime_r, so they are UTC; the microsecond is the remainder of
  // the same division.
  time_t seconds = static_cast<time_t>(timeUs / 1000000);
  tm parts{};
  gmtime_r(&seconds, &parts);
  return {static_cast<uint32_t>(parts.tm_year + 1900), static_cast<uint32_t>(parts.tm_mon + 1),
          static_cast<uint32_t>(parts.tm_mday),        static_cast<uint32_t>(parts.tm_hour),
          static_cast<uint32_t>(parts.tm_min),         static_cast<uint32_t>(parts.tm_sec),
          static_cast<uint32_t>(timeUs % 1000000)};
}

uint8_t bcd(uint32_t twoDigits) {
  // Only the last two decimal digits survive: 2024 gives 0x24, so the century needs its own
  // bcd(year / 100) = 0x20.
  return static_cast<uint8_t>(((twoDigits / 10) % 10) << 4 | (twoDigits % 10));
}

// Two decimal digits from a BCD byte; -1 when a nibble is not a digit.
int fromBcd(uint32_t value) {
  uint32_t high = value >> 4, low = value & 0xF;
  // A 16-bit pixel above 0xFF is no stamp byte. 0x59 gives 59; 0x5A gives -1.
  if (value > 0xFF || high > 9 || low > 9) return -1;
  return static_cast<int>(high * 10 + low);
}

void putPixel(Frame& frame, uint32_t x, uint32_t y, uint16_t value) {
  const FrameInfo& info = frame.info;
  // Pixels outside the frame are skipped, so a stamp wider or taller than the image is clipped.
  if (x >= info.width || y >= info.height) return;
  uint8_t* at = frame.pixels.data() + (size_t{y} * info.width + x) * info.bytesPerPixel;
  if (info.bytesPerPixel == 1)
    *at = static_cast<uint8_t>(value);
  else
    std::memcpy(at, &value, 2);
}

uint16_t getPixel(const FrameView& frame, uint32_t x) {
  // x indexes the first row, where the binary stamp lies.
  if (frame.info.bytesPerPixel == 1) return frame.pixels[x];
  uint16_t value;
  std::memcpy(&value, frame.pixels + size_t{x} * 2, 2);
  return value;
}

void writeBinaryStamp(Frame& frame, const CivilTime& t) {
  // Each bcd call keeps the last two digits of its quotient. Image 12345678 gives 0x12, 0x34,
  // 0x56, 0x78, and 123456 µs gives 0x12, 0x34, 0x56.
  uint32_t counter = frame.info.imageNumber % 100000000;
  std::array<uint8_t, kTimestampPixels> bytes = {bcd(counter / 1000000),
                                                 bcd(counter / 10000),
                                                 bcd(counter / 100),
                                                 bcd(counter),
                                                 bcd(t.year / 100),
                                                 bcd(t.year),
                                                 bcd(t.month),
                                                 bcd(t.day),
                                                 bcd(t.hour),
                                                 bcd(t.minute),
                                                 bcd(t.second),
                                                 bcd(t.microsecond / 10000),
                                                 bcd(t.microsecond / 100),
                                                 bcd(t.microsecond)};
  // Row 0 gets one byte per pixel, with the byte as the pixel's value at any depth.
  for (uint32_t x = 0; x < kTimestampPixels; ++x) putPixel(frame, x, 0, bytes[x]);
}

// 5 x 7 glyphs, one byte per row, bit 4 the leftmost pixel.
struct Glyph {
  char c;
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
    {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}},
    {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}},
    {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}},
    {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
};

const uint8_t* glyphRows(char c) {
  for (const Glyph& glyph : kFont)
    if (glyph.c == c) return glyph.rows;
  // A character without a glyph, such as the space, gets a cell of dark offset only.
  return nullptr;  // blank
}

void writeTextStamp(Frame& frame, const CivilTime& t, uint16_t darkOffset) {
  char text[48];
  // The text is 36 characters, 216 pixels wide. The counter wraps after 8 digits, like the binary
  // stamp's.
  std::snprintf(text, sizeof text, "#%08u %04u-%02u-%02u %02u:%02u:%02u.%06u",
                frame.info.imageNumber % 100000000, t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.microsecond);
  // Each cell is 6 x 9. Glyph columns 0 to 4 sit beside one spacing column, and glyph rows fill
  // cell rows 1 to 7 with a background row above and below.
  constexpr uint32_t kTop = 2, kAdvance = 6, kCellHeight = 9;
  // Full scale for the frame's depth: 4095 at 12 bits, 65535 at 16.
  uint16_t bright = static_cast<uint16_t>((1u << frame.info.bitDepth) - 1);
  std::string_view line = text;
  for (size_t i = 0; i < line.size(); ++i) {
    const uint8_t* rows = glyphRows(line[i]);
    uint32_t left = static_cast<uint32_t>(i * kAdvance);
    for (uint32_t y = 0; y < kCellHeight; ++y) {
      for (uint32_t x = 0; x < kAdvance; ++x) {
        bool lit = rows != nullptr && y >= 1 && y <= 7 && x < 5 && (rows[y - 1] >> (4 - x) & 1);
        // Cell row y lands on image row y + 1, so cells cover rows 1 to 9 and glyphs rows 2 to 8.
        // This leaves row 0 to the binary stamp. Unlit pixels are set to the dark offset, not left
        // as they were.
        putPixel(frame, left + x, kTop + y - 1, lit ? bright : darkOffset);
      }
    }
  }
}

}  // namespace

void stampFrame(Frame& frame, uint16_t mode) {
  // Mode 1 writes binary only, 2 both, 3 text only. Mode 0 and any mode above 3 leave the pixels
  // untouched.
  if (mode == 0 || mode > 3) return;
  CivilTime t = civilTime(frame.info.timeUs);
  if (mode == 2 || mode == 3) writeTextStamp(frame, t, frame.info.darkOffset);
  if (mode == 1 || mode == 2) writeBinaryStamp(frame, t);
}

bool readTimestamp(const FrameView& frame, ImageTimestamp* timestamp) {
  // A camera-delivered time wins over the pixels. It brings the camera's own frame counter instead
  // of the recorder's image number.
  if (frame.info.timeFromCamera) {
    CivilTime t = civilTime(frame.info.timeUs);
    timestamp->dwImgCounter = frame.info.cameraFrameCounter;
    timestamp->wYear = static_cast<uint16_t>(t.year);
    timestamp->wMonth = static_cast<uint16_t>(t.month);
    timestamp->wDay = static_cast<uint16_t>(t.day);
    timestamp->wHour = static_cast<uint16_t>(t.hour);
    timestamp->wMinute = static_cast<uint16_t>(t.minute);
    timestamp->wSecond = static_cast<uint16_t>(t.second);
    timestamp->dwMicroSeconds = t.microsecond;
    return true;
  }
  // Only modes 1 and 2 write the binary stamp; a mode 3 frame carries text alone.
  if (frame.info.timestampMode != 1 && frame.info.timestampMode != 2) return false;
  if (frame.info.width < kTimestampPixels) return false;
  int digits[kTimestampPixels];
  for (uint32_t x = 0; x < kTimestampPixels; ++x)
    if ((digits[x] = fromBcd(getPixel(frame, x))) < 0) return false;
  timestamp->dwImgCounter =
      static_cast<uint32_t>(digits[0] * 1000000 + digits[1] * 10000 + digits[2] * 100 + digits[3]);
  timestamp->wYear = static_cast<uint16_t>(digits[4] * 100 + digits[5]);
  timestamp->wMonth = static_cast<uint16_t>(digits[6]);
  timestamp->wDay = static_cast<uint16_t>(digits[7]);
  timestamp->wHour = static_cast<uint16_t>(digits[8]);
  timestamp->wMinute = static_cast<uint16_t>(digits[9]);
  timestamp->wSecond = static_cast<uint16_t>(digits[10]);
  timestamp->dwMicroSeconds =
      static_cast<uint32_t>(digits[11] * 10000 + digits[12] * 100 + digits[13]);
  return true;
}

ImageMetadata makeMetadata(const FrameInfo& frame, const AcquisitionSnapshot& s,
                           uint32_t frameRateMilliHz) {
  ImageMetadata m{};
  // wSize holds the size of the block as built here.
  m.wSize = sizeof(ImageMetadata);
  m.wVersion = 1;
  uint32_t counter = frame.imageNumber % 100000000;
  // Multi-byte BCD fields hold their least significant digits first.
  for (int i = 0; i < 4; ++i, counter /= 100) m.bIMAGE_COUNTER_BCD[i] = bcd(counter);
  CivilTime t = civilTime(frame.timeUs);
  uint32_t us = t.microsecond;
  // 123456 µs gives 0x56, 0x34, 0x12.
  for (int i = 0; i < 3; ++i, us /= 100) m.bIMAGE_TIME_US_BCD[i] = bcd(us);
  m.bIMAGE_TIME_SEC_BCD = bcd(t.second);
  m.bIMAGE_TIME_MIN_BCD = bcd(t.minute);
  m.bIMAGE_TIME_HOUR_BCD = bcd(t.hour);
  m.bIMAGE_TIME_DAY_BCD = bcd(t.day);
  m.bIMAGE_TIME_MON_BCD = bcd(t.month);
  // Two digits only: 2024 is stored as 0x24.
  m.bIMAGE_TIME_YEAR_BCD = bcd(t.year);
  m.bIMAGE_TIME_STATUS = 0;
  // The camera's count in the time base the camera core would choose; rounded,
  // since the seconds came from such a count.
  uint16_t base = s.exposureS < 0.004 ? 0 : s.exposureS < 4 ? 1 : 2;
  m.wEXPOSURE_TIME_BASE = base;
  // Below 4 ms the count is in nanoseconds, below 4 s in microseconds, and otherwise in
  // milliseconds. So 2.5 ms gives base 0 and 2500000, 0.5 s gives base 1 and 500000, and 10 s
  // gives base 2 and 10000.
  m.dwEXPOSURE_TIME = static_cast<uint32_t>(std::llround(s.exposureS * (base == 0   ? 1e9
                                                                        : base == 1 ? 1e6
                                                                                    : 1e3)));
  m.dwFRAMERATE_MILLIHZ = frameRateMilliHz;
  m.sSENSOR_TEMPERATURE = s.sensorTemperature;
  m.wIMAGE_SIZE_X = frame.width;
  m.wIMAGE_SIZE_Y = frame.height;
  m.bBINNING_X = static_cast<uint8_t>(s.binHorz);
  m.bBINNING_Y = static_cast<uint8_t>(s.binVert);
  m.dwSENSOR_READOUT_FREQUENCY = s.pixelRate;
  m.wSENSOR_CONV_FACTOR = s.conversionFactor;
  m.dwCAMERA_SERIAL_NO = s.serial;
  m.wCAMERA_TYPE = s.camType;
  m.bBIT_RESOLUTION = static_cast<uint8_t>(frame.bitDepth);
  m.bSYNC_STATUS = 0;
  m.wDARK_OFFSET = frame.darkOffset;
  m.bTRIGGER_MODE = static_cast<uint8_t>(s.triggerMode);
  m.bDOUBLE_IMAGE_MODE = s.doubleImage ? 1 : 0;
  m.bCAMERA_SYNC_MODE = 0;
  m.bIMAGE_TYPE = s.color ? 2 : 1;  // 1 monochrome, 2 Bayer mosaic
  // A monochrome snapshot gets pattern 0 whatever its bayerPhase holds.
  m.wCOLOR_PATTERN = s.color ? s.bayerPhase : 0;
  m.wCAMERA_SUBTYPE = s.camSubType;
  m.dwEVENT_NUMBER = 0;
  // The region's corner is 1-based; the block's offsets count from 0.
  m.wIMAGE_SIZE_X_Offset = static_cast<uint16_t>(s.roiX0 - 1);
  m.wIMAGE_SIZE_Y_Offset = static_cast<uint16_t>(s.roiY0 - 1);
  m.bREADOUT_MODE = 0;
  return m;
}

}  // namespace qorv::platform
