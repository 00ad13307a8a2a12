#pragma once
// Image files written by a file recorder, one writer per recording.
//
// Naming: the path given to rec_init is a directory and a stem; an extension
// of the record's format on it (".tif"/".tiff", ".qorvraw", ".b16", ".dcm")
// is dropped, any other part of the name stays in the stem. Formats with one
// image per file add the image number with at least six digits:
//   tif        <stem>_000001.tif, <stem>_000002.tif, ...
//   multitif   <stem>.tif (BigTIFF when the images may pass 4 GiB)
//   qorvraw    <stem>.qorvraw
//   b16        <stem>_000001.b16, ...
//   dicom      <stem>_000001.dcm, ...
//   multidicom <stem>.dcm, written when the recording ends; until then its
//              frames wait in <stem>.dcm.frames
//   hdf5       <stem>.h5 (hdf5_file_writer.h)
//   ometif     <stem>.ome.tif (BigTIFF when the images may pass 4 GiB)
// The directory is created when missing; existing files are replaced.
// Pixels stay at the camera's depth: 16-bit pixels are written as 16-bit
// samples everywhere, 8-bit pixels as 8-bit samples except in b16.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/recorder/chunk_codec.h"
#include "platform/recorder/image_description.h"
#include "platform/recorder/recorder_frame.h"

namespace qorv::platform {

enum class FileFormat : uint16_t {
  Tiff = 1,
  MultiTiff = 2,
  QorvRaw = 3,
  B16 = 4,
  Dicom = 5,
  MultiDicom = 6,
  Hdf5 = 7,
  OmeTiff = 8
};

bool isMultiImage(FileFormat format);

class FileNaming {
 public:
  FileNaming(const std::string& path, FileFormat format);
  std::filesystem::path multiImage() const;               // the one file of a multi-image format
  std::filesystem::path perImage(uint32_t number) const;  // the file of image `number`
  const std::filesystem::path& directory() const { return directory_; }
  // Whether every name a recording may write here, side files included,
  // fits the system's limits on one name and on a whole path.
  bool fitsNameLimits() const;
  const std::string& stem() const { return stem_; }

 private:
  std::filesystem::path directory_;
  std::string stem_;
  std::string extension_;
};

// Where the pixels of one image lie: width x height samples of
// `bytesPerPixel` bytes, little-endian, row by row, from `offset` on; or,
// for a compressed chunk, `storedBytes` bytes of `codec` from `offset` on.
struct FileLocation {
  std::string path;
  uint64_t offset = 0;
  uint8_t bytesPerPixel = 2;
  uint64_t storedBytes = 0;
  ChunkCodec codec = ChunkCodec::None;
};

class ImageFileWriter {
 public:
  virtual ~ImageFileWriter() = default;
  // 0 or kErrRecFileWrite (the path recorded as the error's detail). A failed
  // image leaves no file of its own behind and does not spoil the images
  // written before it.
  virtual int32_t write(const Frame& frame, FileLocation* where) = 0;
  // Completes the files, also after a failed write: a multi-image file is
  // closed as a valid file holding the images written. A format that moved
  // its images on the way sets `moved` to where the first one lies now; the
  // others follow it directly.
  virtual int32_t finish(std::optional<FileLocation>* moved) = 0;
};

// `count`: the images the recording asks for (multi-image files size for it);
// `recording`: what the files say about the camera and its settings;
// `codec`: how HDF5 files compress their images (the other formats take None).
std::unique_ptr<ImageFileWriter> makeImageFileWriter(FileFormat format, const FileNaming& naming,
                                                     uint32_t count, const RecordingInfo& recording,
                                                     ChunkCodec codec);

// kErrRecFileWrite for `path`, with the path and the reason errno gives as
// the error's detail.
int32_t fileWriteError(const std::filesystem::path& path);
// Creates the directory of the files when it is missing.
int32_t prepareDirectory(const FileNaming& naming);

// Frame geometry a multi-image file fixes with its first image.
bool sameGeometry(const FrameInfo& a, const FrameInfo& b);

}  // namespace qorv::platform
