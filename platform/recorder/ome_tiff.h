#pragma once
// What makes a multi-page TIFF an OME-TIFF: the OME-XML document in the first
// page's ImageDescription, describing the pages as the planes of one image.
// The planes' times are known only when the recording ends: the first page
// carries a document for the planes planned, which finish replaces by the
// one for the planes written.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/recorder/image_description.h"

namespace qorv::platform {

struct OmePlane {
  int64_t timeUs = 0;  // end of exposure, microseconds since 1970 (UTC)
  double exposureS = 0;
};

// The OME-XML for `planeCount` pages of `first`'s size and type, in the order
// XYZCT with T the page; a Plane element (DeltaT from the first image, its
// exposure) for each of `planes`.
std::string omeXml(const RecordingInfo& recording, const FrameInfo& first, const std::string& name,
                   uint32_t planeCount, const std::vector<OmePlane>& planes);

// Points the first page's ImageDescription of the TIFF at `path` to `text`,
// appended to the file. False when the file is not a TIFF whose first page
// has one, or cannot be written.
bool replaceFirstDescription(const std::filesystem::path& path, const std::string& text);

}  // namespace qorv::platform
