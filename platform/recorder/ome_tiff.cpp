/*
 * Builds the OME-XML document that makes a multi-page TIFF an OME-TIFF, and patches a finished
 * document into an existing file. omeXml joins strings, with escaped guarding every
 * caller-supplied text, number formatting doubles and utcTime stamping the acquisition date.
 * replaceFirstDescription appends the new text at the end of the file and repoints the first
 * page's ImageDescription entry at it, leaving the old text behind unreferenced. It accepts only
 * little-endian files, classic or BigTIFF.
 */
#include "platform/recorder/ome_tiff.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/recorder/posix_file.h"

namespace qorv::platform {

namespace {

constexpr uint16_t kImageDescriptionTag = 270;
constexpr uint16_t kAsciiType = 2;

// Covers the characters that would end a double-quoted attribute or open markup; apostrophes pass
// through because every attribute here is double-quoted.
std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string number(double value) {
  char text[32];
  // Nine significant digits: 0.0125 stays 0.0125, and 1234.56789012 becomes 1234.56789.
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// xsd:dateTime in UTC.
std::string utcTime(int64_t microsecondsSince1970) {
  const LocalTime time = atOffset(microsecondsSince1970, 0);
  char fraction[8];
  // The fraction is always six digits, so 42 microseconds gives ".000042".
  std::snprintf(fraction, sizeof fraction, ".%06u", time.microseconds);
  return formatTime(time, "%Y-%m-%dT%H:%M:%S") + fraction + "Z";
}

}  // namespace

std::string omeXml(const RecordingInfo& r, const FrameInfo& first, const std::string& name,
                   uint32_t planeCount, const std::vector<OmePlane>& planes) {
  // One byte per pixel maps to uint8; any other size is written as uint16.
  const char* type = first.bytesPerPixel == 1 ? "uint8" : "uint16";
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<OME xmlns=\"http://www.openmicroscopy.org/Schemas/OME/2016-06\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
      "xsi:schemaLocation=\"http://www.openmicroscopy.org/Schemas/OME/2016-06 "
      "http://www.openmicroscopy.org/Schemas/OME/2016-06/ome.xsd\" Creator=\"" +
      escaped(r.software) + "\">";
  xml += "<Instrument ID=\"Instrument:0\"><Detector ID=\"Detector:0\" Manufacturer=\"" +
         escaped(r.manufacturer) + "\" Model=\"" + escaped(r.model) + "\" SerialNumber=\"" +
         escaped(r.serial) + "\"/></Instrument>";
  xml += "<Image ID=\"Image:0\" Name=\"" + escaped(name) + "\"><AcquisitionDate>" +
         utcTime(planes.empty() ? first.timeUs : planes.front().timeUs) +
         "</AcquisitionDate><InstrumentRef ID=\"Instrument:0\"/>";
  xml += "<Pixels ID=\"Pixels:0\" DimensionOrder=\"XYZCT\" Type=\"" + std::string(type) +
         "\" SignificantBits=\"" + std::to_string(first.bitDepth) + "\" SizeX=\"" +
         std::to_string(first.width) + "\" SizeY=\"" + std::to_string(first.height) +
         "\" SizeZ=\"1\" SizeC=\"1\" SizeT=\"" + std::to_string(planeCount) +
         "\" BigEndian=\"false\" Interleaved=\"false\">";
  xml +=
      "<Channel ID=\"Channel:0:0\" SamplesPerPixel=\"1\"><DetectorSettings ID=\"Detector:0\"/>"
      "</Channel>";
  // A single TiffData maps consecutive pages from page 0 onto T = 0 up to planeCount - 1.
  xml += "<TiffData IFD=\"0\" PlaneCount=\"" + std::to_string(planeCount) + "\"/>";
  for (size_t t = 0; t < planes.size(); ++t) {
    // Times are relative to the first plane: planes at 1,000,000 and 1,250,000 microseconds give
    // DeltaT 0 and 0.25.
    const double deltaS = static_cast<double>(planes[t].timeUs - planes.front().timeUs) * 1e-6;
    xml += "<Plane TheZ=\"0\" TheC=\"0\" TheT=\"" + std::to_string(t) + "\" DeltaT=\"" +
           number(deltaS) + "\" DeltaTUnit=\"s\" ExposureTime=\"" + number(planes[t].exposureS) +
           "\" ExposureTimeUnit=\"s\"/>";
  }
  return xml + "</Pixels></Image></OME>";
}

bool replaceFirstDescription(const std::filesystem::path& path, const std::string& text) {
  PosixFile file(path, PosixFile::Mode::Update);
  uint8_t header[16] = {};
  if (!file.isOpen() || !file.readAt(0, header, 8) || header[0] != 'I' || header[1] != 'I')
    return false;
  // Version 43 marks BigTIFF. Its directory offset sits at byte 8 with 8 bytes, and its entries
  // are 20 bytes with 8-byte count and value fields. Classic TIFF uses a 4-byte offset at byte 4,
  // a 2-byte entry count and 12-byte entries.
  const bool big = header[2] == 43;
  if (big && !file.readAt(8, header + 8, 8)) return false;
  uint64_t directory = 0, count = 0;
  std::memcpy(&directory, header + (big ? 8 : 4), big ? 8 : 4);
  const uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, valueSize = big ? 8 : 4;
  if (!file.readAt(directory, &count, countSize)) return false;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t entryAt = directory + countSize + i * entrySize;
    uint16_t tag = 0, type = 0;
    // Each entry holds the tag at +0, the type at +2, the count at +4 and the value or offset
    // after the count.
    if (!file.readAt(entryAt, &tag, 2) || !file.readAt(entryAt + 2, &type, 2)) return false;
    if (tag != kImageDescriptionTag || type != kAsciiType) continue;
    // Word-aligned, as TIFF wants values; the text ends with its NUL.
    const uint64_t at = (file.size() + 1) & ~uint64_t{1};
    const uint64_t length = text.size() + 1;
    // Classic TIFF offsets are 32-bit, so text that would end past that range is refused before
    // any write.
    if (!big && at + length > UINT32_MAX) return false;
    // The text is written before the entry changes, so a failed text write leaves the entry
    // pointing at the old description.
    return file.writeAt(at, text.c_str(), length) &&
           file.writeAt(entryAt + 4, &length, valueSize) &&
           file.writeAt(entryAt + 4 + valueSize, &at, valueSize);
  }
  // No ASCII ImageDescription entry in the first directory.
  return false;
}

}  // namespace qorv::platform
