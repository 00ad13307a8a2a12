#pragma once
// The recorder's own image formats. Both begin with this 32-byte header,
// little-endian, followed by the pixels, little-endian, row by row, image
// after image:
//   offset  0  char[8]  magic "QORVRAW\0" (qorvraw) or "QORVB16\0" (b16)
//   offset  8  u32      header size, 32
//   offset 12  u16      format version, 1
//   offset 14  u16      bytes per pixel: 1 or 2 (qorvraw), always 2 (b16)
//   offset 16  u16      width
//   offset 18  u16      height (the whole frame: both images of a double image)
//   offset 20  u16      bit depth: significant bits per pixel
//   offset 22  u16      reserved, 0
//   offset 24  u32      image count (qorvraw: updated after every image; b16: 1)
//   offset 28  u32      image number of the first image in the file
// qorvraw holds a whole recording in one file; b16 one image per file, in
// 16-bit samples also for 8-bit cameras.

#include <cstdint>
#include <vector>

#include "platform/recorder/image_file_writer.h"
#include "platform/recorder/posix_file.h"

namespace qorv::platform {

inline constexpr uint32_t kRawHeaderSize = 32;

class QorvRawWriter final : public ImageFileWriter {
 public:
  explicit QorvRawWriter(FileNaming naming);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  FileNaming naming_;
  PosixFile file_;
  FrameInfo first_;
  uint32_t count_ = 0;
};

class B16Writer final : public ImageFileWriter {
 public:
  explicit B16Writer(FileNaming naming);
  int32_t write(const Frame& frame, FileLocation* where) override;
  int32_t finish(std::optional<FileLocation>* moved) override;

 private:
  FileNaming naming_;
  bool directoryReady_ = false;
  std::vector<uint8_t> widened_;  // 8-bit pixels as 16-bit samples
};

}  // namespace qorv::platform
