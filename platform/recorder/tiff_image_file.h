#pragma once
// TIFF files through libtiff: uncompressed grey images of 8 or 16 bits per
// sample in one strip, one file per image or all images as the pages of one
// file. Each page names the camera (Make, Model, CameraSerialNumber),
// SMaxSampleValue carries its bit depth, a colour camera's mosaic is given by
// the CFA tags, and an EXIF directory holds exposure, acquisition time with
// its zone and serial; ImageDescription is the image's JSON description (on
// a multi-page file's first page behind the line that makes it an ImageJ
// stack; on an OME-TIFF's first page the OME-XML document of ome_tiff.h).

#include <tiffio.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/recorder/image_file_writer.h"
#include "platform/recorder/ome_tiff.h"

namespace qorv::platform {

// Classic TIFF addresses 4 GiB; a multi-page file planned larger is a BigTIFF.
inline constexpr uint64_t kClassicTiffLimit = 0xF0000000ull;

class TiffWriter final : public ImageFileWriter {
 public:
  // `classicLimit`: the planned size from which a multi-page file is a BigTIFF;
  // `ome`: a multi-page file is an OME-TIFF rather than an ImageJ stack.
  TiffWriter(FileNaming naming, bool multiPage, uint32_t count, RecordingInfo recording,
             uint64_t classicLimit = kClassicTiffLimit, bool ome = false);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  struct Closer {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
  };
  using TiffFile = std::unique_ptr<TIFF, Closer>;

  // Opened on a descriptor that refuses a symbolic link at `path`.
  static TiffFile open(const std::filesystem::path& path, const char* mode);

  // Writes one page; its pixel offset into `where`.
  int32_t writePage(TIFF* tiff, const std::filesystem::path& path, const Frame& frame,
                    FileLocation* where);

  // The first page's description: the image's JSON, behind the ImageJ line,
  // or the OME-XML.
  std::string description(const FrameInfo& info) const;

  FileNaming naming_;
  bool multiPage_;
  bool ome_;
  std::vector<OmePlane> planes_;  // of the pages written, for the OME-XML
  FrameInfo first_;               // of the first page
  uint32_t count_;
  RecordingInfo recording_;
  uint64_t classicLimit_;
  bool directoryReady_ = false;
  TiffFile multi_;            // the open multi-page file
  bool multiFailed_ = false;  // a page of multi_ failed: the pages before it make the file
  bool big_ = false;          // multi_ is a BigTIFF
  uint64_t goodSize_ = 0;     // multi_'s size after its last complete page
  uint32_t pages_ = 0;
};

}  // namespace qorv::platform
