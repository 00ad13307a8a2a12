/*
 * Builds 256-entry RGB colour maps for pseudo colour, either the fixed built-in map or one read
 * from a LUT file. loadLutFile reads the whole file into memory and passes it to parseBinary,
 * which decodes the three binary types through readLittleEndian, or to parseText, which collects R
 * G B lines and stretches them to 256 levels with resample. Each parser builds a local map or list
 * and assigns the caller's palette only once all of the content is accepted, so a failure leaves
 * it unchanged.
 */
#include "platform/converter/conv_lut.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error_codes.h"

namespace qorv::platform {

namespace {

constexpr int kEntries = 256;
// Cap on text LUT lines; the 65537th colour makes parseText fail.
constexpr size_t kMaxTextEntries = 65536;

struct Stop {
  int level;
  Rgb8 colour;
};

// Linear interpolation of `count` colours at evenly spaced positions onto 256 levels.
Palette resample(const std::vector<Rgb8>& colours) {
  Palette palette{};
  // Needs at least two colours, which parseText ensures. Level i sits at position i*(n-1)/255;
  // with 3 colours level 128 lies at 1.0039, between colours 1 and 2 with t of about 0.004.
  const double last = static_cast<double>(colours.size() - 1);
  for (int i = 0; i < kEntries; ++i) {
    double position = i * last / (kEntries - 1);
    size_t lower = static_cast<size_t>(position);
    // At level 255 the position is n-1; pulling lower back to n-2 keeps lower+1 in range, and t
    // becomes 1, giving the last colour.
    if (lower >= colours.size() - 1) lower = colours.size() - 2;
    double t = position - static_cast<double>(lower);
    for (int c = 0; c < 3; ++c) {
      double v = colours[lower][c] * (1 - t) + colours[lower + 1][c] * t;
      palette[i][c] = static_cast<uint8_t>(std::lround(v));
    }
  }
  return palette;
}

Palette makeBuiltin() {
  constexpr Stop kStops[] = {{0, {0, 0, 0}},
                             {64, {80, 0, 160}},
                             {128, {220, 40, 60}},
                             {192, {255, 170, 0}},
                             {255, {255, 255, 255}}};
  Palette palette{};
  for (size_t s = 0; s + 1 < std::size(kStops); ++s) {
    const Stop& a = kStops[s];
    const Stop& b = kStops[s + 1];
    for (int level = a.level; level <= b.level; ++level) {
      // Both ends of each segment are written, so levels 64, 128 and 192 get their stop colour
      // twice. E.g. level 96: t = 32/64 = 0.5, giving red lround(40 + 110) = 150, green 20, blue
      // 110.
      double t = static_cast<double>(level - a.level) / (b.level - a.level);
      for (int c = 0; c < 3; ++c)
        palette[level][c] =
            static_cast<uint8_t>(std::lround(a.colour[c] * (1 - t) + b.colour[c] * t));
    }
  }
  return palette;
}

// False only when the file cannot be opened or a hard stream error occurs; an empty file reads as
// empty content, which the parsers then refuse.
bool readFile(const char* path, std::string& content) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

uint32_t readLittleEndian(const unsigned char* p, int bytes) {
  uint32_t v = 0;
  // Least significant byte first: bytes 0x01 0x02 give 0x0201.
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

int32_t parseBinary(const std::string& content, int bytesPerValue, Palette& palette) {
  // Only the exact length passes: 768, 1536 or 3072 bytes for 1, 2 or 4 bytes per value.
  if (content.size() != static_cast<size_t>(kEntries) * 3 * bytesPerValue) return kErrConvLutFormat;
  const auto* bytes = reinterpret_cast<const unsigned char*>(content.data());
  Palette parsed{};
  for (int i = 0; i < kEntries * 3; ++i) {
    uint32_t raw = readLittleEndian(bytes + static_cast<size_t>(i) * bytesPerValue, bytesPerValue);
    uint8_t level = 0;
    if (bytesPerValue == 1) {
      level = static_cast<uint8_t>(raw);
    } else if (bytesPerValue == 2) {
      // Rounds to the nearest level: 65535 gives 255 and 32768 gives 128.
      level = static_cast<uint8_t>((raw * 255 + 32767) / 65535);
    } else {
      float v = std::bit_cast<float>(raw);
      // Written this way round so that NaN fails as well as values outside 0 to 1.
      if (!(v >= 0.0f && v <= 1.0f)) return kErrConvLutFormat;
      level = static_cast<uint8_t>(std::lround(v * 255.0f));
    }
    // Values run R, G, B per entry: i = 5 is entry 1, blue.
    parsed[i / 3][i % 3] = level;
  }
  palette = parsed;
  return 0;
}

int32_t parseText(const std::string& content, Palette& palette) {
  std::vector<Rgb8> colours;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
    for (char& ch : line)
      if (ch == ',' || ch == '\t' || ch == '\r') ch = ' ';
    std::istringstream fields(line);
    std::vector<long> values;
    std::string field;
    while (fields >> field) {
      char* end = nullptr;
      long v = std::strtol(field.c_str(), &end, 10);
      // The whole field must be a number from 0 to 255: "12a" and "256" both fail.
      if (*end != '\0' || v < 0 || v > 255) return kErrConvLutFormat;
      values.push_back(v);
    }
    // Blank and comment-only lines are skipped.
    if (values.empty()) continue;
    if (values.size() != 3 || colours.size() == kMaxTextEntries) return kErrConvLutFormat;
    colours.push_back({static_cast<uint8_t>(values[0]), static_cast<uint8_t>(values[1]),
                       static_cast<uint8_t>(values[2])});
  }
  // Fewer than two colours cannot be interpolated.
  if (colours.size() < 2) return kErrConvLutFormat;
  palette = resample(colours);
  return 0;
}

}  // namespace

const Palette& builtinPalette() {
  static const Palette palette = makeBuiltin();
  return palette;
}

int32_t loadLutFile(int32_t type, const char* path, Palette& palette) {
  // A type outside 0 to 3 fails before the file is opened.
  if (type < 0 || type > 3) return kErrConvLutType;
  std::string content;
  if (!readFile(path, content)) return kErrConvLutUnreadable;
  switch (type) {
    case 0:
      return parseBinary(content, 4, palette);
    case 1:
      return parseText(content, palette);
    case 2:
      return parseBinary(content, 2, palette);
    default:
      return parseBinary(content, 1, palette);
  }
}

}  // namespace qorv::platform
