/*
 * Writes the recorder's two raw formats. QorvRawWriter appends every frame to one file, writing
 * the header on the first frame and rewriting its image count after each image. B16Writer writes
 * one file per frame and widens 8-bit samples to 16 bits. Both build the 32-byte header with
 * rawHeader and report each image's path, pixel offset and sample size through FileLocation.
 */
#include "platform/recorder/raw_image_files.h"

#include <array>
#include <cstring>
#include <system_error>

#include "platform/error_codes.h"

namespace qorv::platform {

namespace {

using Header = std::array<uint8_t, kRawHeaderSize>;

template <class T>
void put(Header& header, size_t offset, T value) {
  std::memcpy(header.data() + offset, &value, sizeof value);
}

Header rawHeader(const char (&magic)[8], uint16_t bytesPerPixel, const FrameInfo& info,
                 uint32_t count) {
  // Zero-filled, so the reserved field at offset 22 stays 0.
  Header header{};
  std::memcpy(header.data(), magic, 8);
  put<uint32_t>(header, 8, kRawHeaderSize);
  put<uint16_t>(header, 12, 1);
  put<uint16_t>(header, 14, bytesPerPixel);
  put<uint16_t>(header, 16, info.width);
  put<uint16_t>(header, 18, info.height);
  put<uint16_t>(header, 20, info.bitDepth);
  put<uint32_t>(header, 24, count);
  put<uint32_t>(header, 28, info.imageNumber);
  return header;
}

}  // namespace

QorvRawWriter::QorvRawWriter(FileNaming naming) : naming_(std::move(naming)) {}

int32_t QorvRawWriter::write(const Frame& frame, FileLocation* where) {
  const auto path = naming_.multiImage();
  if (!file_.isOpen()) {
    if (int32_t code = prepareDirectory(naming_)) return code;
    file_ = PosixFile(path, PosixFile::Mode::CreateWrite);
    first_ = frame.info;
    // The header starts with a count of 0, which rises only after an image's pixels are fully
    // written.
    Header header = rawHeader("QORVRAW", first_.bytesPerPixel, first_, 0);
    if (!file_.isOpen() || !file_.writeAt(0, header.data(), header.size()))
      return fileWriteError(path);
  }
  // The first frame fixes the geometry, since every offset is computed from it.
  if (!sameGeometry(first_, frame.info)) return fileWriteError(path);
  // If pixelBytes() were 2,048,000, the third image (count_ 2) would start at 32 + 2 × 2,048,000 =
  // 4,096,032.
  uint64_t offset = kRawHeaderSize + uint64_t{count_} * first_.pixelBytes();
  uint32_t count = count_ + 1;
  // Pixels go first and the count second, so the header never counts an image whose pixels were
  // not written.
  if (!file_.writeAt(offset, frame.pixels.data(), frame.pixels.size()) ||
      !file_.writeAt(24, &count, sizeof count))
    return fileWriteError(path);
  count_ = count;
  *where = {path.string(), offset, first_.bytesPerPixel};
  return 0;
}

int32_t QorvRawWriter::finish(std::optional<FileLocation>*) {
  // A failed image may have left part of its pixels after the images the
  // header counts.
  const bool cut =
      !file_.isOpen() || file_.truncate(kRawHeaderSize + uint64_t{count_} * first_.pixelBytes());
  file_.close();
  return cut ? 0 : fileWriteError(naming_.multiImage());
}

B16Writer::B16Writer(FileNaming naming) : naming_(std::move(naming)) {}

int32_t B16Writer::write(const Frame& frame, FileLocation* where) {
  if (!directoryReady_) {
    if (int32_t code = prepareDirectory(naming_)) return code;
    directoryReady_ = true;
  }
  const auto path = naming_.perImage(frame.info.imageNumber);
  const uint8_t* samples = frame.pixels.data();
  size_t size = frame.pixels.size();
  // Each 8-bit value becomes a little-endian 16-bit sample with a zero high byte, so 200 becomes
  // the bytes 200, 0. widened_ is reused across calls.
  if (frame.info.bytesPerPixel == 1) {
    widened_.resize(size * 2);
    for (size_t i = 0; i < size; ++i) {
      widened_[2 * i] = frame.pixels[i];
      widened_[2 * i + 1] = 0;
    }
    samples = widened_.data();
    size = widened_.size();
  }
  Header header = rawHeader("QORVB16", 2, frame.info, 1);
  PosixFile file(path, PosixFile::Mode::CreateWrite);
  if (!file.isOpen() || !file.writeAt(0, header.data(), header.size()) ||
      !file.writeAt(kRawHeaderSize, samples, size)) {
    const int32_t code = fileWriteError(path);
    std::error_code ignored;
    // Only a file this call opened is removed. A name that open refused is left alone.
    if (file.isOpen()) std::filesystem::remove(path, ignored);
    return code;
  }
  *where = {path.string(), kRawHeaderSize, 2};
  return 0;
}

// Each image file is complete and closed inside write.
int32_t B16Writer::finish(std::optional<FileLocation>*) { return 0; }

}  // namespace qorv::platform
