/*
 * Maps each file format to its extension and its writer. It also splits a recording's path into a
 * directory, a stem and an extension, from which every file name is built. Callers build a
 * FileNaming, may check fitsNameLimits and call prepareDirectory, then pass the naming to
 * makeImageFileWriter. fileWriteError turns a failed file operation into kErrRecFileWrite, with
 * the errno reason and the path as detail.
 */
#include "platform/recorder/image_file_writer.h"

#include <limits.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/error_codes.h"
#include "platform/recorder/dicom_image_file.h"
#include "platform/recorder/hdf5_file_writer.h"
#include "platform/recorder/raw_image_files.h"
#include "platform/recorder/tiff_image_file.h"

namespace qorv::platform {

namespace {

const char* extensionOf(FileFormat format) {
  switch (format) {
    case FileFormat::Tiff:
    case FileFormat::MultiTiff:
      return ".tif";
    case FileFormat::QorvRaw:
      return ".qorvraw";
    case FileFormat::B16:
      return ".b16";
    case FileFormat::Dicom:
    case FileFormat::MultiDicom:
      return ".dcm";
    case FileFormat::Hdf5:
      return ".h5";
    case FileFormat::OmeTiff:
      return ".ome.tif";
  }
  // Reached only by a value outside the enum.
  return "";
}

std::string lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 in the range tolower accepts.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// The length of the format's extension at the end of `name` (".tiff" for
// ".tif" too), 0 when it has none.
size_t ownExtensionLength(const std::string& name, FileFormat format) {
  const std::string extension = extensionOf(format);
  const std::string lowered = lower(name);
  // The second candidate counts only when it ends in ".tiff", so the .tif formats also drop
  // ".tiff" and ".ome.tiff". The name must be longer than the extension, so a bare ".tif" stays
  // the stem. For example, "run.TIFF" lowers to "run.tiff", matches the second candidate and
  // returns 5.
  for (const std::string& own : {extension, extension + "f"}) {
    const bool tiff = own.ends_with(".tiff");
    if ((own == extension || tiff) && lowered.size() > own.size() && lowered.ends_with(own))
      return own.size();
  }
  return 0;
}

}  // namespace

bool isMultiImage(FileFormat format) {
  return format == FileFormat::MultiTiff || format == FileFormat::QorvRaw ||
         format == FileFormat::MultiDicom || format == FileFormat::Hdf5 ||
         format == FileFormat::OmeTiff;
}

FileNaming::FileNaming(const std::string& path, FileFormat format)
    : extension_(extensionOf(format)) {
  std::filesystem::path p(path);
  // A bare file name leaves the directory empty, and prepareDirectory then creates nothing.
  directory_ = p.parent_path();
  const std::string name = p.filename().string();
  stem_ = name.substr(0, name.size() - ownExtensionLength(name, format));
}

std::filesystem::path FileNaming::multiImage() const { return directory_ / (stem_ + extension_); }

std::filesystem::path FileNaming::perImage(uint32_t number) const {
  char digits[16];
  // The number is zero-padded to six digits, with more when needed: image 12 gives "_000012". 16
  // bytes hold the longest uint32_t.
  std::snprintf(digits, sizeof digits, "_%06u", number);
  return directory_ / (stem_ + digits + extension_);
}

bool FileNaming::fitsNameLimits() const {
  // The longest image number and side-file suffix that may be added.
  constexpr size_t kAddedLength = sizeof("_4294967295") - 1 + sizeof(".frames") - 1;
  // With stem "run" and ".dcm" this is 3 + 4 + 18 = 25 characters.
  const size_t name = stem_.size() + extension_.size() + kAddedLength;
  // The 1 is the separator. PATH_MAX counts the terminating null, hence the strict comparison.
  return name <= NAME_MAX && directory_.string().size() + 1 + name < PATH_MAX;
}

int32_t fileWriteError(const std::filesystem::path& path) {
  // errno is read before the strings are built, since building them may change it.
  const int cause = errno;
  // The reason first: a caller's text buffer may cut a long path.
  std::string detail =
      cause != 0 ? std::string(" (") + std::generic_category().message(cause) + ")" : "";
  detail += " \"" + path.string() + "\"";
  recordErrorDetail(kErrRecFileWrite, std::move(detail));
  return kErrRecFileWrite;
}

int32_t prepareDirectory(const FileNaming& naming) {
  if (naming.directory().empty()) return 0;
  std::error_code error;
  // The error_code overload reports failure instead of throwing, and a directory that already
  // exists is no error.
  std::filesystem::create_directories(naming.directory(), error);
  return error ? fileWriteError(naming.directory()) : 0;
}

bool sameGeometry(const FrameInfo& a, const FrameInfo& b) {
  // Only these four fields are compared; exposure, time and image number may differ within one
  // file.
  return a.width == b.width && a.height == b.height && a.bytesPerPixel == b.bytesPerPixel &&
         a.bitDepth == b.bitDepth;
}

std::unique_ptr<ImageFileWriter> makeImageFileWriter(FileFormat format, const FileNaming& naming,
                                                     uint32_t count, const RecordingInfo& recording,
                                                     ChunkCodec codec) {
  switch (format) {
    case FileFormat::Tiff:
    case FileFormat::MultiTiff:
      return std::make_unique<TiffWriter>(naming, format == FileFormat::MultiTiff, count,
                                          recording);
    case FileFormat::QorvRaw:
      return std::make_unique<QorvRawWriter>(naming);
    case FileFormat::B16:
      return std::make_unique<B16Writer>(naming);
    case FileFormat::Dicom:
    case FileFormat::MultiDicom:
      return std::make_unique<DicomWriter>(naming, format == FileFormat::MultiDicom, recording);
    case FileFormat::Hdf5:
      return std::make_unique<Hdf5Writer>(naming, codec, recording);
    case FileFormat::OmeTiff:
      // OmeTiff is a multi-image TiffWriter.
      return std::make_unique<TiffWriter>(naming, true, count, recording, kClassicTiffLimit, true);
  }
  // Returns nullptr only for a value outside the enum.
  return nullptr;
}

}  // namespace qorv::platform
