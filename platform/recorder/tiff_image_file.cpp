#include "platform/recorder/tiff_image_file.h"

#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "platform/recorder/posix_file.h"

namespace qorv::platform {

namespace {

// Room for a page's tags, EXIF directory and description in the planned size.
constexpr uint64_t kPageOverhead = 4096;

// Marks a multi-page file as an ImageJ stack. It declares no image count:
// ImageJ would then read the images as one block, and the pages lie between
// their directories; ImageJ and tifffile count the pages instead.
constexpr char kImageJHeader[] = "ImageJ=1.11a\n";

// The ImageJ header is read as key=value lines: the JSON line must hold no
// '=', which it may only have inside strings, where \u003d says the same.
std::string withoutEquals(const std::string& json) {
  std::string out;
  for (char c : json) out += c == '=' ? std::string("\\u003d") : std::string(1, c);
  return out;
}

// The EXIF directory of a page, written ahead of the page: its offset.
bool writeExif(TIFF* tiff, const RecordingInfo& recording, const FrameInfo& info,
               const LocalTime& time, uint64_t* offset) {
  if (TIFFCreateEXIFDirectory(tiff) != 0) return false;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%06u", time.microseconds);
  const std::string stamp = formatTime(time, "%Y:%m:%d %H:%M:%S");
  const std::string zone = zoneOffset(time, true);
  TIFFSetField(tiff, EXIFTAG_EXPOSURETIME, info.exposureS);
  TIFFSetField(tiff, EXIFTAG_DATETIMEORIGINAL, stamp.c_str());
  TIFFSetField(tiff, EXIFTAG_SUBSECTIMEORIGINAL, fraction);
  TIFFSetField(tiff, EXIFTAG_OFFSETTIMEORIGINAL, zone.c_str());
  TIFFSetField(tiff, EXIFTAG_OFFSETTIME, zone.c_str());
  if (!recording.serial.empty())
    TIFFSetField(tiff, EXIFTAG_BODYSERIALNUMBER, recording.serial.c_str());
  if (TIFFWriteCustomDirectory(tiff, offset) != 1) return false;
  // The custom directory replaced the page's: free its values (starting a
  // directory does not) and start the page afresh.
  TIFFFreeDirectory(tiff);
  return TIFFCreateDirectory(tiff) == 0;
}

void setTags(TIFF* tiff, const RecordingInfo& recording, const Frame& frame, const LocalTime& time,
             bool page, uint32_t pageIndex, const std::string& description) {
  const FrameInfo& info = frame.info;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t{info.width});
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t{info.height});
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, uint16_t(info.bytesPerPixel * 8));
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, uint16_t{1});
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t{info.height});
  TIFFSetField(tiff, TIFFTAG_SMAXSAMPLEVALUE, double((1u << info.bitDepth) - 1));
  TIFFSetField(tiff, TIFFTAG_SOFTWARE, recording.software.c_str());
  TIFFSetField(tiff, TIFFTAG_MAKE, recording.manufacturer.c_str());
  TIFFSetField(tiff, TIFFTAG_MODEL, recording.model.c_str());
  if (!recording.serial.empty())
    TIFFSetField(tiff, TIFFTAG_CAMERASERIALNUMBER, recording.serial.c_str());
  TIFFSetField(tiff, TIFFTAG_DATETIME, formatTime(time, "%Y:%m:%d %H:%M:%S").c_str());
  if (recording.bayerMode >= 0) {
    // The pixels stay the raw mosaic, grey to every reader; these tags say
    // which colour each of them saw.
    uint16_t repeat[2] = {2, 2};
    uint8_t pattern[4];
    cfaPattern(recording.bayerMode, pattern);
    TIFFSetField(tiff, TIFFTAG_CFAREPEATPATTERNDIM, repeat);
    TIFFSetField(tiff, TIFFTAG_CFAPATTERN, 4, pattern);
  }
  TIFFSetField(tiff, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
  if (page) {
    TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    TIFFSetField(tiff, TIFFTAG_PAGENUMBER, uint16_t(pageIndex), uint16_t{0});
  }
}

// Ends the chain of directories of `file` at the last one that lies wholly
// within its first `goodSize` bytes, and cuts the rest: a page that failed
// may already have been linked into the chain.
bool cutAfterLastPage(PosixFile& file, uint64_t goodSize, bool big) {
  const uint64_t countSize = big ? 8 : 2, entrySize = big ? 20 : 12, linkSize = big ? 8 : 4;
  uint64_t link = big ? 8 : 4;  // where the header keeps the first directory's offset
  for (;;) {
    uint64_t next = 0, count = 0;
    if (!file.readAt(link, &next, linkSize)) return false;
    const bool whole = next != 0 && next + countSize <= goodSize &&
                       file.readAt(next, &count, countSize) &&
                       next + countSize + count * entrySize + linkSize <= goodSize;
    if (!whole) {
      const uint64_t end = 0;
      return (next == 0 || file.writeAt(link, &end, linkSize)) && file.truncate(goodSize);
    }
    link = next + countSize + count * entrySize;
  }
}

}  // namespace

TiffWriter::TiffWriter(FileNaming naming, bool multiPage, uint32_t count, RecordingInfo recording,
                       uint64_t classicLimit, bool ome)
    : naming_(std::move(naming)),
      multiPage_(multiPage),
      ome_(ome && multiPage),
      count_(count),
      recording_(std::move(recording)),
      classicLimit_(classicLimit) {}

std::string TiffWriter::description(const FrameInfo& info) const {
  std::string json = describeImage(recording_, info);
  if (!multiPage_ || pages_ != 0) return json;
  if (!ome_) return kImageJHeader + withoutEquals(json);
  return omeXml(recording_, info, naming_.multiImage().filename().string(), count_, {});
}

int32_t TiffWriter::writePage(TIFF* tiff, const std::filesystem::path& path, const Frame& frame,
                              FileLocation* where) {
  const LocalTime time = localTime(frame.info.timeUs);
  uint64_t exif = 0;
  if (!writeExif(tiff, recording_, frame.info, time, &exif)) return fileWriteError(path);
  setTags(tiff, recording_, frame, time, multiPage_, pages_, description(frame.info));
  TIFFSetField(tiff, TIFFTAG_EXIFIFD, exif);
  // libtiff takes a non-const buffer but does not change it.
  void* pixels = const_cast<uint8_t*>(frame.pixels.data());
  if (TIFFWriteEncodedStrip(tiff, 0, pixels, static_cast<tmsize_t>(frame.pixels.size())) < 0)
    return fileWriteError(path);
  uint64_t* offsets = nullptr;
  if (TIFFGetField(tiff, TIFFTAG_STRIPOFFSETS, &offsets) != 1 || offsets == nullptr)
    return fileWriteError(path);
  *where = {path.string(), offsets[0], frame.info.bytesPerPixel};
  if (multiPage_ && TIFFWriteDirectory(tiff) != 1) return fileWriteError(path);
  if (pages_ == 0) first_ = frame.info;
  if (ome_) planes_.push_back({frame.info.timeUs, frame.info.exposureS});
  ++pages_;
  return 0;
}

TiffWriter::TiffFile TiffWriter::open(const std::filesystem::path& path, const char* mode) {
  PosixFile file(path, PosixFile::Mode::CreateWrite);
  if (!file.isOpen()) return nullptr;
  TiffFile tiff(TIFFFdOpen(file.fd(), path.c_str(), mode));
  if (tiff != nullptr) {
    file.release();  // closed by TIFFClose
  } else {
    // The empty file just made is not left behind; the reason stays in errno.
    const int cause = errno;
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    errno = cause;
  }
  return tiff;
}

int32_t TiffWriter::write(const Frame& frame, FileLocation* where) {
  if (!directoryReady_) {
    if (int32_t code = prepareDirectory(naming_)) return code;
    directoryReady_ = true;
  }
  if (!multiPage_) {
    const auto path = naming_.perImage(frame.info.imageNumber);
    TiffFile file = open(path, "w");
    // Nothing of this recording's to remove: a link or a file it may not
    // write stays as it was.
    if (file == nullptr) return fileWriteError(path);
    int32_t code = writePage(file.get(), path, frame, where);
    // TIFFClose writes the directory: only then is the image in the file.
    if (code == 0 && TIFFFlush(file.get()) != 1) code = fileWriteError(path);
    file.reset();
    std::error_code ignored;
    if (code != 0) std::filesystem::remove(path, ignored);
    return code;
  }
  if (multiFailed_) return fileWriteError(naming_.multiImage());
  const auto path = naming_.multiImage();
  if (multi_ == nullptr) {
    bool big = uint64_t{count_} * (frame.pixels.size() + kPageOverhead) > classicLimit_;
    multi_ = open(path, big ? "w8" : "w");
    if (multi_ == nullptr) return fileWriteError(path);
    big_ = big;
  }
  int32_t code = writePage(multi_.get(), path, frame, where);
  multiFailed_ = code != 0;
  struct stat status {};
  if (code == 0 && ::fstat(TIFFFileno(multi_.get()), &status) == 0)
    goodSize_ = static_cast<uint64_t>(status.st_size);
  return code;
}

int32_t TiffWriter::finish(std::optional<FileLocation>*) {
  if (multiFailed_ && multi_ != nullptr) {
    // Closing would write the failed page's directory: the file is ended
    // after the last complete page instead.
    PosixFile file(TIFFFileno(multi_.get()));
    TIFFCleanup(multi_.release());
    std::error_code ignored;
    if (goodSize_ == 0)
      std::filesystem::remove(naming_.multiImage(), ignored);
    else if (!cutAfterLastPage(file, goodSize_, big_))
      return fileWriteError(naming_.multiImage());
  }
  multi_.reset();
  // The document of the planes written, in place of the planned one.
  if (ome_ && pages_ != 0 &&
      !replaceFirstDescription(
          naming_.multiImage(),
          omeXml(recording_, first_, naming_.multiImage().filename().string(), pages_, planes_)))
    return fileWriteError(naming_.multiImage());
  return 0;
}

}  // namespace qorv::platform
